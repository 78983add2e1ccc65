// The INI file behind the settings store of starter.dll. Programs that read or write a
// setting themselves (the stand-in shell, tests) link starter_store and use these.
#pragma once

#include <windows.h>
#include <functional>
#include <string>

// A larger file is not a settings file of ours: it is neither read nor replaced.
constexpr size_t IniFileLimit = 1024 * 1024;

// The ConfigSource value of an INI file: the address of its path, which must stay valid
// for as long as the shell hands the value out.
inline DWORD MakeConfigSource(const char* path) {
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(path));
}
inline const char* PathOfSource(DWORD source) {
    return reinterpret_cast<const char*>(static_cast<UINT_PTR>(source));
}

// Value of key in section, surrounding blanks trimmed; false when the file, the section
// or the key is missing. Section and key match without regard to ASCII case.
bool ReadIniValue(const char* path, const char* section, const char* key, std::string& value);
// Sets key in section to value and keeps every other byte of the file; false when the
// file could not be read or replaced, or when key or value cannot be one line of it.
bool WriteIniValue(const char* path, const char* section, const char* key,
                   const std::string& value);

// The same on INI text in memory.
enum class IniLoad { Read, Missing, Failed };
IniLoad LoadIniFile(const char* path, std::string& text);
// Reads the file, applies edit (false: give up), and replaces the file atomically when
// the text changed. A missing file starts empty; a file that cannot be read is left alone.
bool UpdateIniFile(const char* path, const std::function<bool(std::string&)>& edit);
bool HasIniSection(const std::string& text, const char* section);
bool FindIniValue(const std::string& text, const char* section, const char* key,
                  std::string& value);
// Changes only the value of key's line; appends the key to its section, and the section
// to the text, when missing. False, text unchanged, when the name or value would not read
// back as written (line breaks, surrounding blanks, '=' in a key, ']' in a section).
bool SetIniValue(std::string& text, const char* section, const char* key, const std::string& value);
// Takes every line of key out of section, so that the key reads as missing.
void RemoveIniValue(std::string& text, const char* section, const char* key);
// Appends the section when missing; false when the name would not read back.
bool AddIniSection(std::string& text, const char* section);
