// Varnow: shows the machine's public IP address on a Kestrune desktop window.
// The entry points the shell calls, the one error box, and the unload clean-up.
#pragma once

#include "Module.h"

extern "C" {
const PluginInfo* KESTRUNE_API GetPluginInfo();
void KESTRUNE_API InitGlobalModule(const HostContext* host);
void KESTRUNE_API DoneModule();
}

void ShowError(const char* text);
// Runs when the module is unloaded; the shell's libraries may already be gone at process
// exit, so that case touches nothing of theirs.
void UnloadModule(bool processExit);
