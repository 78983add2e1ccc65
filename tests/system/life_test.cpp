// One whole life of the real Varnow.plg with the real KestruneEx.dll and starter.dll, the
// test as its shell and a loopback server as the lookup service: load, description, start,
// the first lookup, a timer tick, the menu and its three commands, a double click, a move,
// a stop while a lookup hangs, and the unload. Then the whole debug log is held against
// the order of life: each step is let finish before the next begins, so the only freedom
// left is the one the design gives the two threads.
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char NewAddress[] = "198.51.100.23";
constexpr char ServiceUrl[] = "http://api.ipify.org";
constexpr UINT_PTR RefreshTimer = 0;
constexpr UINT HalfAnHour = 1800000;
constexpr WPARAM IdmRefresh = 1025;
constexpr WPARAM IdmConfigure = 1026;
constexpr WPARAM IdmWebPage = 1027;
constexpr POINT Moved = {345, 267};
constexpr DWORD WaitMs = 10000;
// The stop walks away from a hanging lookup at once: it never needs the 500 ms grace.
constexpr DWORD StopWellInsideGraceMs = 400;
constexpr DWORD QuietMs = 1000;

const std::string Settings = "; the user's own notes stay as they are\r\n"
                             "[Other]\r\n"
                             "key=value\r\n"
                             "\r\n"
                             "[Varnow]\r\n"
                             "debug=1\r\n"
                             "XY Coordinates=120,80\r\n"
                             "DefaultText=Varnow\r\n";
const std::string SettingsAfterMove = "; the user's own notes stay as they are\r\n"
                                      "[Other]\r\n"
                                      "key=value\r\n"
                                      "\r\n"
                                      "[Varnow]\r\n"
                                      "debug=1\r\n"
                                      "XY Coordinates=345,267\r\n"
                                      "DefaultText=Varnow\r\n";

// The get thread's lines of one lookup whose page is the bare address.
std::vector<std::string> Lookup(const std::string& address) {
    return {"UpdateIP begin",
            "IpAddress begin",
            "BuildURL begin",
            "Lookup Method0",
            "BuildURL end",
            "ResponseCode: 200",
            "ResponseText: HTTP/1.1 200 OK",
            "IPText: " + address,
            "IpAddress end",
            "UpdateIP end"};
}

// The window thread's lines for a lookup's CM_CLOSET: it draws the result between them,
// and tells of a change of address after the drawing.
std::vector<std::string> Shown(std::vector<std::string> before, const std::string& change = "") {
    for (const char* line : {"CM_CLOSET begin", "UpdateDisplay begin", "UpdateDisplay end"})
        before.push_back(line);
    if (!change.empty()) before.push_back(change);
    before.push_back("CM_CLOSET end");
    return before;
}

// One step of the life: the lines of the window thread and of a get thread, which may
// interleave only as the design lets them. The get thread starts right after the window
// thread's line GetStartsAfter; the window thread's "CM_CLOSET begin" comes only after the
// get thread's lookup, since the thread posts CM_CLOSET once it has its result.
struct Step {
    const char* Name;
    std::vector<std::string> Window;
    std::vector<std::string> Get;
    std::string GetStartsAfter;
};

const Step Life[] = {
    {"start and first lookup",
     Shown({"----------------",
            "ReadConfig begin",
            "ReadConfig end",
            "Read Config successful",
            "Set iFlag successful",
            "CreateKestruneWnd successful",
            "Kestrune Version: 19210",
            "OS: Service Pack 3",
            "No skin, creating base layer",
            "BG Layer creation successful",
            "Set iFlags successful",
            "GetWindowRect successful",
            "Create Text Layer successful",
            "UpdateDisplay begin",
            "UpdateDisplay end",
            "UpdateDisplay successful",
            "ii.Show successful",
            "Create Get Thread successful",
            "SetTimer successful",
            "Watch network changes successful",
            "FreePicture successful",
            "InitGlobalModule End"}),
     Lookup(Address), "ii.Show successful"},
    {"timer tick", Shown({"timer"}), Lookup(Address), "timer"},
    {"right click", {"Right Mouse Click begin", "Right Mouse Click end"}, {}, ""},
    {"Refresh",
     Shown({"Menu Choice begin", "Menu Choice end"},
           std::string("Address changed from ") + Address + " to " + NewAddress),
     Lookup(NewAddress), "Menu Choice begin"},
    {"View Web Page",
     {"Menu Choice begin", "BuildURL begin", "Lookup Method0", "BuildURL end", "Menu Choice end"},
     {},
     ""},
    {"Configure Varnow", {"Menu Choice begin", "Menu Choice end"}, {}, ""},
    {"double click", {"Double Click begin", "Double Click end"}, {}, ""},
    {"move", {"WM_EXITSIZEMOVE begin", "WM_EXITSIZEMOVE end"}, {}, ""},
    // Stopped while it waits for the page: nothing of it comes after.
    {"Refresh that hangs, then stop and unload",
     {"Menu Choice begin", "Menu Choice end"},
     {"UpdateIP begin", "IpAddress begin", "BuildURL begin", "Lookup Method0", "BuildURL end"},
     "Menu Choice begin"},
};

// Lines of the other thread that must be in the log before each line of one thread.
std::vector<size_t> WindowNeeds(const Step& step) {
    std::vector<size_t> needs(step.Window.size(), 0);
    size_t found = 0;
    for (size_t j = 0; j < step.Get.size(); ++j)
        if (step.Get[j] == "IpAddress end") found = j + 1;
    for (size_t i = 0; i < step.Window.size(); ++i)
        if (step.Window[i] == "CM_CLOSET begin") needs[i] = found;
    return needs;
}

std::vector<size_t> GetNeeds(const Step& step) {
    std::vector<size_t> needs(step.Get.size(), 0);
    for (size_t i = 0; i < step.Window.size() && !needs.empty(); ++i)
        if (step.Window[i] == step.GetStartsAfter) needs[0] = i + 1;
    return needs;
}

// Whether lines is a merge of the step's two threads that keeps each thread's order and
// the needs across them.
bool IsAllowedMerge(const Step& step, const std::vector<std::string>& lines) {
    const std::vector<std::string>& w = step.Window;
    const std::vector<std::string>& g = step.Get;
    if (lines.size() != w.size() + g.size()) return false;
    std::vector<size_t> windowNeeds = WindowNeeds(step), getNeeds = GetNeeds(step);
    // reachable[i][j]: the first i window lines and j get lines make the first i + j lines.
    std::vector<std::vector<bool>> reachable(w.size() + 1, std::vector<bool>(g.size() + 1));
    reachable[0][0] = true;
    for (size_t i = 0; i <= w.size(); ++i)
        for (size_t j = 0; j <= g.size(); ++j) {
            if (!reachable[i][j]) continue;
            if (i < w.size() && lines[i + j] == w[i] && j >= windowNeeds[i])
                reachable[i + 1][j] = true;
            if (j < g.size() && lines[i + j] == g[j] && i >= getNeeds[j])
                reachable[i][j + 1] = true;
        }
    return reachable[w.size()][g.size()];
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text;
}

size_t LinesSoFar(const std::string& message) {
    return CountLines(testhost::LogMessages(), message);
}

bool WaitForLine(const std::string& message, size_t count) {
    for (DWORD start = GetTickCount(); LinesSoFar(message) < count; Sleep(10))
        if (GetTickCount() - start > WaitMs) return false;
    return true;
}

// Every line is the local date, a blank, the local time, ": " and the message.
bool IsStamped(const std::string& line) {
    size_t colon = line.find(": ");
    size_t blank = line.find(' ');
    return colon != std::string::npos && blank > 0 && blank < colon;
}

TEST(Life, TheWholeLifeOfTheRealPluginAndItsLog) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    std::optional<http::HttpFixture> server(std::in_place, ProxyPort(), http::Reply(Ok, Address));
    testhost::IniFile ini(Settings);
    testhost::DeleteLog();
    testhost::ClearEvents();
    real::RealPlugin plugin;
    long posts = real::ClosingPosts();

    // Load and description: nothing of the module's own runs.
    ASSERT_TRUE(plugin.Load()) << "cannot load " << real::PluginFile << " and swap its imports";
    const PluginInfo* info = plugin.Info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Size, sizeof(PluginInfo));
    EXPECT_STREQ(info->Name, "Varnow");
    EXPECT_EQ(info->ItemCount, 18u);
    EXPECT_EQ(plugin.Info(), info);
    EXPECT_FALSE(testhost::LogExists());

    // Start: the first lookup shows the service's address.
    plugin.Start(ini);
    ASSERT_TRUE(plugin.Window()) << "no display window";
    EXPECT_TRUE(IsWindowVisible(plugin.Window()));
    ASSERT_TRUE(plugin.WaitForClosingPosts(++posts));
    ASSERT_TRUE(WaitForLine("UpdateIP end", 1));
    // Under Wine the poll of the adapters has a timer of its own besides.
    std::vector<real::TimerRequest> timers = real::TimerRequests(RefreshTimer);
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0].Window, plugin.Window());
    EXPECT_EQ(timers[0].Id, RefreshTimer);
    EXPECT_EQ(timers[0].Period, HalfAnHour);
    ASSERT_TRUE(timers[0].Proc);

    // A tick of the refresh timer, on the window thread as the system would call it.
    plugin.Run([&] { timers[0].Proc(timers[0].Window, WM_TIMER, timers[0].Id, GetTickCount()); });
    ASSERT_TRUE(plugin.WaitForClosingPosts(++posts));
    ASSERT_TRUE(WaitForLine("UpdateIP end", 2));
    EXPECT_EQ(server->Requests().size(), 2u);

    // The right-click menu, closed without a choice.
    plugin.Run([&] {
        testhost::MenuCloser closer;
        SendMessageA(plugin.Window(), WM_RBUTTONUP, 0, MAKELPARAM(4, 4));
    });
    std::vector<std::string> events = testhost::Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
              (std::vector<std::string>{"menu item 1025 Refresh", "menu item 1026 Configure Varnow",
                                        "menu item 1027 View Web Page"}));

    // "Refresh" after the service has changed its answer.
    server->SetAnswer(http::Reply(Ok, NewAddress));
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
    ASSERT_TRUE(plugin.WaitForClosingPosts(++posts));
    ASSERT_TRUE(WaitForLine("UpdateIP end", 3));

    // "View Web Page": the service's page in the default browser.
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmWebPage));
    std::vector<real::ShellRequest> opened = real::ShellRequests();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].Owner, nullptr);
    EXPECT_EQ(opened[0].Verb, "open");
    EXPECT_EQ(opened[0].File, ServiceUrl);
    EXPECT_FALSE(opened[0].Parameters);
    EXPECT_FALSE(opened[0].Directory);
    EXPECT_EQ(opened[0].Show, SW_SHOW);

    // "Configure Varnow": the shell gets "/" and its entry text.
    testhost::ClearEvents();
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmConfigure));
    EXPECT_EQ(testhost::Events(), std::vector<std::string>{"HM_CONFIGURE 0 /Varnow.plg"});

    // A double click copies what is shown and beeps.
    EXPECT_EQ(plugin.DoubleClickText(), NewAddress);
    EXPECT_EQ(real::Beeps(), std::vector<UINT>{0});

    // A move: the new top-left corner is saved, and nothing else of the file changes.
    plugin.Move(Moved.x, Moved.y);
    EXPECT_EQ(plugin.WindowRect().left, Moved.x);
    EXPECT_EQ(plugin.WindowRect().top, Moved.y);
    EXPECT_EQ(ini.Read(), SettingsAfterMove);

    // A lookup that hangs, and the stop while it waits.
    server->SetAnswer(http::Silent());
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
    ASSERT_TRUE(server->WaitForRequests(4, WaitMs));
    DWORD stopMs = plugin.Stop();
    printf("DoneModule during a hanging lookup took %lu ms\n", stopMs);
    EXPECT_LT(stopMs, StopWellInsideGraceMs);
    EXPECT_FALSE(IsWindow(timers[0].Window));
    std::string logAtStop = testhost::ReadLog();

    // The unload; the abandoned fetch lets the module go once the server gives up on it.
    plugin.Unload();
    Sleep(QuietMs);
    server.reset();
    for (DWORD start = GetTickCount(); real::RealPlugin::Mapped(); Sleep(10))
        if (GetTickCount() - start > WaitMs) break;
    EXPECT_FALSE(real::RealPlugin::Mapped()) << "the module stays loaded";
    EXPECT_EQ(testhost::ReadLog(), logAtStop) << "the stopped lookup wrote to the log";
    EXPECT_EQ(ini.Read(), SettingsAfterMove);

    // The whole log, step by step.
    std::vector<std::string> lines = testhost::LogLines();
    for (const std::string& line : lines)
        EXPECT_TRUE(IsStamped(line)) << line;
    std::vector<std::string> messages = testhost::LogMessages();
    size_t at = 0;
    for (const Step& step : Life) {
        size_t count = step.Window.size() + step.Get.size();
        std::vector<std::string> part(messages.begin() + std::min(at, messages.size()),
                                      messages.begin() + std::min(at + count, messages.size()));
        EXPECT_TRUE(IsAllowedMerge(step, part))
            << step.Name << ": the log has\n"
            << Join(part) << "where the window thread writes\n"
            << Join(step.Window) << "and the get thread, from \"" << step.GetStartsAfter
            << "\" on,\n"
            << Join(step.Get);
        at += count;
    }
    EXPECT_EQ(messages.size(), at)
        << "the log goes on after the stop:\n"
        << Join(std::vector<std::string>(messages.begin() + std::min(at, messages.size()),
                                         messages.end()));
}

} // namespace
