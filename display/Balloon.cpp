// A tracking tooltip in balloon form, placed below the window's middle. Wide texts: the
// arrow between the two addresses has no place in the ANSI code pages.
#include "Balloon.h"

#include "Module.h"

#include <commctrl.h>

namespace {

constexpr wchar_t Title[] = L"" VARNOW_NAME;
constexpr UINT_PTR ToolId = 1;

// Only one balloon exists at a time. owner is kept because the timer lives on that window and
// HideBalloon must kill it there.
HWND balloon;
HWND owner;

constexpr wchar_t CopiedPrefix[] = L"Copied ";

// The first call measures the wide length and the second fills a buffer of that size.
std::wstring Widen(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

// A new balloon below the window's middle, with a title when one is given, for ms.
void ShowBalloon(HWND window, std::wstring text, const wchar_t* title, UINT ms) {
    // Any balloon still up is destroyed along with its timer before the new one replaces it.
    HideBalloon();
    balloon = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_BALLOON | TTS_ALWAYSTIP, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr,
                              nullptr);
    if (!balloon) return;
    owner = window;
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    // A tracking, absolute tool is placed by TTM_TRACKPOSITION in screen coordinates rather than
    // near the cursor.
    tool.uFlags = TTF_TRACK | TTF_ABSOLUTE;
    tool.hwnd = window;
    tool.uId = ToolId;
    tool.lpszText = text.data();
    SendMessageW(balloon, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    if (title) SendMessageW(balloon, TTM_SETTITLEW, TTI_INFO, reinterpret_cast<LPARAM>(title));
    RECT bounds = {};
    GetWindowRect(window, &bounds);
    // The balloon's point sits at the middle of the bottom edge: a window from x 100 to 300 with
    // bottom 50 gives (200, 50).
    SendMessageW(balloon, TTM_TRACKPOSITION, 0,
                 MAKELPARAM((bounds.left + bounds.right) / 2, bounds.bottom));
    SendMessageW(balloon, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tool));
    // The fixed id means a new balloon's timer replaces the old one, and the timer callback ends
    // the balloon after ms.
    SetTimer(window, BalloonTimerId, ms, BalloonTimerProc);
}

} // namespace

// The strings are widened first because the arrow only exists in wide text.
void ShowChangeBalloon(HWND window, const std::string& from, const std::string& to) {
    ShowBalloon(window, L"Public address changed: " + Widen(from) + L" \u2192 " + Widen(to), Title,
                BalloonMs);
}

void ShowCopiedBalloon(HWND window, const std::string& text) {
    ShowBalloon(window, CopiedPrefix + Widen(text), nullptr, CopiedBalloonMs);
}

void HideBalloon() {
    if (!balloon) return;
    KillTimer(owner, BalloonTimerId);
    DestroyWindow(balloon);
    balloon = nullptr;
    owner = nullptr;
}

// When the timer fires, the balloon and its timer are removed.
void CALLBACK BalloonTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    WindowCall call;
    HideBalloon();
}
