// Varnow: shows the machine's public IP address on a Kestrune desktop window.
// Module-wide state and the entry points the shell calls.
#pragma once

#include "KestruneEx.h"
#include "KestruneSDK.h"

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

void ShowError(const char* text);
// A reference on this module for a thread that may outlive the shell's own: the module
// stays mapped until the thread gives it back on its way out.
HMODULE HoldModule();
// Runs when the module is unloaded; the shell's libraries may already be gone at process
// exit, so that case touches nothing of theirs.
void UnloadModule(bool processExit);

constexpr char ModuleName[] = "Varnow";
