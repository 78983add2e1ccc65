// The recording window library; see FakeWindow.h.
#include "FakeWindow.h"

#include <commctrl.h>

#include <mutex>
#include <stdexcept>

namespace fake {
namespace {

// Base comes first, so the IDesktopWindow pointer given out is the FakeWindow's own address and
// Self can cast it back. Client receives the messages ForwardProc passes on, and Surface is what
// LockLayer hands out.
struct FakeWindow {
    IDesktopWindow Base;
    volatile LONG Refs;
    HWND Handle;
    WNDPROC Client;
    LayerSurface Surface;
};

// The mutex guards calls and createArgs, which plug-in threads and the test thread may touch at
// once.
std::mutex mutex;
std::vector<Call> calls;
WindowOptions options;
FakeWindow* last;
std::vector<long long> createArgs;
HDC memoryDc;

constexpr char ClassName[] = "VarnowFakeWindow";

// Each entry carries the calling thread's id, so a test can tell which thread made a call.
void Record(const char* name, std::vector<long long> args, const std::string& text = {}) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({name, std::move(args), text, GetCurrentThreadId()});
}

FakeWindow* Self(IDesktopWindow* self) {
    return reinterpret_cast<FakeWindow*>(self);
}

// CreateWindowExA gets the FakeWindow as its create parameter; WM_NCCREATE brings it here, and it
// is kept in GWLP_USERDATA for later messages. A message that arrives before WM_NCCREATE, or any
// message for a window with no Client, goes to DefWindowProcA.
LRESULT CALLBACK ForwardProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<FakeWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
        self = static_cast<FakeWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self && self->Client) return CallWindowProcA(self->Client, window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

HRESULT __stdcall QueryInterface(IDesktopWindow*, REFIID, void** object) {
    *object = nullptr;
    return E_NOINTERFACE;
}
ULONG __stdcall AddRef(IDesktopWindow* self) {
    Record("AddRef", {});
    return InterlockedIncrement(&Self(self)->Refs);
}
// Only counts down: the object stays allocated at zero, and the returned count can be checked
// against RefCount.
ULONG __stdcall Release(IDesktopWindow* self) {
    Record("Release", {});
    return InterlockedDecrement(&Self(self)->Refs);
}
HWND __stdcall GetHandle(IDesktopWindow* self) {
    return Self(self)->Handle;
}
DWORD __stdcall GetVersion(IDesktopWindow*) {
    Record("GetVersion", {});
    return options.Version;
}
void __stdcall Show(IDesktopWindow* self, int visible) {
    Record("Show", {visible});
    ShowWindow(Self(self)->Handle, SW_SHOWNOACTIVATE);
}
void __stdcall Redraw(IDesktopWindow*) {
    Record("Redraw", {});
}
void __stdcall Unused(IDesktopWindow*) {
    Record("Unused", {});
}
void Resize(FakeWindow* self, int width, int height) {
    SetWindowPos(self->Handle, nullptr, 0, 0, width, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}
// A negative SkinLayer stands for a failed load and leaves the window's size alone; otherwise the
// window takes SkinSize and the value is returned as the layer.
int __stdcall LoadSkin(IDesktopWindow* self, const char* path) {
    Record("LoadSkin", {}, path);
    if (options.SkinLayer >= 0) Resize(Self(self), options.SkinSize.cx, options.SkinSize.cy);
    return options.SkinLayer;
}
// Creating with above equal to LAYER_BASE sizes the window and gives layer 1; any other above
// gives 2 and leaves the size alone.
int __stdcall CreateLayer(IDesktopWindow* self, int above, int x, int y, int width, int height,
                          int flags, int reserved) {
    Record("CreateLayer", {above, x, y, width, height, flags, reserved});
    if (above == LAYER_BASE) Resize(Self(self), width, height);
    return above == LAYER_BASE ? 1 : 2;
}
// Every lock of any layer returns the same Surface, built on the shared memory DC.
LayerSurface* __stdcall LockLayer(IDesktopWindow* self, int layer) {
    Record("LockLayer", {layer});
    return options.LockFails ? nullptr : &Self(self)->Surface;
}
// Logs 1 when the surface given back is the one LockLayer hands out, and 0 for any other pointer.
void __stdcall UnlockLayer(IDesktopWindow* self, LayerSurface* surface) {
    Record("UnlockLayer", {surface == &Self(self)->Surface});
}
// Recorded once the drawing is done: a drawing stopped on the way leaves no record.
void __stdcall DrawLayerText(IDesktopWindow* self, HDC dc, const char* text, const RECT* rect,
                             HFONT font, UINT format, COLORREF color, int shadow,
                             COLORREF shadowColor) {
    // GetWindowThreadProcessId returns the thread that created the window, so with the option set
    // a call from any other thread throws.
    if (options.DrawElsewhereThrows &&
        GetWindowThreadProcessId(Self(self)->Handle, nullptr) != GetCurrentThreadId())
        throw std::runtime_error("the drawing failed");
    Record("DrawLayerText",
           {reinterpret_cast<long long>(dc), rect->left, rect->top, rect->right, rect->bottom,
            reinterpret_cast<long long>(font), format, color, shadow, shadowColor},
           text);
}

// Entries follow the slot order of IDesktopWindowVtbl; every slot this fake does not model points
// to Unused, which logs all such calls under one name.
const IDesktopWindowVtbl vtable = {
    QueryInterface, AddRef, Release,  GetHandle, GetVersion,  Show,          Redraw,
    Unused,         Unused, LoadSkin, Unused,    Unused,      Unused,        CreateLayer,
    Unused,         Unused, Unused,   LockLayer, UnlockLayer, DrawLayerText,
};

void RegisterClassOnce() {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = ForwardProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = ClassName;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
}

} // namespace

void Reset(const WindowOptions& newOptions) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
    options = newOptions;
    createArgs.clear();
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
}

std::vector<Call> CallsNamed(const std::string& name) {
    std::vector<Call> named;
    for (const Call& call : Calls())
        if (call.Name == name) named.push_back(call);
    return named;
}

std::vector<std::string> DrawnTexts() {
    std::vector<std::string> texts;
    for (const Call& call : CallsNamed("DrawLayerText"))
        texts.push_back(call.Text);
    return texts;
}

IDesktopWindow* LastWindow() {
    return last ? &last->Base : nullptr;
}
LONG RefCount() {
    return last ? last->Refs : 0;
}
HWND LastHandle() {
    return last ? last->Handle : nullptr;
}
std::vector<long long> CreateArgs() {
    std::lock_guard<std::mutex> lock(mutex);
    return createArgs;
}

// Makes at least one pass even for ms 0. Each pass empties the queue and then waits up to 1 ms for
// input, so the loop does not spin.
void PumpMessages(DWORD ms) {
    DWORD start = GetTickCount();
    do {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    } while (GetTickCount() - start < ms);
}

namespace {

// The window's own tooltip, not the balloon of a change.
BOOL CALLBACK FindTooltip(HWND window, LPARAM found) {
    // Returning FALSE stops EnumThreadWindows at the first tooltip-class window without
    // TTS_BALLOON; the class name is compared without regard to case.
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    bool balloon = GetWindowLongA(window, GWL_STYLE) & TTS_BALLOON;
    if (lstrcmpiA(name, TOOLTIPS_CLASSA) != 0 || balloon) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

} // namespace

// EnumThreadWindows sees only the calling thread's windows, so the tooltip must belong to this
// thread.
std::string TooltipText() {
    HWND tooltip = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), FindTooltip, reinterpret_cast<LPARAM>(&tooltip));
    if (!tooltip) return "(no tooltip)";
    // What the tooltip sends the window each time it shows.
    NMTTDISPINFOA request = {};
    // The request poses as a TTN_GETDISPINFOA from the found tooltip with idFrom 0. lpszText is
    // read after SendMessageA returns and stays null if the window's procedure sets no text.
    request.hdr = {tooltip, 0, TTN_GETDISPINFOA};
    SendMessageA(LastHandle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&request));
    return request.lpszText ? request.lpszText : "(no text)";
}

} // namespace fake

using namespace fake;

// Windows are never freed: a test may still look at the last one after the plug-in stops.
extern "C" IDesktopWindow* __cdecl CreateKestruneWND(int x, int y, DWORD windowParam, int zOrder,
                                                     int flag, WNDPROC wndProc, DWORD windowParam2,
                                                     int reserved) {
    {
        // The arguments are stored before the failure check, so even a failed creation leaves them
        // for CreateArgs.
        std::lock_guard<std::mutex> lock(mutex);
        createArgs = {x,
                      y,
                      windowParam,
                      zOrder,
                      flag,
                      reinterpret_cast<long long>(wndProc),
                      windowParam2,
                      reserved};
    }
    Record("CreateKestruneWND", {x, y, windowParam, zOrder, flag});
    if (options.CreateFails) return nullptr;
    RegisterClassOnce();
    if (!memoryDc) memoryDc = CreateCompatibleDC(nullptr);
    // Refs starts at 1 for the reference returned to the caller. Handle is set only after
    // CreateWindowExA returns, so messages sent during creation see it null.
    auto* window = new FakeWindow{{&vtable}, 1, nullptr, wndProc, {memoryDc}};
    // A 1 by 1 popup at x, y without WS_VISIBLE stays hidden until Show; WS_EX_TOOLWINDOW keeps it
    // off the taskbar.
    window->Handle = CreateWindowExA(WS_EX_TOOLWINDOW, ClassName, "", WS_POPUP, x, y, 1, 1, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), window);
    last = window;
    return &window->Base;
}
