// A plug-in for testing the shell: it reports what the shell hands it and sends each host
// message, so that a test reads the shell's answers from the shell's output. Its settings
// schema is unlike Varnow's: other pages, every kind, a kind no shell knows, a row without
// a key, a caption that is not its key, a choice without a label and a long choice list.
#include "KestruneSDK.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char StartsVariable[] = "HOSTPROBE_STARTS";
constexpr DWORD UnknownKind = 0x33;
constexpr int LongListMaximum = 39;

const char* const Speeds[] = {"Slow", "Fast", nullptr};
// "Server 1" .. "Server 40".
const char* const* ServerLabels() {
    static std::string texts[LongListMaximum + 1];
    static const char* labels[LongListMaximum + 1];
    for (int i = 0; i <= LongListMaximum; ++i) {
        texts[i] = "Server " + std::to_string(i + 1);
        labels[i] = texts[i].c_str();
    }
    return labels;
}

const SettingItem Items[] = {
    {"Greeting", SI_TEXT, "Greeting", 0, 0, nullptr}, // before any page
    {nullptr, SI_PAGE, "Network", 0, 0, nullptr},
    {"Enabled", SI_BOOL, "Enabled", 1, 0, nullptr},
    {"Retries", SI_INT | SI_FLAG, "Retries", 3, 0, nullptr},
    {"Speed", SI_LIST, "Speed", 1, 2, Speeds},
    {"Server", SI_LIST, "Server", 0, LongListMaximum, ServerLabels()},
    {nullptr, SI_PAGE, "Looks", 0, 0, nullptr},
    {"Ink", SI_COLOR, "Ink", 0x123456, 0, nullptr},
    {"Face", SI_FONT, "Face", 0, 0, nullptr},
    {"Backdrop", SI_SKIN, "Backdrop", 0, 0, nullptr},
    {"Anchor", SI_POINT, "Anchor", 0, 0, nullptr},
    {"Frame", SI_RECT, "Frame", 0, 0, nullptr},
    {nullptr, SI_PAGE, "Odd", 0, 0, nullptr},
    {"Gauge", UnknownKind, "Gauge", 7, 0, nullptr},
    {nullptr, SI_TEXT, "Nameless", 0, 0, nullptr},
    {"Title", SI_TEXT, "Window title", 0, 0, nullptr},
};
const PluginInfo Info{sizeof(PluginInfo),
                      "HostProbe",
                      "Reports its host",
                      "HostProbe",
                      sizeof Items / sizeof Items[0],
                      Items};

void Report(const std::string& line) {
    std::string text = "probe: " + line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// The count lives in the process: the shell restarts the probe by unloading it.
int CountStart() {
    char text[16] = "0";
    GetEnvironmentVariableA(StartsVariable, text, sizeof text);
    int starts = atoi(text) + 1;
    SetEnvironmentVariableA(StartsVariable, std::to_string(starts).c_str());
    return starts;
}

const char* Verdict(bool good, const char* goodWord) {
    return good ? goodWord : "bad";
}

std::string DescribeHost(const HostContext* host) {
    const OSVERSIONINFOA* os = host->OsVersion;
    bool osFilled = os && os->dwOSVersionInfoSize == sizeof *os && os->dwMajorVersion > 0;
    bool ownWindow = IsWindow(host->HostWnd) &&
                     GetWindowThreadProcessId(host->HostWnd, nullptr) == GetCurrentThreadId();
    bool exeInstance = host->WindowParam == reinterpret_cast<uintptr_t>(GetModuleHandleA(nullptr));
    HostContext rest = *host;
    rest.HostEntry = nullptr;
    rest.OsVersion = nullptr;
    rest.ConfigSource = 0;
    rest.HostWnd = nullptr;
    rest.WindowParam = 0;
    const HostContext zero{};
    return std::string("entry=") + host->HostEntry->Text +
           " config=" + reinterpret_cast<const char*>(host->ConfigSource) +
           " os=" + Verdict(osFilled, "ok") + " wnd=" + Verdict(ownWindow, "own") +
           " param=" + Verdict(exeInstance, "exe") +
           " reserved=" + Verdict(memcmp(&rest, &zero, sizeof rest) == 0, "zero");
}

// Like the plug-in's own request: on its stack, and spoiled once the call has returned.
void SendConfigureRequest(const HostContext* host) {
    ConfigureRequest request;
    snprintf(request.Text, sizeof request.Text, "/%s", host->HostEntry->Text);
    SendMessageA(host->HostWnd, HM_CONFIGURE, 0, reinterpret_cast<LPARAM>(&request));
    memset(&request, 'X', sizeof request);
}

// A modal box of the plug-in's would run such a loop inside InitGlobalModule.
void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

} // namespace

extern "C" {

const PluginInfo* KESTRUNE_API GetPluginInfo() {
    return &Info;
}

void KESTRUNE_API InitGlobalModule(const HostContext* host) {
    int starts = CountStart();
    Report("start " + std::to_string(starts) + " " + DescribeHost(host));
    SendMessageA(host->HostWnd, HM_BEGINMODAL, 0, 0);
    SendMessageA(host->HostWnd, HM_ENDMODAL, 0, 0);
    if (starts == 1) SendConfigureRequest(host);
    PumpMessages();
    Report("init end");
}

void KESTRUNE_API DoneModule() {
    Report("done");
}
}
