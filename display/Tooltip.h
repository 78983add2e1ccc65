// The window's tooltip: what the shown text is and where it came from, or why no address
// is shown and when the next try comes; the last changes of address, and the services at
// rest. Window thread only.
#pragma once

#include "Lookup.h"

#include <windows.h>
#include <string>

void CreateTooltip(HWND window);
void DestroyTooltip();
// The tooltip's text after a lookup; retryMs is the wait before the next try, 0 for none.
void DescribeLookup(const LookupResult& result, UINT retryMs);
// While a lookup runs its first line says so, with the host it asks.
void NoteLookupStarted(const LookupRequest& request);
void NoteLookupEnded();
// Tells the tooltip of a move over the window (WM_MOUSEMOVE or WM_NCMOUSEMOVE).
void RelayMouseMove(HWND window, UINT message, LPARAM lParam);
// Gives the tooltip its text when the notification lParam of WM_NOTIFY asks for it; false
// for any other notification.
bool AnswerTooltip(LPARAM lParam);

constexpr char TooltipNoLookup[] = "No lookup yet";
