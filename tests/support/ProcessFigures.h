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
};

ProcessFigures MeasureProcess();
// One line of every figure.
std::string Describe(const ProcessFigures& figures);
