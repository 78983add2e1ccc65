// Value texts of the settings store; see README.md for the formats.
#include "ValueFormat.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

// GDI point sizes are in 1/72 inch, so this is the denominator in FontHeightOf and the numerator
// in PointSizeOfHeight.
constexpr int PointsPerInch = 72;

// Asks the screen anew on each call and falls back to 96 when no screen DC is returned or it
// reports zero or less. The DC is released right after the read.
int ScreenPixelsPerInch() {
    constexpr int Usual = 96;
    HDC screen = GetDC(nullptr);
    if (!screen) return Usual;
    int pixels = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return pixels > 0 ? pixels : Usual;
}

// Strips only spaces and tabs at both ends; an all-blank or empty text gives "". For example "  a
// b\t" gives "a b".
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The -1 for any other character is what lets ParseHex reject the whole text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Moves the part after the last comma of head into tail.
bool SplitLast(std::string& head, std::string& tail) {
    size_t comma = head.rfind(',');
    if (comma == std::string::npos) return false;
    // Only the tail is trimmed, and the head loses the comma itself. For example head "a, b,c"
    // leaves tail "c" and head "a, b"; with no comma both stay untouched and the call fails.
    tail = Trim(head.substr(comma + 1));
    head.erase(comma);
    return true;
}

} // namespace

bool ParseBool(const std::string& text, BOOL& value) {
    static const char* const Words[][2] = {
        {"0", "1"}, {"false", "true"}, {"no", "yes"}, {"off", "on"}};
    // A switch a plug-in saved through SetCFGPoint, the store's one writer, reads as its X.
    int point[2];
    // Only an X of 0 or 1 counts: "1,0" gives TRUE and "0, 5" FALSE, but "2,0" falls through to
    // the words and fails.
    if (ParseInts(text, point, 2) && (point[0] == 0 || point[0] == 1)) {
        value = point[0];
        return true;
    }
    // Lowering is ASCII-only and nothing is trimmed, so "YES" matches but " yes" does not.
    std::string word = Lower(text);
    // Each pair holds the FALSE word at index 0 and the TRUE word at index 1, so pair[meaning] is
    // the word for that meaning.
    for (const auto& pair : Words)
        for (BOOL meaning : {FALSE, TRUE})
            if (word == pair[meaning]) {
                value = meaning;
                return true;
            }
    return false;
}

bool ParseInt(const std::string& text, int& value) {
    size_t i = 0;
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
    if (i == text.size()) return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
        // The bound is the magnitude of INT_MIN (2147483648), so "-2147483648" passes. Checking
        // after every digit keeps a long run of digits from overflowing the long long.
        // "2147483648" gets through the loop and is refused at the INT_MAX check after the sign.
        if (number > -static_cast<long long>(INT_MIN)) return false;
    }
    if (negative) number = -number;
    if (number > INT_MAX) return false;
    value = static_cast<int>(number);
    return true;
}

bool ParseHex(const std::string& text, DWORD& value) {
    size_t i = 0;
    if (text.compare(0, 1, "#") == 0)
        i = 1;
    else if (Lower(text.substr(0, 2)) == "0x")
        i = 2;
    // "#" or "0x" with nothing after gives zero digits and fails. "0" alone has no prefix and
    // reads as 0. The limit of eight digits means the shifts below never lose bits.
    size_t digits = text.size() - i;
    if (digits < 1 || digits > 8) return false;
    DWORD number = 0;
    for (; i < text.size(); ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        // Four bits per digit: "FF8000" becomes 0x00FF8000.
        number = number << 4 | static_cast<DWORD>(digit);
    }
    value = number;
    return true;
}

// Fields are peeled from the right into values[count-1] down to values[1], and whatever is left
// must hold no comma and becomes values[0]. With count 2, "1,2,3" fails on the leftover comma. On
// failure some values may already have been written.
bool ParseInts(const std::string& text, int* values, size_t count) {
    std::string head = text;
    std::string field;
    for (size_t i = count; i-- > 1;)
        if (!SplitLast(head, field) || !ParseInt(field, values[i])) return false;
    return head.find(',') == std::string::npos && ParseInt(Trim(head), values[0]);
}

bool ParseFont(const std::string& text, FontDescription& font) {
    std::string head = text;
    std::string italic, bold, size;
    // Splitting from the right takes italic, then bold, then size, so "Tahoma,10,0,0" gives face
    // "Tahoma", and a face such as "A, B" keeps its comma.
    if (!SplitLast(head, italic) || !SplitLast(head, bold) || !SplitLast(head, size)) return false;
    font.Face = Trim(head);
    // The face must leave room for the terminator in LOGFONT's LF_FACESIZE array. Bold and italic
    // go through ParseBool, so "yes" or "on" are accepted there too.
    return !font.Face.empty() && font.Face.size() < LF_FACESIZE && ParseInt(size, font.PointSize) &&
           font.PointSize >= 1 && font.PointSize <= MaxPointSize && ParseBool(bold, font.Bold) &&
           ParseBool(italic, font.Italic);
}

int FontHeightOf(int pointSize) {
    // MulDiv rounds to nearest: 10 points at 96 dpi is MulDiv(10, 96, 72) = 13, returned as -13.
    return -MulDiv(pointSize, ScreenPixelsPerInch(), PointsPerInch);
}

int PointSizeOfHeight(LONG height) {
    // abs accepts either sign of height: -13 at 96 dpi gives MulDiv(13, 72, 96) = 10, so the
    // example in FontHeightOf round-trips.
    return MulDiv(abs(height), PointsPerInch, ScreenPixelsPerInch());
}

std::string FormatBool(BOOL value) {
    return value ? "1" : "0";
}

std::string FormatColor(DWORD value) {
    char text[16];
    // At least six uppercase digits with no prefix, which ParseHex reads back: 0xFF8000 gives
    // "FF8000" and 0x80FF gives "0080FF". Sixteen bytes hold the eight digits of any DWORD.
    snprintf(text, sizeof text, "%06lX", value);
    return text;
}

std::string FormatFont(const FontDescription& font) {
    // Bold and italic are written as "1"/"0", which ParseBool's word table reads back.
    return font.Face + "," + std::to_string(font.PointSize) + "," + FormatBool(font.Bold) + "," +
           FormatBool(font.Italic);
}

std::string FormatPoint(const POINT& point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

std::string FormatRect(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}
