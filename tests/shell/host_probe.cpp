// A plug-in for testing the shell: it reports what the shell hands it and sends each host
// message, so that a test reads the shell's answers from the shell's output.
#include "KestruneSDK.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char StartsVariable[] = "HOSTPROBE_STARTS";
const PluginInfo Info{sizeof(PluginInfo), "HostProbe", "Reports its host", "HostProbe", 0, nullptr};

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
