// kestrune-shell.exe run as a person would, and a look at the screen: what tests of the
// stand-in shell share.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace shellrun {

struct ShellRun {
    DWORD ExitCode;
    std::string Output; // stdout and stderr, line ends as "\n"
};

// kestrune-shell.exe of the bin folder running; its output goes to a file rather than a
// pipe, so that a chatty shell can never block.
class ShellProcess {
  public:
    explicit ShellProcess(const std::string& arguments);
    ~ShellProcess();
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;

    DWORD Id() const { return process_.dwProcessId; }
    // Waits for the end (a failure after 60 s); what the program printed.
    ShellRun Finish();

  private:
    std::string arguments_;
    std::string outputPath_;
    HANDLE output_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
};

std::string BinFolder();
// How often piece occurs in text, a console's output.
size_t Count(const std::string& text, const std::string& piece);

// The first visible top-level window of that class and title (nullptr: any) of the process
// (0: any), waited for up to 60 s.
HWND WaitForWindow(const char* type, const char* title, DWORD process = 0);

// The screen's pixels in rect as 0x00RRGGBB, top row first.
std::vector<uint32_t> ScreenPixels(const RECT& rect);
// With VARNOW_SCREENSHOTS naming a folder, the window's pixels on screen go there as
// name.bmp.
void SaveScreenshot(HWND window, const std::string& name);

} // namespace shellrun
