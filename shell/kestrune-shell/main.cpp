// kestrune-shell: a stand-in of the Kestrune shell, to run one desktop plug-in by hand and
// in tests. It loads the plug-in, hands it a HostContext, answers its host messages, opens
// the settings dialog built from the plug-in's schema, and restarts the plug-in once the
// user has changed its settings. --quit stops the shell that runs with the same settings file.
#include "Compositing.h"
#include "KestruneSDK.h"
#include "Schema.h"
#include "SettingsDialog.h"
#include "SettingsTemplate.h"

#include <windows.h>
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef const PluginInfo*(KESTRUNE_API* GetPluginInfoFn)();
typedef void(KESTRUNE_API* InitGlobalModuleFn)(const HostContext* host);
typedef void(KESTRUNE_API* DoneModuleFn)();

constexpr char Usage[] = "usage: kestrune-shell.exe [--plugin PATH] [--ini PATH] [--seconds N] "
                         "[--info | --settings | --quit] [--editor CMD|none]\n";
constexpr char DefaultPlugin[] = "Varnow.plg";
constexpr char DefaultIni[] = "Kestrune.ini";
constexpr char NoEditor[] = "none";
constexpr char HostClass[] = "KestruneShellHost";
// The host window's title, followed by the settings file: how --quit finds the shell.
constexpr char HostTitle[] = "Kestrune shell: ";
constexpr UINT_PTR StopTimerId = 1;
constexpr UINT_PTR ShownTimerId = 2;
constexpr UINT ShownCheckMs = 200;
// The stand-in window library's report of the texts a window shows.
constexpr char ShownTextExport[] = "KestruneShownText";
constexpr long MaxSeconds = USER_TIMER_MAXIMUM / 1000;
// How long --quit waits for the shells to have stopped their plug-ins and ended.
constexpr DWORD QuitWaitMs = 10000;

// The shell's own messages to its window.
enum : UINT {
    SM_CONFIGURE = WM_APP + 1,
    SM_EDITORCLOSED = WM_APP + 2,
    SM_SETTINGSWRITTEN = WM_APP + 3,
    SM_SETTINGSCLOSED = WM_APP + 4,
};

// ConfigSource and WindowParam carry pointers in 32 bits.
static_assert(sizeof(void*) == sizeof(DWORD));

struct Options {
    std::string Plugin;
    std::string Ini;
    std::string Editor; // empty: the settings dialog
    long Seconds = 0;   // 0: until stopped
    bool Info = false;
    bool SettingsOnly = false;
    bool Quit = false;
};

struct Plugin {
    HMODULE Module = nullptr;
    GetPluginInfoFn GetInfo = nullptr;
    InitGlobalModuleFn Init = nullptr;
    DoneModuleFn Done = nullptr;
};

// Everything below belongs to the GUI thread; the console handler and the editor's
// watcher only post to HostWnd.
Options Opts;
Plugin Loaded;
std::string EntryText;
HostEntryRecord Entry;
OSVERSIONINFOA OsVersion;
HostContext Host;
HWND HostWnd;
bool Running;
int ModalDepth;
bool EditorOpen;
bool RestartPending;
std::string LastShown;

void Print(FILE* out, const char* format, va_list args) {
    fputs("kestrune-shell: ", out);
    vfprintf(out, format, args);
    fputc('\n', out);
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(stdout, format, args);
    va_end(args);
}

__attribute__((format(printf, 1, 2))) void Complain(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Print(stderr, format, args);
    va_end(args);
}

bool ParseSeconds(const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end || value < 1 || value > MaxSeconds) return false;
    Opts.Seconds = value;
    return true;
}

// The options without a value; each names what the run does instead of running a plug-in.
bool* ModeOption(const std::string& option) {
    return option == "--info"       ? &Opts.Info
           : option == "--settings" ? &Opts.SettingsOnly
           : option == "--quit"     ? &Opts.Quit
                                    : nullptr;
}

bool ParseArgs(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (bool* mode = ModeOption(option)) {
            *mode = true;
            continue;
        }
        if (i + 1 == argc) return false; // every other option takes a value
        const char* value = argv[++i];
        if (option == "--plugin")
            Opts.Plugin = value;
        else if (option == "--ini")
            Opts.Ini = value;
        else if (option == "--editor")
            Opts.Editor = value;
        else if (option != "--seconds" || !ParseSeconds(value))
            return false;
    }
    return int(Opts.Info) + int(Opts.SettingsOnly) + int(Opts.Quit) <= 1;
}

std::string ExeFolder() {
    char path[MAX_PATH];
    std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return exe.substr(0, exe.find_last_of("\\/") + 1);
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::string(full, length) : path;
}

std::string FileName(const std::string& path) {
    return path.substr(path.find_last_of("\\/") + 1);
}

void ResolvePaths() {
    std::string folder = ExeFolder();
    Opts.Plugin = FullPath(Opts.Plugin.empty() ? folder + DefaultPlugin : Opts.Plugin);
    Opts.Ini = FullPath(Opts.Ini.empty() ? folder + DefaultIni : Opts.Ini);
}

template <typename Function> Function Resolve(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

bool LoadPlugin() {
    const char* path = Opts.Plugin.c_str();
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        Complain("cannot load %s (error %lu)", path, GetLastError());
        return false;
    }
    Plugin plugin{module, Resolve<GetPluginInfoFn>(module, "GetPluginInfo"),
                  Resolve<InitGlobalModuleFn>(module, "InitGlobalModule"),
                  Resolve<DoneModuleFn>(module, "DoneModule")};
    const char* missing = !plugin.GetInfo ? "GetPluginInfo"
                          : !plugin.Init  ? "InitGlobalModule"
                          : !plugin.Done  ? "DoneModule"
                                          : nullptr;
    if (missing) {
        Complain("%s is no plug-in: it does not export %s", path, missing);
        FreeLibrary(module);
        return false;
    }
    Loaded = plugin;
    Say("loaded %s", path);
    return true;
}

void UnloadPlugin() {
    FreeLibrary(Loaded.Module);
    Loaded = {};
    Say("unloaded");
}

const char* TextOrNone(const std::string& text) {
    return text.empty() ? "-" : text.c_str();
}

void PrintDescription(const char* text) {
    printf("Description:\n");
    for (const char* line = text; *line;) {
        size_t length = strcspn(line, "\r\n");
        printf("  %.*s\n", static_cast<int>(length), line);
        line += length;
        line += strspn(line, "\r\n");
    }
}

std::string JoinChoices(const SchemaRow& row) {
    std::string choices;
    for (size_t i = 0; row.HasChoices && i < row.Choices.size(); ++i)
        choices += (i ? " | " : "") + row.Choices[i];
    return choices;
}

std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "%lX", value);
    return text;
}

void PrintRow(const SchemaRow& row) {
    // Colours are stored as 0xRRGGBB; the hex form is the one a person recognises.
    char defaultValue[16];
    snprintf(defaultValue, sizeof defaultValue, row.Kind == SI_COLOR ? "0x%06X" : "%d",
             row.Default);
    // Flags above the kind's byte mean something to the plug-in's own shell only.
    std::string kind = DescribeKind(row);
    if (row.Code & ~row.Kind) kind += " (flags 0x" + Hex(row.Code & ~row.Kind) + ")";
    printf("%s\t%s\t%s\t%s\t%d\t%s\n", row.HasKey ? row.Key.c_str() : "-", kind.c_str(),
           TextOrNone(row.Caption), defaultValue, row.Maximum, JoinChoices(row).c_str());
}

bool ReadPluginSchema(Schema& schema) {
    if (ReadSchema(Loaded.GetInfo(), schema)) return true;
    Complain("GetPluginInfo returned nothing");
    return false;
}

bool PrintInfo() {
    const PluginInfo* info = Loaded.GetInfo();
    Schema schema;
    if (!ReadPluginSchema(schema)) return false;
    printf("Name: %s\n", TextOrNone(schema.Name));
    PrintDescription(info->Description ? info->Description : "-");
    printf("Settings: %lu rows (key, kind, caption, default, maximum, choices)\n", info->ItemCount);
    for (const SchemaRow& row : schema.Rows)
        PrintRow(row);
    return true;
}

int ShowInfo() {
    if (!LoadPlugin()) return 1;
    bool printed = PrintInfo();
    UnloadPlugin();
    return printed ? 0 : 1;
}

// The file holds the user's settings: an existing one is never touched. A new one explains
// the plug-in's settings.
bool EnsureIni() {
    Schema schema;
    if (!ReadPluginSchema(schema)) return false;
    std::string text = MakeSettingsTemplate(schema);
    const char* path = Opts.Ini.c_str();
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS) return true;
        Complain("cannot create %s (error %lu)", path, error);
        return false;
    }
    DWORD written = 0;
    BOOL wrote = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    if (!wrote) {
        Complain("cannot write %s (error %lu)", path, GetLastError());
        return false;
    }
    Say("created %s", path);
    return true;
}

typedef int(__cdecl* ShownTextFn)(HWND hwnd, char* buffer, int size);

ShownTextFn ShownTextReader() {
    return reinterpret_cast<ShownTextFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("KestruneEx.dll"), ShownTextExport)));
}

// A visible window of the window library: the library knows what it shows. The settings
// dialog, on the same thread, is none.
bool IsPluginWindow(HWND window, ShownTextFn read) {
    return read && window != HostWnd && IsWindowVisible(window) && read(window, nullptr, 0) >= 0;
}

BOOL CALLBACK ReportWindow(HWND window, LPARAM) {
    RECT rect;
    if (IsPluginWindow(window, ShownTextReader()) && GetWindowRect(window, &rect))
        Say("plug-in window at %ld,%ld size %ldx%ld", rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top);
    return TRUE;
}

BOOL CALLBACK ReadShownText(HWND window, LPARAM text) {
    ShownTextFn read = ShownTextReader();
    if (!IsPluginWindow(window, read)) return TRUE;
    int length = read(window, nullptr, 0);
    std::string shown(size_t(length) + 1, '\0');
    read(window, shown.data(), length + 1);
    shown.resize(size_t(length));
    std::replace(shown.begin(), shown.end(), '\n', '|');
    *reinterpret_cast<std::string*>(text) = shown;
    return FALSE;
}

// Says what the plug-in's window shows whenever that changes, so that a run without a
// display tells what it would have shown.
void ReportShownText() {
    std::string shown;
    EnumThreadWindows(GetCurrentThreadId(), ReadShownText, reinterpret_cast<LPARAM>(&shown));
    if (shown == LastShown) return;
    LastShown = shown;
    Say("the window shows \"%s\"", shown.c_str());
}

// Settings written while the plug-in starts (from a message loop inside it) restart it too.
void StartPlugin() {
    Running = true;
    Loaded.Init(&Host);
    Say("started");
    EnumThreadWindows(GetCurrentThreadId(), ReportWindow, 0);
    LastShown.clear();
    ReportShownText();
}

void StopPlugin() {
    Loaded.Done();
    Running = false;
    Say("stopped");
}

// Runs only from the shell's own message loop: a loop nested in the plug-in's code may
// dispatch SM_EDITORCLOSED, and the plug-in must not be unloaded under its own feet.
bool RestartPlugin() {
    Say("restarting the plug-in");
    StopPlugin();
    UnloadPlugin();
    if (!LoadPlugin()) return false;
    StartPlugin();
    return true;
}

DWORD WINAPI WatchEditor(LPVOID process) {
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    PostMessageA(HostWnd, SM_EDITORCLOSED, 0, 0);
    return 0;
}

bool OpenSettings() {
    Schema schema;
    if (!ReadPluginSchema(schema)) return false;
    bool open = SettingsDialog() != nullptr;
    if (!OpenSettingsDialog(schema, {HostWnd, SM_SETTINGSWRITTEN, SM_SETTINGSCLOSED, Opts.Ini})) {
        Complain("cannot open the settings dialog (error %lu)", GetLastError());
        return false;
    }
    Say(open ? "the settings dialog is open already" : "settings dialog open");
    return true;
}

void OpenEditor() {
    if (EditorOpen) {
        Say("the settings are open in the editor already");
        return;
    }
    if (Opts.Editor == NoEditor) {
        Say("no editor; %s is read anew", Opts.Ini.c_str());
        RestartPending = true;
        return;
    }
    std::string command = Opts.Editor + " \"" + Opts.Ini + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        Complain("cannot start %s (error %lu)", command.c_str(), GetLastError());
        return;
    }
    CloseHandle(process.hThread);
    HANDLE watcher = CreateThread(nullptr, 0, WatchEditor, process.hProcess, 0, nullptr);
    if (!watcher) {
        Complain("cannot watch the editor (error %lu)", GetLastError());
        CloseHandle(process.hProcess);
        return;
    }
    CloseHandle(watcher);
    EditorOpen = true;
    Say("editing with %s; the plug-in restarts when the editor closes", command.c_str());
}

// lParam lives on the plug-in's stack: the text is taken during the call, and the
// settings open after it has returned.
void TakeConfigureRequest(LPARAM lParam) {
    const char* text = reinterpret_cast<const char*>(lParam);
    if (!text) {
        Say("the plug-in asks for its settings without a request; ignored");
        return;
    }
    std::string request(text, strnlen(text, sizeof(ConfigureRequest)));
    Say("the plug-in asks for its settings (\"%s\")", request.c_str());
    if (request != "/" + EntryText) {
        Say("the request does not name %s; ignored", EntryText.c_str());
        return;
    }
    PostMessageA(HostWnd, SM_CONFIGURE, 0, 0);
}

// Writing settings never restarts the plug-in at once: the dialog may have been opened from
// a message loop inside the plug-in's own code.
void OnSettingsWritten(WPARAM keys) {
    Say("%u setting(s) written to %s", static_cast<unsigned>(keys), Opts.Ini.c_str());
    if (Running) RestartPending = true;
}

// A menu the plug-in holds open runs a loop of its own, which a quit message alone does not
// end.
void Quit() {
    EndMenu();
    PostQuitMessage(0);
}

LRESULT CALLBACK HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case HM_BEGINMODAL:
        Say("the plug-in shows a message box (modal depth %d)", ++ModalDepth);
        return 0;
    case HM_ENDMODAL:
        Say("the plug-in's message box is closed (modal depth %d)", --ModalDepth);
        return 0;
    case HM_CONFIGURE:
        TakeConfigureRequest(lParam);
        return 0;
    case SM_CONFIGURE:
        if (Opts.Editor.empty())
            OpenSettings();
        else
            OpenEditor();
        return 0;
    case SM_SETTINGSWRITTEN:
        OnSettingsWritten(wParam);
        return 0;
    case SM_SETTINGSCLOSED:
        Say("settings dialog closed");
        if (Opts.SettingsOnly) PostQuitMessage(0);
        return 0;
    case SM_EDITORCLOSED:
        Say("the editor has closed");
        EditorOpen = false;
        RestartPending = true;
        return 0;
    case WM_TIMER:
        if (wParam == ShownTimerId) {
            ReportShownText();
            return 0;
        }
        if (wParam != StopTimerId) break;
        KillTimer(window, StopTimerId);
        Say("%ld seconds are up", Opts.Seconds);
        Quit();
        return 0;
    case WM_CLOSE:
        // The plug-in is stopped before this window goes.
        Say("stop requested");
        Quit();
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI OnConsoleCtrl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    PostMessageA(HostWnd, WM_CLOSE, 0, 0);
    return TRUE;
}

bool CreateHostWindow(HINSTANCE instance) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = HostProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = HostClass;
    if (!RegisterClassA(&windowClass)) {
        Complain("cannot register the window class (error %lu)", GetLastError());
        return false;
    }
    std::string title = HostTitle + Opts.Ini;
    HostWnd = CreateWindowExA(0, HostClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                              instance, nullptr);
    if (!HostWnd) Complain("cannot create the host window (error %lu)", GetLastError());
    return HostWnd != nullptr;
}

// The records behind the pointers stay in place for the whole run.
void FillHost(HINSTANCE instance) {
    EntryText = FileName(Opts.Plugin);
    Entry.Text = EntryText.c_str();
    OsVersion.dwOSVersionInfoSize = sizeof OsVersion;
    GetVersionExA(&OsVersion);
    Host = {};
    Host.HostEntry = &Entry;
    Host.OsVersion = &OsVersion;
    Host.ConfigSource = static_cast<DWORD>(reinterpret_cast<uintptr_t>(Opts.Ini.c_str()));
    Host.HostWnd = HostWnd;
    Host.WindowParam = static_cast<DWORD>(reinterpret_cast<uintptr_t>(instance));
}

int RunMessageLoop() {
    MSG message;
    for (;;) {
        if (RestartPending) {
            RestartPending = false;
            if (!RestartPlugin()) return 1;
        }
        BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got < 0) return 1;
        if (IsSettingsDialogMessage(message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Clear pixels show black on an X display without one: the window then looks broken.
void WarnWithoutCompositing() {
    if (DesktopCompositing(ExeFolder()) != Compositing::Off) return;
    char display[64] = "";
    GetEnvironmentVariableA("DISPLAY", display, sizeof display);
    Complain("note: no compositing manager runs on the X display %s, so the clear pixels around "
             "the window's text show black; start one (xcompmgr, for one) to see the window as "
             "on Windows",
             display);
}

int RunPlugin(HINSTANCE instance) {
    WarnWithoutCompositing();
    FillHost(instance);
    SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
    if (Opts.Seconds) SetTimer(HostWnd, StopTimerId, Opts.Seconds * 1000, nullptr);
    SetTimer(HostWnd, ShownTimerId, ShownCheckMs, nullptr);
    StartPlugin();
    int result = RunMessageLoop();
    if (Loaded.Module) StopPlugin();
    return result;
}

// The dialog alone, for settings to take effect at the plug-in's next start.
int RunSettings() {
    if (!OpenSettings()) return 1;
    return RunMessageLoop();
}

int Run() {
    if (!LoadPlugin()) return 1;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    int result = !EnsureIni() || !CreateHostWindow(instance) ? 1
                 : Opts.SettingsOnly                         ? RunSettings()
                                                             : RunPlugin(instance);
    if (Loaded.Module) UnloadPlugin();
    if (SettingsDialog()) DestroyWindow(SettingsDialog());
    if (HostWnd) DestroyWindow(HostWnd);
    return result;
}

std::string WindowText(HWND window) {
    char text[MAX_PATH + sizeof HostTitle] = "";
    return std::string(text, size_t(std::max(GetWindowTextA(window, text, sizeof text), 0)));
}

// The host windows of the shells that run with this shell's settings file.
BOOL CALLBACK CollectHost(HWND window, LPARAM hosts) {
    char name[sizeof HostClass + 1] = "";
    std::string title = HostTitle + Opts.Ini;
    if (GetClassNameA(window, name, sizeof name) && strcmp(name, HostClass) == 0 &&
        lstrcmpiA(WindowText(window).c_str(), title.c_str()) == 0)
        reinterpret_cast<std::vector<HWND>*>(hosts)->push_back(window);
    return TRUE;
}

// Asks the shells that run with the settings file to stop, as Ctrl+C in a shell's console
// does (the plug-in stops and is unloaded), and waits for each to end.
int QuitShells() {
    std::vector<HWND> hosts;
    EnumWindows(CollectHost, reinterpret_cast<LPARAM>(&hosts));
    if (hosts.empty()) {
        Complain("no shell runs with %s", Opts.Ini.c_str());
        return 1;
    }
    std::vector<HANDLE> processes;
    for (HWND host : hosts) {
        DWORD id = 0;
        GetWindowThreadProcessId(host, &id);
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id)) processes.push_back(process);
        PostMessageA(host, WM_CLOSE, 0, 0);
    }
    DWORD waited = processes.empty() ? WAIT_OBJECT_0
                                     : WaitForMultipleObjects(DWORD(processes.size()),
                                                              processes.data(), TRUE, QuitWaitMs);
    for (HANDLE process : processes)
        CloseHandle(process);
    if (waited == WAIT_TIMEOUT) {
        Complain("asked %u shell(s) to stop; not all had ended after %lu s", unsigned(hosts.size()),
                 QuitWaitMs / 1000);
        return 1;
    }
    Say("%u shell(s) stopped", unsigned(hosts.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    if (!ParseArgs(argc, argv)) {
        fputs(Usage, stderr);
        return 2;
    }
    ResolvePaths();
    return Opts.Quit ? QuitShells() : Opts.Info ? ShowInfo() : Run();
}
