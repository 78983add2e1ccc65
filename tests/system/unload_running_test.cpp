// The shell may unload a running plug-in without stopping it first: the module's unload
// clean-up then lets the window go. A lookup that is still under way at that moment, as
// the first one is right after a start, must neither bring the shell's process down nor
// keep the module mapped once it has ended.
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
constexpr DWORD AnswerDelayMs = 1500;
constexpr DWORD WaitMs = 10000;
constexpr DWORD SlowStampMs = 200;

std::atomic<bool> slowStamps{false};

// The time stamp of a log line, made on the thread that writes the line, slow.
int WINAPI StampSlowly(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR text,
                       int size) {
    if (slowStamps) Sleep(SlowStampMs);
    return GetTimeFormatA(locale, flags, time, format, text, size);
}

// Starts the plug-in and waits until its first lookup waits for the page; the window.
HWND StartAndWait(real::RealPlugin& plugin, const testhost::IniFile& ini,
                  http::HttpFixture& server) {
    plugin.Start(ini);
    EXPECT_TRUE(server.WaitForRequests(1, WaitMs));
    return plugin.Window();
}

// Unloads the plug-in as it runs, then waits until the module is gone and its window with
// it. Should the lookup run on in unmapped code, the process ends here.
void UnloadAndWait(real::RealPlugin& plugin, HWND window) {
    printf("unloading while the first lookup waits for its page\n");
    fflush(stdout);
    plugin.Unload();
    for (DWORD start = GetTickCount(); GetTickCount() - start < AnswerDelayMs + WaitMs; Sleep(10))
        if (!real::RealPlugin::Mapped() && !IsWindow(window)) break;
    EXPECT_FALSE(real::RealPlugin::Mapped()) << "the module stays loaded";
    EXPECT_FALSE(IsWindow(window)) << "the window outlives the module";
    EXPECT_TRUE(plugin.Run([] {})) << "the window thread is stuck";
}

class UnloadRunning : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        ASSERT_TRUE(plugin.Load());
    }

    http::HttpFixture server{ProxyPort(), Slow()};
    real::RealPlugin plugin;

  private:
    static http::Answer Slow() {
        http::Answer slow = http::Reply(Ok, Address);
        slow.HeadDelayMs = AnswerDelayMs;
        return slow;
    }
};

TEST_F(UnloadRunning, WhileTheFirstLookupWaits) {
    testhost::IniFile ini(testhost::Section({"debug=0"}));
    HWND window = StartAndWait(plugin, ini, server);
    ASSERT_TRUE(window);
    UnloadAndWait(plugin, window);
}

// The lookup's end meets the window thread in the module's code: the get thread, on its
// way out, lets go of the module while the window procedure still handles the CM_CLOSET
// that the thread posted. Repeated unloads meet that way now and then; slow log lines make
// both sides slow enough to meet every time.
TEST_F(UnloadRunning, WhileTheWindowHandlesTheLookupsEnd) {
    testhost::IniFile ini(testhost::Section({"debug=1"}));
    ASSERT_TRUE(PatchImport(GetModuleHandleA(real::PluginFile), "kernel32.dll", "GetTimeFormatA",
                            reinterpret_cast<void*>(&StampSlowly)));
    HWND window = StartAndWait(plugin, ini, server);
    ASSERT_TRUE(window);
    slowStamps = true;
    UnloadAndWait(plugin, window);
    slowStamps = false;
}

} // namespace
