// The DLL's entry: nothing runs at load; the unload clean-up runs at detach.
#include "Varnow.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) UnloadModule(reserved != nullptr);
    return TRUE;
}
