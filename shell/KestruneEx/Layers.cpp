// The window's layers: making them, handing them out for drawing, composing them.
#include "DesktopWindow.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int NoLayer = -1;
// More layers than any skin needs: a client making them in a loop is stopped here.
constexpr size_t MaxLayersAbove = 64;

// Handed out for an unknown layer: its null DC makes DrawLayerText draw nothing.
LayerSurface NoSurface{};

size_t PixelCount(const Dib& dib) {
    return size_t(dib.Width) * size_t(dib.Height);
}

std::unique_ptr<Layer> MakeLayer(int x, int y, int flags, Dib pixels) {
    auto layer = std::make_unique<Layer>();
    layer->Surface.Dc = pixels.Dc;
    layer->X = x;
    layer->Y = y;
    layer->Flags = flags;
    layer->Pixels = std::move(pixels);
    return layer;
}

template <typename Visit> Layer* FindLayerLocked(DesktopWindow& window, Visit matches) {
    if (window.Base && matches(*window.Base)) return window.Base.get();
    for (auto& layer : window.Above)
        if (matches(*layer)) return layer.get();
    return nullptr;
}

bool Contains(const Layer& layer, POINT point) {
    return point.x >= layer.X && point.y >= layer.Y && point.x - layer.X < layer.Pixels.Width &&
           point.y - layer.Y < layer.Pixels.Height;
}

// A new base layer replaces the old one and gives the window its size at once, since the
// client reads the window's size right after making it.
int InstallLayer(DesktopWindow& window, std::unique_ptr<Layer> layer, bool base) {
    int id = NoLayer;
    {
        LayerGuard guard(window);
        if (!guard.Held || !window.Hwnd) return NoLayer;
        if (!base && window.Above.size() >= MaxLayersAbove) return NoLayer;
        id = layer->Id = window.NextLayerId++;
        if (base)
            window.Base = std::move(layer);
        else
            window.Above.push_back(std::move(layer));
    }
    if (base) RequestPresent(window);
    return id;
}

void DrawLayerOver(Dib& target, const Layer& layer) {
    RECT area = {0, 0, target.Width, target.Height};
    RECT placed = {layer.X, layer.Y, layer.X + layer.Pixels.Width, layer.Y + layer.Pixels.Height};
    RECT visible;
    if (!IntersectRect(&visible, &area, &placed)) return;
    for (int y = visible.top; y < visible.bottom; ++y) {
        uint32_t* row = target.Bits + size_t(y) * target.Width;
        const uint32_t* source = layer.Pixels.Bits + size_t(y - layer.Y) * layer.Pixels.Width;
        for (int x = visible.left; x < visible.right; ++x)
            row[x] = Over(source[x - layer.X], row[x]);
    }
}

} // namespace

Dib::~Dib() {
    if (Dc) {
        if (Previous) SelectObject(Dc, Previous);
        DeleteDC(Dc);
    }
    if (Bitmap) DeleteObject(Bitmap);
}

void Dib::Swap(Dib& other) noexcept {
    std::swap(Dc, other.Dc);
    std::swap(Bitmap, other.Bitmap);
    std::swap(Previous, other.Previous);
    std::swap(Bits, other.Bits);
    std::swap(Width, other.Width);
    std::swap(Height, other.Height);
}

Dib CreateDib(int width, int height) {
    Dib dib;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down: row 0 is the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib.Bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dib.Dc = CreateCompatibleDC(nullptr);
    if (!dib.Bitmap || !dib.Dc || !bits) return Dib();
    dib.Previous = SelectObject(dib.Dc, dib.Bitmap);
    dib.Bits = static_cast<uint32_t*>(bits);
    dib.Width = width;
    dib.Height = height;
    std::memset(dib.Bits, 0, PixelCount(dib) * sizeof(uint32_t));
    return dib;
}

uint32_t Over(uint32_t src, uint32_t dst) {
    uint32_t keep = 255 - (src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t channel = ((src >> shift) & 0xFF) + Scale255((dst >> shift) & 0xFF, keep);
        // Only a source that is not truly premultiplied gets past 255.
        out |= std::min(channel, 255u) << shift;
    }
    return out;
}

int __stdcall LoadSkin(IDesktopWindow* self, const char* path) {
    Dib image = DecodeSkin(path);
    if (!image) return NoLayer;
    return InstallLayer(WindowOf(self), MakeLayer(0, 0, 0, std::move(image)), true);
}

// Sides are clamped to 1..MaxLayerSide and offsets to as far either way; the base layer
// defines the window, so it always starts at the window's corner.
int __stdcall CreateLayer(IDesktopWindow* self, int above, int x, int y, int width, int height,
                          int flags, int) {
    bool base = above == LAYER_BASE;
    Dib pixels = CreateDib(std::clamp(width, 1, MaxLayerSide), std::clamp(height, 1, MaxLayerSide));
    if (!pixels) return NoLayer;
    int left = base ? 0 : std::clamp(x, -MaxLayerSide, MaxLayerSide);
    int top = base ? 0 : std::clamp(y, -MaxLayerSide, MaxLayerSide);
    return InstallLayer(WindowOf(self), MakeLayer(left, top, flags, std::move(pixels)), base);
}

// Each lock starts a new picture, so the text drawn next is shown alone.
LayerSurface* __stdcall LockLayer(IDesktopWindow* self, int id) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    Layer* layer =
        guard.Held ? FindLayerLocked(window, [id](const Layer& l) { return l.Id == id; }) : nullptr;
    if (!layer) return &NoSurface;
    std::memset(layer->Pixels.Bits, 0, PixelCount(layer->Pixels) * sizeof(uint32_t));
    return &layer->Surface;
}

// Drawing lands in the layer as it happens: there is nothing to take back.
void __stdcall UnlockLayer(IDesktopWindow*, LayerSurface*) {}

Layer* FindLayerByDcLocked(DesktopWindow& window, HDC dc) {
    if (!dc) return nullptr;
    return FindLayerLocked(window, [dc](const Layer& l) { return l.Pixels.Dc == dc; });
}

bool DragsAtLocked(DesktopWindow& window, POINT point) {
    return FindLayerLocked(window, [point](const Layer& l) {
               return (l.Flags & LAYER_DRAGS) && Contains(l, point);
           }) != nullptr;
}

// Without a base layer the window is a single transparent pixel.
void ComposeLocked(DesktopWindow& window) {
    int width = window.Base ? window.Base->Pixels.Width : 1;
    int height = window.Base ? window.Base->Pixels.Height : 1;
    if (window.Composed.Width != width || window.Composed.Height != height)
        window.Composed = CreateDib(width, height);
    if (!window.Composed) return;
    if (window.Base)
        std::memcpy(window.Composed.Bits, window.Base->Pixels.Bits,
                    PixelCount(window.Composed) * sizeof(uint32_t));
    else
        std::memset(window.Composed.Bits, 0, PixelCount(window.Composed) * sizeof(uint32_t));
    for (auto& layer : window.Above)
        DrawLayerOver(window.Composed, *layer);
}

void FreeLayersLocked(DesktopWindow& window) {
    window.Base.reset();
    window.Above.clear();
    window.Composed = Dib();
}

bool CopyComposedPixels(IDesktopWindow* self, std::vector<uint32_t>& pixels, int& width,
                        int& height) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    if (!guard.Held || !window.Composed) return false;
    width = window.Composed.Width;
    height = window.Composed.Height;
    pixels.assign(window.Composed.Bits, window.Composed.Bits + PixelCount(window.Composed));
    return true;
}

int CountLayers(IDesktopWindow* self) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    return guard.Held ? int(window.Above.size()) + (window.Base ? 1 : 0) : 0;
}
