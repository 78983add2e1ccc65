// What the store gives for a missing font, point or rectangle.
#include "Defaults.h"

#include "ImageFile.h"

#include <algorithm>

namespace {

constexpr int DefaultPointSize = 12;
constexpr char FallbackFace[] = "Tahoma";

RECT PrimaryWorkArea() {
    RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    return area;
}

} // namespace

// The face of the message font as GDI makes it: its name may be an alias of another.
FontDescription DefaultFont() {
    FontDescription font = {FallbackFace, DefaultPointSize, TRUE, FALSE};
    NONCLIENTMETRICSA metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return font;
    HFONT message = CreateFontIndirectA(&metrics.lfMessageFont);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, message);
    char face[LF_FACESIZE] = "";
    if (GetTextFaceA(dc, LF_FACESIZE, face) > 1) font.Face = face;
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(message);
    return font;
}

POINT DefaultPoint() {
    RECT area = PrimaryWorkArea();
    return {area.right - (area.right - area.left) / 4, area.top + (area.bottom - area.top) / 8};
}

bool ImageSize(const std::string& path, SIZE& size) {
    std::wstring file = WidePath(path.c_str());
    if (file.empty()) return false;
    ComScope com;
    ComRef<IWICBitmapFrameDecode> frame;
    HRESULT result = S_OK;
    UINT width = 0, height = 0;
    if (OpenImageFrame(file, frame, result) || FAILED(frame->GetSize(&width, &height)))
        return false;
    size = {LONG(width), LONG(height)};
    return width > 0 && height > 0;
}

// The margin is half a line on the left and right and a quarter line above and below, with
// a pixel more for a shadow.
RECT AreaForTexts(HFONT font, const std::vector<std::string>& texts) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    LONG width = 0;
    for (const std::string& text : texts) {
        SIZE extent = {};
        GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &extent);
        width = std::max(width, extent.cx + metrics.tmOverhang);
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
    LONG line = metrics.tmHeight;
    RECT work = PrimaryWorkArea();
    return {0, 0, std::min(width + line + 1, work.right - work.left), line + line / 2 + 1};
}
