// When lookups run besides the refresh timer: soon again after a failure, doubling the
// wait each time, and once after the network has settled from a change of address or
// route, or from a resume. Window thread only, apart from the two notification callbacks.
#pragma once

#include "Lookup.h"

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

// Posted by the notification callbacks, which run on a thread of the system's.
constexpr UINT CM_NETWORKCHANGE = WM_USER + 2;
constexpr UINT_PTR RetryTimerId = 1;
constexpr UINT_PTR SettleTimerId = 2;
constexpr UINT FirstRetryMs = 15000;
// A change comes in bursts (addresses, then routes): the lookup waits for this much quiet.
constexpr UINT SettleMs = 3000;

// The wait before the next try after failures lookups failed in a row: the first retry
// after 15 s, each further one after twice the wait before, never longer than period.
UINT RetryDelay(int failures, UINT period);

// Watches the network for the window's schedule; StopSchedule ends it all before the
// window goes.
void StartSchedule(HWND window);
void StopSchedule();
// After a lookup's result: the retry after a failure, the regular period alone after a
// success. Returns the wait before the retry, 0 when none is due.
UINT ScheduleAfter(const LookupResult& result);
// On CM_NETWORKCHANGE and on a resume: one lookup once the network has settled.
void NoteNetworkChange(const char* what);

void CALLBACK ScheduleTimerProc(HWND window, UINT message, UINT_PTR timer, DWORD time);
void WINAPI AddressChanged(PVOID context, PMIB_UNICASTIPADDRESS_ROW row,
                           MIB_NOTIFICATION_TYPE type);
void WINAPI RouteChanged(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type);
