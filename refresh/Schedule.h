// When lookups run besides the refresh timer: soon again after a failure, doubling the
// wait each time; once after the network has settled from a change of address or route,
// or from a resume, at most one such lookup in 30 s; and once more to confirm a change of
// address seen right after such a change. Retries and these lookups wait while the chosen
// service rests. Window thread only, apart from the two notification callbacks.
#pragma once

#include "Lookup.h"

#include <string>

#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>

// Posted by the notification callbacks, which run on a thread of the system's.
constexpr UINT CM_NETWORKCHANGE = WM_USER + 2;
constexpr UINT_PTR RetryTimerId = 1;
constexpr UINT_PTR SettleTimerId = 2;
constexpr UINT_PTR ConfirmTimerId = 3;
constexpr UINT_PTR PollTimerId = 4;
constexpr UINT FirstRetryMs = 15000;
// A change comes in bursts (addresses, then routes): the lookup waits for this much quiet.
constexpr UINT SettleMs = 3000;
constexpr UINT NetworkLookupSpacingMs = 30000;
// A portal or a link half up may give a passing address for this long after a change.
constexpr ULONGLONG UnsettledMs = 60000;
constexpr UINT ConfirmMs = 15000;
// Where the system's notifications never come: how often the adapters' addresses are read.
constexpr UINT PollMs = 10000;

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
// Whether the network changed, or the machine resumed, within the last minute.
bool NetworkUnsettled();
// One more lookup in about 15 s, to confirm a change of address.
void ConfirmSoon();
// Under Wine, whose ntdll exports wine_get_version: the notifications never arrive there.
bool NotificationsMissing();
// The adapters' unicast addresses, as one text that changes with any of them.
std::string AdapterFingerprint();

void CALLBACK ScheduleTimerProc(HWND window, UINT message, UINT_PTR timer, DWORD time);
void WINAPI AddressChanged(PVOID context, PMIB_UNICASTIPADDRESS_ROW row,
                           MIB_NOTIFICATION_TYPE type);
void WINAPI RouteChanged(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE type);
