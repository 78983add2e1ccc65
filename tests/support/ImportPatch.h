// Replaces one entry of a loaded module's import table, so that a test sees (and may
// shape) what the module asks of Windows: the timer it sets, the page it opens.
#pragma once

#include <windows.h>

// Returns the previous target, or nullptr when the module does not import the function.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);
