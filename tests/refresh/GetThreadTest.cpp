// The get thread and the refresh timer, driven as the shell drives them: InitGlobalModule
// on this thread with the recording window, messages pumped here, lookups answered by the
// loopback fixture that the program reaches as its proxy.
#include "AddressChange.h"
#include "Balloon.h"
#include "Display.h"
#include "FakeWindow.h"
#include "GetThread.h"
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "Rests.h"
#include "Schedule.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <climits>
#include <new>
#include <functional>
#include <optional>
#include <thread>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char Fallback[] = "offline";
constexpr DWORD LookupWaitMs = 10000;

std::string SettingsText(const std::string& extra = "") {
    std::vector<std::string> lines = {"debug=1", std::string("DefaultText=") + Fallback};
    if (!extra.empty()) lines.push_back(extra);
    return testhost::Section(lines);
}

// The SetTimer calls of the plug-in's code, which is linked into this program.
struct TimerCall {
    HWND Window;
    UINT_PTR Id;
    UINT Period;
    TIMERPROC Proc;
};
std::vector<TimerCall> timerCalls;

UINT_PTR WINAPI RecordSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC proc) {
    timerCalls.push_back({window, id, period, proc});
    return testhost::Real<decltype(&SetTimer)>("user32.dll", "SetTimer")(window, id, period, proc);
}

std::vector<UINT_PTR> killedTimers;

BOOL WINAPI RecordKillTimer(HWND window, UINT_PTR id) {
    killedTimers.push_back(id);
    return testhost::Real<decltype(&KillTimer)>("user32.dll", "KillTimer")(window, id);
}

// The get thread's CM_CLOSET posts and the network notifications' posts, counted once queued.
std::atomic<int> closingPosts{0};
std::atomic<int> changePosts{0};

BOOL WINAPI CountPosts(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    BOOL posted = testhost::Real<decltype(&PostMessageA)>("user32.dll", "PostMessageA")(
        window, message, wParam, lParam);
    if (posted && message == CM_CLOSET) ++closingPosts;
    if (posted && message == CM_NETWORKCHANGE) ++changePosts;
    return posted;
}

// The debug log on a disk that may be slow or fail. The test's thread acts as the window
// thread. Once failAfterPost is set and CM_CLOSET is posted, the stamps of other threads'
// lines fail as an allocation would. The write of a line with stalledLine in it, once set,
// takes StallMs.
constexpr DWORD StallMs = 3000;
DWORD windowThread;
std::atomic<bool> failAfterPost{false};
std::string stalledLine;
HANDLE stallBegun;

int WINAPI StampLogTime(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text,
                        int size) {
    if (GetCurrentThreadId() != windowThread && failAfterPost && closingPosts > 0)
        throw std::bad_alloc();
    return testhost::Real<decltype(&GetTimeFormatA)>("kernel32.dll", "GetTimeFormatA")(
        locale, flags, time, format, text, size);
}

BOOL WINAPI WriteLogFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                         LPOVERLAPPED overlapped) {
    std::string bytes(static_cast<const char*>(data), size);
    if (!stalledLine.empty() && bytes.find(stalledLine) != std::string::npos) {
        SetEvent(stallBegun);
        Sleep(StallMs);
    }
    return testhost::Real<decltype(&WriteFile)>("kernel32.dll", "WriteFile")(file, data, size,
                                                                             written, overlapped);
}

class GetThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    }

    void TearDown() override { Stop(); }

    void Serve(const http::Answer& answer) {
        if (!server) server.emplace(ProxyPort());
        server->SetAnswer(answer);
    }

    // InitGlobalModule as the shell calls it, on a fresh log and window.
    void Start(const fake::WindowOptions& options = {}) {
        fake::Reset(options);
        testhost::DeleteLog();
        InitGlobalModule(shell.Context());
        started = true;
    }

    void Stop() {
        if (started) DoneModule();
        started = false;
    }

    // Pumps until no get thread is held and the last one has logged its end.
    bool WaitIdle() {
        return fake::PumpUntil([] { return !GetThreadHandle && HasLine("UpdateIP end"); },
                               LookupWaitMs);
    }

    static void Refresh() { WndProc(fake::LastHandle(), WM_COMMAND, IDM_REFRESH, 0); }
    static void Tick() { TimerProc(fake::LastHandle(), WM_TIMER, RefreshTimerId, 0); }

    testhost::IniFile settings{SettingsText()};
    testhost::Shell shell{settings};
    std::optional<http::HttpFixture> server;
    bool started = false;
};

TEST_F(GetThreadTest, RefreshAndTickWhileALookupRunsStartNothing) {
    http::Answer slow = http::Reply(Ok, Address);
    slow.HeadDelayMs = 1000;
    Serve(slow);
    Start();
    HANDLE running = GetThreadHandle;
    ASSERT_NE(running, nullptr);
    ASSERT_TRUE(server->WaitForRequests(1, LookupWaitMs));
    Refresh();
    Tick();
    EXPECT_EQ(GetThreadHandle, running);

    ASSERT_TRUE(WaitIdle());
    fake::PumpMessages(300); // nothing was queued either
    std::vector<std::string> lines = testhost::LogMessages();
    EXPECT_EQ(CountLines(lines, "UpdateIP begin"), 1u);
    EXPECT_EQ(CountLines(lines, "timer"), 1u);
    EXPECT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(fake::DrawnTexts(), (std::vector<std::string>{Fallback, Address}));
}

TEST_F(GetThreadTest, FinishedThreadBlocksUntilItsCompletionIsHandled) {
    Serve(http::Reply(Ok, Address));
    Start();
    ASSERT_NE(GetThreadHandle, nullptr);
    // Ended, with its CM_CLOSET still queued: nothing is pumped yet.
    ASSERT_EQ(WaitForSingleObject(GetThreadHandle, LookupWaitMs), WAIT_OBJECT_0);
    HANDLE finished = GetThreadHandle;
    Refresh();
    Tick();
    EXPECT_EQ(GetThreadHandle, finished);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(server->Requests().size(), 1u);

    // Once CM_CLOSET is handled, a tick and then "Refresh" each start a new lookup.
    for (auto request : {Tick, Refresh}) {
        testhost::DeleteLog();
        request();
        EXPECT_NE(GetThreadHandle, nullptr);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(CountLines(testhost::LogMessages(), "UpdateIP begin"), 1u);
    }
    EXPECT_EQ(server->Requests().size(), 3u);
    EXPECT_EQ(fake::DrawnTexts(), (std::vector<std::string>{Fallback, Address, Address, Address}));
}

TEST_F(GetThreadTest, FailedLookupShowsDefaultTextAfterAGoodOne) {
    Serve(http::Reply(Ok, Address));
    Start();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ReadDisplayText(), Address);

    Serve(http::Reply("HTTP/1.1 500 Internal Server Error", Address));
    Refresh();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake::DrawnTexts(), (std::vector<std::string>{Fallback, Address, Fallback}));
    EXPECT_EQ(LastIP, Fallback);
    EXPECT_EQ(ReadDisplayText(), Fallback);
}

TEST_F(GetThreadTest, LogOfOneRefreshInOrder) {
    Serve(http::Reply(Ok, Address));
    Start();
    ASSERT_TRUE(WaitIdle());
    testhost::DeleteLog();
    Tick();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(fake::PumpUntil([] { return HasLine("CM_CLOSET end"); }, LookupWaitMs));

    // The get thread's last line may fall anywhere after the post; the window thread shows
    // the result between its two lines.
    std::vector<std::string> lines = testhost::LogMessages();
    auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line); };
    EXPECT_LT(at("IpAddress end"), at("UpdateIP end"));
    lines.erase(at("UpdateIP end"));
    EXPECT_EQ(lines, (std::vector<std::string>{"timer", "UpdateIP begin", "IpAddress begin",
                                               "BuildURL begin", "Lookup Method0", "BuildURL end",
                                               "ResponseCode: 200", "ResponseText: HTTP/1.1 200 OK",
                                               std::string("IPText: ") + Address, "IpAddress end",
                                               "CM_CLOSET begin", "UpdateDisplay begin",
                                               "UpdateDisplay end", "CM_CLOSET end"}));
}

// A window library that cannot draw from another thread still shows every result.
TEST_F(GetThreadTest, ResultIsDrawnOnTheWindowThread) {
    fake::WindowOptions options;
    options.DrawElsewhereThrows = true;
    Serve(http::Reply(Ok, Address));
    Start(options);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(fake::DrawnTexts(), (std::vector<std::string>{Fallback, Address}));
    EXPECT_EQ(LastIP, Address);
    EXPECT_EQ(ReadDisplayText(), Address);
}

// DoneModule at each stage of a lookup: it returns within the grace, so the forced stop
// was not taken; later, when the fixture has answered, nothing of that lookup shows; and
// the module starts and looks up again.
TEST_F(GetThreadTest, StopAtEachStageReturnsInTimeAndLeavesNoTrace) {
    http::Answer silentForAWhile = http::Reply(Ok, "198.51.100.1");
    silentForAWhile.HeadDelayMs = 1500;
    http::Answer trickling = http::Reply(Ok, "198.51.100.1 198.51.100.2");
    trickling.TrickleBytes = 2;
    trickling.TrickleEveryMs = 150;
    const struct {
        const char* Stage;
        std::optional<http::Answer> Answer; // none: a listener that never accepts
        std::function<bool()> Reach;
        DWORD SettleMs; // until the fixture has answered, or the connect has given up
    } stages[] = {
        {"no thread held", http::Reply(Ok, Address), [this] { return WaitIdle(); }, 0},
        {"finished, completion not handled", http::Reply(Ok, Address),
         [] { return WaitForSingleObject(GetThreadHandle, LookupWaitMs) == WAIT_OBJECT_0; }, 300},
        {"connecting", std::nullopt,
         [] {
             bool fetching = fake::PumpUntil([] { return HasLine("BuildURL end"); }, LookupWaitMs);
             fake::PumpMessages(300);
             return fetching;
         },
         3500},
        {"waiting for the headers", silentForAWhile,
         [this] { return server->WaitForRequests(1, LookupWaitMs); }, 2500},
        {"in a trickling body", trickling,
         [this] {
             bool asked = server->WaitForRequests(1, LookupWaitMs);
             fake::PumpMessages(500);
             return asked;
         },
         2500},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.Stage);
        std::optional<http::CloggedListener> clogged;
        server.reset();
        if (stage.Answer)
            Serve(*stage.Answer);
        else
            clogged.emplace(ProxyPort());
        Start();
        ASSERT_TRUE(stage.Reach());
        std::vector<std::string> lines = testhost::LogMessages();
        std::vector<std::string> drawn = fake::DrawnTexts();
        std::string shown = ReadDisplayText();
        std::string last = LastIP;

        DWORD ms = TimeMs([this] { Stop(); });
        EXPECT_LT(ms, StopGraceMs) << "the forced stop was taken";
        EXPECT_EQ(GetThreadHandle, nullptr);

        // The stalled connect may now reach a server that answers at once.
        if (clogged) {
            clogged.reset();
            Serve(http::Reply(Ok, "198.51.100.1"));
        }
        fake::PumpMessages(stage.SettleMs);
        EXPECT_EQ(testhost::LogMessages(), lines);
        EXPECT_EQ(fake::DrawnTexts(), drawn);
        EXPECT_EQ(ReadDisplayText(), shown);
        EXPECT_EQ(LastIP, last);

        Serve(http::Reply(Ok, Address));
        Start();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(fake::DrawnTexts().back(), Address);
        Stop();
    }
}

// The get thread with its CM_CLOSET posts counted and its log on a disk that may be slow or fail.
class GetThreadTrouble : public GetThreadTest {
  protected:
    void SetUp() override {
        GetThreadTest::SetUp();
        ASSERT_TRUE(posts.Active() && stamps.Active());
        windowThread = GetCurrentThreadId();
        closingPosts = 0;
    }

    testhost::ImportSwap posts{"user32.dll", "PostMessageA", reinterpret_cast<void*>(CountPosts)};
    testhost::ImportSwap stamps{"kernel32.dll", "GetTimeFormatA",
                                reinterpret_cast<void*>(StampLogTime)};
};

// A line of the get thread whose write the disk holds up 3 s: the get thread, a menu command
// and the stop go on without it, and afterwards every line is in the file, in order.
TEST_F(GetThreadTrouble, ASlowDiskHoldsUpNoThread) {
    testhost::ImportSwap writes{"kernel32.dll", "WriteFile", reinterpret_cast<void*>(WriteLogFile)};
    ASSERT_TRUE(writes.Active());
    Serve(http::Reply(Ok, Address));
    Start();
    ASSERT_TRUE(WaitIdle());
    testhost::DeleteLog();
    stallBegun = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stalledLine = "UpdateIP begin";
    Tick();
    ASSERT_EQ(WaitForSingleObject(stallBegun, LookupWaitMs), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(GetThreadHandle, LookupWaitMs), WAIT_OBJECT_0);
    EXPECT_LT(TimeMs(Refresh), 50u);
    EXPECT_LT(TimeMs([this] { Stop(); }), 600u);

    Sleep(StallMs);
    stalledLine.clear();
    CloseHandle(stallBegun);
    EXPECT_EQ(testhost::LogMessages(),
              (std::vector<std::string>{"timer", "UpdateIP begin", "IpAddress begin",
                                        "BuildURL begin", "Lookup Method0", "BuildURL end",
                                        "ResponseCode: 200", "ResponseText: HTTP/1.1 200 OK",
                                        std::string("IPText: ") + Address, "IpAddress end",
                                        "UpdateIP end", "Menu Choice begin", "Menu Choice end"}));
}

// A get thread whose last log line fails has posted CM_CLOSET exactly once: a second could
// close the handle of the next get thread.
TEST_F(GetThreadTrouble, CompletionIsPostedOnceWhenTheLastLineFails) {
    Serve(http::Reply(Ok, Address));
    failAfterPost = true;
    Start();
    ASSERT_NE(GetThreadHandle, nullptr);
    ASSERT_EQ(WaitForSingleObject(GetThreadHandle, LookupWaitMs), WAIT_OBJECT_0);
    failAfterPost = false;
    EXPECT_TRUE(fake::PumpUntil([] { return !GetThreadHandle; }, LookupWaitMs));
    EXPECT_EQ(closingPosts, 1);
    EXPECT_EQ(fake::DrawnTexts().back(), Address);
}

TEST_F(GetThreadTest, StartSetsTheRefreshTimer) {
    testhost::ImportSwap swap("user32.dll", "SetTimer", reinterpret_cast<void*>(RecordSetTimer));
    ASSERT_TRUE(swap.Active());
    const struct {
        const char* Setting;
        UINT Period;
    } periods[] = {
        {"", 1800000},
        {"Refresh Time (in minutes)=5", 300000},
        {"Refresh Time (in minutes)=0", 60000},
    };
    Serve(http::Reply(Ok, Address));
    for (const auto& period : periods) {
        SCOPED_TRACE(period.Setting);
        settings.Write(SettingsText(period.Setting));
        timerCalls.clear();
        Start();
        // Under Wine the poll of the adapters sets a timer of its own.
        timerCalls.erase(
            std::remove_if(timerCalls.begin(), timerCalls.end(),
                           [](const TimerCall& call) { return call.Id == PollTimerId; }),
            timerCalls.end());
        ASSERT_EQ(timerCalls.size(), 1u);
        EXPECT_EQ(timerCalls[0].Window, fake::LastHandle());
        EXPECT_EQ(timerCalls[0].Id, 0u);
        EXPECT_EQ(timerCalls[0].Period, period.Period);
        EXPECT_EQ(timerCalls[0].Proc, &TimerProc);
        EXPECT_TRUE(WaitIdle());
        Stop();
    }
}

TEST(RefreshPeriod, HeldBetweenOneMinuteAndTheLongestTimer) {
    const struct {
        int Minutes;
        UINT Period;
    } periods[] = {
        {30, 1800000},
        {1, 60000},
        {0, 60000},  // not a timer that fires every few milliseconds
        {-1, 60000}, // not a huge unsigned period
        {INT_MIN, 60000},
        {35791, 35791u * 60000},     // the longest that fits
        {35792, USER_TIMER_MAXIMUM}, // one more
        {71583, USER_TIMER_MAXIMUM}, // would wrap round to 13 seconds in 32 bits
        {INT_MAX, USER_TIMER_MAXIMUM},
    };
    for (const auto& period : periods)
        EXPECT_EQ(RefreshPeriod(period.Minutes), period.Period) << period.Minutes;
}

bool IsBalloon(HWND window) {
    return GetWindowLongA(window, GWL_STYLE) & TTS_BALLOON;
}

bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// A change of address or route, told on a thread of the system's as the notifications are.
void NotifyChange() {
    std::thread([] {
        AddressChanged(nullptr, nullptr, MibAddInstance);
        RouteChanged(nullptr, nullptr, MibDeleteInstance);
    }).join();
}

// Lookups besides the refresh timer: the retries after a failure and the lookup after a
// network change, with the tooltip that tells of them. The refresh period is five minutes.
class ScheduleTest : public GetThreadTest {
  protected:
    void SetUp() override {
        GetThreadTest::SetUp();
        ASSERT_TRUE(setTimer.Active() && killTimer.Active() && posts.Active());
        settings.Write(SettingsText("Refresh Time (in minutes)=5"));
        timerCalls.clear();
        killedTimers.clear();
        changePosts = 0;
    }

    // Pumps until the count-th lookup since the start has been shown.
    static bool WaitShown(size_t count) {
        return fake::PumpUntil(
            [count] {
                return !GetThreadHandle &&
                       CountLines(testhost::LogMessages(), "CM_CLOSET end") >= count;
            },
            LookupWaitMs);
    }

    static void Fire(UINT_PTR timer) { ScheduleTimerProc(fake::LastHandle(), WM_TIMER, timer, 0); }

    // The waits of the retry timer, as set so far.
    static std::vector<UINT> RetryWaits() {
        std::vector<UINT> waits;
        for (const TimerCall& call : timerCalls) {
            if (call.Id != RetryTimerId) continue;
            EXPECT_EQ(call.Window, fake::LastHandle());
            EXPECT_EQ(call.Proc, &ScheduleTimerProc);
            waits.push_back(call.Period);
        }
        return waits;
    }

    size_t Requests() { return server->Requests().size(); }

    const http::Answer bad = http::Reply("HTTP/1.1 500 Internal Server Error", "");
    const http::Answer good = http::Reply(Ok, Address);
    testhost::ImportSwap setTimer{"user32.dll", "SetTimer",
                                  reinterpret_cast<void*>(RecordSetTimer)};
    testhost::ImportSwap killTimer{"user32.dll", "KillTimer",
                                   reinterpret_cast<void*>(RecordKillTimer)};
    testhost::ImportSwap posts{"user32.dll", "PostMessageA", reinterpret_cast<void*>(CountPosts)};
};

TEST(RetryDelay, DoublesFromFifteenSecondsToThePeriod) {
    const UINT halfAnHour = 1800000;
    const struct {
        int Failures;
        UINT Period;
        UINT Delay;
    } delays[] = {
        {1, halfAnHour, 15000},      {2, halfAnHour, 30000},
        {3, halfAnHour, 60000},      {7, halfAnHour, 960000},
        {8, halfAnHour, halfAnHour}, {1000, halfAnHour, halfAnHour},
        {3, 60000, 60000},           {1000, USER_TIMER_MAXIMUM, USER_TIMER_MAXIMUM},
    };
    for (const auto& delay : delays)
        EXPECT_EQ(RetryDelay(delay.Failures, delay.Period), delay.Delay)
            << delay.Failures << " failures, period " << delay.Period;
}

TEST_F(ScheduleTest, FailuresAreRetriedSoonerAndASuccessEndsTheRetries) {
    Serve(bad);
    Start();
    ASSERT_TRUE(WaitShown(1));
    std::string failed = fake::TooltipText();
    EXPECT_TRUE(Contains(failed, "No address at ")) << failed;
    EXPECT_TRUE(Contains(failed, ": api.ipify.org answered 500\r\n")) << failed;
    EXPECT_TRUE(Contains(failed, "No good address seen yet\r\nNext try at ")) << failed;
    for (size_t shown = 2; shown <= 7; ++shown) {
        Fire(RetryTimerId);
        ASSERT_TRUE(WaitShown(shown));
    }
    EXPECT_EQ(RetryWaits(),
              (std::vector<UINT>{15000, 30000, 60000, 120000, 240000, 300000, 300000}));
    EXPECT_EQ(Requests(), 7u) << "each retry is one lookup";
    EXPECT_EQ(CountLines(testhost::LogMessages(), "retry"), 6u);
    EXPECT_EQ(CountLines(testhost::LogMessages(), "Next try in 300 s"), 2u);

    Serve(good);
    killedTimers.clear();
    Fire(RetryTimerId);
    ASSERT_TRUE(WaitShown(8));
    EXPECT_EQ(ReadDisplayText(), Address);
    EXPECT_EQ(RetryWaits().size(), 7u) << "no retry after a success";
    EXPECT_NE(std::find(killedTimers.begin(), killedTimers.end(), RetryTimerId),
              killedTimers.end());
    std::string found = fake::TooltipText();
    EXPECT_EQ(found.rfind("Public address 203.0.113.7\r\nfrom api.ipify.org, checked at ", 0), 0u)
        << found;

    // The count starts again: the next failure is retried after 15 s.
    Serve(bad);
    Refresh();
    ASSERT_TRUE(WaitShown(9));
    EXPECT_EQ(RetryWaits().back(), 15000u);
    failed = fake::TooltipText();
    EXPECT_TRUE(Contains(failed, "\r\nLast good address 203.0.113.7 from api.ipify.org, seen at "))
        << failed;
}

// The retry timer itself, as a person would see it: the service goes away and comes back,
// and the address is on the window again without a click.
TEST_F(ScheduleTest, AddressComesBackByItselfWhenTheServiceDoes) {
    Serve(good);
    Start();
    ASSERT_TRUE(WaitShown(1));
    server.reset();
    Refresh();
    ASSERT_TRUE(WaitShown(2));
    ASSERT_EQ(ReadDisplayText(), Fallback);
    Serve(good);
    DWORD ms = TimeMs([] {
        fake::PumpUntil([] { return ReadDisplayText() == Address; }, FirstRetryMs + LookupWaitMs);
    });
    EXPECT_EQ(ReadDisplayText(), Address);
    printf("the address came back after %lu ms\n", ms);
}

// A burst of changes, and a resume among them, gives one lookup once the network has been
// quiet for a while, and none before.
TEST_F(ScheduleTest, NetworkChangeLooksUpOnceSettled) {
    Serve(good);
    Start();
    ASSERT_TRUE(WaitShown(1));
    NotifyChange();
    fake::PumpMessages(SettleMs / 2);
    NotifyChange();
    WndProc(fake::LastHandle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    fake::PumpMessages(SettleMs / 2);
    EXPECT_EQ(Requests(), 1u) << "looked up before the network settled";
    ASSERT_TRUE(WaitShown(2));
    fake::PumpMessages(SettleMs + 500);
    EXPECT_EQ(Requests(), 2u);
    std::vector<std::string> lines = testhost::LogMessages();
    EXPECT_EQ(changePosts, 4);
    EXPECT_EQ(CountLines(lines, "network changed"), 4u);
    EXPECT_EQ(CountLines(lines, "resumed"), 1u);
    EXPECT_EQ(CountLines(lines, "network settled"), 1u);
}

// A change while a lookup runs may have come too late for it: one more lookup follows.
TEST_F(ScheduleTest, ChangeDuringALookupGivesOneMoreAfterIt) {
    http::Answer slow = good;
    slow.HeadDelayMs = SettleMs + 1500;
    Serve(slow);
    Start();
    ASSERT_TRUE(server->WaitForRequests(1, LookupWaitMs));
    NotifyChange();
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(Requests(), 1u);
    Serve(good);
    ASSERT_TRUE(WaitShown(2));
    fake::PumpMessages(SettleMs + 500);
    EXPECT_EQ(Requests(), 2u);
}

// The stop ends a pending retry and a settling change, and a notification that comes during
// or after the stop posts nothing.
TEST_F(ScheduleTest, StopEndsWhatIsPendingAndLaterNotificationsDoNothing) {
    Serve(bad);
    Start();
    ASSERT_TRUE(WaitShown(1));
    NotifyChange();
    fake::PumpMessages(100);
    ASSERT_EQ(RetryWaits().size(), 1u);
    killedTimers.clear();
    Stop();
    EXPECT_NE(std::find(killedTimers.begin(), killedTimers.end(), RetryTimerId),
              killedTimers.end());
    EXPECT_NE(std::find(killedTimers.begin(), killedTimers.end(), SettleTimerId),
              killedTimers.end());
    int posted = changePosts;
    NotifyChange();
    EXPECT_EQ(changePosts, posted);
    fake::PumpMessages(SettleMs + 500);
    EXPECT_EQ(Requests(), 1u);
}

// The colour of the last text drawn, as the window library got it.
COLORREF LastDrawnColor() {
    std::vector<fake::Call> draws = fake::CallsNamed("DrawLayerText");
    return draws.empty() ? CLR_INVALID : COLORREF(draws.back().Args[7]);
}

// "Keep Last Address" on: a failure after a success keeps the address on the window, drawn
// dimmer, and a double click copies it; before any success the default text shows. Off:
// the default text after every failure.
TEST_F(ScheduleTest, KeepLastAddressKeepsTheOldAddressDimmed) {
    constexpr COLORREF Yellow = RGB(0xFF, 0xCC, 0x00);
    constexpr COLORREF DimYellow = RGB(0x7F, 0x66, 0x00); // half way to black
    const struct {
        const char* Setting;
        std::string Kept;
        COLORREF KeptColor;
        std::string Tooltip; // how the tooltip begins after the failure
    } cases[] = {
        {"Keep Last Address=1", Address, DimYellow,
         "Old address 203.0.113.7 from api.ipify.org, checked at "},
        {"Keep Last Address=0", Fallback, Yellow, "No address at "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Setting);
        settings.Write(testhost::Section(
            {"debug=1", std::string("DefaultText=") + Fallback, "Text Color=FFCC00", c.Setting}));
        Serve(bad);
        Start();
        ASSERT_TRUE(WaitShown(1));
        EXPECT_EQ(ReadDisplayText(), Fallback) << "no address was ever found";
        Serve(good);
        Refresh();
        ASSERT_TRUE(WaitShown(2));
        EXPECT_EQ(LastDrawnColor(), Yellow);

        Serve(bad);
        Refresh();
        ASSERT_TRUE(WaitShown(3));
        EXPECT_EQ(ReadDisplayText(), c.Kept);
        EXPECT_EQ(fake::DrawnTexts().back(), c.Kept);
        EXPECT_EQ(LastDrawnColor(), c.KeptColor);
        std::string tooltip = fake::TooltipText();
        EXPECT_EQ(tooltip.rfind(c.Tooltip, 0), 0u) << tooltip;
        EXPECT_TRUE(Contains(tooltip, "api.ipify.org answered 500")) << tooltip;
        WndProc(fake::LastHandle(), WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
        EXPECT_EQ(testhost::ClipboardText(), c.Kept);

        Serve(good);
        Refresh();
        ASSERT_TRUE(WaitShown(4));
        EXPECT_EQ(LastDrawnColor(), Yellow) << "a new address in full colour";
        Stop();
    }
}

// What each lookup's address tells, in turn, for one family.
TEST(CompareAddress, ChangesCountOnceSureAndAfterAnUnsettledNetworkOnlyWhenASecondAgrees) {
    const struct Step {
        const char* Address;
        bool Unsettled;
        AddressNews News;
        const char* From;
    } steps[] = {
        {"203.0.113.7", false, AddressNews::First, ""},
        {"203.0.113.7", true, AddressNews::Same, ""},
        {"198.51.100.1", false, AddressNews::Changed, "203.0.113.7"},
        // A portal's passing address after a resume, then the old one back: nothing.
        {"192.0.2.9", true, AddressNews::Unconfirmed, ""},
        {"198.51.100.1", true, AddressNews::Same, ""},
        // A new address that a second lookup gives again.
        {"203.0.113.8", true, AddressNews::Unconfirmed, ""},
        {"203.0.113.8", true, AddressNews::Changed, "198.51.100.1"},
        // Two different ones in a row while unsettled: the second waits in its turn, ...
        {"192.0.2.1", true, AddressNews::Unconfirmed, ""},
        {"192.0.2.2", true, AddressNews::Unconfirmed, ""},
        // ... and once the network has settled any change counts.
        {"192.0.2.3", false, AddressNews::Changed, "203.0.113.8"},
    };
    FamilyAddresses family;
    for (const Step& step : steps) {
        std::string from;
        EXPECT_EQ(CompareAddress(family, step.Address, step.Unsettled, from), step.News)
            << step.Address;
        EXPECT_EQ(from, step.From) << step.Address;
    }
}

// The tick count as the plug-in sees it, ahead of the real one by tickOffset.
std::atomic<ULONGLONG> tickOffset{0};

ULONGLONG WINAPI ShiftedTickCount64() {
    return testhost::Real<decltype(&GetTickCount64)>("kernel32.dll", "GetTickCount64")() +
           tickOffset;
}

BOOL CALLBACK FindBalloon(HWND window, LPARAM found) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0 || !IsBalloon(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The text of the balloon shown at the window; empty when none shows.
std::wstring BalloonText() {
    HWND balloon = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindBalloon, reinterpret_cast<LPARAM>(&balloon));
    if (!balloon || !IsWindowVisible(balloon)) return L"";
    wchar_t text[256] = {};
    TOOLINFOW tool = {};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = fake::LastHandle();
    tool.uId = 1;
    tool.lpszText = text;
    SendMessageW(balloon, TTM_GETTEXTW, ARRAYSIZE(text), reinterpret_cast<LPARAM>(&tool));
    return text;
}

// Changes of address, and the lookups that the services' refusals and the network's
// changes hold back, with the clock moved on where a wait would be long.
class NoticeTest : public ScheduleTest {
  protected:
    void SetUp() override {
        ScheduleTest::SetUp();
        ASSERT_TRUE(ticks.Active());
        tickOffset = 0;
    }

    void Resume() { WndProc(fake::LastHandle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0); }

    static std::vector<UINT> Waits(UINT_PTR timer) {
        std::vector<UINT> waits;
        for (const TimerCall& call : timerCalls)
            if (call.Id == timer) waits.push_back(call.Period);
        return waits;
    }

    // The requests so far to host.
    size_t RequestsTo(const std::string& host) {
        size_t count = 0;
        for (const http::Request& request : server->Requests())
            count += std::count(request.Headers.begin(), request.Headers.end(), "Host: " + host);
        return count;
    }

    static constexpr char Other[] = "198.51.100.1";
    testhost::ImportSwap ticks{"kernel32.dll", "GetTickCount64",
                               reinterpret_cast<void*>(ShiftedTickCount64)};
};

TEST_F(NoticeTest, ChangeIsLoggedListedInTheTooltipAndShownInABalloon) {
    settings.Write(SettingsText("Notify On Change=1"));
    Serve(good);
    Start();
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(BalloonText(), L"") << "the first address is no change";
    Serve(http::Reply(Ok, Other));
    Refresh();
    ASSERT_TRUE(WaitShown(2));

    std::vector<std::string> lines = testhost::LogMessages();
    EXPECT_EQ(CountLines(lines, "Address changed from 203.0.113.7 to 198.51.100.1"), 1u);
    std::string tip = fake::TooltipText();
    EXPECT_TRUE(Contains(tip, "Public address 198.51.100.1\r\n")) << tip;
    EXPECT_TRUE(Contains(tip, "\r\nChanged from 203.0.113.7 to 198.51.100.1 at ")) << tip;
    EXPECT_EQ(BalloonText(), L"Public address changed: 203.0.113.7 \u2192 198.51.100.1");
    EXPECT_EQ(Waits(BalloonTimerId), std::vector<UINT>{BalloonMs});

    // The same address again changes nothing; the balloon goes when its time is up.
    Refresh();
    ASSERT_TRUE(WaitShown(3));
    EXPECT_EQ(
        CountLines(testhost::LogMessages(), "Address changed from 203.0.113.7 to 198.51.100.1"),
        1u);
    BalloonTimerProc(fake::LastHandle(), WM_TIMER, BalloonTimerId, 0);
    EXPECT_EQ(BalloonText(), L"");

    // Back again: both changes listed, newest first.
    Serve(good);
    Refresh();
    ASSERT_TRUE(WaitShown(4));
    tip = fake::TooltipText();
    size_t newest = tip.find("Changed from 198.51.100.1 to 203.0.113.7 at ");
    size_t older = tip.find("Changed from 203.0.113.7 to 198.51.100.1 at ");
    EXPECT_TRUE(newest != std::string::npos && older != std::string::npos && newest < older) << tip;
}

// Right after a resume a new address waits for a second lookup about 15 s later: a
// portal's passing answer is never announced, an address that stays is. "Notify On
// Change" is off here: no balloon, whatever changes.
TEST_F(NoticeTest, ChangeRightAfterAResumeIsAnnouncedOnlyWhenTheNextLookupAgrees) {
    const struct {
        const char* Case;
        const char* Second;
        size_t Announced;
    } cases[] = {
        {"the address stays", Other, 1},
        {"the old address comes back", Address, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Serve(good);
        Start();
        ASSERT_TRUE(WaitShown(1));
        Resume();
        Serve(http::Reply(Ok, Other));
        Fire(SettleTimerId);
        ASSERT_TRUE(WaitShown(2));
        EXPECT_EQ(ReadDisplayText(), Other);
        EXPECT_EQ(
            CountLines(testhost::LogMessages(), "Address changed from 203.0.113.7 to 198.51.100.1"),
            0u);
        EXPECT_EQ(CountLines(testhost::LogMessages(), "Address 198.51.100.1 to be confirmed"), 1u);
        EXPECT_EQ(Waits(ConfirmTimerId).back(), ConfirmMs);
        EXPECT_FALSE(Contains(fake::TooltipText(), "Changed from"));

        Serve(http::Reply(Ok, c.Second));
        Fire(ConfirmTimerId);
        ASSERT_TRUE(WaitShown(3));
        EXPECT_EQ(CountLines(testhost::LogMessages(), "confirm"), 1u);
        EXPECT_EQ(
            CountLines(testhost::LogMessages(), "Address changed from 203.0.113.7 to 198.51.100.1"),
            c.Announced);
        EXPECT_EQ(Contains(fake::TooltipText(), "Changed from 203.0.113.7 to 198.51.100.1 at "),
                  c.Announced == 1);
        EXPECT_EQ(BalloonText(), L"");
        Stop();
    }
}

// While a lookup runs, the tooltip's first line says so and names the host it asks.
TEST_F(ScheduleTest, TheTooltipSaysCheckingWhileALookupRuns) {
    http::Answer slow = good;
    slow.HeadDelayMs = 1000;
    Serve(slow);
    Start();
    std::string checking = fake::TooltipText();
    EXPECT_EQ(checking.rfind("Checking api.ipify.org", 0), 0u) << checking;
    ASSERT_TRUE(WaitShown(1));
    std::string found = fake::TooltipText();
    EXPECT_EQ(found.rfind("Public address 203.0.113.7", 0), 0u) << found;
}

// A 429 with Retry-After: 120 sends that service to rest for five minutes, the least rest:
// retries and the lookups after network changes wait for it, a tick and "Refresh" do not,
// and the tooltip says until when.
TEST_F(NoticeTest, TooManyRequestsRestsTheServiceFromRetriesAndNetworkChanges) {
    http::Answer busy = http::Reply("HTTP/1.1 429 Too Many Requests", "");
    busy.Head.insert(busy.Head.find("\r\n") + 2, "Retry-After: 120\r\n");
    Serve(busy);
    Start();
    ASSERT_TRUE(WaitShown(1));
    EXPECT_NEAR(RetryWaits().back(), LeastRestMs, 2000) << "the retry waits for the rest";
    std::string tip = fake::TooltipText();
    EXPECT_TRUE(Contains(tip, "\r\napi.ipify.org answered 429: left to rest until ")) << tip;
    EXPECT_EQ(CountLines(testhost::LogMessages(), "Leaving api.ipify.org alone for 300 s"), 1u);

    // Two minutes on: neither a retry nor a network change reaches the service.
    tickOffset = 120000;
    Fire(RetryTimerId);
    NotifyChange();
    fake::PumpMessages(50);
    Fire(SettleTimerId);
    fake::PumpMessages(300);
    EXPECT_EQ(Requests(), 1u);
    EXPECT_EQ(CountLines(testhost::LogMessages(), "Held back: api.ipify.org rests for 180 s"), 2u);
    EXPECT_NEAR(Waits(RetryTimerId).back(), 180000, 2000);
    EXPECT_NEAR(Waits(SettleTimerId).back(), 180000, 2000);

    // The regular tick and the user's "Refresh" do.
    Tick();
    ASSERT_TRUE(WaitShown(2));
    Refresh();
    ASSERT_TRUE(WaitShown(3));
    EXPECT_EQ(Requests(), 3u);

    // The rest is over, counted from the last refusal: the retry goes out.
    tickOffset = 120000 + LeastRestMs + 1000;
    Serve(good);
    Fire(RetryTimerId);
    ASSERT_TRUE(WaitShown(4));
    EXPECT_EQ(Requests(), 4u);
    EXPECT_EQ(ReadDisplayText(), Address);
    EXPECT_FALSE(Contains(fake::TooltipText(), "left to rest"));
}

// With "Try Other Services" a lookup goes to another service while the chosen one rests.
TEST_F(NoticeTest, ResterIsSkippedForAnotherServiceWithTryOtherServices) {
    settings.Write(SettingsText("Try Other Services=1"));
    Serve(http::Reply("HTTP/1.1 403 Forbidden", ""));
    server->SetAnswerFor("checkip.dyndns.org", http::Reply(Ok, "Current IP Address: 203.0.113.7"));
    Start();
    ASSERT_TRUE(WaitShown(1));
    EXPECT_EQ(ReadDisplayText(), Address);
    EXPECT_EQ(RequestsTo("api.ipify.org"), 1u);
    EXPECT_EQ(RequestsTo("checkip.dyndns.org"), 1u);

    tickOffset = 60000;
    Refresh();
    ASSERT_TRUE(WaitShown(2));
    EXPECT_EQ(RequestsTo("api.ipify.org"), 1u) << "asked while it rests";
    EXPECT_EQ(RequestsTo("checkip.dyndns.org"), 2u);
    EXPECT_EQ(CountLines(testhost::LogMessages(), "Skipping api.ipify.org: it rests"), 1u);
}

// Network changes make at most one lookup in 30 s; those that come sooner wait for it
// and then make one together.
TEST_F(NoticeTest, NetworkChangesLookUpAtMostOnceIn30Seconds) {
    Serve(good);
    Start();
    ASSERT_TRUE(WaitShown(1));
    NotifyChange();
    fake::PumpMessages(50);
    Fire(SettleTimerId);
    ASSERT_TRUE(WaitShown(2));
    tickOffset = 10000;
    for (int change = 0; change < 2; ++change) {
        NotifyChange();
        fake::PumpMessages(50);
        Fire(SettleTimerId);
    }
    fake::PumpMessages(300);
    EXPECT_EQ(Requests(), 2u);
    UINT wait = Waits(SettleTimerId).back();
    EXPECT_GT(wait, 19000u);
    EXPECT_LE(wait, 20000u);
    tickOffset = 30000;
    Fire(SettleTimerId);
    ASSERT_TRUE(WaitShown(3));
    EXPECT_EQ(Requests(), 3u);
    EXPECT_EQ(CountLines(testhost::LogMessages(), "network settled"), 2u);
}

} // namespace
