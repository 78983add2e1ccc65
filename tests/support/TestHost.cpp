// The shell's side of a plug-in test; see TestHost.h.
#include "TestHost.h"

#include "ImportPatch.h"
#include "Log.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testhost {
namespace {

// The one list that the host window, both hooks and a test's own recorders append to, in call
// order; Events hands out a copy and ClearEvents empties it.
std::vector<std::string> events;

constexpr char HostClass[] = "VarnowTestHost";
constexpr char DialogClass[] = "#32770";
constexpr int BoxTextId = 0xFFFF; // the text control of a message box
constexpr UINT MenuTimeoutMs = 3000;

// A class name longer than 63 characters comes back cut to 63, and a failed call gives an empty
// string.
std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string Number(WPARAM value) {
    return std::to_string(value);
}

// Each of the three host messages is recorded with its parameters and answered with 0; any other
// message gets the default handling.
LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case HM_BEGINMODAL:
        RecordEvent("HM_BEGINMODAL " + Number(wParam) + " " + Number(lParam));
        return 0;
    case HM_ENDMODAL:
        RecordEvent("HM_ENDMODAL " + Number(wParam) + " " + Number(lParam));
        return 0;
    case HM_CONFIGURE: {
        const char* request = reinterpret_cast<const char*>(lParam);
        // strnlen stops at the request's size, so a request with no terminator within its bytes is
        // recorded as "HM_CONFIGURE overrun" and nothing past it is read.
        size_t length = strnlen(request, sizeof(ConfigureRequest));
        RecordEvent(length == sizeof(ConfigureRequest)
                        ? "HM_CONFIGURE overrun"
                        : "HM_CONFIGURE " + Number(wParam) + " " + std::string(request, length));
        return 0;
    }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND CreateHostWindow() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = HostClass;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
    // HWND_MESSAGE makes a message-only window, never shown, that still receives sent and posted
    // host messages.
    return CreateWindowExA(0, HostClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// The box already recorded: further activations of the same box are not recorded again, and its
// destruction clears this for the next box.
HWND shownBox;

// A thread-local CBT hook. When a "#32770" dialog is activated, it records the caption and the
// text of control 0xFFFF, then closes the dialog as if OK were pressed.
LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && ClassOf(window) == DialogClass && window != shownBox) {
        char caption[256] = {};
        char text[1024] = {};
        GetWindowTextA(window, caption, sizeof caption);
        GetDlgItemTextA(window, BoxTextId, text, sizeof text);
        RecordEvent(std::string("box shown: ") + caption + " | " + text);
        shownBox = window;
        // Posted rather than sent, so the OK reaches the box through its own message loop once
        // activation is over.
        PostMessageA(window, WM_COMMAND, IDOK, 0);
    } else if (code == HCBT_DESTROYWND && window == shownBox) {
        RecordEvent("box closed");
        shownBox = nullptr;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Items are read by position. An item that opens a submenu is recorded as 4294967295,
// GetMenuItemID's (UINT)-1.
void RecordMenuItems(HMENU menu) {
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[128] = {};
        GetMenuStringA(menu, i, text, sizeof text, MF_BYPOSITION);
        RecordEvent("menu item " + Number(GetMenuItemID(menu, i)) + " " + text);
    }
}

// The fallback armed at WM_INITMENUPOPUP. It records the timeout and ends the menu, so a test
// cannot hang on an open menu.
void CALLBACK EndStuckMenu(HWND, UINT, UINT_PTR, DWORD) {
    RecordEvent("menu timed out");
    EndMenu();
}

// The id of the thread timer from SetTimer. It is set on each WM_INITMENUPOPUP and killed when the
// menu first idles.
UINT_PTR menuTimer;

void EndMenuShown(HWND menuWindow) {
    RECT bounds = {};
    GetWindowRect(menuWindow, &bounds);
    RecordEvent("menu at " + std::to_string(bounds.left) + "," + std::to_string(bounds.top));
    EndMenu();
}

// The hook sees sent messages before the window does. WM_INITMENUPOPUP records the items and arms
// the timer, then WM_ENTERIDLE with MSGF_MENU ends the menu that is shown.
LRESULT CALLBACK MenuHook(int code, WPARAM wParam, LPARAM lParam) {
    const CWPSTRUCT* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == WM_INITMENUPOPUP) {
        RecordMenuItems(reinterpret_cast<HMENU>(sent->wParam));
        // Should the menu never idle, it still ends.
        menuTimer = SetTimer(nullptr, 0, MenuTimeoutMs, EndStuckMenu);
    } else if (code == HC_ACTION && sent->message == WM_ENTERIDLE && sent->wParam == MSGF_MENU) {
        KillTimer(nullptr, menuTimer);
        // The position recorded is that of the window handed over in the message's lParam.
        EndMenuShown(reinterpret_cast<HWND>(sent->lParam));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::string ProgramFolder() {
    char name[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path = name;
    // The trailing backslash is kept. A name with no backslash gives npos + 1 = 0, which is an
    // empty folder.
    return path.substr(0, path.find_last_of('\\') + 1);
}

std::string ReadFile(const std::string& path) {
    // Binary mode keeps the CR LF pairs as they are. A file that cannot be opened yields an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<std::string> Events() {
    return events;
}

void ClearEvents() {
    events.clear();
}

void RecordEvent(const std::string& event) {
    events.push_back(event);
}

IniFile::IniFile(const std::string& text) {
    // The process id keeps names apart across processes, and this counter keeps them apart within
    // one. For example, process 4200's second file is "varnow-test-4200-2.ini".
    static int count;
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    path_ = std::string(folder) + "varnow-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++count) + ".ini";
    // The file exists from construction on, even when the text is empty.
    Write(text);
}

IniFile::~IniFile() {
    DeleteFileA(path_.c_str());
}

void IniFile::Write(const std::string& text) const {
    // The stream is a temporary, so the file is closed and complete before Write returns. trunc
    // replaces the whole earlier content.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
}

std::string IniFile::Read() const {
    return ReadFile(path_);
}

std::string Section(const std::vector<std::string>& lines) {
    // For example, {"debug=1"} gives "[Varnow]\r\ndebug=1\r\n".
    std::string text = "[Varnow]\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

Shell::Shell(const IniFile& ini) {
    SetEntryText("Varnow.plg");
    os_.dwOSVersionInfoSize = sizeof os_;
    // These fields lie after szCSDVersion in the larger record, so they become the non-zero bytes
    // that a reader of the base record meets past an unterminated field.
    os_.wServicePackMajor = 0x4141;
    os_.wServicePackMinor = 0x4141;
    SetServicePack(ServicePack);
    context_.HostEntry = &entry_;
    context_.OsVersion = reinterpret_cast<const OSVERSIONINFOA*>(&os_);
    // The pointer refers to ini's path string, so ini must outlive this Shell.
    context_.ConfigSource = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(ini.Path()));
    context_.HostWnd = CreateHostWindow();
    context_.WindowParam = WindowParam;
}

void Shell::SetServicePack(const std::string& text) {
    memset(os_.szCSDVersion, 0, sizeof os_.szCSDVersion);
    // memset first, so text shorter than the field stays terminated. "Service Pack 3" takes 14
    // bytes, and the rest are zero.
    memcpy(os_.szCSDVersion, text.data(), std::min(text.size(), sizeof os_.szCSDVersion));
}

Shell::~Shell() {
    DestroyWindow(context_.HostWnd);
}

void Shell::SetEntryText(const std::string& text) {
    entryText_ = text;
    // The pointer is taken again after each assignment, because the assignment may move the
    // string's buffer.
    entry_.Text = entryText_.c_str();
}

BoxCloser::BoxCloser() : hook_(SetWindowsHookExA(WH_CBT, BoxHook, nullptr, GetCurrentThreadId())) {}

BoxCloser::~BoxCloser() {
    UnhookWindowsHookEx(hook_);
}

MenuCloser::MenuCloser()
    : hook_(SetWindowsHookExA(WH_CALLWNDPROC, MenuHook, nullptr, GetCurrentThreadId())) {}

MenuCloser::~MenuCloser() {
    UnhookWindowsHookEx(hook_);
}

std::string LogPath() {
    return ProgramFolder() + "VarnowLog.txt";
}

namespace {

// Lines reach the file through the log's writer: a look at the log waits for it first. In a
// program that loads the real plug-in the log is the plug-in's own, and this waits for nothing.
constexpr DWORD LogFlushMs = 5000;

void AwaitLog() {
    FlushLog(LogFlushMs);
}

} // namespace

void DeleteLog() {
    AwaitLog();
    // The attributes are cleared first so that a read-only log can still be deleted.
    SetFileAttributesA(LogPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(LogPath().c_str());
}

bool LogExists() {
    AwaitLog();
    return GetFileAttributesA(LogPath().c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadLog() {
    AwaitLog();
    return ReadFile(LogPath());
}

std::vector<std::string> LogLines() {
    std::string text = ReadLog();
    std::vector<std::string> lines;
    size_t start = 0;
    // For example, "a\r\nb\r\n" gives "a" and "b", while "a\r\nb" also gives "b" through the tail
    // step below.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> LogMessages() {
    std::vector<std::string> messages;
    for (const std::string& line : LogLines()) {
        size_t at = line.find(": ");
        // For example, "x: y: z" gives "y: z". A line with no ": " is kept whole.
        messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return messages;
}

ImportSwap::ImportSwap(const char* dll, const char* function, void* replacement)
    : dll_(dll), function_(function),
      original_(PatchImport(GetModuleHandleA(nullptr), dll, function, replacement)) {}

ImportSwap::~ImportSwap() {
    // The original is put back only when the swap took place.
    if (original_) PatchImport(GetModuleHandleA(nullptr), dll_, function_, original_);
}

std::string ClipboardText() {
    std::string text = "(no text)";
    // When the clipboard cannot be opened, this returns without a CloseClipboard.
    if (!OpenClipboard(nullptr)) return "(clipboard busy)";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        // The text is copied into the string before the unlock. Without CF_TEXT data, "(no text)"
        // stays.
        text = static_cast<const char*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

} // namespace testhost
