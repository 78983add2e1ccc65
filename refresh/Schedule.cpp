// The retry after a failure and the lookup after a network change, both one-shot timers on
// the display window beside the refresh timer. Each starts a lookup like any other: at
// most one get thread, nothing queued.
#include "Schedule.h"

#include "GetThread.h"
#include "Log.h"
#include "Module.h"
#include "Proxy.h"
#include "Settings.h"

#include <string>

namespace {

// The window of a running schedule; null before the start and after the stop.
HWND scheduleWindow;
// Read by the notification callbacks: cleared first thing at the stop.
volatile LONG listening;
HANDLE addressNotification;
HANDLE routeNotification;
int failuresInRow;

void PostNetworkChange() {
    if (listening) PostMessageA(scheduleWindow, CM_NETWORKCHANGE, 0, 0);
}

void StopNotification(HANDLE& notification) {
    if (notification) CancelMibChangeNotify2(notification);
    notification = nullptr;
}

void StartTimer(UINT_PTR id, UINT ms) {
    SetTimer(scheduleWindow, id, ms, ScheduleTimerProc);
}

void Retry() {
    WriteLog("retry");
    StartGetThread();
}

// A change during a lookup calls for one more lookup after it: the wait starts again
// until the running one is done.
void LookUpSettledNetwork() {
    if (GetThreadHandle) return StartTimer(SettleTimerId, SettleMs);
    WriteLog("network settled");
    StartGetThread();
}

} // namespace

UINT RetryDelay(int failures, UINT period) {
    UINT delay = FirstRetryMs;
    for (int i = 1; i < failures && delay < period; ++i)
        delay = delay > period / 2 ? period : delay * 2;
    return delay < period ? delay : period;
}

void StartSchedule(HWND window) {
    scheduleWindow = window;
    failuresInRow = 0;
    InterlockedExchange(&listening, 1);
    DWORD address = NotifyUnicastIpAddressChange(AF_UNSPEC, AddressChanged, nullptr, FALSE,
                                                 &addressNotification);
    DWORD route = NotifyRouteChange2(AF_UNSPEC, RouteChanged, nullptr, FALSE, &routeNotification);
    if (address == NO_ERROR && route == NO_ERROR)
        WriteLog("Watch network changes successful");
    else
        WriteLog("Watch network changes failed: addresses " + std::to_string(address) +
                 ", routes " + std::to_string(route));
}

void StopSchedule() {
    // A callback that comes now posts nothing; one already running is waited for.
    InterlockedExchange(&listening, 0);
    StopNotification(addressNotification);
    StopNotification(routeNotification);
    if (scheduleWindow) {
        KillTimer(scheduleWindow, RetryTimerId);
        KillTimer(scheduleWindow, SettleTimerId);
    }
    scheduleWindow = nullptr;
}

UINT ScheduleAfter(const LookupResult& result) {
    if (!scheduleWindow) return 0;
    if (!result.Address.empty()) {
        failuresInRow = 0;
        KillTimer(scheduleWindow, RetryTimerId);
        return 0;
    }
    UINT delay = RetryDelay(++failuresInRow, RefreshPeriod(Config.RefreshMinutes));
    StartTimer(RetryTimerId, delay);
    WriteLog("Next try in " + std::to_string(delay / 1000) + " s");
    return delay;
}

void NoteNetworkChange(const char* what) {
    if (!scheduleWindow) return;
    WriteLog(what);
    // What the proxy's search came to belonged to the network before.
    ForgetAutomaticProxySearch();
    StartTimer(SettleTimerId, SettleMs);
}

void CALLBACK ScheduleTimerProc(HWND window, UINT, UINT_PTR timer, DWORD) {
    WindowCall call;
    KillTimer(window, timer);
    if (timer == RetryTimerId)
        Retry();
    else if (timer == SettleTimerId)
        LookUpSettledNetwork();
}

void WINAPI AddressChanged(PVOID, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange();
}

void WINAPI RouteChanged(PVOID, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange();
}
