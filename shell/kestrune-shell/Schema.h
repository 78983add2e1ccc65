// A plug-in's settings schema as the shell reads it: the rows of PluginInfo copied into
// values of the shell's own, so that nothing points into a plug-in that may be unloaded.
#pragma once

#include "KestruneSDK.h"

#include <string>
#include <vector>

// Bounds on what is read, whatever counts the plug-in claims.
constexpr DWORD MaxSchemaRows = 256;
constexpr int MaxChoices = 256;

struct SchemaRow {
    bool HasKey = false;
    std::string Key;
    DWORD Code = 0; // the whole Kind field, flags included
    DWORD Kind = 0; // its low byte
    std::string Caption;
    int Default = 0;
    int Maximum = 0;
    bool HasChoices = false;
    // List rows: a label for each value 0..Maximum ("0", "1", ... without a choice list);
    // empty when Maximum is out of 0..MaxChoices - 1.
    std::vector<std::string> Choices;
};

struct Schema {
    std::string Name; // also the name of the plug-in's settings section
    std::vector<SchemaRow> Rows;
};

// False when the plug-in gives no record.
bool ReadSchema(const PluginInfo* info, Schema& schema);

// Whether the shell knows how to show and store a row of that kind.
bool IsPage(const SchemaRow& row);
bool IsEditable(const SchemaRow& row);
// "bool", "int", "colour", ...; nullptr for a kind the shell does not know.
const char* KindName(DWORD kind);
// A caption as people read it: a key's words run together are parted ("DefaultText" is
// "Default Text"; "Lock XY" stays).
std::string ReadableCaption(const std::string& caption);
// The kind's name, or its code with a word that the shell does not know it.
std::string DescribeKind(const SchemaRow& row);
