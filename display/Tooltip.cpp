// A standard tooltip over the display window. The window procedure relays the mouse's
// moves to it, since most of the window answers as a caption: the moves come as
// non-client ones, which the control would not see by itself. It asks the window for its
// text each time it shows, which lifts the control's limit on the length of a text.
#include "Tooltip.h"

#include "AddressChange.h"
#include "AddressGuard.h"
#include "AddressMask.h"
#include "Display.h"
#include "GetThread.h"
#include "Module.h"
#include "Rests.h"
#include "Services.h"

#include <commctrl.h>
#include <windowsx.h>

namespace {

constexpr int MaxTipWidth = 420; // pixels; longer lines wrap
constexpr int ShowMs = 30000;    // long enough to read a failure
constexpr ULONGLONG FileTimePerMs = 10000;
constexpr char LineBreak[] = "\r\n";
// The tooltip and its hold on the display window may outlive an unload that comes without
// a stop, until the window goes on its own thread: their code must stay mapped till then.
constexpr char ControlsLibrary[] = "comctl32.dll";

constexpr char PlainEllipsis[] = "...";

HWND tooltip;
// What the last lookup came to; empty before the first.
std::string description;
// The first line while a lookup runs; empty while none does.
std::string checking;
// The text the tooltip shows, kept while it shows it.
std::string tooltipText = TooltipNoLookup;
std::string answeredText; // the text as shown, which the control reads after the answer

void AddTool(HWND window) {
    TOOLINFOA tool = {};
    // The size that every version of the control accepts.
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.uFlags = TTF_IDISHWND;
    tool.hwnd = window;
    tool.uId = reinterpret_cast<UINT_PTR>(window);
    tool.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
}

bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// The local time, with the date in front when it is not today.
std::string FormatWhen(const SYSTEMTIME& when) {
    char date[64] = {};
    char time[64] = {};
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &when, nullptr, time, sizeof(time));
    SYSTEMTIME today;
    GetLocalTime(&today);
    if (SameDay(when, today)) return time;
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when, nullptr, date, sizeof(date));
    return std::string(date) + " " + time;
}

SYSTEMTIME LocalTimeIn(ULONGLONG ms) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME stamp;
    SystemTimeToFileTime(&now, &stamp);
    ULARGE_INTEGER value = {{stamp.dwLowDateTime, stamp.dwHighDateTime}};
    value.QuadPart += ms * FileTimePerMs;
    stamp = {value.LowPart, value.HighPart};
    SYSTEMTIME later;
    FileTimeToSystemTime(&stamp, &later);
    return later;
}

void AddLine(std::string& text, const std::string& line) {
    if (!line.empty()) text += LineBreak + line;
}

std::string WithGuardNote(std::string text, const std::string& address) {
    AddLine(text, GuardNote(address));
    return text;
}

// One family's address and its service, or why none came.
std::string DescribeFamily(const char* family, const FamilyResult& part) {
    if (part.Address.empty()) return family + (": " + part.Failure);
    return WithGuardNote("Public " + (family + (" address " + part.Address)) + " from " + part.Host,
                         part.Address);
}

std::string DescribeSuccess(const LookupResult& result) {
    if (result.BothFamilies)
        return DescribeFamily("IPv4", result.Ipv4) + LineBreak +
               DescribeFamily("IPv6", result.Ipv6) + LineBreak + "Checked at " +
               FormatWhen(result.When);
    return WithGuardNote("Public address " + result.Address + LineBreak + "from " + result.Host +
                             ", checked at " + FormatWhen(result.When),
                         result.Address);
}

std::string DescribeNoAddress(const LookupResult& result) {
    const LookupResult& good = History.LastGood;
    std::string text = "No address at " + FormatWhen(result.When) + ": " + result.Failure;
    if (good.Address.empty()) return text + LineBreak + "No good address seen yet";
    return text + LineBreak +
           ("Last good address " + good.Address + " from " + good.Host + ", seen at " +
            FormatWhen(good.When));
}

// The window still shows the last address found: since when it is old, and why.
std::string DescribeOldAddress(const LookupResult& result) {
    const LookupResult& good = History.LastGood;
    return "Old address " + good.Address + " from " + good.Host + ", checked at " +
           FormatWhen(good.When) + LineBreak + "Refresh failing since " +
           FormatWhen(History.FailingSince) + ": " + result.Failure;
}

std::string DescribeFailure(const LookupResult& result, UINT retryMs) {
    std::string text = ShowsOldAddress() ? DescribeOldAddress(result) : DescribeNoAddress(result);
    if (retryMs) text += LineBreak + ("Next try at " + FormatWhen(LocalTimeIn(retryMs)));
    return text;
}

// The last few changes of address, newest first.
std::string DescribeChanges() {
    std::string text;
    for (const AddressChange& change : RecentChanges())
        text += LineBreak + ("Changed from " + change.From + " to " + change.To + " at " +
                             FormatWhen(change.When));
    return text;
}

// The services left alone after they refused to answer, and until when.
std::string DescribeRests() {
    std::string text;
    for (int service = 0; service < LookupServiceCount; ++service) {
        ULONGLONG left = RestLeftMs(service);
        if (!left) continue;
        text += LineBreak + (LookupServices[service].Host + std::string(" answered ") +
                             std::to_string(RestStatus(service)) + ": left to rest until " +
                             FormatWhen(LocalTimeIn(left)));
    }
    return text;
}

// "…" in the system's code page, or three full stops where it has none.
std::string EllipsisText() {
    return AnsiText(L"\u2026", PlainEllipsis);
}

// The checking line above what the last lookup came to; a tip on screen takes it at once.
void ComposeText() {
    tooltipText = checking;
    if (!checking.empty() && !description.empty()) tooltipText += LineBreak;
    tooltipText += description;
    if (tooltipText.empty()) tooltipText = TooltipNoLookup;
    if (tooltip) SendMessageA(tooltip, TTM_UPDATE, 0, 0);
}

} // namespace

void CreateTooltip(HWND window) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    PinLibrary(ControlsLibrary);
    tooltip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, window, nullptr, nullptr, nullptr);
    if (!tooltip) return;
    WatchLookupStarts(NoteLookupStarted);
    AddTool(window);
    SendMessageA(tooltip, TTM_SETMAXTIPWIDTH, 0, MaxTipWidth);
    SendMessageA(tooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, ShowMs);
}

void DestroyTooltip() {
    WatchLookupStarts(nullptr);
    if (tooltip) DestroyWindow(tooltip);
    tooltip = nullptr;
    description.clear();
    checking.clear();
    tooltipText = TooltipNoLookup;
}

void DescribeLookup(const LookupResult& result, UINT retryMs) {
    checking.clear();
    description =
        (result.Address.empty() ? DescribeFailure(result, retryMs) : DescribeSuccess(result)) +
        DescribeChanges() + DescribeRests();
    AddLine(description, IgnoredEntriesNote());
    ComposeText();
}

void RefreshTooltip() {
    if (tooltip) SendMessageA(tooltip, TTM_UPDATE, 0, 0);
}

void NoteLookupStarted(const LookupRequest& request) {
    bool known = request.Method >= 0 && request.Method < LookupServiceCount;
    std::string host = known ? std::string(" ") + LookupServices[request.Method].Host : "";
    checking = "Checking" + host + EllipsisText();
    ComposeText();
}

void NoteLookupEnded() {
    checking.clear();
    ComposeText();
}

void RelayMouseMove(HWND window, UINT message, LPARAM lParam) {
    if (!tooltip) return;
    POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (message == WM_NCMOUSEMOVE) ScreenToClient(window, &at);
    MSG move = {window, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y), DWORD(GetMessageTime()), {}};
    GetCursorPos(&move.pt);
    SendMessageA(tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
}

bool AnswerTooltip(LPARAM lParam) {
    auto* request = reinterpret_cast<NMTTDISPINFOA*>(lParam);
    if (!tooltip || request->hdr.hwndFrom != tooltip || request->hdr.code != TTN_GETDISPINFOA)
        return false;
    answeredText = Shown(tooltipText);
    request->lpszText = const_cast<char*>(answeredText.c_str());
    return true;
}
