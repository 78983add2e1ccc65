// The debug log. Both threads write to it; one lock keeps each line whole, and the file
// is still opened, appended and closed for every line.
#include "Log.h"

#include "Settings.h"
#include "st_api.h"

#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

SRWLOCK logLock = SRWLOCK_INIT;

constexpr char LineEnd[] = "\r\n";

std::string LocalStamp() {
    char date[64] = {};
    char time[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof(time));
    return std::string(date) + " " + time + ": ";
}

void AppendLine(const std::string& path, const std::string& line) {
    AcquireSRWLockExclusive(&logLock);
    DWORD disposition = FileExists(path.c_str()) ? OPEN_EXISTING : CREATE_ALWAYS;
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
    ReleaseSRWLockExclusive(&logLock);
}

void AppendMessage(const std::string& folder, const std::string& message) {
    AppendLine(folder + LogFileName, LocalStamp() + message + LineEnd);
}

} // namespace

std::string GetPluginPath() {
    char name[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), name, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        // Goes where the line asked for will go; asking for the path again would only fail
        // again, so the error line does not.
        if (Config.Debug)
            AppendMessage("", "Error Getting Path: GetModuleFileNameA failed with code " +
                                  std::to_string(GetLastError()));
        return {};
    }
    std::string path(name, strnlen(name, MAX_PATH));
    size_t end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

void WriteLog(const std::string& message) {
    if (!Config.Debug) return;
    AppendMessage(GetPluginPath(), message);
}
