// What an exception costs with our DLLs' thread support and with the compiler's own thread
// library: the same probe DLL built both ways, 1, 2 and 8 threads throwing 3000 exceptions
// each, as exceptions per second. The unwinder takes a lock on every frame, so the figure
// with more threads than cores shows how the lock behaves when its holder is preempted.
// Runs are taken in turns, and the median is given: a lock that collapses only now and then
// shows in it, where the best run would hide it. Run it under Wine from the bin folder:
//   wine runtime_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int ThreadCounts[] = {1, 2, 8};
constexpr int GoalThreads = 8;
constexpr int ThrowsEach = 3000;
constexpr int Runs = 9;

using RunExceptionStress = long (*)(int threads, int throwsEach);

struct Probe {
    const char* Dll;
    HMODULE Module;
    RunExceptionStress Run;
    std::vector<double> Rates; // exceptions per second, one per whole run
};

void LoadProbe(Probe& probe) {
    probe.Module = LoadLibraryA(probe.Dll);
    probe.Run = reinterpret_cast<RunExceptionStress>(reinterpret_cast<void*>(
        probe.Module ? GetProcAddress(probe.Module, "RunExceptionStress") : nullptr));
}

void TimeProbe(Probe& probe, int threads) {
    if (!probe.Run) return;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    long caught = probe.Run(threads, ThrowsEach);
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    if (caught == threads * ThrowsEach) probe.Rates.push_back(caught / seconds);
}

// 0 when no run came out whole.
double Median(std::vector<double> rates) {
    if (rates.empty()) return 0;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
}

void PrintRates(const char* what, const std::vector<double>& rates) {
    if (rates.empty()) {
        printf("  %-20s no run came out whole\n", what);
        return;
    }
    printf("  %-20s %9.0f a second (runs %.0f to %.0f)\n", what, Median(rates),
           *std::min_element(rates.begin(), rates.end()),
           *std::max_element(rates.begin(), rates.end()));
}

} // namespace

int main() {
    Probe ours = {"ExceptionProbe.dll", nullptr, nullptr, {}};
    Probe stock = {"ExceptionProbeStock.dll", nullptr, nullptr, {}};
    LoadProbe(ours);
    LoadProbe(stock);
    printf("Exceptions, %d on each thread, median of %d runs taken in turns (goal at %d threads: "
           "ours at least half the compiler's own)\n",
           ThrowsEach, Runs, GoalThreads);
    for (int threads : ThreadCounts) {
        ours.Rates.clear();
        stock.Rates.clear();
        // In turns, so that a load on the machine meanwhile weighs on both alike.
        for (int i = 0; i < Runs; ++i) {
            TimeProbe(ours, threads);
            TimeProbe(stock, threads);
        }
        printf("%d thread%s:\n", threads, threads == 1 ? "" : "s");
        PrintRates("ours:", ours.Rates);
        PrintRates("the compiler's own:", stock.Rates);
        if (Median(stock.Rates) > 0)
            printf("  ours / the compiler's own: %.2f\n", Median(ours.Rates) / Median(stock.Rates));
    }
    for (Probe* probe : {&ours, &stock})
        if (probe->Module) FreeLibrary(probe->Module);
    return 0;
}
