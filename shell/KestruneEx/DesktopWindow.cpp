// CreateKestruneWND and the window object: its lifetime, its window class and the window
// procedure that stands in front of the client's.
//
// Lifetime: the window holds one reference from WM_NCCREATE to WM_NCDESTROY; clients hold
// the others. When the last client reference goes while the window lives, the client is
// being unloaded without having destroyed it: messages stop going to its procedure and the
// window destroys itself on its own thread.
#include "DesktopWindow.h"

#include <windowsx.h>

#include <cstdlib>
#include <new>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr char ClassName[] = "KestruneDesktopWindow";
constexpr DWORD LibraryVersion = 19210;
// Lets a test pose as another version of the library.
constexpr char VersionVariable[] = "KESTRUNE_VERSION";
constexpr DWORD LockWaitMs = 1000;
constexpr LONG WindowAndLastClient = 2;

enum : int { ZOrderBottom = 0, ZOrderTopmost = 2 };
// Set where the X server runs no window manager (the scripts' own): Wine waits 2 s for a
// window manager to let go of a managed window that is hidden or destroyed.
constexpr char NoWindowManagerVariable[] = "KESTRUNE_NO_WINDOW_MANAGER";

// wParam of the library's own message to its window.
enum : WPARAM { PresentRequest = 1, CloseRequest = 2 };

HINSTANCE LibraryInstance() {
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

UINT KestruneMessage() {
    static const UINT message = RegisterWindowMessageA("KestruneEx.Request");
    return message;
}

void FreeWindowObject(DesktopWindow* window) {
    DeleteCriticalSection(&window->Lock);
    delete window;
}

ULONG DropReference(DesktopWindow& window) {
    LONG refs = InterlockedDecrement(&window.Refs);
    if (refs == 0) FreeWindowObject(&window);
    return ULONG(refs);
}

// The client's module may take this library with it when it goes; the window procedure
// must stay until the posted close has run.
void PinLibrary() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&__ImageBase), &module);
}

// Never DestroyWindow here: this may run on any thread, even inside the client's unload.
void OrphanWindow(DesktopWindow& window) {
    window.Client = nullptr;
    PinLibrary();
    PostMessageA(window.Hwnd, KestruneMessage(), CloseRequest, 0);
}

// Where the window goes when it takes the given size.
POINT CornerInView(HWND hwnd, SIZE size) {
    RECT bounds = {};
    GetWindowRect(hwnd, &bounds);
    return PlaceInView({bounds.left, bounds.top, bounds.left + size.cx, bounds.top + size.cy},
                       MonitorWorkAreas());
}

// Only the pixels that changed go to the screen; a new size also places the window anew,
// now that its extent is known.
void Present(DesktopWindow& window) {
    HWND hwnd = window.Hwnd;
    if (!hwnd) return;
    Composition composition;
    {
        LayerGuard guard(window);
        if (!guard.Held) return;
        composition = ComposeLocked(window);
        // A new size goes to the screen even when nothing shows on it yet.
        if (!window.Composed || (!composition.Resized && IsRectEmpty(&composition.Changed))) return;
    }
    // Composed is only ever replaced on this thread, so it is safe to read unlocked here.
    SIZE size = {window.Composed.Width, window.Composed.Height};
    RECT before = {};
    GetWindowRect(hwnd, &before);
    POINT corner = composition.Resized ? CornerInView(hwnd, size) : POINT{};
    bool moved = composition.Resized && (corner.x != before.left || corner.y != before.top);
    POINT origin = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UPDATELAYEREDWINDOWINFO update = {sizeof update,
                                      nullptr,
                                      composition.Resized ? &corner : nullptr,
                                      &size,
                                      window.Composed.Dc,
                                      &origin,
                                      0,
                                      &blend,
                                      ULW_ALPHA,
                                      composition.Resized ? nullptr : &composition.Changed};
    UpdateLayeredWindowIndirect(hwnd, &update);
    // The move ends as a drag does, so that the client keeps where the window really is.
    // Posted: the client may be in the middle of its start.
    if (moved) PostMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

HRESULT __stdcall QueryInterface(IDesktopWindow*, REFIID, void** object) {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
}

ULONG __stdcall AddRef(IDesktopWindow* self) {
    return ULONG(InterlockedIncrement(&WindowOf(self).Refs));
}

ULONG __stdcall Release(IDesktopWindow* self) {
    DesktopWindow& window = WindowOf(self);
    if (window.Refs == WindowAndLastClient && window.Hwnd) OrphanWindow(window);
    return DropReference(window);
}

HWND __stdcall GetHandle(IDesktopWindow* self) {
    return WindowOf(self).Hwnd;
}

DWORD __stdcall GetVersion(IDesktopWindow* self) {
    return WindowOf(self).Version;
}

void __stdcall Show(IDesktopWindow* self, int visible) {
    DesktopWindow& window = WindowOf(self);
    HWND hwnd = window.Hwnd;
    if (!hwnd) return;
    int command = visible ? SW_SHOWNOACTIVATE : SW_HIDE;
    if (OnWindowThread(window))
        ShowWindow(hwnd, command);
    else
        ShowWindowAsync(hwnd, command);
}

void __stdcall Redraw(IDesktopWindow* self) {
    RequestPresent(WindowOf(self));
}

void __stdcall Unused(IDesktopWindow*) {}

const IDesktopWindowVtbl WindowSlots = {
    QueryInterface, AddRef, Release,  GetHandle, GetVersion,  Show,         Redraw,
    Unused,         Unused, LoadSkin, Unused,    Unused,      Unused,       CreateLayer,
    Unused,         Unused, Unused,   LockLayer, UnlockLayer, DrawLayerText};

// A desktop window keeps its size and stays until its owner destroys it: no maximize,
// minimize, sizing, Alt+F4 or system menu, whichever way the system is asked for them.
bool IsRefusedCommand(WPARAM command) {
    switch (command & 0xFFF0) {
    case SC_MAXIMIZE:
    case SC_MINIMIZE:
    case SC_RESTORE:
    case SC_SIZE:
    case SC_CLOSE:
    case SC_KEYMENU:
    case SC_MOUSEMENU:
        return true;
    default:
        return false;
    }
}

// Over a draggable layer the window answers as a caption: a press there is non-client,
// so it never reaches a client area, and starts a drag.
LRESULT HitTest(DesktopWindow& window, HWND hwnd, LPARAM position) {
    RECT bounds = {};
    GetWindowRect(hwnd, &bounds);
    POINT point = {GET_X_LPARAM(position) - bounds.left, GET_Y_LPARAM(position) - bounds.top};
    LayerGuard guard(window);
    return guard.Held && DragsAtLocked(window, point) ? HTCAPTION : HTCLIENT;
}

void KeepAtBottom(LPARAM windowPos) {
    auto* position = reinterpret_cast<WINDOWPOS*>(windowPos);
    position->hwndInsertAfter = HWND_BOTTOM;
    position->flags &= ~UINT(SWP_NOZORDER);
}

bool StartsDrag(UINT hit, UINT mouseMessage) {
    return hit == HTCAPTION && mouseMessage == WM_NCLBUTTONDOWN;
}

LRESULT HandleRequest(DesktopWindow& window, HWND hwnd, WPARAM request) {
    if (request == PresentRequest) {
        InterlockedExchange(&window.PresentPosted, 0);
        Present(window);
    } else if (request == CloseRequest) {
        DestroyWindow(hwnd);
    }
    return 0;
}

void AttachWindow(HWND hwnd, LPARAM createStruct) {
    auto* window = static_cast<DesktopWindow*>(
        reinterpret_cast<const CREATESTRUCTA*>(createStruct)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->Hwnd = hwnd;
    InterlockedIncrement(&window->Refs);
}

void DetachWindow(HWND hwnd, DesktopWindow& window) {
    CancelDrag(hwnd);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    window.Hwnd = nullptr;
    {
        // Not held only when a thread died holding it: the layers then go with the object.
        LayerGuard guard(window);
        if (guard.Held) FreeLayersLocked(window);
    }
    DropReference(window);
}

// Answered here and kept from the client: hit-testing, the refused system commands, the
// presses that start a drag or would start a system menu, and the library's own requests.
// Everything else goes to the client, which passes what it leaves to DefWindowProcA.
LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) AttachWindow(hwnd, lParam);
    auto* window = reinterpret_cast<DesktopWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCHITTEST) return HitTest(*window, hwnd, lParam);
    if (message == WM_SYSCOMMAND && IsRefusedCommand(wParam)) return 0;
    // The system would track this press for a system menu and swallow the button-up,
    // which the client wants as WM_NCRBUTTONUP.
    if (message == WM_NCRBUTTONDOWN && wParam == HTCAPTION) return 0;
    if (message == WM_MOUSEACTIVATE && StartsDrag(LOWORD(lParam), HIWORD(lParam)))
        return MA_NOACTIVATE;
    if (message == WM_NCLBUTTONDOWN && StartsDrag(UINT(wParam), message)) {
        BeginDrag(hwnd);
        return 0;
    }
    if (message == KestruneMessage()) return HandleRequest(*window, hwnd, wParam);
    if (message == WM_WINDOWPOSCHANGING && window->ZOrder == ZOrderBottom) KeepAtBottom(lParam);
    WNDPROC client = window->Client;
    LRESULT result = client ? CallWindowProcA(client, hwnd, message, wParam, lParam)
                            : DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) DetachWindow(hwnd, *window);
    return result;
}

// A registration left by an earlier window of this library serves as well.
bool RegisterWindowClass() {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = LibraryInstance();
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = ClassName;
    return RegisterClassExA(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

DWORD ReadVersion() {
    char text[16];
    DWORD length = GetEnvironmentVariableA(VersionVariable, text, sizeof(text));
    if (length == 0 || length >= sizeof(text)) return LibraryVersion;
    char* end = nullptr;
    unsigned long version = std::strtoul(text, &end, 10);
    return end != text && *end == '\0' ? DWORD(version) : LibraryVersion;
}

// No caption or frame: nothing to maximize or size. The system menu draws nothing without a
// caption (its commands are refused below), but it makes Wine hand the window to the X
// window manager, which then stacks it among the others; a bare pop-up would be
// override-redirect there, above every managed window whatever its place here.
DWORD WindowStyle() {
    bool managed = GetEnvironmentVariableA(NoWindowManagerVariable, nullptr, 0) == 0;
    return managed ? WS_POPUP | WS_SYSMENU : WS_POPUP;
}

// Layered for per-pixel alpha; a tool window stays out of the taskbar.
DWORD ExtendedStyle(int zOrder) {
    DWORD style = WS_EX_LAYERED | WS_EX_TOOLWINDOW;
    return zOrder == ZOrderTopmost ? style | WS_EX_TOPMOST : style;
}

} // namespace

LayerGuard::LayerGuard(DesktopWindow& window)
    : Window(window), Held(TryEnterCriticalSection(&window.Lock) != FALSE) {
    for (DWORD start = GetTickCount(); !Held && GetTickCount() - start < LockWaitMs;) {
        Sleep(1);
        Held = TryEnterCriticalSection(&window.Lock) != FALSE;
    }
}

LayerGuard::~LayerGuard() {
    if (Held) LeaveCriticalSection(&Window.Lock);
}

bool OnWindowThread(const DesktopWindow& window) {
    return GetCurrentThreadId() == window.OwnerThread;
}

// Other threads post, never send: the window thread may be waiting for them.
void RequestPresent(DesktopWindow& window) {
    if (OnWindowThread(window)) {
        Present(window);
        return;
    }
    HWND hwnd = window.Hwnd;
    if (!hwnd || InterlockedExchange(&window.PresentPosted, 1)) return;
    if (!PostMessageA(hwnd, KestruneMessage(), PresentRequest, 0))
        InterlockedExchange(&window.PresentPosted, 0);
}

// Fails harmlessly while windows of the class remain.
void ReleaseWindowClass() {
    UnregisterClassA(ClassName, LibraryInstance());
}

// windowParam, flag and windowParam2 belong to the shell's own window manager; this
// library has none, so they are not used. zOrder: 0 bottom, 2 topmost, else normal.
extern "C" IDesktopWindow* __cdecl CreateKestruneWND(int x, int y, DWORD, int zOrder, int,
                                                     WNDPROC wndProc, DWORD, int) {
    if (!RegisterWindowClass()) return nullptr;
    auto* window = new (std::nothrow) DesktopWindow;
    if (!window) return nullptr;
    window->Interface.lpVtbl = &WindowSlots;
    window->Refs = 1; // held across creation; the window takes its own at WM_NCCREATE
    window->Client = wndProc;
    window->OwnerThread = GetCurrentThreadId();
    window->Version = ReadVersion();
    window->ZOrder = zOrder;
    InitializeCriticalSection(&window->Lock);
    HWND hwnd = CreateWindowExA(ExtendedStyle(zOrder), ClassName, "", WindowStyle(), x, y, 1, 1,
                                nullptr, nullptr, LibraryInstance(), window);
    if (hwnd && zOrder == ZOrderBottom)
        SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    bool alive = window->Hwnd != nullptr;
    DropReference(*window); // frees the object when no window came of it
    return alive ? &window->Interface : nullptr;
}
