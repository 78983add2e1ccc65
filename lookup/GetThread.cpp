// The get thread and the refresh timer. GetThreadHandle lives on the window thread only;
// the get thread reports back by posting CM_CLOSET.
#include "GetThread.h"

#include "Display.h"
#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "Varnow.h"

#include <algorithm>

HANDLE GetThreadHandle;
HANDLE GetThreadStop;
std::string LastIP;

namespace {

constexpr LONGLONG MinuteMs = 60000;

void PostClosing() {
    PostMessageA(ii->lpVtbl->GetHandle(ii), CM_CLOSET, 0, 0);
}

// The shell may unload the module while a lookup runs; the module then stays mapped until
// the get thread has left it.
DWORD WINAPI RunGetThread(LPVOID module) {
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), UpdateIP(nullptr));
}

} // namespace

UINT RefreshPeriod(int minutes) {
    LONGLONG period = std::clamp<LONGLONG>(minutes * MinuteMs, MinuteMs, USER_TIMER_MAXIMUM);
    return static_cast<UINT>(period);
}

void StartGetThread() {
    if (GetThreadHandle) return;
    if (!GetThreadStop) GetThreadStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HMODULE module = HoldModule();
    DWORD id = 0;
    GetThreadHandle = CreateThread(nullptr, 0, RunGetThread, module, 0, &id);
    if (!GetThreadHandle) FreeLibrary(module);
}

DWORD WINAPI UpdateIP(LPVOID) {
    try {
        WriteLog("UpdateIP begin");
        std::string address;
        IpAddress(address);
        LastIP = address;
        StoreDisplayText(LastIP);
        UpdateDisplay();
        ii->lpVtbl->Redraw(ii);
        PostClosing();
        WriteLog("UpdateIP end");
    } catch (const LookupStopped&) {
        // Stopped: leave without a trace.
    } catch (const std::exception&) {
        // The window must still learn that this thread is done, or no lookup starts again.
        PostClosing();
    }
    return 0;
}

void CALLBACK TimerProc(HWND, UINT, UINT_PTR, DWORD) {
    WindowCall call;
    WriteLog("timer");
    StartGetThread();
}

void StopGetThread() {
    if (!GetThreadHandle) return;
    // A running lookup walks away from its fetch at once; the grace below is then spent
    // only on a thread that is drawing.
    if (GetThreadStop) SetEvent(GetThreadStop);
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(GetThreadHandle, &code);
    if (code == STILL_ACTIVE) {
        SetThreadPriority(GetThreadHandle, THREAD_PRIORITY_HIGHEST);
        if (WaitForSingleObject(GetThreadHandle, StopGraceMs) == WAIT_TIMEOUT) {
            SuspendThread(GetThreadHandle);
            TerminateThread(GetThreadHandle, 0);
        }
    }
    CloseHandle(GetThreadHandle);
    GetThreadHandle = nullptr;
}
