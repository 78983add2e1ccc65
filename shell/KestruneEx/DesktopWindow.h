// The desktop window object behind IDesktopWindow, shared by the library's own files.
// The window thread owns the window; the layers are also drawn from other threads, so
// they are reached only under the object's lock, which is held for memory work only.
#pragma once

#include "KestruneEx.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A top-down 32-bit premultiplied BGRA DIB section, selected into a memory DC of its own.
struct Dib {
    HDC Dc = nullptr;
    HBITMAP Bitmap = nullptr;
    HGDIOBJ Previous = nullptr;
    uint32_t* Bits = nullptr;
    int Width = 0;
    int Height = 0;

    Dib() = default;
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;
    Dib(Dib&& other) noexcept { Swap(other); }
    Dib& operator=(Dib&& other) noexcept {
        Swap(other);
        return *this;
    }
    ~Dib();
    explicit operator bool() const { return Bits != nullptr; }
    void Swap(Dib& other) noexcept;
};

// Fully transparent; empty when GDI is out of memory.
Dib CreateDib(int width, int height);

struct Layer {
    LayerSurface Surface; // first: LockLayer hands out the layer itself
    int Id = 0;
    int X = 0;
    int Y = 0;
    int Flags = 0;
    Dib Pixels;
    RECT Inked = {};  // in the layer's own pixels: holds all drawn since the last lock
    std::string Text; // the texts drawn since the last lock, a line each
};

struct DesktopWindow {
    IDesktopWindow Interface; // first: the client holds a pointer to this
    volatile LONG Refs = 0;
    std::atomic<HWND> Hwnd{nullptr};
    std::atomic<WNDPROC> Client{nullptr};
    DWORD OwnerThread = 0;
    DWORD Version = 0;
    int ZOrder = 0;
    volatile LONG PresentPosted = 0;
    CRITICAL_SECTION Lock;
    // Under Lock:
    std::unique_ptr<Layer> Base;               // sets the window's size
    std::vector<std::unique_ptr<Layer>> Above; // bottom to top
    int NextLayerId = 0;
    RECT Stale = {};  // in the window's pixels: where Composed no longer shows the layers
    RECT HitBox = {}; // in the window's pixels: where Composed takes the mouse
    Dib Composed;     // written on the window thread only
};

inline DesktopWindow& WindowOf(IDesktopWindow* self) {
    return *reinterpret_cast<DesktopWindow*>(self);
}

// Takes the object's lock, giving up after a bound: a thread killed while holding it
// must not freeze the window thread. Callers skip their work when Held is false.
struct LayerGuard {
    explicit LayerGuard(DesktopWindow& window);
    ~LayerGuard();
    LayerGuard(const LayerGuard&) = delete;
    LayerGuard& operator=(const LayerGuard&) = delete;
    DesktopWindow& Window;
    bool Held;
};

// Window side (DesktopWindow.cpp).
bool OnWindowThread(const DesktopWindow& window);
// Puts the composed layers on screen now on the window thread, else asks the window
// thread to do so.
void RequestPresent(DesktopWindow& window);
void ReleaseWindowClass();

// Placement (Placement.cpp). A window is in view when it lies wholly within the monitors'
// work areas, wherever they are (left of or above the primary one too). Else it takes the
// least move into the work area of the monitor nearest to it, or, when larger than that
// area, covers it. Returns the window's new corner.
POINT PlaceInView(const RECT& window, const std::vector<RECT>& workAreas);
// The primary monitor's first.
std::vector<RECT> MonitorWorkAreas();
// Moves the window into view when it is not.
void KeepInView(HWND hwnd);

// Drag (WindowDrag.cpp), on the window thread: from a press on a draggable layer the window
// follows the cursor until the button is up, between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE.
void BeginDrag(HWND hwnd);
// The window is going: its drag ends without WM_EXITSIZEMOVE.
void CancelDrag(HWND hwnd);

// Layer side (Layers.cpp). The *Locked functions expect the guard to be held.
int __stdcall LoadSkin(IDesktopWindow* self, const char* path);
int __stdcall CreateLayer(IDesktopWindow* self, int above, int x, int y, int width, int height,
                          int flags, int reserved);
LayerSurface* __stdcall LockLayer(IDesktopWindow* self, int layer);
void __stdcall UnlockLayer(IDesktopWindow* self, LayerSurface* surface);
Layer* FindLayerByDcLocked(DesktopWindow& window, HDC dc);
bool DragsAtLocked(DesktopWindow& window, POINT point);
// Marks area (in the layer's pixels) as drawn: cleared at the next lock, composed at the next
// present.
void AddInkLocked(DesktopWindow& window, Layer& layer, const RECT& area);
void FreeLayersLocked(DesktopWindow& window);

// What composing the stale area changed: the pixels that differ from the last picture, and
// whether the window took a new size.
struct Composition {
    RECT Changed;
    bool Resized;
};
Composition ComposeLocked(DesktopWindow& window);

// A layered window lets the mouse through pixels of alpha 0, as the desktop below should
// have it where nothing shows. Only the box of what the layers show, with HitMargin
// pixels around it, takes the mouse: there the pixels where nothing is drawn carry the
// least alpha there is, so a click between two letters still reaches the window, and what
// lies behind shows through unchanged to the eye.
constexpr uint32_t ClearPixel = 0x01000000;
constexpr int HitMargin = 4;

// Pixels are premultiplied 0xAARRGGBB. value * factor / 255, rounded; both 0..255:
inline uint32_t Scale255(uint32_t value, uint32_t factor) {
    uint32_t product = value * factor + 128;
    return (product + (product >> 8)) >> 8;
}
// src laid over dst.
uint32_t Over(uint32_t src, uint32_t dst);

// Text (LayerText.cpp).
void __stdcall DrawLayerText(IDesktopWindow* self, HDC dc, const char* text, const RECT* rect,
                             HFONT font, UINT format, COLORREF color, int shadow,
                             COLORREF shadowColor);

// Image files (SkinImage.cpp): PNG, BMP and whatever else the system decodes, premultiplied.
// Empty when the file is missing, no image or larger than a layer may be; why then says
// which, in a few words.
Dib DecodeImage(const char* path, std::string* why = nullptr);
// The same for a skin the user set: one that does not load is reported on the console.
Dib DecodeSkin(const char* path);

// Largest layer side; larger requests are clamped, larger images refused.
constexpr int MaxLayerSide = 4096;

// For tests and the stand-in shell: the bitmap last put on screen, the texts the layers
// show (a line each, bottom layer first), and the number of layers the window holds.
bool CopyComposedPixels(IDesktopWindow* self, std::vector<uint32_t>& pixels, int& width,
                        int& height);
std::string ShownText(IDesktopWindow* self);
int CountLayers(IDesktopWindow* self);
