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

HANDLE StartModuleThread(LPTHREAD_START_ROUTINE work, void* parameter) {
    auto* thread = new (std::nothrow) ModuleThread{work, parameter, HoldModule()};
    if (!thread) return nullptr;
    HANDLE handle = CreateThread(nullptr, 0, RunModuleThread, thread, 0, nullptr);
    if (handle) return handle;
    FreeLibrary(thread->Module);
    delete thread;
    return nullptr;
}

WindowCall::WindowCall() {
    InterlockedIncrement(&windowCalls);
}

WindowCall::~WindowCall() {
    InterlockedDecrement(&windowCalls);
}

void NoteWindowThread() {
    windowThread = GetCurrentThreadId();
}

void WaitForWindowCalls() {
    if (GetCurrentThreadId() == windowThread) return;
    Sleep(WindowCallSettleMs);
    for (DWORD start = GetTickCount();
         windowCalls > 0 && GetTickCount() - start < WindowCallWaitMs;)
        Sleep(1);
}

std::string AnsiText(const wchar_t* text, const char* fallback) {
    char converted[16] = {};
    BOOL lossy = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, converted,
                                     sizeof(converted), nullptr, &lossy);
    return length > 0 && !lossy ? converted : fallback;
}
