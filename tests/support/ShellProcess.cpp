// Running the stand-in shell and reading the screen.
#include "ShellProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace shellrun {

namespace {

// Bounds both the wait for the shell process to end and the search for a window.
constexpr DWORD WaitMs = 60000;

std::string ReadAll(HANDLE file) {
    std::string text;
    // The child wrote through an inherited handle that shares the file pointer, so the pointer
    // must be moved back to the start before reading.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    // Carriage returns are dropped so tests compare output with '\n' line ends only.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

struct Search {
    const char* Type;
    const char* Title;
    DWORD Process;
    HWND Found;
};

BOOL CALLBACK Match(HWND window, LPARAM found) {
    auto& search = *reinterpret_cast<Search*>(found);
    char type[128] = {}, title[256] = {};
    GetClassNameA(window, type, sizeof type);
    GetWindowTextA(window, title, sizeof title);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // A null Type or Title, or a Process of 0, matches any window; only visible windows count.
    if (!IsWindowVisible(window) || (search.Type && strcmp(type, search.Type) != 0) ||
        (search.Title && strcmp(title, search.Title) != 0) ||
        (search.Process && process != search.Process))
        return TRUE;
    search.Found = window;
    // Returning FALSE stops EnumWindows at the first match.
    return FALSE;
}

// A bottom-up 24-bit DIB of the screen's pixels in rect.
std::string ScreenBits(const RECT& rect, BITMAPINFOHEADER& header) {
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // The bitmap is deselected first because GetDIBits must not read a bitmap selected into a
    // device context.
    SelectObject(memory, previous);
    header = {sizeof header, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // Each row is padded to a multiple of 4 bytes: width 10 gives 30 bytes, rounded up to 32.
    std::string bits(size_t((width * 3 + 3) & ~3) * height, '\0');
    GetDIBits(memory, bitmap, 0, height, bits.data(), reinterpret_cast<BITMAPINFO*>(&header),
              DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return bits;
}

} // namespace

std::string BinFolder() {
    char path[MAX_PATH];
    std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    // Keeps the trailing backslash, so file names can be appended directly.
    return exe.substr(0, exe.find_last_of('\\') + 1);
}

ShellProcess::ShellProcess(const std::string& arguments)
    : arguments_(arguments),
      outputPath_(BinFolder() + "shell_process_" + std::to_string(GetCurrentProcessId()) + ".txt") {
    // Inheritable, so the child's stdout and stderr both write into this file. CREATE_ALWAYS
    // empties it first.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    output_ = CreateFileA(outputPath_.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output_, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_;
    startup.hStdError = output_;
    std::string command = "\"" + BinFolder() + "kestrune-shell.exe\" " + arguments;
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process_))
        ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
}

ShellProcess::~ShellProcess() {
    if (process_.hProcess) Finish();
}

ShellRun ShellProcess::Finish() {
    // ~0u stays as the exit code when there is no process to wait for.
    ShellRun run{~0u, ""};
    if (process_.hProcess) {
        if (WaitForSingleObject(process_.hProcess, WaitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "kestrune-shell " << arguments_ << " did not end";
            TerminateProcess(process_.hProcess, 1);
            WaitForSingleObject(process_.hProcess, WaitMs);
        }
        GetExitCodeProcess(process_.hProcess, &run.ExitCode);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
        // Clearing process_ makes a second Finish, or the destructor, skip this part.
        process_ = {};
    }
    if (output_ != INVALID_HANDLE_VALUE) {
        run.Output = ReadAll(output_);
        CloseHandle(output_);
        output_ = INVALID_HANDLE_VALUE;
        // Output is read before the file is closed and deleted; a later Finish returns empty
        // output.
        DeleteFileA(outputPath_.c_str());
    }
    return run;
}

HWND WaitForWindow(const char* type, const char* title, DWORD process) {
    Search search{type, title, process, nullptr};
    for (DWORD start = GetTickCount(); GetTickCount() - start < WaitMs; Sleep(50))
        if (!EnumWindows(Match, reinterpret_cast<LPARAM>(&search)) && search.Found)
            return search.Found;
    return nullptr;
}

size_t Count(const std::string& text, const std::string& piece) {
    size_t count = 0;
    // Searching again from at + 1 counts overlapping matches: "aaa" holds "aa" twice.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

std::vector<uint32_t> ScreenPixels(const RECT& rect) {
    BITMAPINFOHEADER header;
    std::string bits = ScreenBits(rect, header);
    size_t stride = size_t((header.biWidth * 3 + 3) & ~3);
    std::vector<uint32_t> pixels;
    // DIB rows run bottom-up, so reading y from the last row down gives top-row-first pixels.
    for (int y = header.biHeight - 1; y >= 0; --y)
        for (int x = 0; x < header.biWidth; ++x) {
            const auto* bgr = reinterpret_cast<const uint8_t*>(&bits[y * stride + x * 3]);
            // Bytes come as blue, green, red; the result is 0x00RRGGBB with alpha left at 0.
            pixels.push_back(uint32_t(bgr[2]) << 16 | uint32_t(bgr[1]) << 8 | bgr[0]);
        }
    return pixels;
}

void SaveScreenshot(HWND window, const std::string& name) {
    char folder[MAX_PATH] = {};
    // Screenshots are saved only when VARNOW_SCREENSHOTS names a folder.
    if (!GetEnvironmentVariableA("VARNOW_SCREENSHOTS", folder, MAX_PATH)) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // The redraw and the pause give the window time to paint before the screen is read. Anything
    // overlapping it on screen is captured too.
    Sleep(300);
    RECT rect;
    GetWindowRect(window, &rect);
    BITMAPINFOHEADER header;
    std::string bits = ScreenBits(rect, header);
    // The bitmap file signature; the pixel data follows the two headers directly, since a 24-bit
    // image has no palette.
    BITMAPFILEHEADER file{0x4D42, DWORD(sizeof file + sizeof header + bits.size()), 0, 0,
                          DWORD(sizeof file + sizeof header)};
    std::ofstream out(std::string(folder) + "\\" + name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<char*>(&file), sizeof file);
    out.write(reinterpret_cast<char*>(&header), sizeof header);
    out << bits;
}

} // namespace shellrun
