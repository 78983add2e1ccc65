// Writing a settings file that explains itself.
#include "SettingsTemplate.h"

#include "SettingValues.h"

namespace {

constexpr char LineBreak[] = "\r\n";

// What a value of the kind looks like, for the comment above its line.
std::string FormatHint(const SchemaRow& row) {
    switch (row.Kind) {
    case SI_BOOL:
        return "1 or 0";
    case SI_INT:
        return "a whole number";
    case SI_COLOR:
        return "a colour RRGGBB in hex";
    case SI_TEXT:
        return "up to " + std::to_string(MaxTextLength) + " characters";
    case SI_FONT:
        return "Face,PointSize,Bold,Italic, such as Tahoma,12,1,0";
    case SI_LIST:
        return row.Choices.empty() ? "a choice" : "0 to " + std::to_string(row.Maximum);
    case SI_SKIN:
        return "the path of a PNG or BMP image";
    case SI_POINT:
        return "X,Y";
    case SI_RECT:
        return "Left,Top,Right,Bottom";
    }
    return "";
}

// Texts and fonts have no default in the schema: the plug-in passes its own when it reads.
std::string DescribeDefault(const std::string& value) {
    return value.empty() ? "the plug-in's own" : value;
}

// A first run that reads on any desktop: text in the colour that stands out from the
// desktop's, with a shadow in the other, where the plug-in has these settings.
constexpr char TextColorKey[] = "Text Color";
constexpr char ShadowKey[] = "Use Text Shadow";
constexpr char ShadowColorKey[] = "Shadow Color";
constexpr char Black[] = "000000";
constexpr char White[] = "FFFFFF";
constexpr int MidLuminance = 128;

bool IsDarkDesktop() {
    COLORREF desktop = GetSysColor(COLOR_DESKTOP);
    // Rec. 601 weights, in thousandths.
    int luminance =
        (299 * GetRValue(desktop) + 587 * GetGValue(desktop) + 114 * GetBValue(desktop)) / 1000;
    return luminance < MidLuminance;
}

// The key's value for the first run, or null where the plug-in's default stays.
const char* FirstRunValue(const std::string& key, bool dark) {
    if (key == TextColorKey) return dark ? White : Black;
    if (key == ShadowColorKey) return dark ? Black : White;
    return key == ShadowKey ? "1" : nullptr;
}

// A plug-in's texts may hold line breaks, which would end a comment and start a line that
// the store reads.
void AddLine(std::string& text, std::string line = "") {
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    text += line + LineBreak;
}

void AddRow(std::string& text, const SchemaRow& row, const std::string& value, bool dark) {
    if (!row.HasKey || row.Key.empty()) {
        AddLine(text, "; " + row.Caption + ": no key, nothing to set");
        AddLine(text);
        return;
    }
    std::string hint = FormatHint(row);
    std::string line = "; " + row.Caption + " (" + DescribeKind(row) + ")";
    if (!hint.empty()) line += ": " + hint;
    if (IsEditable(row)) line += "; default " + DescribeDefault(value);
    AddLine(text, line);
    for (size_t i = 0; i < row.Choices.size(); ++i)
        AddLine(text, ";   " + std::to_string(i) + " = " + row.Choices[i]);
    const char* firstRun = IsEditable(row) ? FirstRunValue(row.Key, dark) : nullptr;
    AddLine(text, firstRun ? row.Key + "=" + firstRun
                           : ";" + row.Key + "=" + (IsEditable(row) ? value : ""));
    AddLine(text);
}

} // namespace

std::string MakeSettingsTemplate(const Schema& schema) {
    std::vector<std::string> defaults = ReadSettings(schema, nullptr);
    bool dark = IsDarkDesktop();
    std::string text;
    AddLine(text, "; Settings of " + schema.Name + ", written by kestrune-shell from its schema.");
    AddLine(text, "; Every value line is commented out, so that the defaults apply: remove the");
    AddLine(text, "; ';' before a key to set it, or let the settings dialog do it. The text's");
    AddLine(text, "; colours and shadow are set, to read on this desktop's colour.");
    AddLine(text);
    AddLine(text, "[" + schema.Name + "]");
    AddLine(text);
    for (size_t i = 0; i < schema.Rows.size(); ++i) {
        const SchemaRow& row = schema.Rows[i];
        if (IsPage(row)) {
            AddLine(text, "; ==== " + row.Caption + " ====");
            AddLine(text);
        } else {
            AddRow(text, row, defaults[i], dark);
        }
    }
    return text;
}
