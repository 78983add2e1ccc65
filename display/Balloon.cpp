// A tracking tooltip in balloon style, placed below the window's middle and hidden again
// by a timer. Its control copies the text it is given.
#include "Balloon.h"

#include "Module.h"

#include <commctrl.h>

namespace {

constexpr char CopiedPrefix[] = "Copied ";
constexpr UINT_PTR BalloonToolId = 1;

HWND balloon;
HWND balloonOwner;

TOOLINFOA BalloonTool(const char* text) {
    TOOLINFOA tool = {};
    // The size that every version of the control accepts.
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = balloonOwner;
    tool.uId = BalloonToolId;
    tool.lpszText = const_cast<char*>(text);
    return tool;
}

bool MakeBalloon(HWND owner) {
    if (balloon) return true;
    balloon = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr,
                              nullptr);
    if (!balloon) return false;
    balloonOwner = owner;
    TOOLINFOA tool = BalloonTool("");
    SendMessageA(balloon, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    return true;
}

void HideBalloon() {
    TOOLINFOA tool = BalloonTool(nullptr);
    SendMessageA(balloon, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tool));
}

void CALLBACK BalloonTimerProc(HWND window, UINT, UINT_PTR timer, DWORD) {
    WindowCall call;
    KillTimer(window, timer);
    if (balloon) HideBalloon();
}

} // namespace

void ShowCopiedBalloon(HWND window, const std::string& text) {
    if (!MakeBalloon(window)) return;
    std::string line = CopiedPrefix + text;
    TOOLINFOA tool = BalloonTool(line.c_str());
    SendMessageA(balloon, TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&tool));
    RECT bounds = {};
    GetWindowRect(window, &bounds);
    // The balloon's stem at the middle of the window's lower edge.
    SendMessageA(balloon, TTM_TRACKPOSITION, 0,
                 MAKELPARAM((bounds.left + bounds.right) / 2, bounds.bottom));
    SendMessageA(balloon, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    SetTimer(window, BalloonTimerId, BalloonShowMs, BalloonTimerProc);
}

void DestroyBalloon() {
    if (balloonOwner) KillTimer(balloonOwner, BalloonTimerId);
    if (balloon) DestroyWindow(balloon);
    balloon = nullptr;
    balloonOwner = nullptr;
}
