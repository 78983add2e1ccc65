// A recording stand-in of the desktop-window library for tests of the plug-in: a real,
// hidden window whose messages go to the plug-in's procedure, and a log of every call
// the plug-in makes on the window object.
#pragma once

#include "KestruneEx.h"

#include <string>
#include <vector>

namespace fake {

struct Call {
    std::string Name;            // slot name, e.g. "CreateLayer"
    std::vector<long long> Args; // integer arguments in order (pointers as numbers)
    std::string Text;            // text argument (LoadSkin path, DrawLayerText text)
    DWORD ThreadId;
};

struct WindowOptions {
    bool CreateFails = false;
    DWORD Version = 19210;
    int SkinLayer = -1;               // what LoadSkin returns
    SIZE SkinSize = {64, 32};         // window size after a skin loads
    bool LockFails = false;           // LockLayer gives no surface
    bool DrawElsewhereThrows = false; // DrawLayerText throws off the window's thread
};

// Resets the call log and the options for the next window.
void Reset(const WindowOptions& options = {});
std::vector<Call> Calls();
std::vector<Call> CallsNamed(const std::string& name);
// Texts drawn so far, in order.
std::vector<std::string> DrawnTexts();

// The window object made last, and its reference count (the window holds one itself).
IDesktopWindow* LastWindow();
LONG RefCount();
HWND LastHandle();
// The arguments CreateKestruneWND got last.
std::vector<long long> CreateArgs();

// What the display window's tooltip shows when the mouse comes to rest on the window made
// last: the text that the window answers the tooltip's request with.
std::string TooltipText();

// Dispatches this thread's messages for about ms milliseconds.
void PumpMessages(DWORD ms);
// Dispatches until done() holds or timeoutMs passes; returns done().
template <typename Done> bool PumpUntil(Done done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        PumpMessages(5);
    }
    return true;
}

} // namespace fake
