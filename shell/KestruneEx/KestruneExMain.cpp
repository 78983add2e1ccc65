// Entry point of KestruneEx.dll.
#include "DesktopWindow.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Unloaded while the process goes on: a later load must register the class afresh.
    if (reason == DLL_PROCESS_DETACH && !reserved) ReleaseWindowClass();
    return TRUE;
}
