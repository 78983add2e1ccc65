// The shell's configuration library (starter.dll): the settings store, fonts, pictures
// and a file test. Every function is stdcall and imported by its plain name.
#pragma once

#include <windows.h>
#include <cstddef>

// Caller-owned state of one open-use-close run of the store.
struct ConfigHandle {
    BYTE Data[36];
};
static_assert(sizeof(ConfigHandle) == 36);

// A font description; the library owns every byte but the handle.
struct FontRecord {
    BYTE Reserved[48];
    HFONT Handle;
    BYTE Reserved52[4];
};
static_assert(sizeof(FontRecord) == 56);
static_assert(offsetof(FontRecord, Handle) == 48);

struct PictureRecord {
    BYTE Reserved[52];
};
static_assert(sizeof(PictureRecord) == 52);

static_assert(sizeof(POINT) == 8 && offsetof(POINT, y) == 4);
static_assert(sizeof(RECT) == 16 && offsetof(RECT, bottom) == 12);

extern "C" {
BOOL __stdcall OpenCFGr(DWORD source, ConfigHandle* handle);
BOOL __stdcall OpenCFGw(DWORD source, ConfigHandle* handle);
BOOL __stdcall FindSection(const char* section, BOOL create, ConfigHandle* handle);
BOOL __stdcall GetCFGBool(const char* key, BOOL fallback, ConfigHandle* handle);
int __stdcall GetCFGInt(const char* key, int fallback, ConfigHandle* handle);
DWORD __stdcall GetCFGHex(const char* key, DWORD fallback, ConfigHandle* handle);
void __stdcall GetCFGString(const char* key, const char* fallback, char* buffer, int size,
                            ConfigHandle* handle);
void __stdcall GetCFGFont(const char* key, FontRecord* font, ConfigHandle* handle);
void __stdcall GetCFGPoint(const char* key, POINT* point, ConfigHandle* handle);
void __stdcall GetCFGRect(const char* key, RECT* rect, ConfigHandle* handle);
void __stdcall SetCFGPoint(const char* key, const POINT* point, ConfigHandle* handle);
void __stdcall CloseCFGr(ConfigHandle* handle);
void __stdcall CloseCFGw(DWORD source, int reserved, ConfigHandle* handle);
void __stdcall CheckInt(int* value, int minimum, int maximum, int fallback);
HFONT __stdcall GetFontHandle(FontRecord* font, HFONT fallback);
void __stdcall FreeFont(FontRecord* font);
void __stdcall FreePicture(PictureRecord* picture);
BOOL __stdcall FileExists(const char* path);
}
