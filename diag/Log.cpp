// The debug log. Both threads write to it; the file is opened, appended and closed for
// every line. A line of a dropped errand is not written.
#include "Log.h"

#include "Module.h"

#include <windows.h>

#include <atomic>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr char LineEnd[] = "\r\n";

// Set on the window thread at start, read by every thread that writes a line.
std::atomic<bool> logging;

std::string LocalStamp() {
    char date[64] = {};
    char time[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof(time));
    return std::string(date) + " " + time + ": ";
}

void AppendLine(const std::string& path, const std::string& line) {
    // OPEN_ALWAYS creates a missing file and appends to one that is there. Opened outside
    // the lock: an open that a slow disk holds up holds up no other thread's line.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    {
        // One line at a time, or two threads' appends can land on the same end of the file;
        // and none of an errand that the stop has dropped meanwhile.
        ModuleHold hold;
        DWORD written = 0;
        if (!ErrandDropped())
            WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
}

void AppendMessage(const std::string& folder, const std::string& message) {
    AppendLine(folder + LogFileName, LocalStamp() + message + LineEnd);
}

std::string FindPluginFolder() {
    char name[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), name, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        // Goes where the line asked for will go; asking for the path again would only fail
        // again, so the error line does not.
        if (logging)
            AppendMessage("", "Error Getting Path: GetModuleFileNameA failed with code " +
                                  std::to_string(GetLastError()));
        return {};
    }
    std::string path(name, strnlen(name, MAX_PATH));
    size_t end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

} // namespace

std::string GetPluginPath() {
    // The module's file does not move while it is loaded. Asking once also keeps the
    // window thread's lines clear of the loader lock, which an unload on the get thread
    // holds while it waits for the window thread.
    static const std::string folder = FindPluginFolder();
    return folder;
}

void EnableLog(bool on) {
    logging = on;
}

void WriteLog(const std::string& message) {
    if (!logging) return;
    AppendMessage(GetPluginPath(), message);
}
