// A thousand starts and stops of the real plug-in in one process, every lookup refused: the
// stop meets the lookup running, finished but not yet acknowledged, and done. Then a thousand
// loads and unloads of it and its two libraries, as the shell reloads a plug-in to restart it.
// Whatever a cycle takes it gives back: handles, threads, private memory and TLS and FLS
// indexes stay where the first hundred cycles left them, give or take noise.
#include "ProcessFigures.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <winsock2.h>

namespace {

constexpr int WarmCycles = 100;
constexpr int CycleCount = 1000;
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
// Of every ten loads, one starts and stops the plug-in and one is unloaded running, once its
// first lookup is done.
constexpr int LoadsPerRound = 10;
constexpr int StartAndStop = 0;
constexpr int UnloadRunning = 5;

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

// One load and unload. Unloaded running, the module may go only once its get thread has left.
void LoadCycle(real::RealPlugin& plugin, const testhost::IniFile& ini, int cycle) {
    plugin.Load();
    int turn = cycle % LoadsPerRound;
    if (turn == StartAndStop || turn == UnloadRunning) {
        long posts = real::ClosingPosts();
        plugin.Start(ini);
        plugin.WaitForClosingPosts(posts + 1, WaitMs);
    }
    if (turn == StartAndStop) plugin.Stop();
    plugin.Unload();
    for (DWORD start = GetTickCount(); real::RealPlugin::Mapped();) {
        if (GetTickCount() - start > WaitMs) return;
        Sleep(1);
    }
}

// What the thousand cycles may leave, after the first hundred.
void ExpectFlat(const ProcessFigures& warm, const ProcessFigures& after) {
    EXPECT_LE(long(after.OpenHandles) - long(warm.OpenHandles), HandleNoise);
    EXPECT_LE(long(after.GdiObjects) - long(warm.GdiObjects), HandleNoise);
    EXPECT_LE(long(after.UserObjects) - long(warm.UserObjects), HandleNoise);
    EXPECT_LE(long(after.Threads) - long(warm.Threads), ThreadNoise);
    long long addedThreads = std::max(0L, long(after.Threads) - long(warm.Threads));
    EXPECT_LE((long long)after.CommittedPrivate - (long long)warm.CommittedPrivate,
              PrivateNoise + addedThreads * PoolThreadMemory);
    EXPECT_GE(after.FreeTlsIndexes, warm.FreeTlsIndexes);
    EXPECT_GE(after.FreeFlsIndexes, warm.FreeFlsIndexes);
}

class Cycles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the refusing port";
        ASSERT_TRUE(refusing.Bound());
    }

    // A thousand cycles, and what the process holds before, after the first hundred and at
    // the end; from the first hundred on it stays flat.
    void RunThousand(const std::string& cycles,
                     void (*cycle)(real::RealPlugin&, const testhost::IniFile&, int)) {
        ProcessFigures before = Settled(plugin);
        DWORD start = GetTickCount();
        for (int number = 0; number < WarmCycles; ++number)
            cycle(plugin, ini, number);
        ProcessFigures warm = Settled(plugin);
        for (int number = WarmCycles; number < CycleCount; ++number)
            cycle(plugin, ini, number);
        DWORD tookMs = GetTickCount() - start;
        ProcessFigures after = Settled(plugin);

        Print("before", before);
        Print(("after 100 " + cycles).c_str(), warm);
        Print(("after 1000 " + cycles).c_str(), after);
        printf("%d %s took %lu ms, %.1f ms each\n", CycleCount, cycles.c_str(), tookMs,
               double(tookMs) / CycleCount);
        EXPECT_FALSE(plugin.Hung());
        ExpectFlat(warm, after);
    }

    RefusingPort refusing{ProxyPort()};
    // Small layers keep a cycle short; what a cycle takes and gives back does not depend
    // on their size.
    testhost::IniFile ini{testhost::Section({"debug=0", "Text Area=0,0,100,20"})};
    real::RealPlugin plugin;
};

TEST_F(Cycles, AThousandStartsAndStopsGiveBackWhatTheyTake) {
    ASSERT_TRUE(plugin.Load());
    RunThousand("cycles", Cycle);
    EXPECT_EQ(DisplayWindows(plugin), 0) << "windows left behind";
    plugin.Unload();
}

TEST_F(Cycles, AThousandLoadsAndUnloadsGiveBackWhatTheyTake) {
    RunThousand("loads", LoadCycle);
    EXPECT_FALSE(real::RealPlugin::Mapped());
}

} // namespace
