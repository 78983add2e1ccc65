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

RECT WholeOf(const Dib& dib) {
    return {0, 0, dib.Width, dib.Height};
}

// The bounds of the pixels that are not wholly clear.
RECT VisibleBounds(const Dib& dib) {
    RECT bounds = {dib.Width, dib.Height, 0, 0};
    for (int y = 0; y < dib.Height; ++y) {
        const uint32_t* row = dib.Bits + size_t(y) * dib.Width;
        for (int x = 0; x < dib.Width; ++x)
            if (row[x] >> 24)
                bounds = {std::min<LONG>(bounds.left, x), std::min<LONG>(bounds.top, y),
                          std::max<LONG>(bounds.right, x + 1),
                          std::max<LONG>(bounds.bottom, y + 1)};
    }
    return IsRectEmpty(&bounds) ? RECT{} : bounds;
}

// A picture counts as drawn where it is not clear; a new layer is clear. GDI keeps the bounds
// of what a client draws on the layer's DC itself, so that it is composed too.
std::unique_ptr<Layer> MakeLayer(int x, int y, int flags, Dib pixels, bool picture) {
    auto layer = std::make_unique<Layer>();
    layer->Surface.Dc = pixels.Dc;
    layer->X = x;
    layer->Y = y;
    layer->Flags = flags;
    if (picture) layer->Inked = VisibleBounds(pixels);
    SetBoundsRect(pixels.Dc, nullptr, DCB_ENABLE | DCB_RESET);
    layer->Pixels = std::move(pixels);
    return layer;
}

template <typename Visit> Layer* FindLayerLocked(DesktopWindow& window, Visit matches) {
    if (window.Base && matches(*window.Base)) return window.Base.get();
    for (auto& layer : window.Above)
        if (matches(*layer)) return layer.get();
    return nullptr;
}

// area: in the layer's pixels.
void MarkStaleLocked(DesktopWindow& window, const Layer& layer, RECT area) {
    OffsetRect(&area, layer.X, layer.Y);
    UnionRect(&window.Stale, &window.Stale, &area);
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
        if (base) {
            window.Stale = WholeOf(layer->Pixels);
            window.Base = std::move(layer);
        } else {
            window.Above.push_back(std::move(layer));
        }
    }
    if (base) RequestPresent(window);
    return id;
}

// What a client drew on a layer's DC with GDI since the last look.
void CollectGdiDrawingLocked(DesktopWindow& window, Layer& layer) {
    RECT drawn;
    if (GetBoundsRect(layer.Pixels.Dc, &drawn, DCB_RESET) & DCB_SET)
        AddInkLocked(window, layer, drawn);
}

// What the layers show, with the margin around it, within the window.
RECT MeasureHitBoxLocked(const DesktopWindow& window, const RECT& whole) {
    RECT shown = {};
    auto add = [&shown](const Layer& layer) {
        RECT inked = layer.Inked;
        OffsetRect(&inked, layer.X, layer.Y);
        UnionRect(&shown, &shown, &inked);
    };
    if (window.Base) add(*window.Base);
    for (const auto& layer : window.Above)
        add(*layer);
    if (IsRectEmpty(&shown)) return {};
    InflateRect(&shown, HitMargin, HitMargin);
    RECT box = {};
    IntersectRect(&box, &shown, &whole);
    return box;
}

// A new hit box changes the alpha of what lies in either box.
void MoveHitBoxLocked(DesktopWindow& window, const RECT& whole) {
    RECT box = MeasureHitBoxLocked(window, whole);
    if (EqualRect(&box, &window.HitBox)) return;
    UnionRect(&window.Stale, &window.Stale, &window.HitBox);
    UnionRect(&window.Stale, &window.Stale, &box);
    window.HitBox = box;
}

// Pixels from left to right of row y of the window: the base, each layer over it in turn.
void ComposeRow(const DesktopWindow& window, int y, int left, int right, uint32_t* row) {
    size_t count = size_t(right - left);
    if (window.Base)
        std::memcpy(row, window.Base->Pixels.Bits + size_t(y) * window.Base->Pixels.Width + left,
                    count * sizeof(uint32_t));
    else
        std::fill(row, row + count, 0u);
    for (const auto& layer : window.Above) {
        const Dib& pixels = layer->Pixels;
        int from = std::max(left, layer->X), to = std::min(right, layer->X + pixels.Width);
        if (y < layer->Y || y >= layer->Y + pixels.Height || from >= to) continue;
        const uint32_t* source = pixels.Bits + size_t(y - layer->Y) * pixels.Width;
        for (int x = from; x < to; ++x)
            row[x - left] = Over(source[x - layer->X], row[x - left]);
    }
    const RECT& box = window.HitBox;
    if (y < box.top || y >= box.bottom) return;
    int from = std::max(left, int(box.left)), to = std::min(right, int(box.right));
    if (from < to) std::replace(row + (from - left), row + (to - left), 0u, ClearPixel);
}

// Puts the composed row on show; the span of what changed goes into changed.
void ShowRow(Dib& composed, int y, int left, int right, const uint32_t* row, RECT& changed) {
    uint32_t* shown = composed.Bits + size_t(y) * composed.Width;
    int first = right, last = left - 1;
    for (int x = left; x < right; ++x) {
        if (shown[x] == row[x - left]) continue;
        shown[x] = row[x - left];
        first = std::min(first, x);
        last = x;
    }
    RECT span = {first, y, last + 1, y + 1};
    if (first <= last) UnionRect(&changed, &changed, &span);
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
    if (src == 0) return dst;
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
    return InstallLayer(WindowOf(self), MakeLayer(0, 0, 0, std::move(image), true), true);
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
    return InstallLayer(WindowOf(self), MakeLayer(left, top, flags, std::move(pixels), false),
                        base);
}

// Each lock starts a new picture, so the text drawn next is shown alone. Only what was
// drawn needs clearing, and composing again.
LayerSurface* __stdcall LockLayer(IDesktopWindow* self, int id) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    Layer* layer =
        guard.Held ? FindLayerLocked(window, [id](const Layer& l) { return l.Id == id; }) : nullptr;
    if (!layer) return &NoSurface;
    CollectGdiDrawingLocked(window, *layer);
    Dib& pixels = layer->Pixels;
    const RECT& inked = layer->Inked;
    MarkStaleLocked(window, *layer, inked);
    layer->Text.clear();
    for (int y = inked.top; y < inked.bottom; ++y)
        std::memset(pixels.Bits + size_t(y) * pixels.Width + inked.left, 0,
                    size_t(inked.right - inked.left) * sizeof(uint32_t));
    layer->Inked = {};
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

void AddInkLocked(DesktopWindow& window, Layer& layer, const RECT& area) {
    RECT inked;
    RECT whole = WholeOf(layer.Pixels);
    if (!IntersectRect(&inked, &area, &whole)) return;
    UnionRect(&layer.Inked, &layer.Inked, &inked);
    MarkStaleLocked(window, layer, inked);
}

// Composes the stale area alone. Without a base layer the window is a single clear pixel.
Composition ComposeLocked(DesktopWindow& window) {
    Composition result = {{}, false};
    int width = window.Base ? window.Base->Pixels.Width : 1;
    int height = window.Base ? window.Base->Pixels.Height : 1;
    if (window.Composed.Width != width || window.Composed.Height != height) {
        window.Composed = CreateDib(width, height);
        window.Stale = {0, 0, width, height};
        result.Resized = true;
    }
    if (!window.Composed) return result;
    if (window.Base) CollectGdiDrawingLocked(window, *window.Base);
    for (auto& layer : window.Above)
        CollectGdiDrawingLocked(window, *layer);
    RECT whole = WholeOf(window.Composed);
    MoveHitBoxLocked(window, whole);
    RECT stale;
    bool any = IntersectRect(&stale, &window.Stale, &whole);
    window.Stale = {};
    if (!any) return result;
    std::vector<uint32_t> row(size_t(stale.right - stale.left));
    for (int y = stale.top; y < stale.bottom; ++y) {
        ComposeRow(window, y, stale.left, stale.right, row.data());
        ShowRow(window.Composed, y, stale.left, stale.right, row.data(), result.Changed);
    }
    return result;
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

std::string ShownText(IDesktopWindow* self) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    std::string text;
    if (!guard.Held) return text;
    if (window.Base) text = window.Base->Text;
    for (const auto& layer : window.Above)
        if (!layer->Text.empty()) text += (text.empty() ? "" : "\n") + layer->Text;
    return text;
}

int CountLayers(IDesktopWindow* self) {
    DesktopWindow& window = WindowOf(self);
    LayerGuard guard(window);
    return guard.Held ? int(window.Above.size()) + (window.Base ? 1 : 0) : 0;
}
