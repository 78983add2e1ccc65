// The real plug-in in-process with the test as its shell; see RealPlugin.h.
#include "RealPlugin.h"

#include "ImportPatch.h"
#include "KestruneEx.h"
#include "st_api.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace real {
namespace {

constexpr char ControlClass[] = "VarnowRealPluginControl";
constexpr char DisplayClass[] = "KestruneDesktopWindow";
// The private message ControlProc treats as "run the std::function whose address is in lParam".
constexpr UINT RunMessage = WM_APP + 0x52;
// The message number whose posts RecordPost counts.
constexpr UINT CM_CLOSET = WM_USER + 1;
constexpr DWORD StartTimeoutMs = 10000;
constexpr DWORD ClipboardTries = 100;
// Nonzero, so the plug-in sees SetTimer as successful although no timer exists and its proc is
// never called.
constexpr UINT_PTR CapturedTimer = 1;
constexpr INT_PTR ShellExecuteDone = 33; // above 32: success
constexpr int ReferenceFlag = 9;
constexpr int ReferenceZOrder = 1;

typedef const PluginInfo*(KESTRUNE_API* GetPluginInfoFn)();
typedef void(KESTRUNE_API* InitGlobalModuleFn)(const HostContext* host);
typedef void(KESTRUNE_API* DoneModuleFn)();
typedef BOOL(__cdecl* CopyPixelsFn)(HWND, uint32_t*, int, int*, int*);

// Guards the three vectors: the recorders run on the plug-in's threads, while the test thread
// reads copies. closingPosts is atomic and needs no lock.
std::mutex recordLock;
std::vector<TimerRequest> timerRequests;
std::vector<ShellRequest> shellRequests;
std::vector<UINT> beeps;
std::atomic<long> closingPosts{0};

UINT_PTR WINAPI RecordSetTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC proc) {
    std::lock_guard<std::mutex> lock(recordLock);
    timerRequests.push_back({window, id, period, proc});
    return CapturedTimer;
}

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                    LPCSTR directory, INT show) {
    std::lock_guard<std::mutex> lock(recordLock);
    // A null verb or file is stored as "(null)" rather than building a std::string from null. For
    // parameters and directory only their presence is kept.
    shellRequests.push_back({owner, verb ? verb : "(null)", file ? file : "(null)",
                             parameters != nullptr, directory != nullptr, show});
    return reinterpret_cast<HINSTANCE>(ShellExecuteDone);
}

BOOL WINAPI RecordBeep(UINT type) {
    std::lock_guard<std::mutex> lock(recordLock);
    beeps.push_back(type);
    return TRUE;
}

// Counted once the message is queued, so that a count seen means a message to dispatch.
BOOL WINAPI RecordPost(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Resolved once. The plug-in's import now points at this function, so the real PostMessageA is
    // fetched from user32.dll by name to do the actual post.
    static const auto post = testhost::Real<decltype(&PostMessageA)>("user32.dll", "PostMessageA");
    BOOL posted = post(window, message, wParam, lParam);
    if (message == CM_CLOSET) ++closingPosts;
    return posted;
}

struct Swap {
    const char* Dll;
    const char* Function;
    void* Recorder;
};

// Load redirects the plug-in's import of each named function to its recorder.
const Swap Swaps[] = {
    {"user32.dll", "SetTimer", reinterpret_cast<void*>(&RecordSetTimer)},
    {"shell32.dll", "ShellExecuteA", reinterpret_cast<void*>(&RecordShellExecute)},
    {"user32.dll", "MessageBeep", reinterpret_cast<void*>(&RecordBeep)},
    {"user32.dll", "PostMessageA", reinterpret_cast<void*>(&RecordPost)},
};

template <typename Function> Function Entry(HMODULE module, const char* name) {
    // GetProcAddress gives a FARPROC; casting through void* turns it into the typed pointer. The
    // result is null when the export is missing.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != RunMessage) return DefWindowProcA(window, message, wParam, lParam);
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
}

void RegisterControlClass() {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = ControlProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = ControlClass;
    RegisterClassA(&windowClass); // fails harmlessly when already registered
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Stops the enumeration at the first window of the display class. Otherwise found stays untouched,
// which is why Start clears window_ first.
BOOL CALLBACK FindDisplay(HWND window, LPARAM found) {
    if (ClassOf(window) != DisplayClass) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// Drains only the calling thread's queue, so it must run on the window thread; Settle does that
// through Run.
void DispatchQueued() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The copy is made in two calls: one with no buffer for the size, then one to fill the pixels. For
// example, 200×50 gives 10000 pixels. An empty Picture is returned if KestruneEx.dll is not loaded
// or either call fails.
Picture CopyPixels(HWND window) {
    Picture picture;
    auto copy = Entry<CopyPixelsFn>(GetModuleHandleA("KestruneEx.dll"), "KestruneCopyPixels");
    if (!copy || !copy(window, nullptr, 0, &picture.Width, &picture.Height)) return {};
    picture.Pixels.resize(size_t(picture.Width) * size_t(picture.Height));
    if (!copy(window, picture.Pixels.data(), int(picture.Pixels.size()), &picture.Width,
              &picture.Height))
        return {};
    return picture;
}

// The font the shell's library makes of the settings file's "Font", as the plug-in gets it.
struct SettingsFont {
    explicit SettingsFont(const testhost::IniFile& ini) {
        HMODULE starter = GetModuleHandleA("starter.dll");
        auto open = Entry<decltype(&OpenCFGr)>(starter, "OpenCFGr");
        auto find = Entry<decltype(&FindSection)>(starter, "FindSection");
        auto read = Entry<decltype(&GetCFGFont)>(starter, "GetCFGFont");
        auto make = Entry<decltype(&GetFontHandle)>(starter, "GetFontHandle");
        auto close = Entry<decltype(&CloseCFGr)>(starter, "CloseCFGr");
        free = Entry<decltype(&FreeFont)>(starter, "FreeFont");
        // If starter.dll or any of its entries is missing, record stays zeroed and free stays
        // null, so the destructor does nothing.
        if (!open || !find || !read || !make || !close || !free) return;
        ConfigHandle handle = {};
        open(static_cast<DWORD>(reinterpret_cast<UINT_PTR>(ini.Path())), &handle);
        // The font is read from the "Varnow" section, then the file is closed before the handle is
        // made from the record.
        find("Varnow", FALSE, &handle);
        read("Font", &record, &handle);
        close(&handle);
        make(&record, static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
    }
    ~SettingsFont() {
        if (free) free(&record);
    }
    FontRecord record = {};
    decltype(&FreeFont) free = nullptr;
};

} // namespace

std::vector<TimerRequest> TimerRequests() {
    std::lock_guard<std::mutex> lock(recordLock);
    // Returns a copy taken under the lock, so the caller can read it while the plug-in keeps
    // recording.
    return timerRequests;
}

std::vector<TimerRequest> TimerRequests(UINT_PTR id) {
    std::vector<TimerRequest> requests = TimerRequests();
    // The erase-remove idiom keeps only the requests with the given id.
    requests.erase(std::remove_if(requests.begin(), requests.end(),
                                  [id](const TimerRequest& request) { return request.Id != id; }),
                   requests.end());
    return requests;
}

std::vector<ShellRequest> ShellRequests() {
    std::lock_guard<std::mutex> lock(recordLock);
    return shellRequests;
}

std::vector<UINT> Beeps() {
    std::lock_guard<std::mutex> lock(recordLock);
    return beeps;
}

long ClosingPosts() {
    return closingPosts;
}

size_t Picture::OpaquePixels() const {
    size_t count = 0;
    for (uint32_t pixel : Pixels)
        count += (pixel >> 24) == 0xFF;
    return count;
}

RealPlugin::RealPlugin() {
    RegisterControlClass();
    // A manual-reset event set by Loop once threadId_ and control_ exist. Until then Run would
    // have nowhere to send.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread(&RealPlugin::Loop, this, ready);
    if (WaitForSingleObject(ready, StartTimeoutMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "the window thread did not start\n");
        // Exits the whole process with code 3, since without a window thread no test could go on.
        TerminateProcess(GetCurrentProcess(), 3);
    }
    CloseHandle(ready);
}

RealPlugin::~RealPlugin() {
    if (running_) Stop();
    if (module_) Unload();
    // Runs on the window thread, so the shell and its host window end where they were made. The
    // quit message then ends Loop's GetMessage loop.
    Run([this] {
        shell_.reset();
        PostQuitMessage(0);
    });
    if (!hung_) {
        thread_.join();
        return;
    }
    // Whatever the stuck thread holds stays with it until the program ends.
    shell_.release();
    thread_.detach();
}

void RealPlugin::Loop(HANDLE ready) {
    threadId_ = GetCurrentThreadId();
    // A message-only window: it receives Run's messages but is never shown or enumerated as a
    // top-level window.
    control_ = CreateWindowExA(0, ControlClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    SetEvent(ready);
    MSG message;
    // The loop ends when GetMessageA returns 0 for WM_QUIT, or -1 on failure.
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    DestroyWindow(control_);
}

bool RealPlugin::Run(const std::function<void()>& call, DWORD timeoutMs) {
    if (hung_) return false;
    // A call made from the window thread itself, as from inside another call, runs at once with no
    // message and no timeout.
    if (GetCurrentThreadId() == threadId_) {
        call();
        return true;
    }
    DWORD_PTR result = 0;
    // Blocks until ControlProc has run the call on the window thread. A zero return means the
    // timeout passed or the send failed, and hung_ then stays set for good.
    if (SendMessageTimeoutA(control_, RunMessage, 0, reinterpret_cast<LPARAM>(&call), SMTO_NORMAL,
                            timeoutMs, &result))
        return true;
    fprintf(stderr, "the window thread has not answered within %lu ms\n", timeoutMs);
    hung_ = true;
    return false;
}

bool RealPlugin::Load() {
    bool complete = false;
    Run([&] {
        module_ = LoadLibraryA(PluginFile);
        if (!module_) return;
        // All three entry points must exist, because Info, Start and Stop call them without
        // checking.
        complete = Entry<GetPluginInfoFn>(module_, "GetPluginInfo") &&
                   Entry<InitGlobalModuleFn>(module_, "InitGlobalModule") &&
                   Entry<DoneModuleFn>(module_, "DoneModule");
        for (const Swap& swap : Swaps)
            complete = PatchImport(module_, swap.Dll, swap.Function, swap.Recorder) && complete;
    });
    return complete;
}

const PluginInfo* RealPlugin::Info() {
    const PluginInfo* info = nullptr;
    // Expects a Load that succeeded: the entry point is called without a null check.
    Run([&] { info = Entry<GetPluginInfoFn>(module_, "GetPluginInfo")(); });
    return info;
}

bool RealPlugin::Start(const testhost::IniFile& ini, DWORD timeoutMs) {
    return Run(
        [&] {
            // The shell is made first because its Context is what InitGlobalModule receives.
            shell_ = std::make_unique<testhost::Shell>(ini);
            // Set before the call, so the plug-in counts as started even if InitGlobalModule does
            // not come back.
            running_ = true;
            Entry<InitGlobalModuleFn>(module_, "InitGlobalModule")(shell_->Context());
            window_ = nullptr;
            // The plug-in creates its display window on this thread, so it is found among the
            // thread's windows. It stays null if none has the display class.
            EnumThreadWindows(threadId_, FindDisplay, reinterpret_cast<LPARAM>(&window_));
        },
        timeoutMs);
}

DWORD RealPlugin::Stop() {
    LARGE_INTEGER frequency, start = {}, end = {};
    QueryPerformanceFrequency(&frequency);
    Run([&] {
        auto done = Entry<DoneModuleFn>(module_, "DoneModule");
        QueryPerformanceCounter(&start);
        done();
        QueryPerformanceCounter(&end);
        running_ = false;
        window_ = nullptr;
    });
    // Only done() is timed. For example, 30000 ticks at a frequency of 10000000 give 3 ms. If Run
    // did not run the call, start and end stay 0 and the result is 0.
    return static_cast<DWORD>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
}

void RealPlugin::Unload() {
    Run([&] {
        FreeLibrary(module_);
        module_ = nullptr;
        running_ = false;
        window_ = nullptr;
    });
}

bool RealPlugin::Mapped() {
    // GetModuleHandleA takes no reference, so this only tells whether the file is still mapped.
    return GetModuleHandleA(PluginFile) != nullptr;
}

bool RealPlugin::Send(UINT message, WPARAM wParam, LPARAM lParam, DWORD timeoutMs) {
    DWORD_PTR result = 0;
    // Sent from the calling thread; the window thread's dispatch answers it. With no display
    // window the send fails and this returns false.
    return SendMessageTimeoutA(window_, message, wParam, lParam, SMTO_NORMAL, timeoutMs, &result);
}

bool RealPlugin::Answers(DWORD timeoutMs, DWORD* tookMs) {
    DWORD start = GetTickCount();
    bool answered = Send(WM_NULL, 0, 0, timeoutMs);
    // Unsigned subtraction keeps the difference right even when the tick count wraps.
    if (tookMs) *tookMs = GetTickCount() - start;
    return answered;
}

std::string RealPlugin::DoubleClickText() {
    // The double click is sent at client point (2, 2).
    if (!Send(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(2, 2))) return "(no answer)";
    return ClipboardText();
}

void RealPlugin::Settle() {
    Run(DispatchQueued);
}

bool RealPlugin::WaitForClosingPosts(long count, DWORD timeoutMs) {
    // Polls every 5 ms until the count reaches count or the time runs out. Settle then dispatches
    // the posted messages on the window thread.
    for (DWORD start = GetTickCount(); ClosingPosts() < count;) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    Settle();
    return true;
}

void RealPlugin::Move(int x, int y) {
    Run([&] {
        SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SendMessageA(window_, WM_EXITSIZEMOVE, 0, 0);
    });
}

RECT RealPlugin::WindowRect() {
    RECT bounds = {};
    // With no display window GetWindowRect fails and the rectangle stays all zero.
    GetWindowRect(window_, &bounds);
    return bounds;
}

Picture RealPlugin::Shown() {
    Picture picture;
    Run([&] { picture = CopyPixels(window_); });
    return picture;
}

Picture RealPlugin::Reference(const std::string& text, const testhost::IniFile& ini,
                              const Look& look) {
    Picture picture;
    Run([&] {
        // Builds a separate desktop window from the same library. The numbers passed are
        // ReferenceZOrder and ReferenceFlag as they stand.
        auto create = Entry<decltype(&CreateKestruneWND)>(GetModuleHandleA("KestruneEx.dll"),
                                                          "CreateKestruneWND");
        IDesktopWindow* object =
            create ? create(0, 0, 0, ReferenceZOrder, ReferenceFlag, DefWindowProcA, 0, 0)
                   : nullptr;
        if (!object) return;
        const IDesktopWindowVtbl* slots = object->lpVtbl;
        slots->AddRef(object);
        HWND window = slots->GetHandle(object);
        // The base layer covers the look's text area; the text layer then takes the window's full
        // size from its bounds.
        slots->CreateLayer(object, LAYER_BASE, 0, 0, look.TextArea.right, look.TextArea.bottom,
                           LAYER_VISIBLE, 0);
        RECT bounds = {};
        GetWindowRect(window, &bounds);
        int layer = slots->CreateLayer(object, LAYER_TEXT, 0, 0, bounds.right - bounds.left,
                                       bounds.bottom - bounds.top, LAYER_VISIBLE, 0);
        SettingsFont font(ini);
        LayerSurface* surface = slots->LockLayer(object, layer);
        // The layer is locked so its device context can be drawn on, and it is unlocked before
        // Redraw composes the picture that CopyPixels reads.
        slots->DrawLayerText(object, surface->Dc, text.c_str(), &look.TextArea, font.record.Handle,
                             DT_CENTER | DT_VCENTER, look.Text, look.Shadow ? -1 : 0,
                             look.ShadowColor);
        slots->UnlockLayer(object, surface);
        slots->Redraw(object);
        picture = CopyPixels(window);
        // The window is destroyed and the reference released on the same thread that created them.
        DestroyWindow(window);
        slots->Release(object);
    });
    return picture;
}

std::string ClipboardText() {
    // Another program may hold the clipboard, so opening is retried up to 100 times, 10 ms apart,
    // for about one second.
    for (DWORD tries = 0; !OpenClipboard(nullptr); ++tries) {
        if (tries == ClipboardTries) return "(clipboard busy)";
        Sleep(10);
    }
    // Returned unchanged when there is no CF_TEXT data or it cannot be locked.
    std::string text = "(no text)";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* locked = static_cast<const char*>(GlobalLock(data))) {
            text = locked;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

} // namespace real
