// A get thread that is still busy after the stop's grace is stopped by force wherever it
// stands: in a debug-log line on a slow disk, in a drawing of the window library that takes
// seconds, or holding the shown text. The module must come out of that as it does of any
// stop: the next start, which the shell may make without unloading the module, runs as the
// first did, and an unload lets the module and its libraries go.
#include "HttpFixture.h"
#include "ImportPatch.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char WindowLibrary[] = "KestruneEx.dll";
constexpr char SettingsLibrary[] = "starter.dll";
constexpr WPARAM IdmRefresh = 1025;
constexpr DWORD StallMs = 3000; // far beyond the grace
constexpr DWORD StopGraceMs = 500;
constexpr DWORD WaitMs = 10000;
// Far more than a start takes: a start that has not returned by then never will.
constexpr DWORD StartMs = 10000;

std::atomic<DWORD> windowThread{0};
// Which of the get thread's steps stalls, and how often one did.
std::atomic<bool> slowDisk{false};
std::atomic<bool> slowDrawing{false};
std::atomic<bool> heldText{false};
std::atomic<int> stalls{0};

bool OnGetThread() {
    return GetCurrentThreadId() != windowThread;
}

void Stall() {
    ++stalls;
    Sleep(StallMs);
}

// The log's open as a slow disk makes it.
HANDLE WINAPI OpenOnSlowDisk(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE pattern) {
    if (slowDisk && OnGetThread()) Stall();
    return CreateFileA(name, access, share, security, disposition, flags, pattern);
}

// The window library's text drawing, as a slow one would take it.
int WINAPI DrawSlowly(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
    if (slowDrawing && OnGetThread()) Stall();
    return DrawTextA(dc, text, length, rect, format);
}

// The get thread's first wait without a bound is the one for the shown text: once it returns,
// the thread holds the text.
DWORD WINAPI HoldTheText(HANDLE handle, DWORD ms) {
    DWORD waited = WaitForSingleObject(handle, ms);
    if (heldText && ms == INFINITE && OnGetThread()) Stall();
    return waited;
}

bool WaitForStall() {
    for (DWORD start = GetTickCount(); stalls == 0 && GetTickCount() - start < WaitMs;)
        Sleep(5);
    return stalls == 1;
}

bool Mapped(const char* module) {
    return GetModuleHandleA(module) != nullptr;
}

class ForcedStop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        testhost::DeleteLog();
        stalls = 0;
        ASSERT_TRUE(plugin->Load());
        plugin->Run([] { windowThread = GetCurrentThreadId(); });
    }

    // A start whose first lookup is shown.
    void StartAndLookUp() {
        ASSERT_TRUE(plugin->Start(*ini, StartMs)) << "InitGlobalModule hangs";
        ASSERT_TRUE(plugin->WaitForClosingPosts(++posts));
    }

    // A stop that the stalled get thread turns into a forced one.
    void ForceStop() {
        ASSERT_TRUE(WaitForStall());
        DWORD stopMs = plugin->Stop();
        printf("DoneModule with the get thread stalled took %lu ms\n", stopMs);
        EXPECT_GE(stopMs, StopGraceMs) << "the get thread was not stopped by force";
    }

    http::HttpFixture server{ProxyPort(), http::Reply(Ok, Address)};
    // Both outlive the program's last use of them, even a window thread that hangs for good.
    testhost::IniFile* ini = new testhost::IniFile(testhost::Section({"debug=1"}));
    real::RealPlugin* plugin = new real::RealPlugin;
    long posts = real::ClosingPosts();

    void TearDown() override {
        if (plugin->Hung()) return; // the window thread is stuck: leave it to the program's end
        delete plugin;
        delete ini;
    }
};

TEST_F(ForcedStop, InALogLineLeavesTheModuleReadyForTheNextStart) {
    ASSERT_TRUE(PatchImport(GetModuleHandleA(real::PluginFile), "kernel32.dll", "CreateFileA",
                            reinterpret_cast<void*>(&OpenOnSlowDisk)));
    ASSERT_NO_FATAL_FAILURE(StartAndLookUp());

    // A "Refresh" whose get thread is caught in its first log line, and the stop.
    slowDisk = true;
    ASSERT_TRUE(plugin->Send(WM_COMMAND, IdmRefresh));
    ASSERT_NO_FATAL_FAILURE(ForceStop());
    slowDisk = false;

    // The next start, without an unload between, as the shell may make it.
    ASSERT_NO_FATAL_FAILURE(StartAndLookUp());
    EXPECT_EQ(CountLines(testhost::LogMessages(), std::string("IPText: ") + Address), 2u);
    plugin->Stop();
}

TEST_F(ForcedStop, HoldingTheShownTextLeavesItToTheNextStart) {
    ASSERT_TRUE(PatchImport(GetModuleHandleA(real::PluginFile), "kernel32.dll",
                            "WaitForSingleObject", reinterpret_cast<void*>(&HoldTheText)));
    heldText = true;
    ASSERT_TRUE(plugin->Start(*ini));
    ASSERT_NO_FATAL_FAILURE(ForceStop());
    heldText = false;

    ASSERT_NO_FATAL_FAILURE(StartAndLookUp());
    EXPECT_EQ(CountLines(testhost::LogMessages(), std::string("IPText: ") + Address), 2u);
    plugin->Stop();
}

// The terminated thread cannot give back its reference on the module; the stop does, so that
// the unload that follows unmaps the module and its libraries, and a new load starts afresh.
TEST_F(ForcedStop, InTheDrawingLetsTheModuleGoAtUnload) {
    ASSERT_TRUE(PatchImport(GetModuleHandleA(WindowLibrary), "user32.dll", "DrawTextA",
                            reinterpret_cast<void*>(&DrawSlowly)));
    slowDrawing = true;
    ASSERT_TRUE(plugin->Start(*ini));
    ASSERT_NO_FATAL_FAILURE(ForceStop());
    slowDrawing = false;

    plugin->Unload();
    EXPECT_FALSE(real::RealPlugin::Mapped()) << "the module stays loaded";
    EXPECT_FALSE(Mapped(WindowLibrary));
    EXPECT_FALSE(Mapped(SettingsLibrary));

    ASSERT_TRUE(plugin->Load());
    ASSERT_NO_FATAL_FAILURE(StartAndLookUp());
    plugin->Stop();
}

} // namespace
