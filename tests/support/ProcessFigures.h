// What the process holds of the system, to tell a leak from noise over many cycles. Wine
// answers 0 for the handle count, the GUI objects and PrivateUsage, so the handles are also
// counted by probing the handle table and the private memory by walking the address space.
#pragma once

#include <windows.h>

#include <string>

struct ProcessFigures {
    DWORD ReportedHandles; // GetProcessHandleCount
    DWORD OpenHandles;     // handle values that name an object
    DWORD GdiObjects;      // GetGuiResources
    DWORD UserObjects;
    DWORD Threads;           // Toolhelp
    SIZE_T ReportedPrivate;  // GetProcessMemoryInfo's PrivateUsage
    SIZE_T CommittedPrivate; // committed private pages
    DWORD FreeTlsIndexes;    // how many more TlsAlloc and FlsAlloc would give: a module that
    DWORD FreeFlsIndexes;    // keeps one at each unload runs the process out of them
};

// Takes every free TLS and FLS index for a moment to count them: measure while no other
// thread of the process may want one.
ProcessFigures MeasureProcess();
// One line of every figure.
std::string Describe(const ProcessFigures& figures);
