// Reports of the stand-in libraries on the shell's console: what the user set that did not
// take effect, and why.
#pragma once

#include <windows.h>
#include <string>

// One line on standard error, written in one call so that the lines of other threads and
// libraries never cut into it. Nothing happens without a console or redirection.
inline void ReportLine(const std::string& line) {
    std::string text = line + "\r\n";
    HANDLE output = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (output && output != INVALID_HANDLE_VALUE)
        WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}
