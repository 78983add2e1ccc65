// What an exception costs with our DLLs' thread support and with the compiler's own thread
// library: the same probe DLL built both ways, 8 threads throwing 3000 exceptions each, as
// exceptions per second (best of a few runs, taken in turns). Run it under Wine from the bin
// folder:
//   wine runtime_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Threads = 8;
constexpr int ThrowsEach = 3000;
constexpr int Runs = 5;

using RunExceptionStress = long (*)(int threads, int throwsEach);

struct Probe {
    const char* Dll;
    HMODULE Module;
    RunExceptionStress Run;
    double Best; // exceptions per second, best run; 0 when the DLL cannot be used
};

void LoadProbe(Probe& probe) {
    probe.Module = LoadLibraryA(probe.Dll);
    probe.Run = reinterpret_cast<RunExceptionStress>(reinterpret_cast<void*>(
        probe.Module ? GetProcAddress(probe.Module, "RunExceptionStress") : nullptr));
}

void TimeProbe(Probe& probe) {
    if (!probe.Run) return;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    long caught = probe.Run(Threads, ThrowsEach);
    QueryPerformanceCounter(&end);
    double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
    if (caught == Threads * ThrowsEach) probe.Best = std::max(probe.Best, caught / seconds);
}

} // namespace

int main() {
    Probe ours = {"ExceptionProbe.dll", nullptr, nullptr, 0};
    Probe stock = {"ExceptionProbeStock.dll", nullptr, nullptr, 0};
    LoadProbe(ours);
    LoadProbe(stock);
    // Taken in turns, so that a load on the machine meanwhile weighs on both alike.
    for (int i = 0; i < Runs; ++i) {
        TimeProbe(ours);
        TimeProbe(stock);
    }
    for (Probe* probe : {&ours, &stock})
        if (probe->Module) FreeLibrary(probe->Module);
    printf("%d threads x %d exceptions (goal: ours at least half the compiler's own)\n", Threads,
           ThrowsEach);
    printf("  with our thread support:        %9.0f exceptions/s\n", ours.Best);
    printf("  with the compiler's own library: %9.0f exceptions/s\n", stock.Best);
    if (stock.Best > 0) printf("  ours / the compiler's own: %.2f\n", ours.Best / stock.Best);
    return 0;
}
