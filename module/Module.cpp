// The module-wide primitives of Module.h.
#include "Module.h"

#include <new>

extern "C" IMAGE_DOS_HEADER __ImageBase;

HostContext Host;
IDesktopWindow* ii;

namespace {

// How long an unload waits for the window thread to leave the module's code, after a
// moment for a message already on its way to the window procedure.
constexpr DWORD WindowCallSettleMs = 20;
constexpr DWORD WindowCallWaitMs = 2000;

SRWLOCK moduleLock = SRWLOCK_INIT;
thread_local Errand* threadErrand;

// What a thread started by StartModuleThread runs, and its reference on the module.
struct ModuleThread {
    LPTHREAD_START_ROUTINE Work;
    void* Parameter;
    HMODULE Module;
};

// The reference goes with the last step, once the thread is out of the module's code.
DWORD WINAPI RunModuleThread(LPVOID parameter) {
    ModuleThread thread = *static_cast<ModuleThread*>(parameter);
    delete static_cast<ModuleThread*>(parameter);
    FreeLibraryAndExitThread(thread.Module, thread.Work(thread.Parameter));
}

// LdrLockLoaderLock: try only, and the state that says the lock was taken.
constexpr ULONG LoaderLockTryOnly = 2;
constexpr ULONG LoaderLockAcquired = 1;
// How long HoldModuleUnlessLoading tries for the loader lock.
constexpr DWORD LoaderBusyMs = 20;

// Looked up at start: looking a name up takes the loader lock, which HoldModuleUnlessLoading
// must not wait for.
using LockLoader = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using UnlockLoader = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);
LockLoader lockLoader;
UnlockLoader unlockLoader;

template <typename Function> Function NtdllFunction(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), name)));
}

// The thread that started the module, and its calls into it now running.
DWORD windowThread;
volatile LONG windowCalls;

} // namespace

ModuleHold::ModuleHold() {
    AcquireSRWLockExclusive(&moduleLock);
}

ModuleHold::~ModuleHold() {
    ReleaseSRWLockExclusive(&moduleLock);
}

void BeginErrand(Errand* errand) {
    threadErrand = errand;
}

HANDLE ErrandStop() {
    return threadErrand ? threadErrand->Stop : nullptr;
}

bool ErrandDropped() {
    return threadErrand && threadErrand->Dropped;
}

void DropErrand(Errand& errand) {
    {
        ModuleHold hold;
        errand.Dropped = true;
    }
    SetEvent(errand.Stop);
}

HMODULE HoldModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&__ImageBase), &module);
    return module;
}

HMODULE HoldModuleUnlessLoading() {
    if (!lockLoader || !unlockLoader) return nullptr;
    ULONG state = 0;
    ULONG_PTR cookie = 0;
    // A thread that starts or ends holds the loader for a moment; an unload, for longer.
    for (DWORD start = GetTickCount(); GetTickCount() - start < LoaderBusyMs; Sleep(1)) {
        if (lockLoader(LoaderLockTryOnly, &state, &cookie) != 0) return nullptr;
        if (state != LoaderLockAcquired) continue;
        // Inside the loader lock no unload can begin, and the reference is taken within it.
        HMODULE module = HoldModule();
        unlockLoader(0, cookie);
        return module;
    }
    return nullptr;
}

HANDLE StartModuleThread(LPTHREAD_START_ROUTINE work, void* parameter) {
    return StartHeldThread(work, parameter, HoldModule());
}

HANDLE StartHeldThread(LPTHREAD_START_ROUTINE work, void* parameter, HMODULE module) {
    auto* thread = new (std::nothrow) ModuleThread{work, parameter, module};
    HANDLE handle =
        thread ? CreateThread(nullptr, 0, RunModuleThread, thread, 0, nullptr) : nullptr;
    if (handle) return handle;
    FreeLibrary(module);
    delete thread;
    return nullptr;
}

WindowCall::WindowCall() {
    InterlockedIncrement(&windowCalls);
}

WindowCall::~WindowCall() {
    InterlockedDecrement(&windowCalls);
}

void PinLibrary(const char* name) {
    HMODULE library = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &library);
}

void NoteWindowThread() {
    windowThread = GetCurrentThreadId();
    lockLoader = NtdllFunction<LockLoader>("LdrLockLoaderLock");
    unlockLoader = NtdllFunction<UnlockLoader>("LdrUnlockLoaderLock");
}

bool OnWindowThread() {
    return GetCurrentThreadId() == windowThread;
}

bool WaitForWindowCalls() {
    if (OnWindowThread()) return true;
    Sleep(WindowCallSettleMs);
    for (DWORD start = GetTickCount();
         windowCalls > 0 && GetTickCount() - start < WindowCallWaitMs;)
        Sleep(1);
    return InterlockedCompareExchange(&windowCalls, 0, 0) == 0;
}

std::string AnsiText(const wchar_t* text, const char* fallback) {
    char converted[16] = {};
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, converted,
                                     sizeof(converted), nullptr, &lossy);
    return length > 0 && !lossy ? converted : fallback;
}
