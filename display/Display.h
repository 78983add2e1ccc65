// The display window's layers, the drawing of the shown text, and the window procedure.
#pragma once

#include "Lookup.h"

#include <windows.h>
#include <string>

extern int BGLayer;
extern int TextLayer;
// The latest lookup's result: its address, or the default text; window thread only.
extern std::string LastIP;

// The lookups of this start so far, for the window and its tooltip; window thread only.
struct LookupHistory {
    LookupResult LastGood;   // the last lookup that found an address; none while Address is empty
    bool Failing;            // the lookups since LastGood failed
    SYSTEMTIME FailingSince; // when the first of them ended
};
extern LookupHistory History;
// Notes a lookup's result and gives the text to show for it: after a failure, with "Keep
// Last Address" on, the last address found, which is then drawn dimmer.
std::string RecordLookup(const LookupResult& result);
// Whether the shown text is an old address kept after a failure.
bool ShowsOldAddress();
// At stop: the next start knows no earlier lookup.
void ForgetLookups();
// The text colour of an old address: half way toward black or white, whichever lies
// farther from it.
COLORREF DimmedColor(COLORREF color);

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
