// The real plug-in in a large-address-aware host that has run long enough for its heap to
// have grown above 2 GB: every free range below 2 GB is taken, then the process heap is
// filled until its blocks come from above. Load, start with the debug log on, the first
// lookup, a Refresh, stop and unload all work there; the locks the runtime makes on first
// use, and whatever else the module makes, live at addresses that are negative as numbers.
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char NewAddress[] = "198.51.100.23";
constexpr WPARAM IdmRefresh = 1025;
constexpr DWORD WaitMs = 20000;
constexpr uintptr_t TwoGiB = 0x80000000u;
constexpr uintptr_t Granularity = 0x10000;
// The heap's free space below 2 GB is used up by blocks of every size up to LargestFill,
// the largest first; the heap keeps small blocks of each size class in groups of their own.
constexpr SIZE_T LargestFill = 16384;
constexpr SIZE_T SizeClass = 8;
constexpr int MostBlocksEach = 1 << 20;

bool Above(const void* address) {
    return reinterpret_cast<uintptr_t>(address) >= TwoGiB;
}

bool LargeAddressAware() {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleA(nullptr));
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const BYTE*>(dos) +
                                                         dos->e_lfanew);
    return nt->FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE;
}

// Reserves every free range below 2 GB; released when it goes.
class LowMemoryTaken {
  public:
    LowMemoryTaken() {
        MEMORY_BASIC_INFORMATION region;
        for (uintptr_t at = Granularity;
             at < TwoGiB && VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region);
             at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
            if (region.State != MEM_FREE) continue;
            uintptr_t start = (reinterpret_cast<uintptr_t>(region.BaseAddress) + Granularity - 1) &
                              ~(Granularity - 1);
            uintptr_t end = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
            if (end > TwoGiB) end = TwoGiB;
            if (end <= start) continue;
            if (void* taken = VirtualAlloc(reinterpret_cast<void*>(start), end - start, MEM_RESERVE,
                                           PAGE_NOACCESS))
                taken_.push_back(taken);
        }
    }
    ~LowMemoryTaken() {
        for (void* taken : taken_)
            VirtualFree(taken, 0, MEM_RELEASE);
    }
    LowMemoryTaken(const LowMemoryTaken&) = delete;
    LowMemoryTaken& operator=(const LowMemoryTaken&) = delete;

  private:
    std::vector<void*> taken_;
};

// Takes blocks of the process heap until they come from above 2 GB; frees them when it goes.
class HeapGrownAbove {
  public:
    HeapGrownAbove() {
        for (SIZE_T size = LargestFill; size > 0; size -= SizeClass)
            for (int i = 0; i < MostBlocksEach; ++i) {
                void* block = HeapAlloc(GetProcessHeap(), 0, size);
                if (!block) break;
                blocks_.push_back(block);
                if (Above(block)) break;
            }
    }
    ~HeapGrownAbove() {
        for (void* block : blocks_)
            HeapFree(GetProcessHeap(), 0, block);
    }
    HeapGrownAbove(const HeapGrownAbove&) = delete;
    HeapGrownAbove& operator=(const HeapGrownAbove&) = delete;

  private:
    std::vector<void*> blocks_;
};

TEST(LargeAddressHost, StartLookupRefreshAndStopWithTheHeapAbove2GiB) {
    ASSERT_TRUE(LargeAddressAware()) << "the test program must be linked --large-address-aware";
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    LowMemoryTaken low;
    HeapGrownAbove heap;
    void* probe = HeapAlloc(GetProcessHeap(), 0, sizeof(CRITICAL_SECTION));
    ASSERT_TRUE(Above(probe)) << "the heap still gives blocks below 2 GB: " << probe;
    HeapFree(GetProcessHeap(), 0, probe);

    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    testhost::IniFile ini(testhost::Section({"debug=1"}));
    testhost::DeleteLog();
    real::RealPlugin plugin;
    long posts = real::ClosingPosts();
    ASSERT_TRUE(plugin.Load());
    ASSERT_TRUE(Above(GetModuleHandleA(real::PluginFile))) << "the plug-in was mapped below 2 GB";
    ASSERT_TRUE(plugin.Start(ini));
    ASSERT_TRUE(plugin.Window());
    ASSERT_TRUE(plugin.WaitForClosingPosts(++posts, WaitMs));
    EXPECT_EQ(plugin.DoubleClickText(), Address);

    server.SetAnswer(http::Reply(Ok, NewAddress));
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
    ASSERT_TRUE(plugin.WaitForClosingPosts(++posts, WaitMs));
    EXPECT_EQ(plugin.DoubleClickText(), NewAddress);

    plugin.Stop();
    plugin.Unload();
    EXPECT_FALSE(real::RealPlugin::Mapped());
    std::vector<std::string> log = testhost::LogMessages();
    EXPECT_EQ(CountLines(log, "InitGlobalModule End"), 1u);
    EXPECT_EQ(CountLines(log, std::string("IPText: ") + Address), 1u);
    EXPECT_EQ(CountLines(log, std::string("IPText: ") + NewAddress), 1u);
    EXPECT_EQ(server.Requests().size(), 2u);
}

} // namespace
