// Settings values through the store: read as the plug-in reads them, checked with the
// store's own parsers, written with its own edits.
#include "SettingValues.h"

#include "DesktopWindow.h"
#include "IniStore.h"
#include "TextStore.h"
#include "ValueFormat.h"
#include "st_api.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

namespace {

// The store hands out a font, not its description: the description is read off the font it
// makes, "" when it makes none.
std::string ReadFont(const char* key, ConfigHandle* handle) {
    // The record is filled from the key and turned into a font handle, and GetObjectA reads back
    // that font's LOGFONT; its height goes through PointSizeOfHeight so that the text is in
    // points. FreeFont runs whether or not a handle was made.
    FontRecord record{};
    GetCFGFont(key, &record, handle);
    HFONT font = GetFontHandle(&record, nullptr);
    LOGFONTA made{};
    std::string text;
    if (font && GetObjectA(font, sizeof made, &made))
        text = SettingOfFont(made, PointSizeOfHeight(made.lfHeight));
    FreeFont(&record);
    return text;
}

std::string ReadText(const char* key, ConfigHandle* handle) {
    // The buffer is one byte longer than the size offered to the store and starts zeroed, so its
    // last byte stays zero as long as the store writes within the size it is given.
    char buffer[MaxTextLength + 1] = {};
    GetCFGString(key, "", buffer, MaxTextLength, handle);
    return buffer;
}

std::string ReadSetting(const SchemaRow& row, ConfigHandle* handle) {
    const char* key = row.Key.c_str();
    // Each kind goes through the store's own getter with the row's Default, so the text is what
    // the plug-in would get; lists read as plain integers, while booleans and colours are turned
    // into the shell's own text.
    switch (row.Kind) {
    case SI_BOOL:
        return FormatBool(GetCFGBool(key, row.Default != 0, handle) != 0);
    case SI_INT:
    case SI_LIST:
        return std::to_string(GetCFGInt(key, row.Default, handle));
    case SI_COLOR:
        return FormatColor(GetCFGHex(key, static_cast<DWORD>(row.Default), handle));
    case SI_TEXT:
    case SI_SKIN:
        return ReadText(key, handle);
    case SI_FONT:
        return ReadFont(key, handle);
    case SI_POINT: {
        POINT point{};
        GetCFGPoint(key, &point, handle);
        return FormatPoint(point);
    }
    case SI_RECT: {
        RECT rect{};
        GetCFGRect(key, &rect, handle);
        return FormatRect(rect);
    }
    }
    // Any kind outside the switch reads as empty.
    return "";
}

bool IsHexColor(const std::string& text) {
    // Exactly six hex digits. The cast to uint8_t keeps isxdigit's argument in range for bytes
    // above 127 where char is signed.
    return text.size() == 6 &&
           std::all_of(text.begin(), text.end(), [](char c) { return isxdigit(uint8_t(c)); });
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string BelowLeast(const std::string& text, IntRange range) {
    return "\"" + text + "\" is less than " + std::to_string(range.Least) + ", the least";
}

std::string AboveMost(const std::string& text, IntRange range) {
    return "\"" + text + "\" is more than " + std::to_string(range.Most) + ", the most";
}

// Why text is no number the field takes, in words; "" when it is one.
std::string NumberProblem(const std::string& text, IntRange range) {
    int value = 0;
    // ParseInt can fail for a text that is no number or for one too large for int; the digit test
    // below tells these two cases apart.
    if (ParseInt(text, value)) {
        if (value < range.Least) return BelowLeast(text, range);
        if (value > range.Most) return AboveMost(text, range);
        return "";
    }
    bool negative = !text.empty() && text[0] == '-';
    // A leading sign is skipped before the digit test, so "-", "+" and "" are not digits only and
    // count as no whole number. "99999999999" is digits only with no minus sign, so it is reported
    // as above the field's most.
    size_t first = !text.empty() && (text[0] == '+' || negative) ? 1 : 0;
    bool digitsOnly =
        text.size() > first && text.find_first_not_of("0123456789", first) == std::string::npos;
    if (!digitsOnly) return "\"" + text + "\" is not a whole number";
    // Beyond 32 bits: past the field's bound on the side of its sign.
    return negative ? BelowLeast(text, range) : AboveMost(text, range);
}

bool CheckInts(const SchemaRow& row, const std::vector<std::string>& fields, std::string& stored,
               std::string& reason) {
    std::vector<const char*> names = FieldNames(row);
    // Each field of a point or rectangle takes any int; only SI_INT rows are held to RangeOf.
    IntRange range = row.Kind == SI_INT ? RangeOf(row) : IntRange{INT_MIN, INT_MAX};
    for (size_t i = 0; i < fields.size(); ++i) {
        reason = NumberProblem(fields[i], range);
        if (reason.empty()) continue;
        // A named field puts its name before the reason, e.g. "Top: \"x\" is not a whole number";
        // a single nameless field gives the bare reason.
        if (names[i]) reason = std::string(names[i]) + ": " + reason;
        return false;
    }
    // stored is touched only after every field has passed, and the fields are joined with commas
    // just as entered: {"1","2"} becomes "1,2".
    stored.clear();
    for (const std::string& field : fields)
        stored += (stored.empty() ? "" : ",") + field;
    return true;
}

bool CheckText(const std::string& text, std::string& reason) {
    // Only the first rule that fails sets reason; a text of exactly MaxTextLength bytes still
    // passes.
    if (text.size() > MaxTextLength)
        reason = "longer than " + std::to_string(MaxTextLength) + " characters";
    else if (text.find_first_of("\r\n") != std::string::npos)
        reason = "a text cannot hold a line break";
    else if (!text.empty() && (IsBlank(text.front()) || IsBlank(text.back())))
        reason = "a text cannot begin or end with a blank";
    return reason.empty();
}

// The window library takes what the system's imaging components decode.
bool CheckSkin(const std::string& path, std::string& reason) {
    // An empty path passes and leaves the skin unset. A path that fails CheckText returns false
    // with that reason. Both cases rely on reason being empty on entry, as CheckSetting leaves it.
    if (path.empty() || !CheckText(path, reason)) return reason.empty();
    std::string why;
    // The whole image is decoded here, so a file that would fail to decode is caught before it is
    // stored; the decoded image is not kept.
    if (DecodeImage(path.c_str(), &why)) return true;
    reason = "\"" + path + "\": " + why;
    return false;
}

bool CheckList(const SchemaRow& row, const std::string& text, std::string& reason) {
    int value = 0;
    // Accepted values run from 0 to Choices.size() - 1, which is 0..Maximum; stored keeps the text
    // the caller put in it.
    if (ParseInt(text, value) && value >= 0 && size_t(value) < row.Choices.size()) return true;
    reason = "\"" + text + "\" is not one of the choices";
    return false;
}

bool ApplyChange(std::string& text, const std::string& section, const SettingChange& change) {
    // Removing a key always reports success. Only a set passes on SetIniValue's result, which
    // WriteSettings uses to stop at the first failure.
    if (!change.Remove)
        return SetIniValue(text, section.c_str(), change.Key.c_str(), change.Stored);
    RemoveIniValue(text, section.c_str(), change.Key.c_str());
    return true;
}

// What the store reads for the row in text.
std::string ReadSettingOfText(const std::string& text, const std::string& section,
                              const SchemaRow& row) {
    // The handle is opened on the text rather than on the file, so a value can be read from edited
    // text that has not been written.
    ConfigHandle handle{};
    OpenCFGText(text, &handle);
    FindSection(section.c_str(), FALSE, &handle);
    std::string value = ReadSetting(row, &handle);
    CloseCFGr(&handle);
    return value;
}

} // namespace

std::vector<std::string> ReadSettings(const Schema& schema, const char* iniPath) {
    ConfigHandle handle{};
    // One handle serves every row; FindSection places it on the plug-in's section before any row
    // is read.
    OpenCFGr(MakeConfigSource(iniPath), &handle);
    FindSection(schema.Name.c_str(), FALSE, &handle);
    std::vector<std::string> values;
    for (const SchemaRow& row : schema.Rows) {
        std::string raw;
        // A row the shell cannot show skips the store's typed getters and gets the file's raw
        // text, or "" when there is none; values gets one entry per row, so its indexes match
        // schema.Rows.
        if (IsEditable(row))
            values.push_back(ReadSetting(row, &handle));
        else if (row.HasKey && ReadIniValue(iniPath, schema.Name.c_str(), row.Key.c_str(), raw))
            values.push_back(raw);
        else
            values.push_back("");
    }
    CloseCFGr(&handle);
    return values;
}

bool ShowsDefaultAsCue(const SchemaRow& row) {
    switch (IsEditable(row) ? row.Kind : 0) {
    case SI_INT:
    case SI_COLOR:
    case SI_FONT:
    case SI_POINT:
    case SI_RECT:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> ReadStoredSettings(const Schema& schema, const char* iniPath) {
    std::vector<std::string> values = ReadSettings(schema, iniPath);
    std::string text, raw;
    // The file's text is loaded once and searched for each row, so a key that is present but
    // unreadable keeps the value read through the store, while a missing key is blanked.
    LoadIniFile(iniPath, text);
    for (size_t i = 0; i < schema.Rows.size(); ++i) {
        const SchemaRow& row = schema.Rows[i];
        if (ShowsDefaultAsCue(row) &&
            !FindIniValue(text, schema.Name.c_str(), row.Key.c_str(), raw))
            values[i].clear();
    }
    return values;
}

std::vector<std::string> ReadDefaults(const Schema& schema, const std::string& iniText) {
    std::vector<std::string> defaults;
    for (const SchemaRow& row : schema.Rows) {
        // Each row starts from a fresh copy of the original text, so only its own key is taken out
        // and the other keys that its default may depend on stay in place.
        std::string text = iniText;
        if (ShowsDefaultAsCue(row)) RemoveIniValue(text, schema.Name.c_str(), row.Key.c_str());
        defaults.push_back(ShowsDefaultAsCue(row) ? ReadSettingOfText(text, schema.Name, row) : "");
    }
    return defaults;
}

std::string WithChanges(std::string iniText, const std::string& section,
                        const std::vector<SettingChange>& changes) {
    // The result of each change is ignored here, unlike in WriteSettings, which stops at the first
    // failure.
    for (const SettingChange& change : changes)
        ApplyChange(iniText, section, change);
    return iniText;
}

IntRange RangeOf(const SchemaRow& row) {
    // Default 5 and Maximum 60 give 1..60; Default 0 and Maximum 0 give 0..INT_MAX, because a
    // Maximum that is not above the least means no upper bound. Default 1 and Maximum 1 give
    // 1..INT_MAX.
    int least = row.Default > 0 ? 1 : 0;
    return {least, row.Maximum > least ? row.Maximum : INT_MAX};
}

std::vector<const char*> FieldNames(const SchemaRow& row) {
    if (row.Kind == SI_POINT) return {"X", "Y"};
    if (row.Kind == SI_RECT) return {"Left", "Top", "Right", "Bottom"};
    // The single null entry makes the count one field, which SplitFields and CheckSetting rely on,
    // and tells CheckInts to put no name before a reason.
    return {nullptr};
}

std::vector<std::string> SplitFields(const SchemaRow& row, const std::string& text) {
    std::vector<std::string> fields;
    size_t count = FieldNames(row).size();
    size_t begin = 0;
    // The first count - 1 fields each end at a comma and the last takes the rest, so every call
    // returns count fields. A point "1,2,3" gives "1" and "2,3"; a rectangle "5" gives "5" and
    // three empty fields.
    for (size_t i = 0; i + 1 < count; ++i) {
        size_t comma = text.find(',', begin);
        if (comma == std::string::npos) comma = text.size();
        fields.push_back(text.substr(begin, comma - begin));
        // Clamping begin to the text's size keeps substr in range once the commas run out.
        begin = std::min(comma + 1, text.size());
    }
    fields.push_back(text.substr(begin));
    return fields;
}

bool CheckSetting(const SchemaRow& row, const std::vector<std::string>& fields, std::string& stored,
                  std::string& reason) {
    reason.clear();
    // Fields from SplitFields always have the right count; a vector of any other size, an empty
    // one included, is refused here before fields[0] is read.
    if (fields.size() != FieldNames(row).size()) {
        reason = "wrong number of fields";
        return false;
    }
    const std::string& text = fields[0];
    // stored starts as the entered text. Bool and colour overwrite it with their normal form,
    // CheckInts rebuilds it, and the other kinds leave it as entered.
    stored = text;
    BOOL flag = FALSE;
    FontDescription font;
    switch (row.Kind) {
    case SI_BOOL:
        if (ParseBool(text, flag))
            stored = FormatBool(flag);
        else
            reason = "\"" + text + "\" is neither yes nor no";
        break;
    case SI_INT:
    case SI_POINT:
    case SI_RECT:
        return CheckInts(row, fields, stored, reason);
    case SI_LIST:
        return CheckList(row, text, reason);
    case SI_COLOR: {
        // A leading "#" or lowercase "0x" is taken off, so "#1A2B3C", "0x1A2B3C" and "1A2B3C" are
        // all stored as the same FormatColor text; "0X" is not taken off.
        std::string digits = text.compare(0, 1, "#") == 0    ? text.substr(1)
                             : text.compare(0, 2, "0x") == 0 ? text.substr(2)
                                                             : text;
        if (IsHexColor(digits))
            stored = FormatColor(std::stoul(digits, nullptr, 16));
        else
            reason = "\"" + text + "\" is not a colour RRGGBB (six hex digits)";
        break;
    }
    case SI_TEXT:
        return CheckText(text, reason);
    case SI_FONT:
        // An empty font text is accepted and stored empty.
        if (!text.empty() && !ParseFont(text, font)) reason = "\"" + text + "\" is not a font";
        break;
    case SI_SKIN:
        return CheckSkin(text, reason);
    default:
        // Pages and kinds the shell does not know end up here.
        reason = "this kind of setting cannot be changed here";
    }
    return reason.empty();
}

std::string DescribeFont(const std::string& text) {
    FontDescription font;
    if (!ParseFont(text, font)) return "(default font)";
    std::string description = font.Face + ", " + std::to_string(font.PointSize) + " pt";
    if (font.Bold) description += ", bold";
    if (font.Italic) description += ", italic";
    return description;
}

bool FontOfSetting(const std::string& text, LOGFONTA& font) {
    FontDescription description;
    if (!ParseFont(text, description)) return false;
    font = {};
    // lstrcpynA copies at most LF_FACESIZE - 1 characters and adds the terminator, so a longer
    // face name is cut short instead of running past lfFaceName.
    lstrcpynA(font.lfFaceName, description.Face.c_str(), LF_FACESIZE);
    // The height comes from the point size through FontHeightOf; every field not set here stays
    // zero from the reset above.
    font.lfHeight = FontHeightOf(description.PointSize);
    font.lfWeight = description.Bold ? FW_BOLD : FW_NORMAL;
    font.lfItalic = description.Italic ? TRUE : FALSE;
    font.lfCharSet = DEFAULT_CHARSET;
    return true;
}

std::string SettingOfFont(const LOGFONTA& font, int pointSize) {
    // The point size is clamped to 1..MaxPointSize, and any weight of FW_BOLD or more counts as
    // bold. The formatted text is parsed back and "" is returned when that fails, so the result is
    // either a text ParseFont reads or "".
    FontDescription description{font.lfFaceName, std::clamp(pointSize, 1, MaxPointSize),
                                font.lfWeight >= FW_BOLD, font.lfItalic != 0};
    std::string text = FormatFont(description);
    return ParseFont(text, description) ? text : "";
}

bool WriteSettings(const char* iniPath, const std::string& section,
                   const std::vector<SettingChange>& changes) {
    // Every change is made inside one UpdateIniFile call; the lambda returns false at the first
    // change that cannot be set, and UpdateIniFile's result is returned.
    return UpdateIniFile(iniPath, [&](std::string& text) {
        for (const SettingChange& change : changes)
            if (!ApplyChange(text, section, change)) return false;
        return true;
    });
}
