// The debug log: one line per step into "VarnowLog.txt" beside the module, only while
// the "debug" setting is on.
#pragma once

#include <windows.h>

#include <string>

// Whether lines are written; the settings say so at start.
void EnableLog(bool on);
// Hands the line to the log's writer; waits for no disk.
void WriteLog(const std::string& message);
// Waits at most ms for the lines written so far to reach the file; false if they have not.
// Those that have not are written later all the same.
bool FlushLog(DWORD ms);
// At unload: writes, within a short bound, the lines that no writer will write any more, and
// says how many were dropped.
void EndLog();
// The folder of the module's own file, with its trailing backslash; empty if unknown.
std::string GetPluginPath();

constexpr char LogFileName[] = "VarnowLog.txt";
