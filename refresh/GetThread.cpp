// The get thread and the refresh timer. GetThreadHandle lives on the window thread only;
// the get thread leaves its result with its run and reports back by posting CM_CLOSET, and
// the window thread takes the result from there. A stop never kills the thread: after the grace it
// lets it go, with its errand dropped, and the thread leaves the module whenever its call returns.
#include "GetThread.h"

#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "Module.h"
#include "Rests.h"
#include "Settings.h"

#include <algorithm>
#include <new>
#include <optional>

HANDLE GetThreadHandle;

namespace {

constexpr LONGLONG MinuteMs = 60000;

// One lookup: what it was asked, its errand and its result. Shared by the window thread and
// the get thread; the last to let go frees it, so that a thread the stop let go keeps what it
// still uses.
struct GetThreadRun {
    HWND Window;
    LookupRequest Request;
    Errand Work;
    volatile LONG Refs;
    // Written by the get thread before it posts CM_CLOSET, read by the window thread after.
    std::optional<LookupResult> Result;
};

// The run of the held get thread; window thread only, like GetThreadHandle.
GetThreadRun* heldRun;
LookupStartWatcher startWatcher;

GetThreadRun* MakeRun() {
    LookupRequest request{Config.LookupMethod, Config.TryOtherServices, Config.DefaultText,
                          RestingServices()};
    auto* run = new (std::nothrow)
        GetThreadRun{ii->lpVtbl->GetHandle(ii), std::move(request), {nullptr, false}, 2, {}};
    if (!run) return nullptr;
    run->Work.Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!run->Work.Stop) {
        delete run;
        return nullptr;
    }
    return run;
}

void Free(GetThreadRun* run) {
    CloseHandle(run->Work.Stop);
    delete run;
}

void Release(GetThreadRun* run) {
    if (run && InterlockedDecrement(&run->Refs) == 0) Free(run);
}

// The lookup, its result left with the run; false when the stop came first.
bool LookUp(GetThreadRun& run) {
    try {
        WriteLog("UpdateIP begin");
        LookupResult result;
        IpAddress(run.Request, result);
        run.Result = std::move(result);
    } catch (const LookupStopped&) {
        return false;
    } catch (const std::exception&) {
        // Nothing to show; the window must still learn that this thread is done.
    }
    return true;
}

// Unless the stop has dropped the run: its window may be gone, or belong to the next start.
void PostClosing(const GetThreadRun& run) {
    ModuleHold hold;
    if (!run.Work.Dropped) PostMessageA(run.Window, CM_CLOSET, 0, 0);
}

DWORD WINAPI RunGetThread(LPVOID parameter) {
    auto* run = static_cast<GetThreadRun*>(parameter);
    DWORD code = UpdateIP(run);
    Release(run);
    return code;
}

// Waits for the thread to end, answering meanwhile what other threads send to this one.
// Posted messages, such as CM_CLOSET, stay queued.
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

} // namespace

void WatchLookupStarts(LookupStartWatcher watcher) {
    startWatcher = watcher;
}

UINT RefreshPeriod(int minutes) {
    LONGLONG period = std::clamp<LONGLONG>(minutes * MinuteMs, MinuteMs, USER_TIMER_MAXIMUM);
    return static_cast<UINT>(period);
}

void StartGetThread() {
    if (GetThreadHandle) return;
    GetThreadRun* run = MakeRun();
    if (!run) return;
    // The shell may unload the module while a lookup runs.
    GetThreadHandle = StartModuleThread(RunGetThread, run);
    if (GetThreadHandle) {
        heldRun = run;
        if (startWatcher) startWatcher(run->Request);
        return;
    }
    Free(run);
}

DWORD WINAPI UpdateIP(LPVOID parameter) {
    auto* run = static_cast<GetThreadRun*>(parameter);
    BeginErrand(&run->Work);
    // Stopped: leave without a trace.
    if (!LookUp(*run)) return 0;
    // Exactly once: a second CM_CLOSET could close the handle of the next get thread.
    PostClosing(*run);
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
    // Nothing of this lookup counts any more; its fetch walks away at once, so the grace is
    // spent only on a thread stuck in a call that no stop request reaches.
    DropErrand(heldRun->Work);
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(GetThreadHandle, &code);
    if (code == STILL_ACTIVE) {
        SetThreadPriority(GetThreadHandle, THREAD_PRIORITY_HIGHEST);
        // Still busy after it: let go, back at its own priority. The thread keeps its run and
        // its reference on the module, and leaves through FreeLibraryAndExitThread once its
        // call returns.
        if (WaitAnsweringSends(GetThreadHandle, StopGraceMs) == WAIT_TIMEOUT)
            SetThreadPriority(GetThreadHandle, THREAD_PRIORITY_NORMAL);
    }
    CloseGetThread();
}

const LookupResult* HeldResult() {
    return heldRun && heldRun->Result ? &*heldRun->Result : nullptr;
}

void CloseGetThread() {
    CloseHandle(GetThreadHandle);
    GetThreadHandle = nullptr;
    Release(heldRun);
    heldRun = nullptr;
}
