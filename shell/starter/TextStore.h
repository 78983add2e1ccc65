// The store on INI text in memory, for programs that link starter_store: what the store
// would read of a text before anything is written.
#pragma once

#include "st_api.h"

#include <string>

// A read handle on text, read as OpenCFGr reads a file; close it with CloseCFGr.
BOOL OpenCFGText(const std::string& text, ConfigHandle* handle);
