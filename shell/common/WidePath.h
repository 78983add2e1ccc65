// Paths as the shell's libraries take them (the system's 8-bit code page) and as the wide
// functions open them, so that no path is bound by MAX_PATH.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// The longest path Windows opens; longer texts are refused before any conversion.
constexpr size_t MaxPathChars = 32767;

// Empty for no path, or one longer than Windows opens.
inline std::wstring WidePath(const char* path) {
    size_t length = path ? strnlen(path, MaxPathChars + 1) : 0;
    if (length == 0 || length > MaxPathChars) return {};
    int count = MultiByteToWideChar(CP_ACP, 0, path, int(length), nullptr, 0);
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, int(length), wide.data(), count);
    return wide;
}
