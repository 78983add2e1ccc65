// INI text: "[Section]" headers and "key=value" lines; every other line (comments, blank
// lines, anything unknown) is kept as it is. Edits touch only the bytes of one value.
#include "IniStore.h"

#include "WidePath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

constexpr size_t None = std::string::npos;
// Some editors begin a UTF-8 file with this mark. It belongs to no line and stays where it is.
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t ByteOrderMarkSize = sizeof(ByteOrderMark) - 1;
// Readers never stand in the way of a writer replacing the file, nor writers of readers.
constexpr DWORD SharedAccess = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Longer than any save takes; a writer that holds the file longer has hung.
constexpr DWORD WriterWaitMs = 5000;

struct Line {
    size_t Begin; // first byte
    size_t End;   // end of the content, before the line break
    size_t Next;  // first byte of the next line
};

// A "key=value" line, both parts without surrounding blanks.
struct KeyLine {
    size_t KeyFirst, KeyLast;
    size_t ValueFirst, ValueLast;
};

// The lines of one section: from below its header to the next header. The keys above the
// first header form the section "".
struct Section {
    bool Found;
    size_t Begin, End;
};

// Closes a file handle at scope end.
class FileHandle {
  public:
    explicit FileHandle(HANDLE value) : Value(value) {}
    ~FileHandle() {
        if (Value != INVALID_HANDLE_VALUE) CloseHandle(Value);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Value;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the first line begins.
size_t TextStart(const std::string& text) {
    return text.compare(0, ByteOrderMarkSize, ByteOrderMark) == 0 ? ByteOrderMarkSize : 0;
}

bool HasLines(const std::string& text) {
    return text.size() > TextStart(text);
}

Line LineAt(const std::string& text, size_t begin) {
    size_t lf = text.find('\n', begin);
    size_t end = lf == None ? text.size() : lf;
    size_t next = lf == None ? text.size() : lf + 1;
    if (end > begin && text[end - 1] == '\r') --end;
    return {begin, end, next};
}

void TrimSpan(const std::string& text, size_t& first, size_t& last) {
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
}

size_t FindInSpan(const std::string& text, size_t first, size_t last, char c) {
    auto found = std::find(text.begin() + first, text.begin() + last, c);
    return found == text.begin() + last ? None : found - text.begin();
}

bool SameName(const std::string& text, size_t first, size_t last, const char* name) {
    if (last - first != std::strlen(name)) return false;
    for (size_t i = first; i < last; ++i, ++name)
        if (FoldCase(text[i]) != FoldCase(*name)) return false;
    return true;
}

bool IsBlankLine(const std::string& text, const Line& line) {
    size_t first = line.Begin, last = line.End;
    TrimSpan(text, first, last);
    return first == last;
}

bool ParseHeader(const std::string& text, const Line& line, size_t& first, size_t& last) {
    first = line.Begin;
    last = line.End;
    TrimSpan(text, first, last);
    if (first == last || text[first] != '[') return false;
    size_t close = FindInSpan(text, first, last, ']');
    if (close == None) return false;
    ++first;
    last = close;
    TrimSpan(text, first, last);
    return true;
}

bool ParseKeyLine(const std::string& text, const Line& line, KeyLine& key) {
    size_t first = line.Begin, last = line.End;
    TrimSpan(text, first, last);
    if (first == last || std::strchr(";#[", text[first])) return false;
    size_t equals = FindInSpan(text, first, last, '=');
    if (equals == None) return false;
    key = {first, equals, equals + 1, last};
    TrimSpan(text, key.KeyFirst, key.KeyLast);
    TrimSpan(text, key.ValueFirst, key.ValueLast);
    return true;
}

// The first block of lines under a header of that name.
Section FindSection(const std::string& text, const char* name) {
    bool inside = *name == '\0';
    size_t begin = TextStart(text);
    for (size_t pos = begin; pos < text.size();) {
        Line line = LineAt(text, pos);
        size_t first, last;
        if (ParseHeader(text, line, first, last)) {
            if (inside) return {true, begin, line.Begin};
            if (SameName(text, first, last, name)) {
                inside = true;
                begin = line.Next;
            }
        }
        pos = line.Next;
    }
    return {inside, begin, text.size()};
}

bool FindKey(const std::string& text, const Section& section, const char* name, KeyLine& key) {
    for (size_t pos = section.Begin; pos < section.End;) {
        Line line = LineAt(text, pos);
        if (ParseKeyLine(text, line, key) && SameName(text, key.KeyFirst, key.KeyLast, name))
            return true;
        pos = line.Next;
    }
    return false;
}

// Where a new key goes: below the last line of the section that is not blank, so that the
// blank lines before the next header stay there.
size_t EndOfContent(const std::string& text, const Section& section) {
    size_t end = section.Begin;
    for (size_t pos = section.Begin; pos < section.End;) {
        Line line = LineAt(text, pos);
        if (!IsBlankLine(text, line)) end = line.Next;
        pos = line.Next;
    }
    return end;
}

// The file's own line break; a new file gets the Windows one.
std::string LineBreakOf(const std::string& text) {
    size_t lf = text.find('\n');
    return lf != None && (lf == 0 || text[lf - 1] != '\r') ? "\n" : "\r\n";
}

bool EndsWithBlankLine(const std::string& text) {
    size_t lastWord = text.find_last_not_of(" \t\r\n");
    return lastWord == None || std::count(text.begin() + lastWord, text.end(), '\n') >= 2;
}

// Whether text reads back as itself when it stands alone on a line between blanks.
bool FitsOneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == None &&
           (text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back())));
}

bool IsStorableKey(const char* key) {
    if (!key || !*key || std::strchr(";#[", *key)) return false;
    std::string name = key;
    return FitsOneLine(name) && name.find('=') == None;
}

bool IsStorableSection(const char* section) {
    if (!section) return false;
    std::string name = section;
    return FitsOneLine(name) && name.find(']') == None;
}

void AppendLine(std::string& text, const std::string& line, const std::string& lineBreak) {
    if (HasLines(text) && text.back() != '\n') text += lineBreak;
    text += line + lineBreak;
}

void AppendSection(std::string& text, const char* name, const std::string& lineBreak) {
    if (HasLines(text) && !EndsWithBlankLine(text)) AppendLine(text, "", lineBreak);
    AppendLine(text, std::string("[") + name + "]", lineBreak);
}

// The path as the wide functions take it beyond MAX_PATH: whole, with the long-path prefix.
std::wstring LongPath(const char* path) {
    std::wstring wide = WidePath(path);
    if (wide.empty()) return wide;
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    if (!length || length >= full.size()) return wide;
    full.resize(length);
    if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
    return full.compare(0, 2, L"\\\\") == 0 ? L"\\\\?\\UNC" + full.substr(1) : L"\\\\?\\" + full;
}

// The file that path leads to: a symbolic link is followed, so that its target is what
// gets replaced and the link stays a link. A missing file is its own target.
std::wstring TargetOf(const std::wstring& path) {
    FileHandle file(CreateFileW(path.c_str(), 0, SharedAccess, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.Value == INVALID_HANDLE_VALUE) return path;
    DWORD length = GetFinalPathNameByHandleW(file.Value, nullptr, 0, FILE_NAME_NORMALIZED);
    std::wstring target(length, L'\0');
    length = GetFinalPathNameByHandleW(file.Value, target.data(), length, FILE_NAME_NORMALIZED);
    if (!length || length >= target.size()) return path;
    target.resize(length);
    return target;
}

// Writers of one file take turns, in this process or another: each reads the file anew
// under the lock, so that no writer's change is lost under another's older text. The
// mutex is named after the file; names are short, so the path goes in as a hash.
std::wstring WriterMutexName(const std::wstring& target) {
    uint32_t hash = 2166136261u;
    for (wchar_t c : target) {
        hash ^= uint32_t(towupper(c));
        hash *= 16777619u;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\KestruneSettingsWriter.%08X", hash);
    return name;
}

class WriterLock {
  public:
    explicit WriterLock(const std::wstring& target)
        : Mutex(CreateMutexW(nullptr, FALSE, WriterMutexName(target).c_str())) {
        DWORD waited = Mutex ? WaitForSingleObject(Mutex, WriterWaitMs) : WAIT_FAILED;
        Held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~WriterLock() {
        if (Held) ReleaseMutex(Mutex);
        if (Mutex) CloseHandle(Mutex);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    HANDLE Mutex;
    bool Held = false;
};

// A name beside target that no other writer uses.
std::wstring TempPathBeside(const std::wstring& target) {
    static LONG counter;
    wchar_t suffix[48];
    swprintf(suffix, 48, L".%lu.%ld.tmp", GetCurrentProcessId(), InterlockedIncrement(&counter));
    return target + suffix;
}

bool WriteNewFile(const std::wstring& path, const std::string& text) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.Value != INVALID_HANDLE_VALUE &&
           WriteFile(file.Value, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size() && FlushFileBuffers(file.Value);
}

// A crash or a full disk must never leave half a settings file: the text goes to a file
// beside it first, which then takes the old one's place in one step. Replacing, rather than
// moving over it, keeps the old file's attributes and security.
bool SaveIniFile(const std::wstring& target, const std::string& text) {
    std::wstring temp = TempPathBeside(target);
    // The replacement keeps them on Windows, not under Wine.
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (!WriteNewFile(temp, text) ||
        (attributes != INVALID_FILE_ATTRIBUTES && !SetFileAttributesW(temp.c_str(), attributes))) {
        DeleteFileW(temp.c_str());
        return false;
    }
    bool saved = ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) ||
                 (GetLastError() == ERROR_FILE_NOT_FOUND &&
                  MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH));
    if (!saved) DeleteFileW(temp.c_str());
    return saved;
}

IniLoad LoadWideFile(const std::wstring& path, std::string& text) {
    text.clear();
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, SharedAccess, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Value == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? IniLoad::Missing : IniLoad::Failed;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Value, &size) || size.QuadPart > LONGLONG(IniFileLimit))
        return IniLoad::Failed;
    text.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    if (!ReadFile(file.Value, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) ||
        got != text.size()) {
        text.clear();
        return IniLoad::Failed;
    }
    return IniLoad::Read;
}

} // namespace

IniLoad LoadIniFile(const char* path, std::string& text) {
    std::wstring wide = LongPath(path);
    if (wide.empty()) {
        text.clear();
        return IniLoad::Failed;
    }
    return LoadWideFile(wide, text);
}

bool UpdateIniFile(const char* path, const std::function<bool(std::string&)>& edit) {
    std::wstring wide = LongPath(path);
    if (wide.empty()) return false;
    std::wstring target = TargetOf(wide);
    WriterLock lock(target);
    std::string text;
    if (!lock.Held || LoadWideFile(target, text) == IniLoad::Failed) return false;
    std::string edited = text;
    if (!edit(edited) || edited.size() > IniFileLimit) return false;
    return edited == text || SaveIniFile(target, edited);
}

bool HasIniSection(const std::string& text, const char* section) {
    return section && FindSection(text, section).Found;
}

bool FindIniValue(const std::string& text, const char* section, const char* key,
                  std::string& value) {
    if (!section || !key || !*key) return false;
    Section found = FindSection(text, section);
    KeyLine line;
    if (!found.Found || !FindKey(text, found, key, line)) return false;
    value.assign(text, line.ValueFirst, line.ValueLast - line.ValueFirst);
    return true;
}

void RemoveIniValue(std::string& text, const char* section, const char* key) {
    KeyLine line;
    for (Section found = FindSection(text, section); FindKey(text, found, key, line);
         found = FindSection(text, section)) {
        size_t begin = text.rfind('\n', line.KeyFirst);
        begin = begin == None ? TextStart(text) : begin + 1;
        text.erase(begin, LineAt(text, begin).Next - begin);
    }
}

bool SetIniValue(std::string& text, const char* section, const char* key,
                 const std::string& value) {
    if (!IsStorableSection(section) || !IsStorableKey(key) || !FitsOneLine(value)) return false;
    std::string lineBreak = LineBreakOf(text);
    if (!FindSection(text, section).Found) AppendSection(text, section, lineBreak);
    Section found = FindSection(text, section);
    KeyLine line;
    if (FindKey(text, found, key, line)) {
        text.replace(line.ValueFirst, line.ValueLast - line.ValueFirst, value);
        return true;
    }
    size_t at = EndOfContent(text, found);
    std::string added = std::string(key) + "=" + value + lineBreak;
    if (at > TextStart(text) && text[at - 1] != '\n') added.insert(0, lineBreak);
    text.insert(at, added);
    return true;
}

bool AddIniSection(std::string& text, const char* section) {
    if (!IsStorableSection(section)) return false;
    if (!FindSection(text, section).Found) AppendSection(text, section, LineBreakOf(text));
    return true;
}

bool ReadIniValue(const char* path, const char* section, const char* key, std::string& value) {
    std::string text;
    return LoadIniFile(path, text) == IniLoad::Read && FindIniValue(text, section, key, value);
}

bool WriteIniValue(const char* path, const char* section, const char* key,
                   const std::string& value) {
    return UpdateIniFile(path,
                         [&](std::string& text) { return SetIniValue(text, section, key, value); });
}
