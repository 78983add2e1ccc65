// Reading the rows of a plug-in's settings schema.
#include "Schema.h"

#include <algorithm>
#include <cstdio>

namespace {

// The low byte of Kind picks the row's kind; the bits above it are flags, which are kept whole in
// SchemaRow::Code.
constexpr DWORD KindMask = 0xFF;

std::string TextOf(const char* text) {
    return text ? text : "";
}

// A list offers the values 0..Maximum, each under its label when the plug-in gives one.
std::vector<std::string> ReadChoices(const SettingItem& item) {
    std::vector<std::string> choices;
    // A negative Maximum, or one at MaxChoices or above, gives no choices, and IsEditable then
    // refuses the row; a Maximum of 2 gives three entries.
    if (item.Maximum < 0 || item.Maximum >= MaxChoices) return choices;
    for (int i = 0; i <= item.Maximum; ++i) {
        // When there is no label array, or the entry for a value is null, the value's own digits
        // stand in, e.g. "1".
        const char* label = item.Choices ? item.Choices[i] : nullptr;
        choices.push_back(label ? label : std::to_string(i));
    }
    return choices;
}

SchemaRow ReadRow(const SettingItem& item) {
    SchemaRow row;
    // A null key and an empty one are told apart: HasKey records the pointer, and ReadSettings
    // uses it to fetch the raw text of rows that cannot be edited.
    row.HasKey = item.Key != nullptr;
    row.Key = TextOf(item.Key);
    row.Code = item.Kind;
    row.Kind = item.Kind & KindMask;
    row.Caption = TextOf(item.Caption);
    row.Default = item.Default;
    row.Maximum = item.Maximum;
    row.HasChoices = item.Choices != nullptr;
    if (row.Kind == SI_LIST) row.Choices = ReadChoices(item);
    return row;
}

} // namespace

bool ReadSchema(const PluginInfo* info, Schema& schema) {
    schema = {};
    if (!info) return false;
    schema.Name = TextOf(info->Name);
    // A null Items array gives zero rows, whatever ItemCount says.
    DWORD count = info->Items ? std::min(info->ItemCount, MaxSchemaRows) : 0;
    for (DWORD i = 0; i < count; ++i)
        schema.Rows.push_back(ReadRow(info->Items[i]));
    return true;
}

bool IsPage(const SchemaRow& row) {
    return row.Kind == SI_PAGE;
}

bool IsEditable(const SchemaRow& row) {
    if (!row.HasKey || row.Key.empty() || IsPage(row) || !KindName(row.Kind)) return false;
    // A list row whose Choices came out empty cannot be edited, since CheckList would accept no
    // value for it.
    return row.Kind != SI_LIST || !row.Choices.empty();
}

const char* KindName(DWORD kind) {
    switch (kind) {
    case SI_BOOL:
        return "bool";
    case SI_INT:
        return "int";
    case SI_COLOR:
        return "colour";
    case SI_TEXT:
        return "text";
    case SI_FONT:
        return "font";
    case SI_LIST:
        return "list";
    case SI_SKIN:
        return "skin";
    case SI_RECT:
        return "rect";
    case SI_PAGE:
        return "page";
    case SI_POINT:
        return "point";
    }
    return nullptr;
}

std::string DescribeKind(const SchemaRow& row) {
    if (const char* name = KindName(row.Kind)) return name;
    char code[48];
    // row.Kind holds only the low byte, so two hex digits are enough to show it.
    snprintf(code, sizeof code, "kind 0x%02lX, unknown to this shell", row.Kind);
    return code;
}

std::string ReadableCaption(const std::string& caption) {
    auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::string readable;
    for (size_t i = 0; i < caption.size(); ++i) {
        char c = caption[i];
        // A capital after a small letter begins a word, and so does the last capital of a
        // run of them that a small letter follows ("HTTPProxy").
        bool begins = i > 0 && upper(c) &&
                      (lower(caption[i - 1]) ||
                       (upper(caption[i - 1]) && i + 1 < caption.size() && lower(caption[i + 1])));
        // For "HTTPProxy", the P at index 4 follows the capital P and precedes 'r', so a space
        // goes before it, giving "HTTP Proxy"; the P at index 3 is followed by a capital and gets
        // none.
        if (begins) readable += ' ';
        // An underscore becomes a space, and a capital after it gets no second space because '_'
        // is neither lower nor upper case: "Max_Size" reads "Max Size".
        readable += c == '_' ? ' ' : c;
    }
    return readable;
}
