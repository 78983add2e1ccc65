// The debug log. A thread that writes a line only hands it over; a writer on a thread of
// its own is the only one to touch the file, and appends the lines in the order they were handed
// over, so that no thread the shell waits on waits for the disk. A line of a dropped
// errand is not handed over.
#include "Log.h"

#include "Module.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr char LineEnd[] = "\r\n";
// Lines waiting beyond this many, on a disk that does not take them, are counted instead.
constexpr size_t QueueLimit = 10000;
// What the unload writes itself, of lines no writer will write any more.
constexpr DWORD EndLogMs = 200;
constexpr DWORD WriterRetryMs = 10;

// Set on the window thread at start, read by every thread that writes a line.
std::atomic<bool> logging;

// The lines handed over and not yet taken by the writer, and what the writer has done.
SRWLOCK queueLock = SRWLOCK_INIT;
CONDITION_VARIABLE linesWritten = CONDITION_VARIABLE_INIT;
std::vector<std::string> queued;
bool writing;              // a writer is at work, or on its way
size_t dropped;            // lines lost since the last line that said so
unsigned long long handed; // lines handed over so far
unsigned long long done;   // of those, lines the writer is through with

std::string LocalStamp() {
    char date[64] = {};
    char time[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof(time));
    return std::string(date) + " " + time + ": ";
}

std::string Line(const std::string& message) {
    return LocalStamp() + message + LineEnd;
}

void AppendText(const std::string& path, const std::string& text) {
    // OPEN_ALWAYS creates a missing file and appends to one that is there.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

std::string FindPluginFolder() {
    char name[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), name, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        // Goes where the lines will go; asking for the path again would only fail again,
        // so the error line does not.
        AppendText(LogFileName, Line("Error Getting Path: GetModuleFileNameA failed with code " +
                                     std::to_string(GetLastError())));
        return {};
    }
    std::string path(name, strnlen(name, MAX_PATH));
    size_t end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string LogPath() {
    return GetPluginPath() + LogFileName;
}

std::string DroppedLine(size_t count) {
    return Line(std::to_string(count) + " log lines dropped");
}

// The lines handed over so far, then the count of those lost after them; when there are
// none, the writer is done.
std::vector<std::string> TakeLines(size_t& taken) {
    std::vector<std::string> lines;
    AcquireSRWLockExclusive(&queueLock);
    lines.swap(queued);
    taken = lines.size();
    if (dropped) lines.push_back(DroppedLine(dropped));
    dropped = 0;
    if (lines.empty()) writing = false;
    ReleaseSRWLockExclusive(&queueLock);
    return lines;
}

void NoteWritten(size_t count) {
    AcquireSRWLockExclusive(&queueLock);
    done += count;
    ReleaseSRWLockExclusive(&queueLock);
    WakeAllConditionVariable(&linesWritten);
}

// Holds the module until it has written every line handed over meanwhile. A thread of its
// own, which ends with the lines: a pool thread kept for later work would keep what the
// writing made it allocate.
DWORD WINAPI RunWriter(void*) {
    size_t taken = 0;
    for (std::vector<std::string> lines; !(lines = TakeLines(taken)).empty();) {
        try {
            std::string text;
            for (const std::string& line : lines)
                text += line;
            AppendText(LogPath(), text);
        } catch (const std::exception&) {
            // Dropped, as any lines that cannot be written.
        }
        NoteWritten(taken);
    }
    return 0;
}

// The writer holds a reference on the module until it has left its code.
void StartWriter() {
    HMODULE module = OnWindowThread() ? HoldModuleUnlessLoading() : HoldModule();
    if (HANDLE thread = module ? StartHeldThread(RunWriter, nullptr, module) : nullptr) {
        CloseHandle(thread);
        return;
    }
    // The lines wait for the next writer, or for the unload.
    AcquireSRWLockExclusive(&queueLock);
    writing = false;
    ReleaseSRWLockExclusive(&queueLock);
}

// Under ModuleHold, so that no line of an errand gets past the stop that drops it. True
// when a writer is to be started.
bool HandOver(std::string line) {
    AcquireSRWLockExclusive(&queueLock);
    if (queued.size() < QueueLimit) {
        queued.push_back(std::move(line));
        ++handed;
    } else {
        ++dropped;
    }
    bool start = !writing;
    writing = true;
    ReleaseSRWLockExclusive(&queueLock);
    return start;
}

} // namespace

std::string GetPluginPath() {
    // The module's file does not move while it is loaded. Asked for once, by the writer.
    static const std::string folder = FindPluginFolder();
    return folder;
}

void EnableLog(bool on) {
    logging = on;
}

void WriteLog(const std::string& message) {
    if (!logging) return;
    std::string line = Line(message);
    bool start = false;
    {
        ModuleHold hold;
        if (!ErrandDropped()) start = HandOver(std::move(line));
    }
    if (start) StartWriter();
}

bool FlushLog(DWORD ms) {
    DWORD start = GetTickCount();
    AcquireSRWLockExclusive(&queueLock);
    unsigned long long target = handed;
    for (DWORD waited = 0; done < target && waited < ms; waited = GetTickCount() - start) {
        // A writer that could not start is tried again.
        if (!writing) {
            writing = true;
            ReleaseSRWLockExclusive(&queueLock);
            StartWriter();
            AcquireSRWLockExclusive(&queueLock);
        }
        SleepConditionVariableSRW(&linesWritten, &queueLock, std::min(ms - waited, WriterRetryMs),
                                  0);
    }
    bool flushed = done >= target;
    ReleaseSRWLockExclusive(&queueLock);
    return flushed;
}

void EndLog() {
    // At the process's exit the writer may have been ended inside the lock, or with lines
    // of its own unwritten: those are lost.
    if (!TryAcquireSRWLockExclusive(&queueLock)) return;
    std::vector<std::string> lines;
    lines.swap(queued);
    size_t lost = dropped;
    dropped = 0;
    ReleaseSRWLockExclusive(&queueLock);
    DWORD start = GetTickCount();
    size_t line = 0;
    for (; line < lines.size() && GetTickCount() - start < EndLogMs; ++line)
        AppendText(LogPath(), lines[line]);
    lost += lines.size() - line;
    if (lost) AppendText(LogPath(), DroppedLine(lost));
}
