// The window procedure: the right-click menu and its commands, the copy on a double
// click, the position save after a move, and the get thread's completion.
#include "Display.h"
#include "FakeWindow.h"
#include "GetThread.h"
#include "Schedule.h"
#include "IniStore.h"
#include "Services.h"
#include "TestHost.h"
#include "ValueFormat.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace testhost;

constexpr DWORD LookupWaitMs = 20000;
// A value the window's own handling never returns, so getting it back shows that DefWindowProcA's
// result reached the caller.
constexpr LRESULT DefaultResult = 0x5EED; // what the recorder of DefWindowProcA answers
constexpr POINT Cursor = {300, 200};
// Has to match "Lookup Method=1" in ini_, since it picks the service whose page View Web Page
// should open.
constexpr int ServiceInUse = 1; // "Lookup Method" of the settings below

constexpr char User32[] = "user32.dll";
// Fetched by name so the recorder can still forward, to the real function, every message it does
// not answer after the import is swapped.
const auto RealDefWindowProcA = Real<decltype(&DefWindowProcA)>(User32, "DefWindowProcA");

// The recorders are plain functions with no context, so what they compare and collect lives in
// these globals. displayWindow is set in SetUp, and answeredMessage by each Send.
HWND displayWindow;
UINT answeredMessage; // DefWindowProcA answers this one on the display window itself
std::vector<UINT> defaulted;

LRESULT WINAPI RecordDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Window creation, menus and any other window go to the real DefWindowProcA so they keep
    // working; only the message under test on the display window is recorded.
    if (window != displayWindow || message != answeredMessage)
        return RealDefWindowProcA(window, message, wParam, lParam);
    defaulted.push_back(message);
    return DefaultResult;
}

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                    LPCSTR folder, INT show) {
    // Null arguments are written as "(null)" so an omitted parameter shows in the recorded line.
    auto text = [](LPCSTR value) { return value ? std::string(value) : std::string("(null)"); };
    RecordEvent("ShellExecuteA " + std::to_string(reinterpret_cast<UINT_PTR>(owner)) + " " +
                text(verb) + " " + text(file) + " " + text(parameters) + " " + text(folder) + " " +
                std::to_string(show));
    return reinterpret_cast<HINSTANCE>(33); // success, and no browser
}

BOOL WINAPI RecordMessageBeep(UINT type) {
    RecordEvent("MessageBeep " + std::to_string(type));
    return TRUE;
}

std::string PositionInStore(const IniFile& ini) {
    std::string value;
    int point[2] = {};
    // "(none)" covers both a missing key and a value that is not two integers.
    if (!ReadIniValue(ini.Path(), "Varnow", "XY Coordinates", value) || !ParseInts(value, point, 2))
        return "(none)";
    return std::to_string(point[0]) + "," + std::to_string(point[1]);
}

class WndProcTest : public ::testing::Test {
  protected:
    // The import swaps are members, so they are already in place when the module starts here. The
    // display window is taken only after InitGlobalModule has created it.
    void SetUp() override {
        DeleteLog();
        ClearEvents();
        fake::Reset();
        InitGlobalModule(shell_.Context());
        displayWindow = fake::LastHandle();
    }
    void TearDown() override {
        // The module is stopped before its log is deleted.
        DoneModule();
        DeleteLog();
    }

    void AwaitLookup() {
        // The thread handle is cleared only when the window handles the thread's completion, so
        // messages have to be pumped while waiting.
        ASSERT_TRUE(fake::PumpUntil([] { return !GetThreadHandle; }, LookupWaitMs));
    }

    // Sends the message as the window library would, and keeps what it logged and what
    // reached DefWindowProcA.
    LRESULT Send(UINT message, WPARAM wParam, LPARAM lParam = 0) {
        ClearEvents();
        defaulted.clear();
        // Makes the recorder answer only this message, so messages the handler sends on its own
        // still reach the real DefWindowProcA.
        answeredMessage = message;
        // SendMessageA to a window on this thread runs the handler before it returns, so the lines
        // after this count are exactly the ones this message wrote.
        size_t before = LogMessages().size();
        LRESULT result = SendMessageA(displayWindow, message, wParam, lParam);
        std::vector<std::string> lines = LogMessages();
        lines_.assign(lines.begin() + before, lines.end());
        return result;
    }

    // DefaultText is what a double click copies before the first lookup is acknowledged, and XY
    // Coordinates is the position before any move.
    IniFile ini_{Section({"debug=1", "Lookup Method=1", "Lock XY=1", "DefaultText=Varnow Test",
                          "XY Coordinates=50,60"})};
    Shell shell_{ini_};
    ImportSwap defWindowProc_{User32, "DefWindowProcA",
                              reinterpret_cast<void*>(RecordDefWindowProc)};
    ImportSwap shellExecute_{"shell32.dll", "ShellExecuteA",
                             reinterpret_cast<void*>(RecordShellExecute)};
    ImportSwap messageBeep_{User32, "MessageBeep", reinterpret_cast<void*>(RecordMessageBeep)};
    MenuCloser menus_;
    std::vector<std::string> lines_;
};

struct Dispatch {
    const char* Name;
    UINT Message;
    WPARAM WParam;
    LRESULT Result;
    // When true, the result expected back is DefaultResult, from the recorder.
    bool Default; // reaches DefWindowProcA, whose result comes back
    std::vector<std::string> Lines;
    // Arrange runs before the message is sent and Check runs after it.
    std::function<void()> Arrange;
    std::function<void()> Check;
};

const std::vector<std::string> MenuLines = {"Right Mouse Click begin", "Right Mouse Click end"};
const std::vector<std::string> CommandLines = {"Menu Choice begin", "Menu Choice end"};
// The menu items are 1025 to 1027, and the menu opens at the cursor that Arrange sets.
const std::vector<std::string> MenuShown = {"menu item 1025 Refresh",
                                            "menu item 1026 Configure Varnow",
                                            "menu item 1027 View Web Page", "menu at 300,200"};
const std::vector<std::string> ConfigureSent = {"HM_CONFIGURE 0 /Varnow.plg"};

TEST_F(WndProcTest, EveryMessageIsHandledAsTheTableSays) {
    // Without the swaps the real functions would run: a page opened, a beep sounded.
    ASSERT_TRUE(defWindowProc_.Active() && shellExecute_.Active() && messageBeep_.Active());
    // The first lookup must be done so that GetThreadHandle is null, which lets the Refresh case
    // see a new handle.
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    // Declared outside the table so that both lambdas of the CM_CLOSET case share it.
    HANDLE closed = nullptr;
    const Dispatch cases[] = {
        {"right click: the menu at the cursor", WM_RBUTTONUP, 0, 1, false, MenuLines,
         [] { SetCursorPos(Cursor.x, Cursor.y); }, [] { EXPECT_EQ(Events(), MenuShown); }},
        {"right click on the frame: the same menu", WM_NCRBUTTONUP, HTCAPTION, 1, false, MenuLines,
         [] { SetCursorPos(Cursor.x, Cursor.y); }, [] { EXPECT_EQ(Events(), MenuShown); }},
        {"Refresh starts a lookup", WM_COMMAND, IDM_REFRESH, 1, false, CommandLines, [] {},
         [] { EXPECT_NE(GetThreadHandle, nullptr); }},
        {"Configure asks the shell", WM_COMMAND, IDM_CONFIGURE, 1, false, CommandLines, [] {},
         [] { EXPECT_EQ(Events(), ConfigureSent); }},
        {"View Web Page opens the chosen service's page",
         WM_COMMAND,
         IDM_WEBPAGE,
         1,
         false,
         {"Menu Choice begin", "BuildURL begin", "Lookup Method1", "BuildURL end",
          "Menu Choice end"},
         [] {},
         [] {
             // The owner is 0, the verb "open", the URL that of service 1, and the show value 5
             // (SW_SHOW).
             EXPECT_EQ(Events(), std::vector<std::string>{std::string("ShellExecuteA 0 open ") +
                                                          LookupServices[ServiceInUse].Url +
                                                          " (null) (null) 5"});
         }},
        {"an unknown command only logs", WM_COMMAND, 1028, 1, false, CommandLines, [] {},
         [] { EXPECT_TRUE(Events().empty()); }},
        {"command 0 only logs", WM_COMMAND, 0, 1, false, CommandLines, [] {},
         [] { EXPECT_TRUE(Events().empty()); }},
        {"an accelerator's high word is not looked at", WM_COMMAND, MAKEWPARAM(IDM_CONFIGURE, 1), 1,
         false, CommandLines, [] {}, [] { EXPECT_EQ(Events(), ConfigureSent); }},
        {"double click copies and beeps",
         WM_LBUTTONDBLCLK,
         MK_LBUTTON,
         DefaultResult,
         true,
         {"Double Click begin", "Double Click end"},
         [] { StoreDisplayText("198.51.100.4"); },
         [] {
             // The copy is the stored display text, and the beep is type 0.
             EXPECT_EQ(ClipboardText(), "198.51.100.4");
             EXPECT_EQ(Events(), std::vector<std::string>{"MessageBeep 0"});
         }},
        {"double click on the frame likewise",
         WM_NCLBUTTONDBLCLK,
         HTCLIENT,
         DefaultResult,
         true,
         {"Double Click begin", "Double Click end"},
         [] { StoreDisplayText("203.0.113.9"); },
         [] { EXPECT_EQ(ClipboardText(), "203.0.113.9"); }},
        {"the end of a move saves the corner",
         WM_EXITSIZEMOVE,
         0,
         DefaultResult,
         true,
         {"WM_EXITSIZEMOVE begin", "WM_EXITSIZEMOVE end"},
         [] {
             // The window is moved before the message is sent, so the handler has a new corner to
             // save.
             SetWindowPos(displayWindow, nullptr, 333, 222, 0, 0,
                          SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
         },
         [this] { EXPECT_EQ(PositionInStore(ini_), "333,222"); }},
        {"CM_CLOSET closes the get thread's handle",
         CM_CLOSET,
         0,
         DefaultResult,
         true,
         {"CM_CLOSET begin", "CM_CLOSET end"},
         [&closed] {
             // Turns the pseudo-handle of this thread into a real handle, so the handler has a
             // live handle to close and GetHandleInformation can then fail on it.
             DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &closed,
                             0, FALSE, DUPLICATE_SAME_ACCESS);
             GetThreadHandle = closed;
         },
         [&closed] {
             // The network change and resume cases below also leave this null: no lookup is
             // started at once.
             EXPECT_EQ(GetThreadHandle, nullptr);
             DWORD flags = 0;
             EXPECT_FALSE(GetHandleInformation(closed, &flags)) << "handle closed";
         }},
        {"a network change waits for the network to settle",
         CM_NETWORKCHANGE,
         0,
         DefaultResult,
         true,
         {"network changed"},
         [] {},
         [] { EXPECT_EQ(GetThreadHandle, nullptr); }},
        {"a resume likewise",
         WM_POWERBROADCAST,
         PBT_APMRESUMEAUTOMATIC,
         DefaultResult,
         true,
         {"resumed"},
         [] {},
         [] { EXPECT_EQ(GetThreadHandle, nullptr); }},
        {"a suspend is left alone",
         WM_POWERBROADCAST,
         PBT_APMSUSPEND,
         DefaultResult,
         true,
         {},
         [] {},
         [] {}},
        {"any other message goes to DefWindowProcA alone",
         WM_USER + 3,
         0,
         DefaultResult,
         true,
         {},
         [] {},
         [] { EXPECT_TRUE(Events().empty()); }},
    };
    for (const Dispatch& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        EXPECT_EQ(Send(c.Message, c.WParam), c.Result);
        EXPECT_EQ(defaulted, c.Default ? std::vector<UINT>{c.Message} : std::vector<UINT>{});
        // A lookup started by the message writes to the same log, so only the handler's first line
        // and the presence of its last line are checked.
        if (GetThreadHandle) {
            // The new get thread writes lines of its own among the handler's.
            ASSERT_FALSE(lines_.empty());
            EXPECT_EQ(lines_.front(), c.Lines.front());
            EXPECT_NE(std::find(lines_.begin(), lines_.end(), c.Lines.back()), lines_.end());
        } else {
            EXPECT_EQ(lines_, c.Lines);
        }
        c.Check();
        // Each case ends with no get thread, so the next case's Refresh and its line check start
        // from the same state.
        ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    }
}

TEST_F(WndProcTest, ConfigureRequestIsSlashAndTheEntryTextCutToFit) {
    struct Case {
        size_t Length;
        size_t Sent; // characters after the '/'
    };
    // 261 and 300 characters are cut to 260 after the '/'; 0 gives the '/' alone.
    const Case cases[] = {{0, 0}, {1, 1}, {260, 260}, {261, 260}, {300, 260}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Length);
        std::string entry;
        for (size_t i = 0; i < c.Length; ++i)
            entry += static_cast<char>('a' + i % 26);
        shell_.SetEntryText(entry);
        EXPECT_EQ(Send(WM_COMMAND, IDM_CONFIGURE), 1);
        EXPECT_EQ(Events(), std::vector<std::string>{"HM_CONFIGURE 0 /" + entry.substr(0, c.Sent)});
    }
}

TEST_F(WndProcTest, RefreshWhileALookupIsHeldStartsNoSecondOne) {
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    Send(WM_COMMAND, IDM_REFRESH);
    HANDLE running = GetThreadHandle;
    ASSERT_NE(running, nullptr);
    Send(WM_COMMAND, IDM_REFRESH);
    // While the handle is held, a second Refresh leaves the running lookup's handle in place.
    EXPECT_EQ(GetThreadHandle, running);
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    Send(WM_COMMAND, IDM_REFRESH);
    // The handle is cleared once the completion is pumped, so this Refresh starts a new lookup.
    EXPECT_NE(GetThreadHandle, nullptr) << "a new lookup once the last one was acknowledged";
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
}

TEST_F(WndProcTest, DoubleClickBeforeTheFirstLookupCopiesTheDefaultText) {
    // No message pumped yet: the first lookup has not been acknowledged.
    ASSERT_NE(GetThreadHandle, nullptr);
    Send(WM_LBUTTONDBLCLK, MK_LBUTTON);
    // The display text is still DefaultText from ini_ while the first lookup is unacknowledged.
    EXPECT_EQ(ClipboardText(), "Varnow Test");
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    // Stored directly, so the copy does not depend on what the lookup answered.
    StoreDisplayText("192.0.2.77");
    Send(WM_LBUTTONDBLCLK, MK_LBUTTON);
    EXPECT_EQ(ClipboardText(), "192.0.2.77");
}

} // namespace
