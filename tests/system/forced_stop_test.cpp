// A get thread that is still busy after the stop's grace, stuck in a call that no stop request
// reaches, is let go, never killed: it may hold the heap's lock or the loader's when the stop
// comes. The stop must still return in time and leave the window thread free; nothing of that
// lookup may show, also after a new start; and the module must go once the thread has left,
// leaving no handle behind, or stay mapped while it has not, across unloads, reloads and the
// process's exit.
#include "HttpFixture.h"
#include "ImportPatch.h"
#include "LookupSupport.h"
#include "ProcessFigures.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char NextAddress[] = "203.0.113.8";
constexpr WPARAM IdmRefresh = 1025;
constexpr DWORD StopGraceMs = 500;
// The grace, and a margin for a busy machine.
constexpr DWORD StopBoundMs = 1000;
// A window thread that allocates and loads a library within this is not blocked.
constexpr DWORD AnswerMs = 200;
constexpr DWORD WaitMs = 10000;
constexpr char LoaderChurnLibrary[] = "version.dll";

std::atomic<DWORD> windowThread{0};

// Where the get thread gets stuck: at its first log line, or at the first one after the
// fixture has been asked, when it holds the page's address.
enum class StuckAt { Nowhere, FirstLine, AfterRequest };
std::atomic<StuckAt> stuckAt{StuckAt::Nowhere};
std::atomic<http::HttpFixture*> askedServer{nullptr};
// What the stuck call does, for how long, and whether it has begun and ended.
std::atomic<void (*)(DWORD)> stuckCall{nullptr};
std::atomic<DWORD> stuckMs{0};
std::atomic<bool> stuck{false};
std::atomic<bool> unstuck{false};

bool Elapsed(DWORD start, DWORD ms) {
    return GetTickCount() - start >= ms;
}

// Holds nothing, as a thread waiting on the network would.
void Wait(DWORD ms) {
    Sleep(ms);
}

// Takes and gives back the C runtime's heap lock again and again, at least once.
void ChurnHeap(DWORD ms) {
    void* (*volatile allocate)(size_t) = malloc;
    DWORD start = GetTickCount();
    do
        free(allocate(64));
    while (!Elapsed(start, ms));
}

// Takes and gives back the loader lock again and again, at least once.
void ChurnLoader(DWORD ms) {
    DWORD start = GetTickCount();
    do
        FreeLibrary(LoadLibraryA(LoaderChurnLibrary));
    while (!Elapsed(start, ms));
}

bool StuckHere() {
    if (GetCurrentThreadId() == windowThread) return false;
    StuckAt at = stuckAt;
    http::HttpFixture* server = askedServer;
    bool here = at == StuckAt::FirstLine ||
                (at == StuckAt::AfterRequest && server && !server->Requests().empty());
    StuckAt expected = at;
    return here && stuckAt.compare_exchange_strong(expected, StuckAt::Nowhere);
}

// The time stamp of a debug log line, the one call of the get thread's own that the test can
// shape.
int WINAPI StampStuck(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text,
                      int size) {
    if (StuckHere()) {
        stuck = true;
        stuckCall.load()(stuckMs);
        unstuck = true;
    }
    return GetTimeFormatA(locale, flags, time, format, text, size);
}

bool WaitFor(const std::atomic<bool>& flag, DWORD ms = WaitMs) {
    for (DWORD start = GetTickCount(); !flag && !Elapsed(start, ms);)
        Sleep(5);
    return flag;
}

bool WaitUnmapped() {
    for (DWORD start = GetTickCount(); real::RealPlugin::Mapped() && !Elapsed(start, WaitMs);)
        Sleep(5);
    return !real::RealPlugin::Mapped();
}

class StuckGetThread : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        testhost::DeleteLog();
        plugin->Run([] { windowThread = GetCurrentThreadId(); });
        askedServer = &server;
        stuck = unstuck = false;
    }

    void TearDown() override {
        askedServer = nullptr;
        if (plugin->Hung()) return; // the window thread is stuck: leave it to the program's end
        delete plugin;
        delete ini;
    }

    // A load whose get threads can get stuck in call for ms.
    void Load(void (*call)(DWORD), DWORD ms) {
        ASSERT_TRUE(plugin->Load());
        ASSERT_TRUE(PatchImport(GetModuleHandleA(real::PluginFile), "kernel32.dll",
                                "GetTimeFormatA", reinterpret_cast<void*>(&StampStuck)));
        stuckCall = call;
        stuckMs = ms;
    }

    // A start whose first lookup shows address.
    void StartAndShow(const char* address) {
        server.SetAnswer(http::Reply(Ok, address));
        ASSERT_TRUE(plugin->Start(*ini, WaitMs)) << "InitGlobalModule hangs";
        ASSERT_TRUE(plugin->WaitForClosingPosts(++posts));
        EXPECT_EQ(plugin->DoubleClickText(), address);
    }

    // The stop of a get thread stuck where at says: bounded, never taken at once.
    void StopStuck() {
        ASSERT_TRUE(WaitFor(stuck));
        DWORD stopMs = plugin->Stop();
        printf("DoneModule with the get thread stuck took %lu ms\n", stopMs);
        EXPECT_LT(stopMs, StopBoundMs);
        EXPECT_GE(stopMs + 20, StopGraceMs) << "the get thread was not stuck";
    }

    http::HttpFixture server{ProxyPort()};
    // Both outlive the program's last use of them, even a window thread that hangs for good.
    testhost::IniFile* ini = new testhost::IniFile(testhost::Section({"debug=1"}));
    real::RealPlugin* plugin = new real::RealPlugin;
    long posts = real::ClosingPosts();
};

// Killed there, the thread would keep the lock for good and hang the window thread, and
// every later load, with it.
TEST_F(StuckGetThread, InsideTheHeapOrTheLoaderIsLetGoAndLeavesTheModuleAfter) {
    const struct {
        const char* Holding;
        void (*Call)(DWORD);
    } cases[] = {
        {"the heap's lock", ChurnHeap},
        {"the loader lock", ChurnLoader},
    };
    std::vector<DWORD> handles;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Holding);
        stuck = unstuck = false;
        ASSERT_NO_FATAL_FAILURE(Load(c.Call, 3000));
        ASSERT_NO_FATAL_FAILURE(StartAndShow(Address));
        stuckAt = StuckAt::FirstLine;
        ASSERT_TRUE(plugin->Send(WM_COMMAND, IdmRefresh));
        ASSERT_NO_FATAL_FAILURE(StopStuck());

        // What would hang for good behind a lock that a killed thread kept.
        EXPECT_TRUE(plugin->Run(
            [] {
                ChurnHeap(0);
                ChurnLoader(0);
            },
            AnswerMs));
        plugin->Unload();
        if (!unstuck) {
            EXPECT_TRUE(real::RealPlugin::Mapped()) << "unmapped under the thread";
        }

        ASSERT_TRUE(WaitFor(unstuck));
        EXPECT_TRUE(WaitUnmapped()) << "the thread that left kept the module";
        ASSERT_NO_FATAL_FAILURE(Load(c.Call, 3000));
        ASSERT_NO_FATAL_FAILURE(StartAndShow(NextAddress));
        plugin->Stop();
        plugin->Unload();
        EXPECT_TRUE(WaitUnmapped());
        // Each connection the fixture took keeps its thread's handle until the fixture stops.
        handles.push_back(MeasureProcess().OpenHandles - DWORD(server.Requests().size()));
    }
    // The first case has warmed up what the process keeps; the second then leaves nothing.
    printf("open handles after each case: %lu, %lu\n", handles[0], handles[1]);
    EXPECT_LE(handles[1], handles[0]) << "the run of the thread let go leaked";
}

TEST_F(StuckGetThread, ItsResultNeverShowsAfterAStartAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Load(Wait, 3000));
    stuckAt = StuckAt::AfterRequest;
    server.SetAnswer(http::Reply(Ok, Address));
    ASSERT_TRUE(plugin->Start(*ini, WaitMs));
    ASSERT_NO_FATAL_FAILURE(StopStuck());
    ASSERT_NO_FATAL_FAILURE(StartAndShow(NextAddress));

    // Once the old thread has come back from its call and left.
    ASSERT_TRUE(WaitFor(unstuck));
    Sleep(300);
    plugin->Settle();
    EXPECT_EQ(real::ClosingPosts(), posts);
    EXPECT_EQ(plugin->DoubleClickText(), NextAddress);
    std::vector<std::string> lines = testhost::LogMessages();
    EXPECT_EQ(CountLines(lines, std::string("IPText: ") + Address), 0u);
    EXPECT_EQ(CountLines(lines, "ResponseCode: 200"), 1u) << "the stuck line was written";
    plugin->Stop();
}

// Unloaded and loaded again while the thread is inside: the same mapping starts afresh. The
// program then ends with the thread still inside.
TEST_F(StuckGetThread, UnloadReloadAndExitWhileItIsStillInside) {
    ASSERT_NO_FATAL_FAILURE(Load(Wait, 60000));
    ASSERT_NO_FATAL_FAILURE(StartAndShow(Address));
    stuckAt = StuckAt::FirstLine;
    ASSERT_TRUE(plugin->Send(WM_COMMAND, IdmRefresh));
    ASSERT_NO_FATAL_FAILURE(StopStuck());
    plugin->Unload();
    EXPECT_TRUE(real::RealPlugin::Mapped());

    ASSERT_NO_FATAL_FAILURE(Load(Wait, 60000));
    testhost::DeleteLog();
    ASSERT_NO_FATAL_FAILURE(StartAndShow(NextAddress));
    EXPECT_EQ(CountLines(testhost::LogMessages(), "UpdateIP begin"), 1u);
    plugin->Stop();
    plugin->Unload();
    EXPECT_TRUE(real::RealPlugin::Mapped());
}

} // namespace
