// The shell's side of a plug-in test: a settings file, the host record with a host window
// that records the messages it gets, closers for the modal message box and popup menu,
// the debug log beside the test program, and recorders in place of Win32 imports.
#pragma once

#include "KestruneSDK.h"

#include <string>
#include <vector>

namespace testhost {

// What the host window, the box closer and the menu closer saw, in order, e.g.
// "HM_BEGINMODAL 0 0", "box shown: Varnow Error | text", "box closed", "HM_CONFIGURE 0 /x".
std::vector<std::string> Events();
void ClearEvents();
// For a test's own recorders, so that their calls take their place among the others.
void RecordEvent(const std::string& event);

// A settings file of its own in the temp folder, deleted at the end.
class IniFile {
  public:
    explicit IniFile(const std::string& text = "");
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const char* Path() const { return path_.c_str(); }
    void Write(const std::string& text) const;
    std::string Read() const;

  private:
    std::string path_;
};

// The "Varnow" section with the given key=value lines.
std::string Section(const std::vector<std::string>& lines);

// The record the shell hands to InitGlobalModule, pointing at the settings file, a host
// entry text, an OS record with service pack "Service Pack 3", and the host window.
class Shell {
  public:
    static constexpr DWORD WindowParam = 0x5EED1234;
    static constexpr char ServicePack[] = "Service Pack 3";

    explicit Shell(const IniFile& ini);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    const HostContext* Context() const { return &context_; }
    HWND Window() const { return context_.HostWnd; }
    // The text behind HostEntry, read by the module on each configure request.
    void SetEntryText(const std::string& text);
    // The OS record's service-pack text; at 128 characters it has no terminator in its field.
    void SetServicePack(const std::string& text);

  private:
    std::string entryText_;
    HostEntryRecord entry_ = {};
    // The larger record: the bytes after the service-pack field are not zero.
    OSVERSIONINFOEXA os_ = {};
    HostContext context_ = {};
};

// While alive, every message box of this thread is recorded and closed with OK at once.
class BoxCloser {
  public:
    BoxCloser();
    ~BoxCloser();
    BoxCloser(const BoxCloser&) = delete;
    BoxCloser& operator=(const BoxCloser&) = delete;

  private:
    HHOOK hook_;
};

// While alive, every popup menu of this thread is recorded ("menu item 1025 Refresh",
// then "menu at x,y" once it shows) and closed without a choice.
class MenuCloser {
  public:
    MenuCloser();
    ~MenuCloser();
    MenuCloser(const MenuCloser&) = delete;
    MenuCloser& operator=(const MenuCloser&) = delete;

  private:
    HHOOK hook_;
};

// The debug log: "VarnowLog.txt" in the folder of the test program.
std::string LogPath();
void DeleteLog();
bool LogExists();
std::string ReadLog();
// Lines without their CR LF; the file's last CR LF ends the last line.
std::vector<std::string> LogLines();
// The messages of the lines: each line after its first ": ".
std::vector<std::string> LogMessages();

// The clipboard's plain text, or what kept it from being read.
std::string ClipboardText();

// Swaps one import of the test program for a recorder while alive. The recorder reaches
// the real function through Real.
class ImportSwap {
  public:
    ImportSwap(const char* dll, const char* function, void* replacement);
    ~ImportSwap();
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    // False when the program does not import the function, so the recorder sees nothing.
    bool Active() const { return original_ != nullptr; }

  private:
    const char* dll_;
    const char* function_;
    void* original_;
};

template <typename Function> Function Real(const char* dll, const char* function) {
    FARPROC address = GetProcAddress(GetModuleHandleA(dll), function);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

} // namespace testhost
