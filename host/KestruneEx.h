// The shell's desktop-window library (KestruneEx.dll): the display window, its layers,
// the skin and text drawing. The window object is reached through its slot table in the
// COM manner; the slot order is the library's and is pinned below.
#pragma once

#include <windows.h>
#include <cstddef>

struct IDesktopWindow;

// What LockLayer hands out; only the drawing context is read by the module.
struct LayerSurface {
    HDC Dc;
};
static_assert(offsetof(LayerSurface, Dc) == 0);

// Slots that the module never calls; their arguments are the library's.
typedef void(__stdcall* DesktopWindowUnused)(IDesktopWindow* self);

struct IDesktopWindowVtbl {
    HRESULT(__stdcall* QueryInterface)(IDesktopWindow* self, REFIID iid, void** object);
    ULONG(__stdcall* AddRef)(IDesktopWindow* self);
    ULONG(__stdcall* Release)(IDesktopWindow* self);
    HWND(__stdcall* GetHandle)(IDesktopWindow* self);
    DWORD(__stdcall* GetVersion)(IDesktopWindow* self);
    void(__stdcall* Show)(IDesktopWindow* self, int visible);
    void(__stdcall* Redraw)(IDesktopWindow* self);
    DesktopWindowUnused Slot7;
    DesktopWindowUnused Slot8;
    int(__stdcall* LoadSkin)(IDesktopWindow* self, const char* path);
    DesktopWindowUnused Slot10;
    DesktopWindowUnused Slot11;
    DesktopWindowUnused Slot12;
    int(__stdcall* CreateLayer)(IDesktopWindow* self, int above, int x, int y, int width,
                                int height, int flags, int reserved);
    DesktopWindowUnused Slot14;
    DesktopWindowUnused Slot15;
    DesktopWindowUnused Slot16;
    LayerSurface*(__stdcall* LockLayer)(IDesktopWindow* self, int layer);
    void(__stdcall* UnlockLayer)(IDesktopWindow* self, LayerSurface* surface);
    void(__stdcall* DrawLayerText)(IDesktopWindow* self, HDC dc, const char* text, const RECT* rect,
                                   HFONT font, UINT format, COLORREF color, int shadow,
                                   COLORREF shadowColor);
};
static_assert(sizeof(IDesktopWindowVtbl) == 20 * 4);
static_assert(offsetof(IDesktopWindowVtbl, AddRef) == 1 * 4);
static_assert(offsetof(IDesktopWindowVtbl, Release) == 2 * 4);
static_assert(offsetof(IDesktopWindowVtbl, GetHandle) == 3 * 4);
static_assert(offsetof(IDesktopWindowVtbl, GetVersion) == 4 * 4);
static_assert(offsetof(IDesktopWindowVtbl, Show) == 5 * 4);
static_assert(offsetof(IDesktopWindowVtbl, Redraw) == 6 * 4);
static_assert(offsetof(IDesktopWindowVtbl, LoadSkin) == 9 * 4);
static_assert(offsetof(IDesktopWindowVtbl, CreateLayer) == 13 * 4);
static_assert(offsetof(IDesktopWindowVtbl, LockLayer) == 17 * 4);
static_assert(offsetof(IDesktopWindowVtbl, UnlockLayer) == 18 * 4);
static_assert(offsetof(IDesktopWindowVtbl, DrawLayerText) == 19 * 4);

struct IDesktopWindow {
    const IDesktopWindowVtbl* lpVtbl;
};

// Layer flags and arguments as the library understands them.
enum : int {
    LAYER_BASE = 0,     // CreateLayer's first argument: the background
    LAYER_TEXT = 1,     // ... a layer above the background
    LAYER_VISIBLE = 64, // every layer the module makes
    LAYER_DRAGS = 4,    // dragging this layer moves the window
};

// Lowest library version whose slots match this table.
constexpr DWORD KESTRUNE_MIN_VERSION = 19200;

extern "C" IDesktopWindow* __cdecl CreateKestruneWND(int x, int y, DWORD windowParam, int zOrder,
                                                     int flag, WNDPROC wndProc, DWORD windowParam2,
                                                     int reserved);
