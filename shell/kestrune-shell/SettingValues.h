// The values of a plug-in's settings as the shell shows and stores them: each one a text
// in the store's own format, read through the store as the plug-in would read it, checked
// before it is written, and written into the settings file in one replacement.
#pragma once

#include "Schema.h"

#include <string>
#include <utility>
#include <vector>

// What the store keeps of a text: a plug-in reads its texts into buffers of this size.
constexpr size_t MaxTextLength = MAX_PATH;

// Per row of the schema, what the store gives for it now: a missing or unreadable key gives
// the row's Default (font, point and rect: what the store leaves for one). A font without
// a description is "". Page rows and rows the shell cannot show get their raw text, if any.
// Without a path, every row gets its default.
std::vector<std::string> ReadSettings(const Schema& schema, const char* iniPath);

// Whether a row's field is left empty while its key is missing, with the store's default for
// it shown in grey: numbers, colours, fonts, points and rectangles. That default may depend
// on other keys (a rectangle's on the font), so it is read anew, never kept from before.
bool ShowsDefaultAsCue(const SchemaRow& row);
// As ReadSettings, but "" for such a row whose key is missing.
std::vector<std::string> ReadStoredSettings(const Schema& schema, const char* iniPath);
// Per row that shows a cue, what the store reads for it once its key is taken out of the
// settings file's text (those of other rows are left as they are); "" for other rows.
std::vector<std::string> ReadDefaults(const Schema& schema, const std::string& iniText);

// The names of a row's fields: "X" and "Y", "Left", "Top", "Right", "Bottom"; one nameless
// field for every other kind.
std::vector<const char*> FieldNames(const SchemaRow& row);
// The fields of a stored text, and the stored text of fields.
std::vector<std::string> SplitFields(const SchemaRow& row, const std::string& text);

// The values a whole-number row takes: up to the schema's Maximum where it gives one; from 1
// where the default is positive (a count or a period, which means nothing at 0 or below),
// else from 0.
struct IntRange {
    int Least, Most;
};
IntRange RangeOf(const SchemaRow& row);

// Turns what the user entered into the text to store. False, with the reason, when the
// store would not read it back as the row's kind.
bool CheckSetting(const SchemaRow& row, const std::vector<std::string>& fields, std::string& stored,
                  std::string& reason);

// A stored font text for people: "Tahoma, 12 pt, bold".
std::string DescribeFont(const std::string& text);
// A stored font text as GDI describes a font, at the screen's pixels per inch, and back;
// false and "" for no description.
bool FontOfSetting(const std::string& text, LOGFONTA& font);
std::string SettingOfFont(const LOGFONTA& font, int pointSize);

// A key's new stored text, or the key taken away (its default then applies).
struct SettingChange {
    std::string Key;
    std::string Stored;
    bool Remove = false;
};
// The settings file's text with the changes made.
std::string WithChanges(std::string iniText, const std::string& section,
                        const std::vector<SettingChange>& changes);
// Sets every key of section in one replacement of the file, keeping every other byte.
bool WriteSettings(const char* iniPath, const std::string& section,
                   const std::vector<SettingChange>& changes);
