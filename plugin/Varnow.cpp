// Start and stop of the plug-in, its one error box, and the clean-up at unload.
#include "Varnow.h"

#include "AddressChange.h"
#include "AddressGuard.h"
#include "Balloon.h"
#include "Display.h"
#include "GetThread.h"
#include "Log.h"
#include "Schedule.h"
#include "Settings.h"
#include "Tooltip.h"

#include <cstring>
#include <string>

namespace {

constexpr char ErrorCaption[] = "Varnow Error";
constexpr int FlagBase = 9;
constexpr int FlagDesktop = 2; // added when the window sits on the desktop
constexpr DWORD LogFlushMs = 200;

int WindowFlag() {
    return FlagBase + (Config.ZOrder == 0 ? FlagDesktop : 0);
}

// The service-pack text of the shell's version record, at most its 128 characters.
std::string ServicePack() {
    if (!Host.OsVersion) return {};
    const char* text = Host.OsVersion->szCSDVersion;
    return std::string(text, strnlen(text, sizeof(Host.OsVersion->szCSDVersion)));
}

HWND Window() {
    return ii->lpVtbl->GetHandle(ii);
}

// Unloaded without a stop: what the stop would have let go, once the window thread that
// owns it cannot come back into the module.
void ClearWindowThreadState() {
    LastIP.clear();
    Config.DefaultText.clear();
    StopSchedule();
    HideBalloon();
    if (GetThreadHandle) CloseGetThread();
}

} // namespace

void ShowError(const char* text) {
    SendMessageA(Host.HostWnd, HM_BEGINMODAL, 0, 0);
    MessageBoxA(nullptr, text, ErrorCaption, MB_OK | MB_ICONWARNING | MB_TOPMOST);
    SendMessageA(Host.HostWnd, HM_ENDMODAL, 0, 0);
}

void KESTRUNE_API InitGlobalModule(const HostContext* host) {
    Host = *host;
    NoteWindowThread();
    ReadConfig();
    ReadExpectedAddresses();
    StoreDisplayText(Config.DefaultText);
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
    // Before the first lookup, which it tells of.
    CreateTooltip(Window());
    StartGetThread();
    WriteLog("Create Get Thread successful");
    SetTimer(Window(), RefreshTimerId, RefreshPeriod(Config.RefreshMinutes), TimerProc);
    WriteLog("SetTimer successful");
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
    FreeFont(&Config.Font);
    DestroyTooltip();
    HideBalloon();
    ForgetChanges();
    ForgetLookups();
    if (ii) DestroyWindow(Window());
    ii = nullptr;
    // A slow disk holds up the stop no longer; what is left is written all the same.
    FlushLog(LogFlushMs);
}

void UnloadModule(bool processExit) {
    if (processExit) {
        // No other thread runs any more, and the shell's library may be gone before us.
        EndLog();
        LastIP.clear();
        ClearDisplayTextAtExit();
        Config.DefaultText.clear();
        ii = nullptr;
        return;
    }
    StoreDisplayText({});
    bool windowThreadOut = true;
    if (ii) {
        ii->lpVtbl->Release(ii); // no new call reaches the window procedure
        // The last reference on the module may go on the get thread while the window
        // thread is still inside the window procedure or the timer.
        windowThreadOut = WaitForWindowCalls();
    }
    ii = nullptr;
    // The lines the window thread wrote meanwhile found no writer that could hold the module.
    EndLog();
    // Still inside, the window thread keeps what it owns: it may be closing the get thread.
    if (windowThreadOut) ClearWindowThreadState();
}
