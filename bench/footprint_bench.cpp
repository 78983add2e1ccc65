// The plug-in's footprint, as figures:
//   the size of Varnow.plg and its import list, read from the file's import table;
//   the time from InitGlobalModule to the first request, with the user's automatic proxy
//   detection on (it runs before the request and finds nothing here);
//   the threads and private memory of a process running it, idle between two ticks;
//   the CPU time of one complete refresh against the loopback fixture, when the address
//   stays and when it changes (the window then shows new pixels),
// for a window the size of its text and for an empty text area (a 1000 x 1000 window).
// The real Varnow.plg, KestruneEx.dll and starter.dll run in this process with the program as
// their shell. Run it under Wine from the bin folder; its fixture takes a free port and is
// named as the proxy: wine footprint_bench.exe
#include "HttpFixture.h"
#include "ImportPatch.h"
#include "LookupSupport.h"
#include "PeImage.h"
#include "ProcessFigures.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char OtherAddress[] = "198.51.100.23";
constexpr WPARAM IdmRefresh = 1025;
constexpr int Refreshes = 200;
constexpr DWORD WaitMs = 10000;
constexpr DWORD IdleMs = 1000;
constexpr double MiB = 1048576.0;

void PrintImports(const PeImage& image) {
    for (const ImportedDll& dll : image.Imports()) {
        printf("  %s (%zu):", dll.Name.c_str(), dll.Functions.size());
        for (const std::string& function : dll.Functions)
            printf(" %s", function.c_str());
        printf("\n");
    }
}

// What stays in memory: the sections that the loader does not discard (debug information
// and relocations it does).
size_t KeptBytes(const PeImage& image) {
    size_t kept = 0;
    for (const IMAGE_SECTION_HEADER* section : image.Sections())
        if (!(section->Characteristics & IMAGE_SCN_MEM_DISCARDABLE))
            kept += std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    return kept;
}

void PrintFile() {
    PeImage image;
    if (!ReadPeImage(real::PluginFile, image)) {
        printf("cannot read %s\n", real::PluginFile);
        return;
    }
    printf("%s: %zu bytes (%.1f KiB), of which %.1f KiB code and data, the rest debug "
           "information and relocations\nimports:\n",
           real::PluginFile, image.Bytes.size(), image.Bytes.size() / 1024.0,
           KeptBytes(image) / 1024.0);
    PrintImports(image);
}

// The threads the plug-in makes, kept to wait for their end: the get thread.
std::mutex threadsLock;
std::vector<HANDLE> threads;

HANDLE WINAPI RecordThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD id) {
    HANDLE thread = CreateThread(security, stack, start, parameter, flags, id);
    HANDLE kept = nullptr;
    if (thread)
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    std::lock_guard<std::mutex> lock(threadsLock);
    if (kept) threads.push_back(kept);
    return thread;
}

// The user's proxy settings with "Automatically detect settings" on.
BOOL WINAPI DetectingProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    auto real = testhost::Real<decltype(&WinHttpGetIEProxyConfigForCurrentUser)>(
        "winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser");
    if (!real(config)) *config = {};
    config->fAutoDetect = TRUE;
    return TRUE;
}

std::vector<HANDLE> TakeThreads() {
    std::lock_guard<std::mutex> lock(threadsLock);
    std::vector<HANDLE> taken;
    taken.swap(threads);
    return taken;
}

double Ms(const FILETIME& time) {
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return ticks.QuadPart / 10000.0; // 100 ns ticks
}

// Wine counts only running threads, in 10 ms ticks.
double ThreadCpuMs(HANDLE thread) {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
    return Ms(kernel) + Ms(user);
}

double ProcessCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    return Ms(kernel) + Ms(user);
}

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000.0 / frequency.QuadPart;
}

struct Sample {
    double Wall, Process, Window, Others;
};

// One refresh from the command to its completion, with its get thread ended.
Sample Refresh(real::RealPlugin& plugin, HANDLE windowThread) {
    TakeThreads();
    long posts = real::ClosingPosts();
    double window = ThreadCpuMs(windowThread);
    double process = ProcessCpuMs();
    double start = NowMs();
    plugin.Send(WM_COMMAND, IdmRefresh);
    plugin.WaitForClosingPosts(posts + 1, WaitMs);
    std::vector<HANDLE> made = TakeThreads();
    for (HANDLE thread : made)
        WaitForSingleObject(thread, WaitMs);
    for (HANDLE thread : made)
        CloseHandle(thread);
    Sample sample = {NowMs() - start, ProcessCpuMs() - process, ThreadCpuMs(windowThread) - window,
                     0};
    sample.Others = sample.Process - sample.Window;
    return sample;
}

void PrintSamples(const std::vector<Sample>& samples) {
    auto figure = [&](const char* what, double Sample::*field) {
        double sum = 0, low = 1e9, high = 0;
        for (const Sample& sample : samples) {
            sum += sample.*field;
            low = std::min(low, sample.*field);
            high = std::max(high, sample.*field);
        }
        printf("    %-40s mean %7.2f  min %7.2f  max %7.2f ms\n", what, sum / samples.size(), low,
               high);
    };
    figure("wall time", &Sample::Wall);
    figure("CPU, whole process", &Sample::Process);
    figure("CPU, window thread", &Sample::Window);
    figure("CPU, get, fetch and fixture threads", &Sample::Others);
}

void MeasureRefreshes(const char* what, real::RealPlugin& plugin, HANDLE windowThread,
                      http::HttpFixture& server, bool changing) {
    std::vector<Sample> samples;
    for (int i = 0; i < Refreshes; ++i) {
        if (changing) server.SetAnswer(http::Reply(Ok, i % 2 ? Address : OtherAddress));
        samples.push_back(Refresh(plugin, windowThread));
    }
    printf("  one refresh %s (%d runs; Wine counts CPU time in 10 ms ticks):\n", what, Refreshes);
    PrintSamples(samples);
}

void Measure(const char* what, const std::vector<std::string>& settings,
             http::HttpFixture& server) {
    server.SetAnswer(http::Reply(Ok, Address));
    testhost::IniFile ini(testhost::Section(settings));
    real::RealPlugin plugin;
    HANDLE windowThread = nullptr;
    plugin.Run(
        [&] { windowThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId()); });
    Sleep(IdleMs);
    ProcessFigures before = MeasureProcess();

    long posts = real::ClosingPosts();
    HMODULE module = plugin.Load() ? GetModuleHandleA(real::PluginFile) : nullptr;
    if (!module ||
        !PatchImport(module, "kernel32.dll", "CreateThread",
                     reinterpret_cast<void*>(&RecordThread)) ||
        !PatchImport(module, "winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser",
                     reinterpret_cast<void*>(&DetectingProxyConfig))) {
        printf("cannot load %s\n", real::PluginFile);
        return;
    }
    size_t requests = server.Requests().size();
    double started = NowMs();
    plugin.Start(ini);
    bool requested = server.WaitForRequests(requests + 1, WaitMs);
    double firstRequestMs = NowMs() - started;
    plugin.WaitForClosingPosts(posts + 1, WaitMs);
    for (HANDLE thread : TakeThreads()) {
        WaitForSingleObject(thread, WaitMs);
        CloseHandle(thread);
    }
    Sleep(IdleMs);
    plugin.Settle();
    ProcessFigures idle = MeasureProcess();

    printf("\n%s\n", what);
    if (requested)
        printf("  from InitGlobalModule to the first request, automatic proxy detection on: "
               "%.0f ms\n",
               firstRequestMs);
    printf("  idle between ticks: threads %lu (%+ld), private %.1f MiB (%+.1f MiB), "
           "handles %lu (%+ld), against the moment before its load\n",
           idle.Threads, long(idle.Threads) - long(before.Threads), idle.CommittedPrivate / MiB,
           (double(idle.CommittedPrivate) - double(before.CommittedPrivate)) / MiB,
           idle.OpenHandles, long(idle.OpenHandles) - long(before.OpenHandles));
    MeasureRefreshes("that finds the same address", plugin, windowThread, server, false);
    MeasureRefreshes("that finds a new address", plugin, windowThread, server, true);
    plugin.Stop();
    plugin.Unload();
    CloseHandle(windowThread);
}

} // namespace

int main() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    PrintFile();
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    printf("\nthe process before the plug-in: %s\n", Describe(MeasureProcess()).c_str());
    // The first load also brings in WinHTTP, the pool's threads and the fonts for good.
    Measure("Text Area=0,0,200,40: a 200 x 40 window, first load",
            {"debug=0", "Text Area=0,0,200,40"}, server);
    Measure("Text Area=0,0,0,0: a 1000 x 1000 window, second load",
            {"debug=0", "Text Area=0,0,0,0"}, server);
    return 0;
}
