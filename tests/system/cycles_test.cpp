// A thousand starts and stops of the real plug-in in one process, every lookup refused: the
// stop meets the lookup running, finished but not yet acknowledged, and done. Whatever a
// cycle takes it gives back: handles, threads and private memory stay where the first
// hundred cycles left them, give or take noise.
#include "ProcessFigures.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <winsock2.h>

namespace {

constexpr int WarmCycles = 100;
constexpr int Cycles = 1000;
constexpr DWORD WaitMs = 10000;
// Over the 900 cycles after the first hundred, a leak of one handle in nine cycles, one
// thread in three hundred or 5 KiB a cycle passes these; under Wine the figures moved by no
// handle, no thread and 0.2 MiB.
constexpr long HandleNoise = 100;
constexpr long ThreadNoise = 3;
constexpr long long PrivateNoise = 4ll << 20;
// The process's thread pool, which runs the fetches, may add a thread when an abandoned
// fetch still runs as the next one starts; under Wine each brings about 3 MiB of stack
// and thread data, which is no leak of a cycle.
constexpr long long PoolThreadMemory = 4ll << 20;
constexpr DWORD SettleMs = 300;

// A port that refuses every connection: bound, never listening.
class RefusingPort {
  public:
    explicit RefusingPort(unsigned short port) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RefusingPort() {
        closesocket(socket_);
        WSACleanup();
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    bool Bound() const { return bound_; }

  private:
    SOCKET socket_ = INVALID_SOCKET;
    bool bound_ = false;
};

// One start and stop; the stop comes at once, a moment later, or after the lookup is done.
void Cycle(real::RealPlugin& plugin, const testhost::IniFile& ini, int cycle) {
    long posts = real::ClosingPosts();
    plugin.Start(ini);
    if (cycle % 3 == 1) Sleep(1);
    if (cycle % 3 == 2) plugin.WaitForClosingPosts(posts + 1, WaitMs);
    plugin.Stop();
}

// Lets the refused fetches end and the window thread handle what they left.
ProcessFigures Settled(real::RealPlugin& plugin) {
    Sleep(SettleMs);
    plugin.Settle();
    return MeasureProcess();
}

BOOL CALLBACK CountDisplay(HWND window, LPARAM count) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    if (strcmp(name, "KestruneDesktopWindow") == 0) ++*reinterpret_cast<int*>(count);
    return TRUE;
}

// Display windows that the window thread still owns.
int DisplayWindows(real::RealPlugin& plugin) {
    int count = 0;
    plugin.Run([&] {
        EnumThreadWindows(GetCurrentThreadId(), CountDisplay, reinterpret_cast<LPARAM>(&count));
    });
    return count;
}

void Print(const char* when, const ProcessFigures& figures) {
    printf("%-22s %s\n", when, Describe(figures).c_str());
}

TEST(Cycles, AThousandStartsAndStopsGiveBackWhatTheyTake) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the refusing port";
    RefusingPort refusing(ProxyPort());
    ASSERT_TRUE(refusing.Bound());
    // Small layers keep a cycle short; what a cycle takes and gives back does not depend
    // on their size.
    testhost::IniFile ini(testhost::Section({"debug=0", "Text Area=0,0,100,20"}));
    real::RealPlugin plugin;
    ASSERT_TRUE(plugin.Load());

    ProcessFigures before = Settled(plugin);
    DWORD start = GetTickCount();
    for (int cycle = 0; cycle < WarmCycles; ++cycle)
        Cycle(plugin, ini, cycle);
    ProcessFigures warm = Settled(plugin);
    for (int cycle = WarmCycles; cycle < Cycles; ++cycle)
        Cycle(plugin, ini, cycle);
    DWORD tookMs = GetTickCount() - start;
    ProcessFigures after = Settled(plugin);

    Print("before", before);
    Print("after 100 cycles", warm);
    Print("after 1000 cycles", after);
    printf("%d cycles took %lu ms, %.1f ms each\n", Cycles, tookMs, double(tookMs) / Cycles);
    EXPECT_FALSE(plugin.Hung());
    EXPECT_LE(long(after.OpenHandles) - long(warm.OpenHandles), HandleNoise);
    EXPECT_LE(long(after.GdiObjects) - long(warm.GdiObjects), HandleNoise);
    EXPECT_LE(long(after.UserObjects) - long(warm.UserObjects), HandleNoise);
    EXPECT_LE(long(after.Threads) - long(warm.Threads), ThreadNoise);
    long long addedThreads = std::max(0L, long(after.Threads) - long(warm.Threads));
    EXPECT_LE((long long)after.CommittedPrivate - (long long)warm.CommittedPrivate,
              PrivateNoise + addedThreads * PoolThreadMemory);
    EXPECT_EQ(DisplayWindows(plugin), 0) << "windows left behind";
    plugin.Unload();
}

} // namespace
