// What every part of the module shares: the shell's record and the display window, the
// module's one lock, the errand of a thread that a stop may let go, and the references that
// keep the module's code mapped while a thread of its own still runs in it.
#pragma once

#include "KestruneEx.h"
#include "KestruneSDK.h"
#include "Version.h"

#include <windows.h>
#include <string>

constexpr char ModuleName[] = VARNOW_NAME;

// The module's copy of the shell's record, taken at start.
extern HostContext Host;
// The display window; holds one reference from start until unload.
extern IDesktopWindow* ii;

// Holds the module's lock for a scope. A slim lock: its holders only copy or swap a string,
// or write one line to the log, and an uncontended hold makes no kernel call.
class ModuleHold {
  public:
    ModuleHold();
    ~ModuleHold();
    ModuleHold(const ModuleHold&) = delete;
    ModuleHold& operator=(const ModuleHold&) = delete;
};

// Work of a thread that a stop may let go without waiting for it: once dropped, nothing of it
// reaches the log or the window, whenever the thread comes back from where it was stuck.
struct Errand {
    HANDLE Stop;  // set when the errand is dropped; the errand's waits end on it
    bool Dropped; // read and written under ModuleHold
};

// Makes errand the calling thread's own, for as long as the thread runs.
void BeginErrand(Errand* errand);
// The stop request of the calling thread's errand; null on a thread without one.
HANDLE ErrandStop();
// Whether the calling thread's errand was dropped; false without one. Under ModuleHold.
bool ErrandDropped();
void DropErrand(Errand& errand);

// A reference on this module for a thread that may outlive the shell's own: the module
// stays mapped until the thread gives it back on its way out.
HMODULE HoldModule();
// The same, on the window thread, which may run in the module without a reference of its own
// while an unload on another thread holds the loader lock and waits for it: null, rather than
// a wait of more than a moment, while the loader is busy elsewhere.
HMODULE HoldModuleUnlessLoading();
// Runs work(parameter) on a thread of its own that holds such a reference until it has
// left the module's code; its handle, or null when none could start.
HANDLE StartModuleThread(LPTHREAD_START_ROUTINE work, void* parameter);
// The same with a reference on the module the caller took, which the thread gives back, or
// this when no thread could start.
HANDLE StartHeldThread(LPTHREAD_START_ROUTINE work, void* parameter, HMODULE module);

// Counts the window thread's calls into the module (window procedure, timer), so that an
// unload that happens on another thread can let a running call leave the code first.
struct WindowCall {
    WindowCall();
    ~WindowCall();
    WindowCall(const WindowCall&) = delete;
    WindowCall& operator=(const WindowCall&) = delete;
};

// Keeps a system library mapped until the process ends, for a library whose own threads may
// still run its code after our last call into it has returned.
void PinLibrary(const char* name);

// Notes the thread that starts the module as the window thread.
void NoteWindowThread();
bool OnWindowThread();
// On another thread than the window thread: waits a short while for its calls to leave.
// True when none is left, or when called on the window thread.
bool WaitForWindowCalls();

// A character of ours in the user's ANSI code page, in which the shell draws and the
// clipboard holds the text; fallback where the code page has no such character.
std::string AnsiText(const wchar_t* text, const char* fallback);
