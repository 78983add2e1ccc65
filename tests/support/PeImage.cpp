// Reading a PE file's tables; see PeImage.h.
#include "PeImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// Maps an RVA to a pointer into the file bytes through the section that holds it: with
// VirtualAddress 0x1000 and PointerToRawData 0x400, RVA 0x1234 lands at file offset 0x634. The
// size used is the larger of the virtual and raw sizes. An RVA outside every section, or one that
// lands past the end of the file, gives nullptr.
const char* PeImage::At(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER* section : Sections()) {
        DWORD start = section->VirtualAddress;
        DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
        DWORD offset = section->PointerToRawData + (rva - start);
        if (rva >= start && rva < start + size && offset < Bytes.size())
            return Bytes.data() + offset;
    }
    return nullptr;
}

std::vector<const IMAGE_SECTION_HEADER*> PeImage::Sections() const {
    std::vector<const IMAGE_SECTION_HEADER*> sections;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(Headers);
    for (WORD i = 0; i < Headers->FileHeader.NumberOfSections; ++i, ++section)
        sections.push_back(section);
    return sections;
}

// A full eight-byte name has no terminator, hence strnlen. A name like "/4" is a decimal offset
// into the COFF string table, which follows the symbol table's 18-byte records; an offset past the
// file keeps the "/4" form.
std::string PeImage::SectionName(const IMAGE_SECTION_HEADER& section) const {
    std::string name(reinterpret_cast<const char*>(section.Name),
                     strnlen(reinterpret_cast<const char*>(section.Name), IMAGE_SIZEOF_SHORT_NAME));
    if (name.empty() || name[0] != '/') return name;
    constexpr size_t SymbolSize = 18;
    const IMAGE_FILE_HEADER& file = Headers->FileHeader;
    size_t at = file.PointerToSymbolTable + file.NumberOfSymbols * SymbolSize +
                std::strtoul(name.c_str() + 1, nullptr, 10);
    return at < Bytes.size()
               ? std::string(Bytes.data() + at, strnlen(Bytes.data() + at, Bytes.size() - at))
               : name;
}

std::vector<ImportedDll> PeImage::Imports() const {
    std::vector<ImportedDll> dlls;
    const IMAGE_DATA_DIRECTORY& directory =
        Headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(At(directory.VirtualAddress));
    for (; entry && entry->Name; ++entry) {
        const char* name = At(entry->Name);
        ImportedDll dll{name ? name : "?", {}};
        // With no OriginalFirstThunk, the name list is read from FirstThunk instead.
        DWORD names = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
        // Thunks are read as 32-bit, matching the PE32-only check in ReadPeImage. Ordinal imports
        // appear as "#" and the number, and names that cannot be mapped appear as "?".
        for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(At(names));
             thunk && thunk->u1.AddressOfData; ++thunk) {
            if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
                dll.Functions.push_back("#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
                continue;
            }
            auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(At(thunk->u1.AddressOfData));
            dll.Functions.push_back(byName ? reinterpret_cast<const char*>(byName->Name) : "?");
        }
        dlls.push_back(dll);
    }
    return dlls;
}

// Only named exports are listed, in the order of the name table.
std::vector<std::string> PeImage::Exports() const {
    std::vector<std::string> names;
    const IMAGE_DATA_DIRECTORY& directory =
        Headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(At(directory.VirtualAddress));
    auto* rvas = table ? reinterpret_cast<const DWORD*>(At(table->AddressOfNames)) : nullptr;
    for (DWORD i = 0; rvas && i < table->NumberOfNames; ++i) {
        const char* name = At(rvas[i]);
        names.push_back(name ? name : "?");
    }
    return names;
}

bool ReadPeImage(const char* path, PeImage& image) {
    std::ifstream file(path, std::ios::binary);
    image.Bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A missing file reads as no bytes and fails here.
    if (image.Bytes.size() < sizeof(IMAGE_DOS_HEADER)) return false;
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.Bytes.data());
    // The NT headers must fit in the file before they are read, and only PE32 images are accepted.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE ||
        size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > image.Bytes.size())
        return false;
    image.Headers = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.Bytes.data() + dos->e_lfanew);
    return image.Headers->Signature == IMAGE_NT_SIGNATURE &&
           image.Headers->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC;
}
