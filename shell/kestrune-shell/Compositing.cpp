#include "Compositing.h"

#include "WidePath.h"

#include <windows.h>

namespace {

// Wine's own exports: a Unix program run to its end, and the Unix name of a path.
typedef LONG(WINAPI* UnixSpawnFn)(char* const argv[], int wait);
typedef char*(CDECL* UnixFileNameFn)(const WCHAR* path);

constexpr char Helper[] = "xdesktop.py";
// The helper's exit status when no compositing manager runs.
constexpr LONG NotComposited = 1;

template <typename Function> Function WineExport(const char* module, const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(module), name)));
}

} // namespace

Compositing DesktopCompositing(const std::string& folder) {
    auto spawn = WineExport<UnixSpawnFn>("ntdll.dll", "__wine_unix_spawnvp");
    auto unixName = WineExport<UnixFileNameFn>("kernel32.dll", "wine_get_unix_file_name");
    if (!spawn || !unixName) return Compositing::On; // not Wine: Windows composes
    char* helper = unixName(WidePath((folder + Helper).c_str()).c_str());
    if (!helper) return Compositing::Unknown;
    char python[] = "python3", question[] = "composited";
    char* command[] = {python, helper, question, nullptr};
    // The exit status, or a failure to start it (no python3) as an NTSTATUS.
    LONG status = spawn(command, TRUE);
    HeapFree(GetProcessHeap(), 0, helper);
    return status == 0               ? Compositing::On
           : status == NotComposited ? Compositing::Off
                                     : Compositing::Unknown;
}
