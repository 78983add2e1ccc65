// The retry after a failure, the lookup after a network change and the one that confirms
// a change of address, each a one-shot timer on the display window beside the refresh
// timer, and where needed the poll of the adapters. Each starts a lookup like any other:
// at most one get thread, nothing queued.
#include "Schedule.h"

#include "GetThread.h"
#include "Log.h"
#include "Module.h"
#include "Proxy.h"
#include "Rests.h"
#include "Services.h"
#include "Settings.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace {

// The window of a running schedule; null before the start and after the stop.
HWND scheduleWindow;
// Read by the notification callbacks: cleared first thing at the stop.
volatile LONG listening;
HANDLE addressNotification;
HANDLE routeNotification;
int failuresInRow;
// Tick counts of the last network change and of the last lookup it caused; 0 for none.
ULONGLONG lastChange;
ULONGLONG lastNetworkLookup;
// The adapters' addresses at the last poll; empty when nothing polls.
std::string adapters;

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

ULONGLONG Since(ULONGLONG tick) {
    return tick ? GetTickCount64() - tick : ULLONG_MAX;
}

// While the chosen service rests and no other may be asked: the timer comes again when
// the rest is over.
bool HeldBack(UINT_PTR timer) {
    ULONGLONG left = Config.TryOtherServices ? 0 : RestLeftMs(Config.LookupMethod);
    if (!left) return false;
    StartTimer(timer, UINT(std::min<ULONGLONG>(left, USER_TIMER_MAXIMUM)));
    WriteLog("Held back: " + std::string(LookupServices[Config.LookupMethod].Host) + " rests for " +
             std::to_string((left + 999) / 1000) + " s");
    return true;
}

void Retry() {
    if (HeldBack(RetryTimerId)) return;
    WriteLog("retry");
    StartGetThread();
}

// A change during a lookup calls for one more lookup after it: the wait starts again
// until the running one is done. Changes that come sooner after the last such lookup
// wait for the spacing to pass, and then make one lookup together.
void LookUpSettledNetwork() {
    if (GetThreadHandle) return StartTimer(SettleTimerId, SettleMs);
    if (HeldBack(SettleTimerId)) return;
    ULONGLONG since = Since(lastNetworkLookup);
    if (since < NetworkLookupSpacingMs)
        return StartTimer(SettleTimerId, UINT(NetworkLookupSpacingMs - since));
    WriteLog("network settled");
    lastNetworkLookup = GetTickCount64();
    StartGetThread();
}

void Confirm() {
    if (HeldBack(ConfirmTimerId)) return;
    WriteLog("confirm");
    StartGetThread();
}

void StartPoll() {
    if (!NotificationsMissing()) return;
    adapters = AdapterFingerprint();
    StartTimer(PollTimerId, PollMs);
}

void Poll() {
    StartTimer(PollTimerId, PollMs);
    std::string now = AdapterFingerprint();
    // A read that failed tells nothing.
    if (now.empty() || now == adapters) return;
    adapters = now;
    NoteNetworkChange("adapters changed");
}

// One adapter's unicast addresses as text, its index in front.
void AddAddresses(const IP_ADAPTER_ADDRESSES& adapter, std::vector<std::string>& texts) {
    constexpr char Hex[] = "0123456789abcdef";
    for (auto* address = adapter.FirstUnicastAddress; address; address = address->Next) {
        std::string text = std::to_string(adapter.IfIndex) + ":";
        const auto* bytes = reinterpret_cast<const unsigned char*>(address->Address.lpSockaddr);
        for (int i = 0; i < address->Address.iSockaddrLength; ++i)
            text += {Hex[bytes[i] >> 4], Hex[bytes[i] & 0xF]};
        texts.push_back(text);
    }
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
    StartPoll();
}

void StopSchedule() {
    // A callback that comes now posts nothing; one already running is waited for.
    InterlockedExchange(&listening, 0);
    StopNotification(addressNotification);
    StopNotification(routeNotification);
    if (scheduleWindow) {
        KillTimer(scheduleWindow, RetryTimerId);
        KillTimer(scheduleWindow, SettleTimerId);
        KillTimer(scheduleWindow, ConfirmTimerId);
        KillTimer(scheduleWindow, PollTimerId);
    }
    scheduleWindow = nullptr;
    lastChange = lastNetworkLookup = 0;
    adapters.clear();
    ForgetRests();
}

UINT ScheduleAfter(const LookupResult& result) {
    NoteRests(result.Rests);
    if (!scheduleWindow) return 0;
    if (!result.Address.empty()) {
        failuresInRow = 0;
        KillTimer(scheduleWindow, RetryTimerId);
        return 0;
    }
    UINT delay = RetryDelay(++failuresInRow, RefreshPeriod(Config.RefreshMinutes));
    if (!Config.TryOtherServices)
        delay =
            UINT(std::clamp<ULONGLONG>(RestLeftMs(Config.LookupMethod), delay, USER_TIMER_MAXIMUM));
    StartTimer(RetryTimerId, delay);
    WriteLog("Next try in " + std::to_string(delay / 1000) + " s");
    return delay;
}

void NoteNetworkChange(const char* what) {
    if (!scheduleWindow) return;
    WriteLog(what);
    lastChange = GetTickCount64();
    // What the proxy's search came to belonged to the network before.
    ForgetAutomaticProxySearch();
    StartTimer(SettleTimerId, SettleMs);
}

bool NetworkUnsettled() {
    return Since(lastChange) < UnsettledMs;
}

void ConfirmSoon() {
    if (scheduleWindow) StartTimer(ConfirmTimerId, ConfirmMs);
}

bool NotificationsMissing() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::string AdapterFingerprint() {
    constexpr ULONG Flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                            GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    ULONG size = 16 * 1024;
    std::vector<ULONGLONG> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls.
    for (int tries = 0; tries < 3 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size / sizeof(ULONGLONG) + 1);
        result =
            GetAdaptersAddresses(AF_UNSPEC, Flags, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return {};
    std::vector<std::string> texts;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next)
        AddAddresses(*adapter, texts);
    // The order of the list is the system's, not the network's.
    std::sort(texts.begin(), texts.end());
    std::string fingerprint;
    for (const std::string& text : texts)
        fingerprint += text + " ";
    return fingerprint;
}

void CALLBACK ScheduleTimerProc(HWND window, UINT, UINT_PTR timer, DWORD) {
    WindowCall call;
    KillTimer(window, timer);
    switch (timer) {
    case RetryTimerId:
        return Retry();
    case SettleTimerId:
        return LookUpSettledNetwork();
    case ConfirmTimerId:
        return Confirm();
    case PollTimerId:
        return Poll();
    }
}

void WINAPI AddressChanged(PVOID, PMIB_UNICASTIPADDRESS_ROW, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange();
}

void WINAPI RouteChanged(PVOID, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {
    PostNetworkChange();
}
