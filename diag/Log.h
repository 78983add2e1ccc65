// The debug log: one line per step into "VarnowLog.txt" beside the module, only while
// the "debug" setting is on.
#pragma once

#include <string>

// Whether lines are written; the settings say so at start.
void EnableLog(bool on);
void WriteLog(const std::string& message);
// The folder of the module's own file, with its trailing backslash; empty if unknown.
std::string GetPluginPath();

constexpr char LogFileName[] = "VarnowLog.txt";
