// Smoothed text on a layer. GDI text carries no alpha, so the text is rendered white on
// black into a coverage mask, and its colour is laid over the layer by that coverage.
#include "DesktopWindow.h"

#include <algorithm>

namespace {

struct ScopedFont {
    HFONT Handle;
    ~ScopedFont() {
        if (Handle) DeleteObject(Handle);
    }
};

// The smallest cell height, in pixels, that a line too wide for its box is drawn at; what is
// still too wide at that height ends in an ellipsis.
constexpr LONG MinFittedHeight = 12;

// Grayscale smoothing: subpixel colour fringes would not survive the coverage mask.
LOGFONTA SmoothDescription(HFONT font) {
    LOGFONTA description = {};
    if (!font || !GetObjectA(font, sizeof(description), &description))
        GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description);
    description.lfQuality = ANTIALIASED_QUALITY;
    return description;
}

// The line's width and cell height in that font.
SIZE LineExtent(HDC dc, const LOGFONTA& description, const char* text, UINT format) {
    ScopedFont font = {CreateFontIndirectA(&description)};
    HGDIOBJ previous = SelectObject(dc, font.Handle);
    RECT cells = {};
    DrawTextA(dc, text, -1, &cells, format | DT_CALCRECT);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, previous);
    return {cells.right - cells.left, metrics.tmHeight};
}

// A line wider than its box is drawn smaller, but no smaller than MinFittedHeight (nor
// than it was), and then ends in an ellipsis: centred, it would lose both its ends. Returns
// the format to draw with; description takes the height.
UINT FitLine(const char* text, const RECT& box, LOGFONTA& description, UINT format) {
    LONG room = box.right - box.left;
    if (!(format & DT_SINGLELINE) || room <= 0) return format;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return format;
    SIZE extent = LineExtent(dc, description, text, format);
    LONG height = extent.cy, least = std::min(height, MinFittedHeight);
    while (extent.cx > room && height > least) {
        // In proportion first, then a pixel at a time where glyphs do not scale evenly.
        height = std::max(least, std::min(height - 1, height * room / extent.cx));
        description.lfHeight = height;
        description.lfWidth = 0;
        extent = LineExtent(dc, description, text, format);
    }
    DeleteDC(dc);
    return extent.cx > room ? format | DT_END_ELLIPSIS : format;
}

// DrawText centres vertically only on a single line, and the text is not ours to change.
UINT TextFormat(UINT format) {
    if (format & DT_VCENTER) format |= DT_SINGLELINE;
    return format & ~UINT(DT_MODIFYSTRING);
}

// Where DrawText puts the text in box, with room all round for glyphs that reach past their
// cells (italics, smoothing): the mask need cover no more.
RECT TextReach(HDC dc, const char* text, const RECT& box, UINT format) {
    RECT cells = box;
    DrawTextA(dc, text, -1, &cells, format | DT_CALCRECT);
    LONG width = cells.right - cells.left, height = cells.bottom - cells.top;
    // An ellipsis keeps the line within the box.
    if (format & DT_END_ELLIPSIS) width = std::min(width, box.right - box.left);
    LONG left = format & DT_CENTER  ? box.left + (box.right - box.left - width) / 2
                : format & DT_RIGHT ? box.right - width
                                    : box.left;
    bool single = format & DT_SINGLELINE;
    LONG top = single && (format & DT_VCENTER)  ? box.top + (box.bottom - box.top - height) / 2
               : single && (format & DT_BOTTOM) ? box.bottom - height
                                                : box.top;
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    LONG room = metrics.tmHeight + 2;
    return {left - room, top - room, left + width + room, top + height + room};
}

RECT MeasureReach(const char* text, const RECT& box, HFONT font, UINT format) {
    RECT reach = {};
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return reach;
    HGDIOBJ previous = SelectObject(dc, font);
    reach = TextReach(dc, text, box, format);
    SelectObject(dc, previous);
    DeleteDC(dc);
    return reach;
}

// The mask covers the part of area (within the text's box) that the text can reach, and
// area becomes that part; nothing outside it is drawn. Empty when the text reaches no part.
Dib RenderCoverage(const char* text, const RECT& box, RECT& area, HFONT font, UINT format) {
    LOGFONTA description = SmoothDescription(font);
    format = FitLine(text, box, description, format);
    ScopedFont smooth = {CreateFontIndirectA(&description)};
    RECT reach = MeasureReach(text, box, smooth.Handle, format);
    if (!IntersectRect(&area, &area, &reach)) return {};
    Dib mask = CreateDib(area.right - area.left, area.bottom - area.top);
    if (!mask) return mask;
    HGDIOBJ previous = SelectObject(mask.Dc, smooth.Handle);
    SetTextColor(mask.Dc, RGB(255, 255, 255));
    SetBkMode(mask.Dc, TRANSPARENT);
    RECT placed = box;
    OffsetRect(&placed, -area.left, -area.top);
    DrawTextA(mask.Dc, text, -1, &placed, format);
    SelectObject(mask.Dc, previous);
    GdiFlush();
    return mask;
}

uint32_t Tint(COLORREF color, uint32_t coverage) {
    return coverage << 24 | Scale255(GetRValue(color), coverage) << 16 |
           Scale255(GetGValue(color), coverage) << 8 | Scale255(GetBValue(color), coverage);
}

// Returns the area it drew on, in target's pixels.
RECT BlendCoverage(Dib& target, const Dib& mask, int left, int top, COLORREF color) {
    RECT drawn = {target.Width, target.Height, 0, 0};
    for (int my = 0; my < mask.Height; ++my) {
        int y = top + my;
        if (y < 0 || y >= target.Height) continue;
        const uint32_t* coverage = mask.Bits + size_t(my) * mask.Width;
        uint32_t* row = target.Bits + size_t(y) * target.Width;
        for (int mx = 0; mx < mask.Width; ++mx) {
            int x = left + mx;
            uint32_t covered = (coverage[mx] >> 8) & 0xFF; // white text: any channel will do
            if (!covered || x < 0 || x >= target.Width) continue;
            row[x] = Over(Tint(color, covered), row[x]);
            drawn = {std::min<LONG>(drawn.left, x), std::min<LONG>(drawn.top, y),
                     std::max<LONG>(drawn.right, x + 1), std::max<LONG>(drawn.bottom, y + 1)};
        }
    }
    return drawn;
}

} // namespace

// The shadow, when asked for, lies one pixel right and down, under the text.
void __stdcall DrawLayerText(IDesktopWindow* self, HDC dc, const char* text, const RECT* rect,
                             HFONT font, UINT format, COLORREF color, int shadow,
                             COLORREF shadowColor) {
    if (!dc || !text || !*text) return;
    DesktopWindow& window = WindowOf(self);
    RECT layerArea;
    {
        LayerGuard guard(window);
        Layer* layer = guard.Held ? FindLayerByDcLocked(window, dc) : nullptr;
        if (!layer) return;
        layerArea = {0, 0, layer->Pixels.Width, layer->Pixels.Height};
    }
    RECT box = rect ? *rect : layerArea;
    RECT area;
    if (!IntersectRect(&area, &box, &layerArea)) return;
    // Rendered outside the lock: GDI's text takes far longer than the blend.
    Dib mask = RenderCoverage(text, box, area, font, TextFormat(format));
    if (!mask) return;
    LayerGuard guard(window);
    Layer* layer = guard.Held ? FindLayerByDcLocked(window, dc) : nullptr;
    if (!layer) return;
    RECT drawn = {};
    if (shadow)
        drawn = BlendCoverage(layer->Pixels, mask, area.left + 1, area.top + 1, shadowColor);
    RECT glyphs = BlendCoverage(layer->Pixels, mask, area.left, area.top, color);
    UnionRect(&drawn, &drawn, &glyphs);
    AddInkLocked(window, *layer, drawn);
    layer->Text += (layer->Text.empty() ? "" : "\n") + std::string(text);
}
