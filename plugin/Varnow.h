// Varnow: shows the machine's public IP address on a Kestrune desktop window.
// Module-wide state and the entry points the shell calls.
#pragma once

#include "KestruneEx.h"
#include "KestruneSDK.h"
#include "Version.h"

extern "C" {
const PluginInfo* KESTRUNE_API GetPluginInfo();
void KESTRUNE_API InitGlobalModule(const HostContext* host);
void KESTRUNE_API DoneModule();
}

// The module's copy of the shell's record, taken at start.
extern HostContext Host;
// The display window; holds one reference from start until unload.
extern IDesktopWindow* ii;

// Counts the window thread's calls into the module (window procedure, timer), so that an
// unload that happens on another thread can let a running call leave the code first.
struct WindowCall {
    WindowCall();
    ~WindowCall();
    WindowCall(const WindowCall&) = delete;
    WindowCall& operator=(const WindowCall&) = delete;
};

// A lock that a thread stopped by force cannot keep for good: the next taker gets it back and
// learns that what it guards may be half changed. Made on first use; closed at unload.
struct ModuleMutex {
    HANDLE volatile Handle;
};

// Holds a ModuleMutex for a scope, when it can be had within timeoutMs.
class MutexHold {
  public:
    MutexHold(ModuleMutex& mutex, DWORD timeoutMs);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

    bool Held() const { return held_; }
    // The last owner ended while it held the mutex.
    bool Abandoned() const { return abandoned_; }

  private:
    HANDLE handle_;
    bool held_ = false;
    bool abandoned_ = false;
};

// For the unload, when no thread takes the mutex any more.
void CloseModuleMutex(ModuleMutex& mutex);

void ShowError(const char* text);
// A reference on this module for a thread that may outlive the shell's own: the module
// stays mapped until the thread gives it back on its way out.
HMODULE HoldModule();
// Runs when the module is unloaded; the shell's libraries may already be gone at process
// exit, so that case touches nothing of theirs.
void UnloadModule(bool processExit);

constexpr char ModuleName[] = VARNOW_NAME;
