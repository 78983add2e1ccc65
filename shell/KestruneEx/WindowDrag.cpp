// Dragging the window by a draggable layer.
//
// Done here rather than by the system's move loop: on Wine that loop loses the mouse when
// the window is first moved after being activated, and then runs on after the button is
// up. So the window follows the cursor on a timer until the button is up, needing neither
// the capture nor activation. The mouse makes one drag at a time.
#include "DesktopWindow.h"

namespace {

constexpr UINT DragPollMs = 10;

HWND draggedWindow = nullptr;
POINT dragOffset = {0, 0}; // cursor from the window's corner
UINT_PTR dragTimer = 0;

bool DragButtonDown() {
    // The asynchronous state is the physical button's.
    int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return GetAsyncKeyState(button) < 0;
}

void StopDrag() {
    KillTimer(nullptr, dragTimer);
    dragTimer = 0;
    draggedWindow = nullptr;
}

void CALLBACK FollowDrag(HWND, UINT, UINT_PTR, DWORD) {
    HWND hwnd = draggedWindow;
    POINT cursor = {};
    GetCursorPos(&cursor);
    SetWindowPos(hwnd, nullptr, cursor.x - dragOffset.x, cursor.y - dragOffset.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (DragButtonDown()) return;
    StopDrag();
    // Let go past the screen's edge, the window comes back where it can be grabbed again,
    // before the client reads where it ended.
    KeepInView(hwnd);
    SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

} // namespace

void BeginDrag(HWND hwnd) {
    if (draggedWindow) return;
    RECT bounds = {};
    GetWindowRect(hwnd, &bounds);
    POINT cursor = {};
    GetCursorPos(&cursor);
    dragOffset = {cursor.x - bounds.left, cursor.y - bounds.top};
    dragTimer = SetTimer(nullptr, 0, DragPollMs, FollowDrag);
    if (!dragTimer) return;
    draggedWindow = hwnd;
    SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
}

void CancelDrag(HWND hwnd) {
    if (draggedWindow == hwnd) StopDrag();
}
