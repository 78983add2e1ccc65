// See ProcessFigures.h.
#include "ProcessFigures.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <vector>

namespace {

// Handle values are multiples of 4; a process of ours never holds this many.
constexpr UINT_PTR HandleProbeEnd = 0x20000;
// Divides byte counts into mebibytes for Describe.
constexpr double MiB = 1048576.0;
// More indexes than a process is given of either kind.
constexpr size_t IndexProbeEnd = 100000;

// The snapshot lists the threads of every process, so only those whose owner is this process are
// counted, the calling thread included. It returns 0 when no snapshot can be taken.
DWORD CountThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// GetHandleInformation succeeds only for a value that names an open handle. Probing 4, 8, … up to
// 0x1FFFC (32767 values) counts the open handles below HandleProbeEnd.
DWORD CountOpenHandles() {
    DWORD count = 0;
    for (UINT_PTR value = 4; value < HandleProbeEnd; value += 4) {
        DWORD flags = 0;
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
    }
    return count;
}

SIZE_T ReportedPrivate() {
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    // PrivateUsage exists only in the _EX structure, and cb tells the call which structure it was
    // given. If the call fails, the zeroed counters give 0.
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
    return counters.PrivateUsage;
}

SIZE_T CommittedPrivate() {
    SIZE_T committed = 0;
    MEMORY_BASIC_INFORMATION region = {};
    // The walk starts at address 0, and each VirtualQuery describes the region containing at. It
    // ends when the query fails beyond the highest address, or when base + size fails to move
    // forward because it wrapped.
    for (const BYTE* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            committed += region.RegionSize;
        const BYTE* next = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return committed;
}

// Takes indexes until none is left, then gives them all back.
template <typename Alloc, typename Free>
DWORD CountFreeIndexes(Alloc alloc, Free free, DWORD noneLeft) {
    std::vector<DWORD> taken;
    // IndexProbeEnd bounds the loop even if alloc never returns noneLeft.
    for (DWORD index = alloc(); index != noneLeft && taken.size() < IndexProbeEnd; index = alloc())
        taken.push_back(index);
    // Freeing every index it took leaves the process with as many free indexes as before.
    for (DWORD index : taken)
        free(index);
    return static_cast<DWORD>(taken.size());
}

} // namespace

ProcessFigures MeasureProcess() {
    ProcessFigures figures = {};
    GetProcessHandleCount(GetCurrentProcess(), &figures.ReportedHandles);
    figures.OpenHandles = CountOpenHandles();
    figures.GdiObjects = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    figures.UserObjects = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
    figures.Threads = CountThreads();
    figures.ReportedPrivate = ReportedPrivate();
    figures.CommittedPrivate = CommittedPrivate();
    figures.FreeTlsIndexes = CountFreeIndexes(TlsAlloc, TlsFree, TLS_OUT_OF_INDEXES);
    figures.FreeFlsIndexes =
        CountFreeIndexes([] { return FlsAlloc(nullptr); }, FlsFree, FLS_OUT_OF_INDEXES);
    return figures;
}

std::string Describe(const ProcessFigures& figures) {
    // snprintf truncates the line at 255 characters instead of overrunning the buffer.
    char text[256];
    snprintf(text, sizeof text,
             "handles %lu (reported %lu), GDI %lu, USER %lu, threads %lu, "
             "private %.1f MiB committed (reported %.1f MiB), free TLS/FLS indexes %lu/%lu",
             figures.OpenHandles, figures.ReportedHandles, figures.GdiObjects, figures.UserObjects,
             figures.Threads, figures.CommittedPrivate / MiB, figures.ReportedPrivate / MiB,
             figures.FreeTlsIndexes, figures.FreeFlsIndexes);
    return text;
}
