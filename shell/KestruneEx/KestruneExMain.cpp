// Entry point of KestruneEx.dll, and the one export beyond the shell's: a look at what a
// window of this library last put on screen, for tests that run the real DLL.
#include "DesktopWindow.h"

#include <algorithm>

extern "C" IMAGE_DOS_HEADER __ImageBase;

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Unloaded while the process goes on: a later load must register the class afresh.
    if (reason == DLL_PROCESS_DETACH && !reserved) ReleaseWindowClass();
    return TRUE;
}

// Call it on the window's thread. False when hwnd is no window of this library or has shown
// nothing yet; else width and height are set and, when capacity holds them all, the
// premultiplied 0xAARRGGBB pixels are copied top row first.
extern "C" BOOL __cdecl KestruneCopyPixels(HWND hwnd, uint32_t* buffer, int capacity, int* width,
                                           int* height) {
    if (!IsWindow(hwnd) || !width || !height ||
        GetWindowLongPtrA(hwnd, GWLP_HINSTANCE) != reinterpret_cast<LONG_PTR>(&__ImageBase))
        return FALSE;
    auto* window = reinterpret_cast<DesktopWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    std::vector<uint32_t> pixels;
    if (!window || !CopyComposedPixels(&window->Interface, pixels, *width, *height)) return FALSE;
    if (buffer && capacity >= 0 && pixels.size() <= size_t(capacity))
        std::copy(pixels.begin(), pixels.end(), buffer);
    return TRUE;
}
