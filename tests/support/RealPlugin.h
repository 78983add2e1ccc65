// The real Varnow.plg in-process, beside the real KestruneEx.dll and starter.dll, with the
// test acting as the shell: a window thread of its own loads, starts, stops and unloads the
// plug-in and dispatches its messages all the while, so that the test thread can watch it
// from outside. A few of the plug-in's imports are swapped for recorders: the refresh timer
// is captured instead of set, the browser is not opened, the beep stays silent, and every
// post of the get thread's completion is counted.
#pragma once

#include "KestruneSDK.h"
#include "TestHost.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace real {

constexpr char PluginFile[] = "Varnow.plg";

// What the plug-in asked of SetTimer; the timer itself is never set.
struct TimerRequest {
    HWND Window = nullptr;
    UINT_PTR Id = 0;
    UINT Period = 0;
    TIMERPROC Proc = nullptr;
};

// What the plug-in asked of ShellExecuteA.
struct ShellRequest {
    HWND Owner;
    std::string Verb;
    std::string File;
    bool Parameters; // a parameters text was passed
    bool Directory;  // a directory was passed
    int Show;
};

std::vector<TimerRequest> TimerRequests();
// Those of the timer id alone: the refresh timer is 0.
std::vector<TimerRequest> TimerRequests(UINT_PTR id);
std::vector<ShellRequest> ShellRequests();
std::vector<UINT> Beeps();
// CM_CLOSET posts of the get thread since the process began.
long ClosingPosts();

// A composed picture: premultiplied 0xAARRGGBB, top row first.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels;
    bool operator==(const Picture& other) const {
        return Width == other.Width && Height == other.Height && Pixels == other.Pixels;
    }
    bool operator!=(const Picture& other) const { return !(*this == other); }
    size_t OpaquePixels() const;
};

// How the plug-in is set to draw, for a reference picture drawn by the same library.
struct Look {
    RECT TextArea;
    COLORREF Text;
    bool Shadow;
    COLORREF ShadowColor;
};

class RealPlugin {
  public:
    RealPlugin();
    // Stops and unloads whatever is still running, then ends the window thread.
    ~RealPlugin();
    RealPlugin(const RealPlugin&) = delete;
    RealPlugin& operator=(const RealPlugin&) = delete;

    // Runs call on the window thread and returns once it has run; false when the window
    // thread has not answered within timeoutMs. It then counts as hung: every later call
    // returns false at once, and the object leaves the thread where it is stuck.
    bool Run(const std::function<void()>& call, DWORD timeoutMs = 60000);
    bool Hung() const { return hung_; }

    // Loads the module and swaps its imports; false when it or an entry point is missing.
    bool Load();
    const PluginInfo* Info();
    // InitGlobalModule with a shell record on the settings file; the shell's host window
    // lives on the window thread and records what it gets (testhost::Events). False when
    // InitGlobalModule has not returned within timeoutMs.
    bool Start(const testhost::IniFile& ini, DWORD timeoutMs = 60000);
    // DoneModule; returns the milliseconds it took.
    DWORD Stop();
    // Frees the module, stopped or not; it stays mapped while a fetch of its own still runs.
    void Unload();
    static bool Mapped();

    // The display window that the last start made.
    HWND Window() const { return window_; }
    // Sends a message to the display window from outside; false if it is not answered in time.
    bool Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0, DWORD timeoutMs = 10000);
    // Whether the window thread answers WM_NULL within timeoutMs; tookMs gets the time.
    bool Answers(DWORD timeoutMs = 1000, DWORD* tookMs = nullptr);
    // A double click, then the clipboard's text.
    std::string DoubleClickText();
    // Dispatches what the window thread has queued, such as a posted CM_CLOSET.
    void Settle();
    // Waits until the get thread has posted CM_CLOSET count times in all, then lets the
    // window handle it.
    bool WaitForClosingPosts(long count, DWORD timeoutMs = 20000);
    // Moves the display window, then tells it the move is over as the system would.
    void Move(int x, int y);
    RECT WindowRect();

    // What the display window shows now, as the library composed it.
    Picture Shown();
    // The text drawn by the same library on a window of the same size, with the font of
    // the settings file and the given look.
    Picture Reference(const std::string& text, const testhost::IniFile& ini, const Look& look);

  private:
    void Loop(HANDLE ready);

    DWORD threadId_ = 0;
    HWND control_ = nullptr;
    std::thread thread_;
    HMODULE module_ = nullptr;
    std::unique_ptr<testhost::Shell> shell_;
    HWND window_ = nullptr;
    bool running_ = false;
    bool hung_ = false;
};

// The clipboard's text; "(clipboard busy)" when it cannot be opened.
std::string ClipboardText();

} // namespace real
