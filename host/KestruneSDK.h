// Records and window messages exchanged with the Kestrune shell. The layouts are the
// shell's: 32-bit fields, little-endian, texts zero-terminated 8-bit.
#pragma once

#include <windows.h>
#include <cstddef>

#define KESTRUNE_API __stdcall

// Settings schema row kinds (low byte of SettingItem::Kind).
enum : DWORD {
    SI_BOOL = 0x01,
    SI_INT = 0x02,
    SI_COLOR = 0x06,
    SI_TEXT = 0x07,
    SI_FONT = 0x0C,
    SI_LIST = 0x10,
    SI_SKIN = 0x15,
    SI_RECT = 0x16,
    SI_PAGE = 0x1A,
    SI_POINT = 0x1D,
    SI_FLAG = 0x100, // set on three rows; its meaning is the shell's
};

struct SettingItem {
    const char* Key; // nullptr on page rows
    DWORD Kind;
    const char* Caption;
    int Default;
    int Maximum;
    const char* const* Choices; // list rows only
};
static_assert(sizeof(SettingItem) == 24);
static_assert(offsetof(SettingItem, Key) == 0);
static_assert(offsetof(SettingItem, Kind) == 4);
static_assert(offsetof(SettingItem, Caption) == 8);
static_assert(offsetof(SettingItem, Default) == 12);
static_assert(offsetof(SettingItem, Maximum) == 16);
static_assert(offsetof(SettingItem, Choices) == 20);

struct PluginInfo {
    DWORD Size;
    const char* Name;
    const char* Description;
    const char* Name2;
    DWORD ItemCount;
    const SettingItem* Items;
};
static_assert(sizeof(PluginInfo) == 24);
static_assert(offsetof(PluginInfo, Size) == 0);
static_assert(offsetof(PluginInfo, Name) == 4);
static_assert(offsetof(PluginInfo, Description) == 8);
static_assert(offsetof(PluginInfo, Name2) == 12);
static_assert(offsetof(PluginInfo, ItemCount) == 16);
static_assert(offsetof(PluginInfo, Items) == 20);

// The shell's record behind HostContext::HostEntry; only the text pointer is ours to read.
struct HostEntryRecord {
    BYTE Reserved[160];
    const char* Text;
};
static_assert(offsetof(HostEntryRecord, Text) == 160);

struct HostContext {
    BYTE Reserved0[4];
    const HostEntryRecord* HostEntry;
    BYTE Reserved8[4];
    const OSVERSIONINFOA* OsVersion;
    BYTE Reserved16[8];
    DWORD ConfigSource; // opaque to the module; opens the settings store
    HWND HostWnd;
    DWORD WindowParam; // opaque to the module; passed to CreateKestruneWND
    BYTE Reserved36[76];
};
static_assert(sizeof(HostContext) == 112);
static_assert(offsetof(HostContext, HostEntry) == 4);
static_assert(offsetof(HostContext, OsVersion) == 12);
static_assert(offsetof(HostContext, ConfigSource) == 24);
static_assert(offsetof(HostContext, HostWnd) == 28);
static_assert(offsetof(HostContext, WindowParam) == 32);
static_assert(offsetof(OSVERSIONINFOA, szCSDVersion) == 20);
static_assert(sizeof(OSVERSIONINFOA::szCSDVersion) == 128);

// lParam of HM_CONFIGURE: '/' followed by the HostEntry text.
struct ConfigureRequest {
    char Text[262];
};
static_assert(sizeof(ConfigureRequest) == 262);

// Sent to HostContext::HostWnd with SendMessageA.
enum : UINT {
    HM_CONFIGURE = 0x7FD9,
    HM_ENDMODAL = 0x7FE1,
    HM_BEGINMODAL = 0x7FE2,
};
