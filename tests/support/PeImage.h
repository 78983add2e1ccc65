// A PE file's tables as the loader reads them, for tests and benchmarks that look at a DLL
// without loading it: its sections, imports and exports.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct ImportedDll {
    std::string Name;                   // as the file spells it
    std::vector<std::string> Functions; // by name, or "#ordinal", in the table's order
};

struct PeImage {
    std::vector<char> Bytes;
    const IMAGE_NT_HEADERS32* Headers = nullptr;

    // The image's bytes at a relative virtual address, through its section table; null when
    // no section holds it.
    const char* At(DWORD rva) const;
    std::vector<const IMAGE_SECTION_HEADER*> Sections() const;
    // A name longer than eight characters is kept in the symbols' string table.
    std::string SectionName(const IMAGE_SECTION_HEADER& section) const;
    std::vector<ImportedDll> Imports() const;
    std::vector<std::string> Exports() const;
};

// False when the file is missing or no 32-bit PE image.
bool ReadPeImage(const char* path, PeImage& image);
