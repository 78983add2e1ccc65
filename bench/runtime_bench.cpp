// What an exception costs with our DLLs' thread support and with the compiler's own thread
// library: the same probe DLL built both ways, 8 threads throwing 3000 exceptions each, as
// exceptions per second (best of a few runs). Run it under Wine from the bin folder:
//   wine runtime_bench.exe
#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Threads = 8;
constexpr int ThrowsEach = 3000;
constexpr int Runs = 5;

using RunExceptionStress = long (*)(int threads, int throwsEach);

// Exceptions per second, best of Runs; 0 when the DLL cannot be used.
double ExceptionsPerSecond(const char* dll) {
    HMODULE module = LoadLibraryA(dll);
    auto run = reinterpret_cast<RunExceptionStress>(
        reinterpret_cast<void*>(module ? GetProcAddress(module, "RunExceptionStress") : nullptr));
    double best = 0;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; run && i < Runs; ++i) {
        QueryPerformanceCounter(&start);
        long caught = run(Threads, ThrowsEach);
        QueryPerformanceCounter(&end);
        double seconds = double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart);
        if (caught == Threads * ThrowsEach) best = std::max(best, caught / seconds);
    }
    if (module) FreeLibrary(module);
    return best;
}

} // namespace

int main() {
    double ours = ExceptionsPerSecond("ExceptionProbe.dll");
    double stock = ExceptionsPerSecond("ExceptionProbeStock.dll");
    printf("%d threads x %d exceptions (goal: ours at least half the compiler's own)\n", Threads,
           ThrowsEach);
    printf("  with our thread support:        %9.0f exceptions/s\n", ours);
    printf("  with the compiler's own library: %9.0f exceptions/s\n", stock);
    if (stock > 0) printf("  ours / the compiler's own: %.2f\n", ours / stock);
    return 0;
}
