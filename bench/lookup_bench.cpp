// Figures of the lookup against the loopback fixture, reached as the proxy:
//   the time DoneModule takes to stop a lookup that hangs (goal: under 50 ms), and one whose
//   get thread is stuck in a call that no stop request reaches (goal: the grace and no more),
//   the cost of IpAddress over a bare WinHTTP GET of the same page (goal: within 10%),
//   the time InitGlobalModule takes while the server holds its answer back (goal: the
//   same as without the delay),
//   the time one reading of the adapters' addresses takes, which the window thread makes
//   every 10 s under Wine (goal: a few milliseconds).
// Run it under Wine; its fixture takes a free port and is named as the proxy.
#include "Display.h"
#include "FakeWindow.h"
#include "GetThread.h"
#include "HttpGet.h"
#include "HttpFixture.h"
#include "Log.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Schedule.h"
#include "Services.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr int StopRuns = 10;
constexpr int GetRuns = 50;
constexpr int StartRuns = 5;
constexpr DWORD HeldBackMs = 2000;
constexpr DWORD WaitMs = 10000;
constexpr int StuckRuns = 3;
constexpr DWORD StuckMs = 1000;

// Once armed, the next get thread gets stuck for StuckMs in the first event it makes: in its
// fetch, after the stop request was last looked at.
std::atomic<bool> stickNext{false};
DWORD mainThread;

HANDLE WINAPI CreateEventStuck(LPSECURITY_ATTRIBUTES security, BOOL manual, BOOL initial,
                               LPCSTR name) {
    if (GetCurrentThreadId() != mainThread && stickNext.exchange(false)) Sleep(StuckMs);
    return testhost::Real<decltype(&CreateEventA)>("kernel32.dll", "CreateEventA")(security, manual,
                                                                                   initial, name);
}

double NowMs() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return now.QuadPart * 1000.0 / frequency.QuadPart;
}

double TimeOf(const std::function<void()>& call) {
    double start = NowMs();
    call();
    return NowMs() - start;
}

struct Figures {
    double Min, Mean, Max;
};

Figures Summarize(const std::vector<double>& samples) {
    double sum = 0;
    for (double sample : samples)
        sum += sample;
    return {*std::min_element(samples.begin(), samples.end()), sum / samples.size(),
            *std::max_element(samples.begin(), samples.end())};
}

void Print(const char* what, const std::vector<double>& samples) {
    Figures figures = Summarize(samples);
    printf("  %-36s min %8.2f  mean %8.2f  max %8.2f ms  (%zu runs)\n", what, figures.Min,
           figures.Mean, figures.Max, samples.size());
}

// The plug-in started as the shell starts it, with the recording window.
struct Module {
    testhost::IniFile Settings{testhost::Section({"debug=0"})};
    testhost::Shell Shell{Settings};

    void Start() {
        fake::Reset();
        InitGlobalModule(Shell.Context());
    }
    // Lets the running lookup finish, with its completion handled.
    void Settle() {
        fake::PumpUntil([] { return GetThreadHandle == nullptr; }, WaitMs);
    }
};

// DoneModule with a lookup stuck at one stage.
void MeasureStops(Module& module) {
    http::Answer silent = http::Silent();
    http::Answer trickling = http::Reply(Ok, std::string(200, '7'));
    trickling.TrickleBytes = 1;
    trickling.TrickleEveryMs = 100;
    const struct {
        const char* Stage;
        std::optional<http::Answer> Answer; // none: a listener that never accepts
    } stages[] = {
        {"connecting", std::nullopt},
        {"waiting for the headers", silent},
        {"in a trickling body", trickling},
    };
    printf("DoneModule with a lookup that hangs (goal: under 50 ms; grace %lu ms)\n",
           static_cast<unsigned long>(StopGraceMs));
    for (const auto& stage : stages) {
        std::optional<http::HttpFixture> server;
        std::optional<http::CloggedListener> clogged;
        if (stage.Answer)
            server.emplace(ProxyPort(), *stage.Answer);
        else
            clogged.emplace(ProxyPort());
        std::vector<double> samples;
        for (int run = 0; run < StopRuns; ++run) {
            module.Start();
            if (server) server->WaitForRequests(static_cast<size_t>(run) + 1, WaitMs);
            fake::PumpMessages(300);
            samples.push_back(TimeOf([] { DoneModule(); }));
        }
        Print(stage.Stage, samples);
    }
}

void MeasureStuckStop(Module& module) {
    testhost::ImportSwap swap("kernel32.dll", "CreateEventA",
                              reinterpret_cast<void*>(CreateEventStuck));
    mainThread = GetCurrentThreadId();
    printf("DoneModule with the get thread stuck in a call for %lu ms (goal: the grace, and no "
           "more)\n",
           static_cast<unsigned long>(StuckMs));
    std::vector<double> samples;
    for (int run = 0; run < StuckRuns; ++run) {
        stickNext = true;
        module.Start();
        while (stickNext)
            Sleep(1);
        samples.push_back(TimeOf([] { DoneModule(); }));
        Sleep(StuckMs); // until the thread has left
    }
    Print("stuck in a call", samples);
}

// One GET with WinHTTP alone, as a lookup makes it: its own session, the default proxy.
void BareGet(const std::wstring& host) {
    HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    HINTERNET connection = WinHttpConnect(session, host.c_str(), INTERNET_DEFAULT_HTTP_PORT, 0);
    HINTERNET request = WinHttpOpenRequest(connection, L"GET", nullptr, nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
    if (WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           0) &&
        WinHttpReceiveResponse(request, nullptr)) {
        char buffer[4096];
        DWORD read = 0;
        while (WinHttpReadData(request, buffer, sizeof(buffer), &read) && read > 0) {
        }
    }
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
}

void MeasureGets() {
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    EnableLog(false);
    std::string host = LookupServices[0].Host;
    std::wstring wideHost(host.begin(), host.end());
    std::vector<double> bare, fetch, lookup;
    // Taken in turns, so that drift of the machine falls on all alike.
    for (int run = 0; run < GetRuns; ++run) {
        bare.push_back(TimeOf([&] { BareGet(wideHost); }));
        fetch.push_back(TimeOf([] { HttpGet(LookupServices[0].Url, nullptr); }));
        lookup.push_back(TimeOf([] {
            LookupResult result;
            IpAddress({0, false, {}}, result);
        }));
    }
    printf("One GET of the same page (goal: IpAddress within 10%% of the bare GET)\n");
    Print("bare WinHTTP GET", bare);
    Print("HttpGet (on a pool thread)", fetch);
    Print("IpAddress", lookup);
    double overhead = Summarize(lookup).Mean / Summarize(bare).Mean - 1;
    printf("  overhead of IpAddress: %+.1f%%\n", overhead * 100);
}

void MeasureStarts(Module& module) {
    printf("InitGlobalModule while the server holds its answer back (goal: no difference)\n");
    for (DWORD delay : {HeldBackMs, DWORD(0)}) {
        http::Answer answer = http::Reply(Ok, Address);
        answer.HeadDelayMs = delay;
        http::HttpFixture server(ProxyPort(), answer);
        std::vector<double> samples;
        for (int run = 0; run < StartRuns; ++run) {
            samples.push_back(TimeOf([&] { module.Start(); }));
            module.Settle();
            DoneModule();
        }
        std::string what = "answer after " + std::to_string(delay) + " ms";
        Print(what.c_str(), samples);
    }
}

void MeasureAdapterReadings() {
    constexpr int Readings = 100;
    printf("One reading of the adapters' addresses, the poll under Wine (goal: a few ms)\n");
    std::vector<double> samples;
    for (int run = 0; run < Readings; ++run)
        samples.push_back(TimeOf([] { AdapterFingerprint(); }));
    Print("AdapterFingerprint", samples);
}

} // namespace

int main() {
    Module module;
    MeasureStops(module);
    MeasureStuckStop(module);
    MeasureGets();
    MeasureStarts(module);
    MeasureAdapterReadings();
    return 0;
}
