// The display window's layers, the drawing of the shown text, and the window procedure.
#pragma once

#include <windows.h>
#include <string>

extern int BGLayer;
extern int TextLayer;
// The latest lookup's result as shown; window thread only.
extern std::string LastIP;

// DisplayText is replaced on the window thread, and by the unload clean-up on whichever
// thread lets the module go; these hand it over whole.
std::string ReadDisplayText();
void StoreDisplayText(const std::string& text);
// For the process's exit, when no other thread runs: empties the text without the lock, which
// a thread ended by the exit may have held.
void ClearDisplayTextAtExit();

void CreateLayers();
void UpdateDisplay();

enum : UINT {
    IDM_REFRESH = 1025,
    IDM_CONFIGURE = 1026,
    IDM_WEBPAGE = 1027,
};

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
