// The get thread: one lookup at a time, started at start, by the refresh timer and on
// demand; it tells the window with CM_CLOSET that it is done and hands back what it found.
#pragma once

#include "Lookup.h"

#include <windows.h>
#include <string>

constexpr UINT CM_CLOSET = WM_USER + 1;
constexpr UINT_PTR RefreshTimerId = 0;
constexpr DWORD StopGraceMs = 500;

// Touched only on the window thread.
extern HANDLE GetThreadHandle;

void StartGetThread();
// The get thread's routine; its parameter is the run that StartGetThread made for it.
DWORD WINAPI UpdateIP(LPVOID parameter);
void CALLBACK TimerProc(HWND window, UINT message, UINT_PTR timer, DWORD time);
// Drops the held lookup, gives its thread the grace to end and, should it still run, lets it
// go; GetThreadHandle is 0 afterwards.
void StopGetThread();
// On CM_CLOSET: what the held get thread found; null when it found nothing to show.
const LookupResult* HeldResult();
// Closes GetThreadHandle and lets go of what the start kept with it; window thread only.
void CloseGetThread();
// Told on the window thread of each lookup that starts, with what it asks; the window,
// which lies above, watches to say so.
using LookupStartWatcher = void (*)(const LookupRequest& request);
void WatchLookupStarts(LookupStartWatcher watcher);
// The timer period for a refresh time in minutes, held within what SetTimer accepts
// and never below one minute.
UINT RefreshPeriod(int minutes);
