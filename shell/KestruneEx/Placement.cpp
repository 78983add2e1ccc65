// Keeping a window where it can be seen and grabbed: a stored position may come from a
// monitor that is gone or from a drag past the screen's edge.
#include "DesktopWindow.h"

#include <algorithm>

namespace {

LONG Width(const RECT& rect) {
    return rect.right - rect.left;
}

LONG Height(const RECT& rect) {
    return rect.bottom - rect.top;
}

bool LiesWithin(const RECT& window, const std::vector<RECT>& areas) {
    HRGN outside = CreateRectRgnIndirect(&window);
    HRGN area = CreateRectRgn(0, 0, 0, 0);
    int left = outside && area ? SIMPLEREGION : ERROR;
    for (const RECT& rect : areas) {
        if (left == NULLREGION || left == ERROR) break;
        SetRectRgn(area, rect.left, rect.top, rect.right, rect.bottom);
        left = CombineRgn(outside, outside, area, RGN_DIFF);
    }
    if (area) DeleteObject(area);
    if (outside) DeleteObject(outside);
    return left == NULLREGION;
}

// How far apart two rectangles are, squared; 0 when they meet.
long long GapSquared(const RECT& a, const RECT& b) {
    long long dx = std::max({0L, a.left - b.right, b.left - a.right});
    long long dy = std::max({0L, a.top - b.bottom, b.top - a.bottom});
    return dx * dx + dy * dy;
}

long long SharedArea(const RECT& a, const RECT& b) {
    RECT shared;
    return IntersectRect(&shared, &a, &b) ? (long long)Width(shared) * Height(shared) : 0;
}

// The area the window shares most with, else the one it is closest to; the first (the
// primary monitor's) on a tie.
const RECT& NearestArea(const RECT& window, const std::vector<RECT>& areas) {
    const RECT* nearest = &areas.front();
    for (const RECT& area : areas) {
        long long shared = SharedArea(window, area), best = SharedArea(window, *nearest);
        if (shared > best ||
            (shared == best && !best && GapSquared(window, area) < GapSquared(window, *nearest)))
            nearest = &area;
    }
    return *nearest;
}

// Along one axis: within the area, or covering it when the window is the larger.
LONG Fit(LONG start, LONG length, LONG areaStart, LONG areaEnd) {
    LONG last = areaEnd - length;
    return std::clamp(start, std::min(areaStart, last), std::max(areaStart, last));
}

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM areas) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) return TRUE;
    auto& list = *reinterpret_cast<std::vector<RECT>*>(areas);
    // The primary monitor first: it wins a tie.
    if (info.dwFlags & MONITORINFOF_PRIMARY)
        list.insert(list.begin(), info.rcWork);
    else
        list.push_back(info.rcWork);
    return TRUE;
}

} // namespace

POINT PlaceInView(const RECT& window, const std::vector<RECT>& workAreas) {
    POINT corner = {window.left, window.top};
    if (workAreas.empty() || LiesWithin(window, workAreas)) return corner;
    const RECT& area = NearestArea(window, workAreas);
    return {Fit(window.left, Width(window), area.left, area.right),
            Fit(window.top, Height(window), area.top, area.bottom)};
}

std::vector<RECT> MonitorWorkAreas() {
    std::vector<RECT> areas;
    EnumDisplayMonitors(nullptr, nullptr, AddWorkArea, reinterpret_cast<LPARAM>(&areas));
    return areas;
}

void KeepInView(HWND hwnd) {
    RECT bounds;
    if (!GetWindowRect(hwnd, &bounds)) return;
    POINT placed = PlaceInView(bounds, MonitorWorkAreas());
    if (placed.x != bounds.left || placed.y != bounds.top)
        SetWindowPos(hwnd, nullptr, placed.x, placed.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}
