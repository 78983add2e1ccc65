// A get thread that is still busy after the stop's grace is stopped by force wherever it
// stands. Here it stands in a debug-log line on a slow disk: the log file takes seconds to
// open. The module must come out of that as it does of any stop: the next start, which the
// shell may make without unloading the module, runs as the first did.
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
constexpr WPARAM IdmRefresh = 1025;
constexpr DWORD SlowOpenMs = 3000;
constexpr DWORD WaitMs = 10000;
// Far more than a start takes: a start that has not returned by then never will.
constexpr DWORD StartMs = 10000;

std::atomic<DWORD> windowThread{0};
std::atomic<bool> slowDisk{false};
std::atomic<int> slowOpens{0};

// The log's open as a slow disk makes it, for every thread but the window's.
HANDLE WINAPI OpenOnSlowDisk(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE pattern) {
    if (slowDisk && GetCurrentThreadId() != windowThread) {
        ++slowOpens;
        Sleep(SlowOpenMs);
    }
    return CreateFileA(name, access, share, security, disposition, flags, pattern);
}

TEST(ForcedStop, LeavesTheModuleReadyForTheNextStart) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    // Both outlive the program's last use of them, even a window thread that hangs for good.
    static testhost::IniFile ini(testhost::Section({"debug=1"}));
    auto* plugin = new real::RealPlugin;
    testhost::DeleteLog();

    ASSERT_TRUE(plugin->Load());
    ASSERT_TRUE(PatchImport(GetModuleHandleA(real::PluginFile), "kernel32.dll", "CreateFileA",
                            reinterpret_cast<void*>(&OpenOnSlowDisk)));
    plugin->Run([] { windowThread = GetCurrentThreadId(); });
    long posts = real::ClosingPosts();
    ASSERT_TRUE(plugin->Start(ini));
    ASSERT_TRUE(plugin->WaitForClosingPosts(++posts));

    // A "Refresh" whose get thread is caught in its first log line, and the stop.
    slowDisk = true;
    ASSERT_TRUE(plugin->Send(WM_COMMAND, IdmRefresh));
    for (DWORD start = GetTickCount(); slowOpens == 0 && GetTickCount() - start < WaitMs;)
        Sleep(5);
    ASSERT_EQ(slowOpens, 1);
    DWORD stopMs = plugin->Stop();
    slowDisk = false;
    printf("DoneModule with the get thread in a slow log line took %lu ms\n", stopMs);

    // The next start, without an unload between, as the shell may make it.
    bool started = plugin->Start(ini, StartMs);
    EXPECT_TRUE(started) << "InitGlobalModule hangs after the forced stop";
    if (!started) return; // the window thread is stuck for good: leave it to the program's end
    EXPECT_TRUE(plugin->WaitForClosingPosts(++posts));
    EXPECT_EQ(CountLines(testhost::LogMessages(), std::string("IPText: ") + Address), 2u);
    plugin->Stop();
    plugin->Unload();
    delete plugin;
}

} // namespace
