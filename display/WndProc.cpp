// The display window's procedure: the right-click menu and its commands, the copy on a
// double click, the position save after a move, and the get thread's completion.
#include "Display.h"

#include "AddressChange.h"
#include "Balloon.h"
#include "GetThread.h"
#include "Log.h"
#include "Lookup.h"
#include "Module.h"
#include "Schedule.h"
#include "Settings.h"
#include "Tooltip.h"

#include <cstring>
#include <shellapi.h>

namespace {

struct MenuItem {
    UINT Id;
    const char* Text;
};

constexpr MenuItem MenuItems[] = {
    {IDM_REFRESH, "Refresh"},
    {IDM_CONFIGURE, "Configure Varnow"},
    {IDM_WEBPAGE, "View Web Page"},
};

// TrackPopupMenu is called without TPM_RETURNCMD, so a chosen item comes back to the window as
// WM_COMMAND and is handled by RunCommand.
void ShowMenu(HWND window) {
    WriteLog("Right Mouse Click begin");
    HMENU menu = CreatePopupMenu();
    for (const MenuItem& item : MenuItems)
        AppendMenuA(menu, MF_STRING, item.Id, item.Text);
    POINT cursor = {};
    GetCursorPos(&cursor);
    TrackPopupMenu(menu, 0, cursor.x, cursor.y, 0, window, nullptr);
    DestroyMenu(menu);
    WriteLog("Right Mouse Click end");
}

// '/' and the shell's entry text, cut to what the request holds.
void SendConfigureRequest() {
    ConfigureRequest request;
    request.Text[0] = '/';
    // With no shell entry the request is just "/".
    const char* entry = Host.HostEntry ? Host.HostEntry->Text : nullptr;
    // The length is capped at size minus 2 so that the leading '/' and the closing '\0' still fit.
    // A 256-byte Text holds at most 254 characters, with the '\0' at index 255.
    size_t length = entry ? strnlen(entry, sizeof(request.Text) - 2) : 0;
    memcpy(request.Text + 1, entry ? entry : "", length);
    request.Text[1 + length] = '\0';
    SendMessageA(Host.HostWnd, HM_CONFIGURE, 0, reinterpret_cast<LPARAM>(&request));
}

void OpenWebPage() {
    std::string url;
    BuildURL(Config.LookupMethod, url);
    ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOW);
}

void RunCommand(WPARAM wParam) {
    WriteLog("Menu Choice begin");
    // LOWORD is the menu id. Ids not listed here fall through without effect.
    switch (LOWORD(wParam)) {
    case IDM_REFRESH:
        StartGetThread();
        break;
    case IDM_CONFIGURE:
        SendConfigureRequest();
        break;
    case IDM_WEBPAGE:
        OpenWebPage();
        break;
    }
    WriteLog("Menu Choice end");
}

void PutTextOnClipboard(HWND window, const std::string& text) {
    // One byte more than the text holds the terminating null that CF_TEXT needs.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!memory) return;
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    if (OpenClipboard(window)) {
        EmptyClipboard();
        // After SetClipboardData succeeds the clipboard owns the memory, so the pointer is
        // dropped. On any failure the memory is freed below.
        if (SetClipboardData(CF_TEXT, memory)) memory = nullptr;
        CloseClipboard();
    }
    if (memory) GlobalFree(memory);
}

void CopyDisplayText(HWND window) {
    WriteLog("Double Click begin");
    // The copy is taken under the module's lock, and the clipboard gets the whole text even while
    // Hide Address is on.
    std::string text = ReadDisplayText();
    PutTextOnClipboard(window, text);
    MessageBeep(0);
    ShowCopiedBalloon(window, text);
    WriteLog("Double Click end");
}

void SaveWindowPosition(HWND window) {
    WriteLog("WM_EXITSIZEMOVE begin");
    RECT bounds = {};
    GetWindowRect(window, &bounds);
    SavePosition(bounds.left, bounds.top);
    WriteLog("WM_EXITSIZEMOVE end");
}

// Puts a lookup's result on the window, tells of a change of address, and tells the
// tooltip when the next try comes.
void ShowLookupResult(HWND window, const LookupResult& result) {
    // LastIP takes this lookup's own text even when the window goes on showing an older address.
    LastIP = result.Text;
    StoreDisplayText(RecordLookup(result));
    UpdateDisplay();
    ii->lpVtbl->Redraw(ii);
    // The change is announced after the new text is drawn.
    NoticeChange(window, result);
    // The wait that ScheduleAfter returns is handed on so the tooltip can show the next try's
    // time, or none when it is 0.
    DescribeLookup(result, ScheduleAfter(result));
}

void AcknowledgeClosing(HWND window) {
    WriteLog("CM_CLOSET begin");
    // Any exception from showing the result is swallowed so that CloseGetThread and the tooltip's
    // end of lookup still run.
    try {
        if (const LookupResult* result = HeldResult()) ShowLookupResult(window, *result);
    } catch (const std::exception&) {
        // The window keeps what it showed; the handle must still be closed.
    }
    CloseGetThread();
    // This clears the tooltip's checking line once the thread is closed.
    NoteLookupEnded();
    WriteLog("CM_CLOSET end");
}

} // namespace

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowCall call;
    switch (message) {
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP:
        ShowMenu(window);
        // Menu clicks and commands return here without reaching DefWindowProcA.
        return 1;
    case WM_COMMAND:
        RunCommand(wParam);
        return 1;
    case WM_LBUTTONDBLCLK:
    // Non-client double clicks count too, because most of the window answers as a caption.
    case WM_NCLBUTTONDBLCLK:
        CopyDisplayText(window);
        break;
    case WM_EXITSIZEMOVE:
        SaveWindowPosition(window);
        break;
    case CM_CLOSET:
        AcknowledgeClosing(window);
        break;
    case CM_NETWORKCHANGE:
        NoteNetworkChange("network changed");
        break;
    case WM_MOUSEMOVE:
    case WM_NCMOUSEMOVE:
        RelayMouseMove(window, message, lParam);
        break;
    case WM_NOTIFY:
        // A tooltip text request is answered with 0. Every other notification goes on to the
        // default procedure.
        if (AnswerTooltip(lParam)) return 0;
        break;
    case WM_POWERBROADCAST:
        // Waking from sleep is handled the same way as a network change.
        if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND)
            NoteNetworkChange("resumed");
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
