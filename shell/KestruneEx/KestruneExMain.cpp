// Entry point of KestruneEx.dll, and the exports beyond the shell's: a look at what a window
// of this library last put on screen and at the texts it shows, for tests that run the
// real DLL and for the stand-in shell.
#include "DesktopWindow.h"

#include <algorithm>

extern "C" IMAGE_DOS_HEADER __ImageBase;

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // Unloaded while the process goes on: a later load must register the class afresh.
    if (reason == DLL_PROCESS_DETACH && !reserved) ReleaseWindowClass();
    return TRUE;
}

namespace {

// Null when hwnd is no window of this library.
DesktopWindow* WindowOfHandle(HWND hwnd) {
    if (!IsWindow(hwnd) ||
        GetWindowLongPtrA(hwnd, GWLP_HINSTANCE) != reinterpret_cast<LONG_PTR>(&__ImageBase))
        return nullptr;
    return reinterpret_cast<DesktopWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

} // namespace

// Call it on the window's thread. False when hwnd is no window of this library or has shown
// nothing yet; else width and height are set and, when capacity holds them all, the
// premultiplied 0xAARRGGBB pixels are copied top row first.
extern "C" BOOL __cdecl KestruneCopyPixels(HWND hwnd, uint32_t* buffer, int capacity, int* width,
                                           int* height) {
    DesktopWindow* window = WindowOfHandle(hwnd);
    std::vector<uint32_t> pixels;
    if (!window || !width || !height ||
        !CopyComposedPixels(&window->Interface, pixels, *width, *height))
        return FALSE;
    if (buffer && capacity >= 0 && pixels.size() <= size_t(capacity))
        std::copy(pixels.begin(), pixels.end(), buffer);
    return TRUE;
}

// The texts the window shows, a line each: the length, or -1 when hwnd is no window of this
// library. As much as size holds, with its terminating zero, goes to buffer.
extern "C" int __cdecl KestruneShownText(HWND hwnd, char* buffer, int size) {
    DesktopWindow* window = WindowOfHandle(hwnd);
    if (!window) return -1;
    std::string text = ShownText(&window->Interface);
    if (buffer && size > 0) {
        size_t copied = std::min(text.size(), size_t(size - 1));
        std::copy(text.begin(), text.begin() + copied, buffer);
        buffer[copied] = '\0';
    }
    return int(text.size());
}
