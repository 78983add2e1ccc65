// The get thread and the refresh timer. GetThreadHandle lives on the window thread only;
// the get thread leaves its result with its run and reports back by posting CM_CLOSET, and
// the window thread shows the result.
#include "GetThread.h"

#include "Display.h"
#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "Schedule.h"
#include "Tooltip.h"
#include "Varnow.h"

#include <algorithm>
#include <new>
#include <optional>

HANDLE GetThreadHandle;
HANDLE GetThreadStop;
std::string LastIP;

namespace {

constexpr LONGLONG MinuteMs = 60000;
// Termination takes effect soon after TerminateThread returns, not at once.
constexpr DWORD TerminateWaitMs = 200;

// One get thread's reference on the module. The thread gives it back on its way out; a stop
// that has to terminate the thread gives it back in the thread's place. Shared by the window
// thread and the get thread; the last to let go frees it.
struct GetThreadRun {
    HMODULE Module;
    HWND Window;
    volatile LONG Leaving; // the thread has done all but give the module back
    volatile LONG Refs;
    // Written by the get thread before it posts CM_CLOSET, read by the window thread after.
    std::optional<LookupResult> Result;
};

// The run of the held get thread; window thread only, like GetThreadHandle.
GetThreadRun* heldRun;

void Release(GetThreadRun* run) {
    if (run && InterlockedDecrement(&run->Refs) == 0) delete run;
}

// The lookup, its result left with the run; false when the stop came first.
bool LookUp(GetThreadRun& run) {
    try {
        WriteLog("UpdateIP begin");
        LookupResult result;
        IpAddress(result);
        run.Result = std::move(result);
    } catch (const LookupStopped&) {
        return false;
    } catch (const std::exception&) {
        // Nothing to show; the window must still learn that this thread is done.
    }
    return true;
}

// The shell may unload the module while a lookup runs; the module then stays mapped until
// the get thread has left it.
DWORD WINAPI RunGetThread(LPVOID parameter) {
    auto* run = static_cast<GetThreadRun*>(parameter);
    DWORD code = UpdateIP(run);
    HMODULE module = run->Module;
    InterlockedExchange(&run->Leaving, 1);
    Release(run);
    FreeLibraryAndExitThread(module, code);
}

// Waits for the thread to end, answering meanwhile what other threads send to this one: a
// window library may send to the window while the get thread draws. Posted messages, such as
// CM_CLOSET, stay queued.
DWORD WaitAnsweringSends(HANDLE thread, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        DWORD elapsed = GetTickCount() - start;
        DWORD left = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
        DWORD waited = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_SENDMESSAGE);
        if (waited != WAIT_OBJECT_0 + 1) return waited;
    }
}

// True once a suspension has taken effect: SuspendThread alone may return before it has.
bool Suspend(HANDLE thread) {
    if (SuspendThread(thread) == DWORD(-1)) return false;
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    return GetThreadContext(thread, &context);
}

// Stops the held get thread wherever it stands, unless it has already left the module's work
// and only gives the module back, and gives back what it can no longer give back itself.
void ForceStop() {
    bool suspended = Suspend(GetThreadHandle);
    if (heldRun->Leaving) {
        if (suspended) ResumeThread(GetThreadHandle);
        return;
    }
    TerminateThread(GetThreadHandle, 0);
    WaitForSingleObject(GetThreadHandle, TerminateWaitMs);
    FreeLibrary(heldRun->Module);
    Release(heldRun); // the thread's share
}

} // namespace

UINT RefreshPeriod(int minutes) {
    LONGLONG period = std::clamp<LONGLONG>(minutes * MinuteMs, MinuteMs, USER_TIMER_MAXIMUM);
    return static_cast<UINT>(period);
}

void StartGetThread() {
    if (GetThreadHandle) return;
    if (!GetThreadStop) GetThreadStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto* run = new (std::nothrow) GetThreadRun{HoldModule(), ii->lpVtbl->GetHandle(ii), 0, 2, {}};
    if (!run) return;
    DWORD id = 0;
    GetThreadHandle = CreateThread(nullptr, 0, RunGetThread, run, 0, &id);
    if (GetThreadHandle) {
        heldRun = run;
        return;
    }
    FreeLibrary(run->Module);
    delete run;
}

DWORD WINAPI UpdateIP(LPVOID parameter) {
    auto* run = static_cast<GetThreadRun*>(parameter);
    // Stopped: leave without a trace.
    if (!LookUp(*run)) return 0;
    // Exactly once: a second CM_CLOSET could close the handle of the next get thread.
    PostMessageA(run->Window, CM_CLOSET, 0, 0);
    try {
        WriteLog("UpdateIP end");
    } catch (const std::exception&) {
        // Dropped, as any line that cannot be written.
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
        if (WaitAnsweringSends(GetThreadHandle, StopGraceMs) == WAIT_TIMEOUT) ForceStop();
    }
    CloseGetThread();
}

void ShowLookupResult(const LookupResult& result) {
    LastIP = result.Text;
    StoreDisplayText(LastIP);
    UpdateDisplay();
    ii->lpVtbl->Redraw(ii);
    DescribeLookup(result, ScheduleAfter(result));
}

void ShowHeldResult() {
    if (heldRun && heldRun->Result) ShowLookupResult(*heldRun->Result);
}

void CloseGetThread() {
    CloseHandle(GetThreadHandle);
    GetThreadHandle = nullptr;
    Release(heldRun);
    heldRun = nullptr;
}

void CloseStopRequest() {
    if (GetThreadStop) CloseHandle(GetThreadStop);
    GetThreadStop = nullptr;
}
