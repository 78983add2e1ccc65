/*
 * Patches a loaded module's import address table in memory. PatchImport walks the module's import
 * descriptors to the named DLL and matches the function against the hint-name entries that
 * OriginalFirstThunk lists. It then swaps the slot at the same index of FirstThunk through Swap
 * and hands back what that slot held.
 */
#include "ImportPatch.h"

#include <cstring>

namespace {

template <typename T> T* At(HMODULE module, DWORD offset) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

void* Swap(void** slot, void* replacement) {
    DWORD protection = 0;
    // The table may be read-only once the module is loaded, so the page is made writable for the
    // write and its old protection is restored afterwards.
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &protection);
    void* previous = *slot;
    *slot = replacement;
    VirtualProtect(slot, sizeof(*slot), protection, &protection);
    return previous;
}

} // namespace

void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    auto* nt = At<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return nullptr;
    for (auto* entry = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress); entry->Name;
         ++entry) {
        // DLL names compare without regard to case and function names with it; functions imported
        // by ordinal are never matched.
        if (_stricmp(At<char>(module, entry->Name), dll) != 0) continue;
        auto* names = At<IMAGE_THUNK_DATA>(module, entry->OriginalFirstThunk);
        auto* slots = At<IMAGE_THUNK_DATA>(module, entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = At<IMAGE_IMPORT_BY_NAME>(module, names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<char*>(byName->Name), function) == 0)
                return Swap(reinterpret_cast<void**>(&slots->u1.Function), replacement);
        }
    }
    return nullptr;
}
