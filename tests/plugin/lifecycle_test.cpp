// Start, stop and unload of the plug-in as the shell drives them, against the recording
// window library and the real settings store.
#include "Display.h"
#include "FakeWindow.h"
#include "GetThread.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace testhost;

constexpr char User32[] = "user32.dll";
const auto RealMessageBoxA = Real<decltype(&MessageBoxA)>(User32, "MessageBoxA");
const auto RealSetTimer = Real<decltype(&SetTimer)>(User32, "SetTimer");
const auto RealKillTimer = Real<decltype(&KillTimer)>(User32, "KillTimer");
const auto RealDestroyWindow = Real<decltype(&DestroyWindow)>(User32, "DestroyWindow");

// Bounds both the message pumping in AwaitLookup and the wait on the unload thread at process
// exit, so a lookup or unload that never ends fails the test instead of hanging it.
constexpr DWORD LookupWaitMs = 20000;
constexpr char NoWindowText[] = "Varnow window wasn't created";
constexpr char OldVersionText[] = "old version of KestruneEx.dll! Please update Kestrune";

// With the "#" flag, printf adds "0x" only to a nonzero value, so a null handle prints as "0" (as
// in "MessageBoxA 0 ...") and 0x10 prints as "0x10". The cast keeps only the low 32 bits, and 16
// chars hold the longest result, "0xffffffff".
std::string Hex(UINT_PTR value) {
    char text[16];
    snprintf(text, sizeof text, "%#x", static_cast<unsigned>(value));
    return text;
}

std::string Handle(const void* handle) {
    return Hex(reinterpret_cast<UINT_PTR>(handle));
}

// Records before passing the call on, so this event comes ahead of the "box shown" and "box
// closed" events the failed-start test expects after it.
int WINAPI RecordMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT style) {
    RecordEvent("MessageBoxA " + Handle(owner) + " " + caption + " | " + text + " " + Hex(style));
    return RealMessageBoxA(owner, text, caption, style);
}

UINT_PTR WINAPI RecordSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC proc) {
    RecordEvent("SetTimer " + Handle(window) + " " + std::to_string(id) + " " +
                std::to_string(period) + (proc ? " proc" : " no proc"));
    return RealSetTimer(window, id, period, proc);
}

BOOL WINAPI RecordKillTimer(HWND window, UINT_PTR id) {
    RecordEvent("KillTimer " + Handle(window) + " " + std::to_string(id));
    return RealKillTimer(window, id);
}

BOOL WINAPI RecordDestroyWindow(HWND window) {
    RecordEvent("DestroyWindow " + Handle(window));
    return RealDestroyWindow(window);
}

// rfind with start position 0 can match only at the front, so this keeps the events that begin
// with prefix, in their recorded order.
std::vector<std::string> Only(const std::vector<std::string>& events, const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& event : events)
        if (event.rfind(prefix, 0) == 0) kept.push_back(event);
    return kept;
}

// The window-object calls made on this thread, by name.
std::vector<std::string> CallsOnThisThread() {
    // Calls from the get thread carry another thread id and are left out; the start's own calls
    // and the drawing of the result stay.
    std::vector<std::string> names;
    for (const fake::Call& call : fake::Calls())
        if (call.ThreadId == GetCurrentThreadId()) names.push_back(call.Name);
    return names;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
}

// Whether wanted appears in lines in its order, other lines between.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const std::string& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end()) return false;
        ++at;
    }
    return true;
}

// The lines a start writes after ReadConfig's own, up to the window being shown; no get
// thread exists before that.
std::vector<std::string> StartLinesUntilShown(const std::string& version) {
    // The version line is the only one that varies, so callers pass the version the fake window
    // library reports.
    return {"Read Config successful",       "Set iFlag successful",  "CreateKestruneWnd successful",
            "Kestrune Version: " + version, "OS: Service Pack 3",    "No skin, creating base layer",
            "BG Layer creation successful", "Set iFlags successful", "GetWindowRect successful",
            "Create Text Layer successful", "UpdateDisplay begin",   "UpdateDisplay end",
            "UpdateDisplay successful",     "ii.Show successful"};
}

const std::vector<std::string> StartLinesAfterShown = {
    "Create Get Thread successful", "SetTimer successful", "Watch network changes successful",
    "FreePicture successful", "InitGlobalModule End"};

const std::vector<std::string> ReadConfigLines = {"----------------", "ReadConfig begin",
                                                  "ReadConfig end"};

// first is taken by value and extended, so the shared lists such as ReadConfigLines stay
// unchanged.
std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// running_ records whether DoneModule is still owed, so TearDown stops a run that a test left
// going and the next test starts from a stopped module.
class LifecycleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both the log and the recorded events are cleared, so each test reads only what its own
        // start writes.
        DeleteLog();
        ClearEvents();
    }
    void TearDown() override {
        if (running_) DoneModule();
        DeleteLog();
    }

    void Start(const fake::WindowOptions& options = {}) {
        // The recording is reset and the fake's options are set before InitGlobalModule creates
        // the window, so CreateFails and Version apply to this start.
        fake::Reset(options);
        InitGlobalModule(shell_.Context());
        running_ = true;
    }
    void Stop() {
        DoneModule();
        running_ = false;
    }
    // The first lookup has ended and the window has taken its CM_CLOSET.
    void AwaitLookup() {
        // If the handle is still set after LookupWaitMs, the assertion fails, and callers wrap
        // this in ASSERT_NO_FATAL_FAILURE to stop the test there.
        ASSERT_TRUE(fake::PumpUntil([] { return !GetThreadHandle; }, LookupWaitMs));
    }

    // ini_ is declared before shell_, so it is built first and is ready when shell_ is constructed
    // from it.
    IniFile ini_{Section({"debug=1", "Font=Tahoma,12,1,0", "XY Coordinates=120,-40"})};
    Shell shell_{ini_};
    BoxCloser boxes_;
    bool running_ = false;
};

TEST_F(LifecycleTest, StartRunsEveryStepInOrder) {
    // The swap lasts for the whole test, so it records the timers set by the start and by the
    // window's handling of the lookup.
    ImportSwap setTimer(User32, "SetTimer", reinterpret_cast<void*>(RecordSetTimer));
    ASSERT_TRUE(setTimer.Active());
    Start();
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());

    std::vector<std::string> lines = LogMessages();
    // No options are passed, so the default fake must report version 19210.
    std::vector<std::string> untilShown = Concat(ReadConfigLines, StartLinesUntilShown("19210"));
    // This check comes before the subrange is taken, so lines.begin() + untilShown.size() never
    // runs past the end.
    ASSERT_GE(lines.size(), untilShown.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + untilShown.size()),
              untilShown);
    // The get thread's lines may fall between the last steps, but not the window's
    // answer to its CM_CLOSET: that comes only once the start has returned.
    std::vector<std::string> rest(lines.begin() + untilShown.size(), lines.end());
    EXPECT_TRUE(InOrder(rest, Concat(StartLinesAfterShown, {"CM_CLOSET begin"})))
        << ::testing::PrintToString(rest);

    // The start's calls, then the drawing of the lookup's result: the get thread makes none.
    EXPECT_EQ(CallsOnThisThread(),
              (std::vector<std::string>{"CreateKestruneWND", "AddRef", "GetVersion", "LoadSkin",
                                        "CreateLayer", "CreateLayer", "LockLayer", "DrawLayerText",
                                        "UnlockLayer", "Redraw", "Show", "LockLayer",
                                        "DrawLayerText", "UnlockLayer", "Redraw", "Redraw"}));
    // The sizes match only if every recorded call came from this thread.
    EXPECT_EQ(CallsOnThisThread().size(), fake::Calls().size());
    EXPECT_EQ(fake::CallsNamed("Show").at(0).Args, std::vector<long long>{1});
    // No service answers here: the failed first lookup is tried again after 15 s. Under
    // Wine the adapters are read every 10 s.
    EXPECT_EQ(
        Only(Events(), "SetTimer"),
        (std::vector<std::string>{"SetTimer " + Handle(fake::LastHandle()) + " 0 1800000 proc",
                                  "SetTimer " + Handle(fake::LastHandle()) + " 4 10000 proc",
                                  "SetTimer " + Handle(fake::LastHandle()) + " 1 15000 proc"}));
    EXPECT_EQ(ii, fake::LastWindow());
    EXPECT_TRUE(IsWindowVisible(fake::LastHandle()));
    // Only SetTimer was swapped here, so any other event would mean a message box or a message to
    // the host.
    EXPECT_EQ(Events(), Only(Events(), "SetTimer")) << "no box, no host message";
}

TEST_F(LifecycleTest, WindowIsMadeWithThePositionTheZOrderAndItsFlag) {
    struct Case {
        int ZOrder;
        int Flag;
    };
    // 2 is added to 9 only for a window on the desktop.
    const Case cases[] = {{0, 11}, {1, 9}, {2, 9}};
    // Each case rewrites the settings, then starts and stops, so every window is created from its
    // own Z-Order.
    for (const Case& c : cases) {
        SCOPED_TRACE("Z-Order " + std::to_string(c.ZOrder));
        ini_.Write(Section({"XY Coordinates=120,-40", "Z-Order=" + std::to_string(c.ZOrder)}));
        Start();
        // The arguments in order are x and y from "XY Coordinates", the shell's parameter, the
        // Z-Order, the flag, the window procedure, the parameter again and 0.
        EXPECT_EQ(
            fake::CreateArgs(),
            (std::vector<long long>{120, -40, Shell::WindowParam, c.ZOrder, c.Flag,
                                    reinterpret_cast<long long>(&WndProc), Shell::WindowParam, 0}));
        Stop();
    }
}

TEST_F(LifecycleTest, FailedStartsShowTheirBoxBetweenTheModalMessages) {
    struct Case {
        const char* Name;
        bool CreateFails;
        DWORD Version;
        const char* Box; // nullptr: the start goes through
    };
    const Case cases[] = {
        {"no window", true, 19210, NoWindowText},
        {"version 19199", false, 19199, OldVersionText},
        {"version 19200", false, 19200, nullptr},
        {"the highest version, unsigned", false, 0xFFFFFFFF, nullptr},
    };
    // Events and the log are cleared for each case, since the fixture clears them only once per
    // test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ClearEvents();
        DeleteLog();
        fake::WindowOptions options;
        options.CreateFails = c.CreateFails;
        options.Version = c.Version;
        {
            // The swap lives only in this block, so it records the start's boxes and nothing from
            // the later Stop.
            ImportSwap messageBox(User32, "MessageBoxA", reinterpret_cast<void*>(RecordMessageBox));
            ASSERT_TRUE(messageBox.Active());
            Start(options);
        }
        std::vector<std::string> lines = LogMessages();
        // Taken together, the cases show that 19200 is the lowest version accepted. 0xFFFFFFFF
        // also passes, which only a comparison as unsigned allows; read as signed it would be -1.
        if (!c.Box) {
            EXPECT_TRUE(Events().empty()) << ::testing::PrintToString(Events());
            EXPECT_EQ(fake::CallsNamed("Show").size(), 1u);
            EXPECT_EQ(Count(lines, "InitGlobalModule End"), 1u);
            EXPECT_EQ(Count(lines, "Kestrune Version: " + std::to_string(c.Version)), 1u);
            Stop();
            continue;
        }
        // The box sits between the begin-modal and end-modal messages to the host, each sent with
        // zero parameters.
        EXPECT_EQ(Events(), (std::vector<std::string>{
                                "HM_BEGINMODAL 0 0",
                                std::string("MessageBoxA 0 Varnow Error | ") + c.Box + " 0x40030",
                                std::string("box shown: Varnow Error | ") + c.Box, "box closed",
                                "HM_ENDMODAL 0 0"}));
        // The start ends right after the "OS: " line.
        std::vector<std::string> expected =
            Concat(ReadConfigLines, {"Read Config successful", "Set iFlag successful",
                                     "CreateKestruneWnd successful"});
        // When creation fails, there is no window to ask for a version, so that line is absent.
        if (!c.CreateFails) expected.push_back("Kestrune Version: " + std::to_string(c.Version));
        expected.push_back("OS: Service Pack 3");
        EXPECT_EQ(lines, expected);
        // After an old-version failure, ii still holds the created window, while after a creation
        // failure it is null.
        EXPECT_EQ(ii, c.CreateFails ? nullptr : fake::LastWindow());
        EXPECT_TRUE(fake::CallsNamed("LoadSkin").empty());
        EXPECT_TRUE(fake::CallsNamed("Show").empty());
        EXPECT_EQ(GetThreadHandle, nullptr) << "no lookup started";
        if (!c.CreateFails) {
            EXPECT_FALSE(IsWindowVisible(fake::LastHandle()));
        }
        Stop();
    }
}

TEST_F(LifecycleTest, StopFromEveryStateReleasesTheFontAndTheWindow) {
    struct Case {
        const char* Name;
        bool CreateFails;
        DWORD Version;
        bool LookupHeld; // the first get thread is still held at the stop
    };
    const Case cases[] = {
        {"Running", false, 19210, false},
        {"Running, the first lookup not yet handled", false, 19210, true},
        {"No window", true, 19210, false},
        {"Old host", false, 19199, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fake::WindowOptions options;
        options.CreateFails = c.CreateFails;
        options.Version = c.Version;
        Start(options);
        // In the held case the get thread is not awaited, so the stop must deal with a lookup
        // still in flight.
        if (c.LookupHeld) {
            ASSERT_NE(GetThreadHandle, nullptr);
        } else {
            ASSERT_NO_FATAL_FAILURE(AwaitLookup());
        }
        // The handle is read before the stop so that, after it, GetObjectType can show the font
        // object is gone.
        HFONT font = Config.Font.Handle;
        ASSERT_EQ(GetObjectType(font), static_cast<DWORD>(OBJ_FONT)) << "the configured font";
        HWND window = c.CreateFails ? nullptr : fake::LastHandle();
        ClearEvents();
        // The line count is taken now so that any line written by the stop can be detected.
        size_t lines = LogLines().size();
        {
            ImportSwap killTimer(User32, "KillTimer", reinterpret_cast<void*>(RecordKillTimer));
            ImportSwap destroyWindow(User32, "DestroyWindow",
                                     reinterpret_cast<void*>(RecordDestroyWindow));
            Stop();
        }
        EXPECT_EQ(ii, nullptr);
        EXPECT_EQ(GetThreadHandle, nullptr);
        EXPECT_EQ(GetObjectType(font), 0u) << "font deleted";
        EXPECT_EQ(Config.Font.Handle, nullptr);
        // Stopping destroys the window but never calls Release on the window object.
        EXPECT_TRUE(fake::CallsNamed("Release").empty());
        // A held lookup may still log as it ends during the stop, so the line count is checked
        // only otherwise.
        if (!c.LookupHeld) {
            EXPECT_EQ(LogLines().size(), lines) << "the stop writes no line";
        }
        if (c.CreateFails) {
            EXPECT_TRUE(Events().empty()) << ::testing::PrintToString(Events());
            continue;
        }
        EXPECT_FALSE(IsWindow(window));
        std::vector<std::string> expected = {"KillTimer " + Handle(window) + " 0",
                                             "DestroyWindow " + Handle(window)};
        // An accepted host yields 7 events: KillTimer for ids 0 to 4, the tooltip's DestroyWindow
        // at index 5, then the window's. Erasing index 5 leaves the six lines that expected holds
        // once ids 1 to 4 are inserted after id 0.
        if (c.Version >= KESTRUNE_MIN_VERSION) {
            // The retry, the settling, the confirmation and the poll go too, and the
            // tooltip before its window.
            std::vector<std::string> events = Events();
            ASSERT_EQ(events.size(), 7u) << ::testing::PrintToString(events);
            EXPECT_EQ(events[5].rfind("DestroyWindow ", 0), 0u);
            EXPECT_NE(events[5], expected.back());
            events.erase(events.begin() + 5);
            expected.insert(expected.begin() + 1, {"KillTimer " + Handle(window) + " 1",
                                                   "KillTimer " + Handle(window) + " 2",
                                                   "KillTimer " + Handle(window) + " 3",
                                                   "KillTimer " + Handle(window) + " 4"});
            EXPECT_EQ(events, expected);
        } else {
            // With an old host only the window itself is destroyed, with no tooltip, whatever
            // timers are killed.
            EXPECT_EQ(Only(Events(), "DestroyWindow"), std::vector<std::string>{expected.back()});
        }
    }
}

TEST_F(LifecycleTest, UnloadReleasesOnlyAWindowThatWasNeverStopped) {
    struct Case {
        const char* Name;
        bool CreateFails;
        DWORD Version;
        bool StopFirst;
        size_t Releases;
    };
    // Release happens once only when a window exists and was never stopped; a stop beforehand or a
    // failed creation leaves nothing to release.
    const Case cases[] = {
        {"Running", false, 19210, false, 1},          {"Stopped", false, 19210, true, 0},
        {"No window", true, 19210, false, 0},         {"Old host", false, 19199, false, 1},
        {"Old host, stopped", false, 19199, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fake::WindowOptions options;
        options.CreateFails = c.CreateFails;
        options.Version = c.Version;
        Start(options);
        ASSERT_NO_FATAL_FAILURE(AwaitLookup());
        if (c.StopFirst) Stop();

        // Here false stands for an unload outside process exit, while UnloadAtExit passes true.
        UnloadModule(false);
        EXPECT_EQ(fake::CallsNamed("Release").size(), c.Releases);
        EXPECT_EQ(ii, nullptr);
        EXPECT_EQ(ReadDisplayText(), "");
        EXPECT_EQ(LastIP, "");
        EXPECT_EQ(Config.DefaultText, "");

        // What the shell would not do after an unload, to leave no window behind.
        if (running_) Stop();
        // The unload leaves the window itself, so the test destroys it to keep later cases free of
        // stray windows.
        if (!c.CreateFails) DestroyWindow(fake::LastHandle());
    }
}

// The exit unload runs on its own thread so the test can bound its wait while the lock is still
// held.
DWORD WINAPI UnloadAtExit(LPVOID) {
    UnloadModule(true);
    return 0;
}

// The exit may have ended a get thread that held the module's lock.
TEST_F(LifecycleTest, UnloadAtProcessExitLeavesTheWindowLibraryAndTheLockAlone) {
    Start();
    ASSERT_NO_FATAL_FAILURE(AwaitLookup());
    ModuleHold* kept = nullptr;
    // The hold is made on a thread that ends before the unload starts, so the lock belongs to a
    // thread that no longer exists.
    std::thread([&kept] { kept = new ModuleHold; }).join();
    HANDLE unload = CreateThread(nullptr, 0, UnloadAtExit, nullptr, 0, nullptr);
    // The unload must finish while the hold is still alive; the hold is deleted only afterwards.
    EXPECT_EQ(WaitForSingleObject(unload, LookupWaitMs), WAIT_OBJECT_0) << "waits for the lock";
    delete kept;
    WaitForSingleObject(unload, INFINITE);
    CloseHandle(unload);
    // At process exit nothing is called on the window library, not even Release.
    EXPECT_TRUE(fake::CallsNamed("Release").empty());
    EXPECT_EQ(ii, nullptr);
    EXPECT_EQ(ReadDisplayText(), "");
    // The module is stopped and the window destroyed so TearDown and later tests find no run left
    // over.
    Stop();
    DestroyWindow(fake::LastHandle());
}

TEST_F(LifecycleTest, SecondStartAfterAStopRunsTheWholeSequenceAgain) {
    ini_.Write(Section({"debug=1", "DefaultText=First", "XY Coordinates=10,20"}));
    Start();
    IDesktopWindow* first = fake::LastWindow();
    Stop();
    ini_.Write(Section({"debug=1", "DefaultText=Second", "XY Coordinates=30,40"}));
    InitGlobalModule(shell_.Context()); // without resetting the recording: both runs count
    running_ = true;

    // The second start must create a new window object, not reuse the first.
    EXPECT_NE(fake::LastWindow(), first);
    EXPECT_EQ(ii, fake::LastWindow());
    EXPECT_EQ(fake::CreateArgs().at(0), 30);
    EXPECT_EQ(fake::CreateArgs().at(1), 40);
    EXPECT_EQ(fake::CallsNamed("CreateKestruneWND").size(), 2u);
    EXPECT_EQ(fake::CallsNamed("AddRef").size(), 2u);
    // Both starts are recorded, so an empty list shows that neither the stop nor the second start
    // released the first window.
    EXPECT_TRUE(fake::CallsNamed("Release").empty()) << "the first window is not released";
    std::vector<fake::Call> draws = fake::CallsNamed("DrawLayerText");
    // The default text is looked for on this thread, since the get thread draws nothing.
    auto secondStartDraw = std::find_if(draws.begin(), draws.end(), [](const fake::Call& call) {
        return call.ThreadId == GetCurrentThreadId() && call.Text == "Second";
    });
    EXPECT_NE(secondStartDraw, draws.end()) << "the new default text is drawn at the start";
    std::vector<std::string> lines = LogMessages();
    // Each start writes the separator once, so two copies show that ReadConfig ran again.
    EXPECT_EQ(Count(lines, "----------------"), 2u);
    EXPECT_EQ(Count(lines, "InitGlobalModule End"), 2u);
    EXPECT_EQ(Count(lines, "ii.Show successful"), 2u);
}

TEST_F(LifecycleTest, ServicePackIsReadUpToItsZeroOrTheFieldEnd) {
    const std::string full(128, 'x'); // no terminator: the field's end is the text's
    const std::string texts[] = {"", "Service Pack 3", full};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        DeleteLog();
        // The fake shell reports this text as the service pack. The empty case expects exactly
        // "OS: " and the 128-char case expects all of the text.
        shell_.SetServicePack(text);
        Start();
        EXPECT_EQ(Count(LogMessages(), "OS: " + text), 1u);
        Stop();
    }
}

TEST_F(LifecycleTest, StartLeavesThePluginInfoAsItWas) {
    const PluginInfo* info = GetPluginInfo();
    // A byte copy is taken, so the memcmp below catches a change to any field, not just to the
    // pointer.
    PluginInfo before = *info;
    // The choice labels are compared by address, so replacing the array is caught even if the new
    // one has the same contents.
    const char* const* lookupLabels = info->Items[1].Choices;
    Start();
    EXPECT_EQ(GetPluginInfo(), info);
    EXPECT_EQ(memcmp(GetPluginInfo(), &before, sizeof before), 0);
    EXPECT_EQ(GetPluginInfo()->Items[1].Choices, lookupLabels);
}

} // namespace
