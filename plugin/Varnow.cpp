// Start and stop of the plug-in, its one error box, and the clean-up at unload.
#include "Varnow.h"

#include "Display.h"
#include "GetThread.h"
#include "Log.h"
#include "Schedule.h"
#include "Tooltip.h"
#include "Settings.h"

#include <cstring>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

HostContext Host;
IDesktopWindow* ii;

namespace {

constexpr char ErrorCaption[] = "Varnow Error";
constexpr int FlagBase = 9;
constexpr int FlagDesktop = 2; // added when the window sits on the desktop
// How long an unload waits for the window thread to leave the module's code, after a
// moment for a message already on its way to the window procedure.
constexpr DWORD WindowCallSettleMs = 20;
constexpr DWORD WindowCallWaitMs = 2000;

// The thread that started the module, and its calls into it now running.
DWORD windowThread;
volatile LONG windowCalls;

int WindowFlag() {
    return FlagBase + (Config.ZOrder == 0 ? FlagDesktop : 0);
}

// The service-pack text of the shell's version record, at most its 128 characters.
std::string ServicePack() {
    if (!Host.OsVersion) return {};
    const char* text = Host.OsVersion->szCSDVersion;
    return std::string(text, strnlen(text, sizeof(Host.OsVersion->szCSDVersion)));
}

void WaitForWindowCalls() {
    if (GetCurrentThreadId() == windowThread) return;
    Sleep(WindowCallSettleMs);
    for (DWORD start = GetTickCount();
         windowCalls > 0 && GetTickCount() - start < WindowCallWaitMs;)
        Sleep(1);
}

HWND Window() {
    return ii->lpVtbl->GetHandle(ii);
}

HANDLE MutexHandle(ModuleMutex& mutex) {
    HANDLE current = mutex.Handle;
    if (current) return current;
    HANDLE made = CreateMutexA(nullptr, FALSE, nullptr);
    HANDLE previous = InterlockedCompareExchangePointer(&mutex.Handle, made, nullptr);
    if (!previous) return made;
    CloseHandle(made);
    return previous;
}

} // namespace

WindowCall::WindowCall() {
    InterlockedIncrement(&windowCalls);
}
WindowCall::~WindowCall() {
    InterlockedDecrement(&windowCalls);
}

MutexHold::MutexHold(ModuleMutex& mutex, DWORD timeoutMs) : handle_(MutexHandle(mutex)) {
    DWORD waited = handle_ ? WaitForSingleObject(handle_, timeoutMs) : WAIT_FAILED;
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    abandoned_ = waited == WAIT_ABANDONED;
}

MutexHold::~MutexHold() {
    if (held_) ReleaseMutex(handle_);
}

void CloseModuleMutex(ModuleMutex& mutex) {
    HANDLE handle = InterlockedExchangePointer(&mutex.Handle, nullptr);
    if (handle) CloseHandle(handle);
}

HMODULE HoldModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&__ImageBase), &module);
    return module;
}

void ShowError(const char* text) {
    SendMessageA(Host.HostWnd, HM_BEGINMODAL, 0, 0);
    MessageBoxA(nullptr, text, ErrorCaption, MB_OK | MB_ICONWARNING | MB_TOPMOST);
    SendMessageA(Host.HostWnd, HM_ENDMODAL, 0, 0);
}

void KESTRUNE_API InitGlobalModule(const HostContext* host) {
    Host = *host;
    windowThread = GetCurrentThreadId();
    ReadConfig();
    WriteLog("Read Config successful");

    int iFlag = WindowFlag();
    WriteLog("Set iFlag successful");

    IDesktopWindow* window =
        CreateKestruneWND(Config.Position.x, Config.Position.y, Host.WindowParam, Config.ZOrder,
                          iFlag, WndProc, Host.WindowParam, 0);
    if (window) window->lpVtbl->AddRef(window);
    ii = window;
    WriteLog("CreateKestruneWnd successful");
    DWORD version = ii ? ii->lpVtbl->GetVersion(ii) : 0;
    if (ii) WriteLog("Kestrune Version: " + std::to_string(version));
    WriteLog("OS: " + ServicePack());

    if (!ii) {
        ShowError("Varnow window wasn't created");
        return;
    }
    if (version < KESTRUNE_MIN_VERSION) {
        ShowError("old version of KestruneEx.dll! Please update Kestrune");
        return;
    }

    CreateLayers();
    UpdateDisplay();
    WriteLog("UpdateDisplay successful");
    ii->lpVtbl->Show(ii, 1);
    WriteLog("ii.Show successful");
    StartGetThread();
    WriteLog("Create Get Thread successful");
    SetTimer(Window(), RefreshTimerId, RefreshPeriod(Config.RefreshMinutes), TimerProc);
    WriteLog("SetTimer successful");
    CreateTooltip(Window());
    StartSchedule(Window());
    PictureRecord picture = {};
    FreePicture(&picture);
    WriteLog("FreePicture successful");
    WriteLog("InitGlobalModule End");
}

void KESTRUNE_API DoneModule() {
    if (ii) KillTimer(Window(), RefreshTimerId);
    StopGetThread();
    StopSchedule();
    CloseStopRequest();
    FreeFont(&Config.Font);
    DestroyTooltip();
    if (ii) DestroyWindow(Window());
    ii = nullptr;
}

void UnloadModule(bool processExit) {
    LastIP.clear();
    StoreDisplayText({});
    Config.DefaultText.clear();
    // At process exit the shell's library may be gone before us.
    if (ii && !processExit) {
        ii->lpVtbl->Release(ii); // no new call reaches the window procedure
        // The last reference on the module may go on the get thread while the window
        // thread is still inside the window procedure or the timer.
        WaitForWindowCalls();
    }
    ii = nullptr;
    if (!processExit) {
        // Unloaded without a stop: what the stop would have closed.
        StopSchedule();
        if (GetThreadHandle) CloseGetThread();
        CloseStopRequest();
    }
    CloseDisplayText();
    CloseLog();
}
