// The real plug-in in the stand-in shell under Xvfb, as a user sees it: the window shows the
// service's address, for each service's page, a "Refresh" after the service changes its
// answer shows the new one, and a move is saved so that the next start, and the next run of
// kestrune-shell.exe, puts the window at the same place. What is shown is judged by the composed
// pixels against a picture that the same library draws with the expected text and the same
// settings.
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char NewAddress[] = "198.51.100.23";
constexpr char DefaultText[] = "Varnow";
constexpr WPARAM IdmRefresh = 1025;
constexpr POINT Moved = {321, 234};
constexpr DWORD WaitMs = 10000;
constexpr DWORD ShellWaitMs = 30000;
// Enough fully covered pixels to be text in a 14-point bold face, not a stray dot.
constexpr size_t SomeText = 50;

const std::string Settings = "[Varnow]\r\n"
                             "XY Coordinates=50,60\r\n"
                             "Font=Tahoma,14,1,0\r\n"
                             "Text Color=FF8000\r\n"
                             "Use Text Shadow=1\r\n"
                             "Shadow Color=0000FF\r\n"
                             "Text Area=0,0,220,40\r\n";
const std::string SettingsAfterMove = "[Varnow]\r\n"
                                      "XY Coordinates=321,234\r\n"
                                      "Font=Tahoma,14,1,0\r\n"
                                      "Text Color=FF8000\r\n"
                                      "Use Text Shadow=1\r\n"
                                      "Shadow Color=0000FF\r\n"
                                      "Text Area=0,0,220,40\r\n";
const std::string Portal =
    "<html><head><title>Guest Wi-Fi</title></head><body><form "
    "action=\"/login\">Please sign in to use the Internet</form></body></html>";
// The same settings as the library takes them: colours as GDI values.
const real::Look Look = {{0, 0, 220, 40}, RGB(0xFF, 0x80, 0x00), true, RGB(0x00, 0x00, 0xFF)};

// Waits until the window shows the picture; returns what it shows then.
real::Picture WaitToShow(real::RealPlugin& plugin, const real::Picture& expected) {
    real::Picture shown = plugin.Shown();
    for (DWORD start = GetTickCount(); shown != expected && GetTickCount() - start < WaitMs;) {
        Sleep(20);
        shown = plugin.Shown();
    }
    return shown;
}

// Starts the plug-in and lets its first lookup finish.
void StartAndLookUp(real::RealPlugin& plugin, const testhost::IniFile& ini) {
    long posts = real::ClosingPosts();
    ASSERT_TRUE(plugin.Load());
    plugin.Start(ini);
    ASSERT_TRUE(plugin.Window());
    ASSERT_TRUE(plugin.WaitForClosingPosts(posts + 1));
}

// Runs a program of the bin folder to its end; its standard output.
std::string RunProgram(const std::string& commandLine) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "(no pipe)";
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string command = commandLine;
    BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return "(cannot start " + commandLine + ")";
    }
    std::string output;
    for (DWORD start = GetTickCount(); GetTickCount() - start < ShellWaitMs;) {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
        if (available == 0) {
            if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0 &&
                PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && !available)
                break;
            continue;
        }
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
            break;
        output.append(buffer, got);
    }
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        output += "(still running: ended)";
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(readEnd);
    return output;
}

TEST(StandInShell, ShowsTheAddressRefreshesAndKeepsItsPlace) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    testhost::IniFile ini(Settings);
    real::RealPlugin plugin;
    StartAndLookUp(plugin, ini);
    ASSERT_FALSE(HasFatalFailure());

    real::Picture address = plugin.Reference(Address, ini, Look);
    real::Picture newAddress = plugin.Reference(NewAddress, ini, Look);
    real::Picture fallback = plugin.Reference(DefaultText, ini, Look);
    ASSERT_EQ(address.Width, 220);
    ASSERT_EQ(address.Height, 40);
    EXPECT_GT(address.OpaquePixels(), SomeText);
    EXPECT_NE(address, newAddress);
    EXPECT_NE(address, fallback);

    // The first lookup's address, in the configured font, colours and shadow.
    real::Picture first = WaitToShow(plugin, address);
    EXPECT_TRUE(first == address) << "the window does not show " << Address;
    EXPECT_EQ(plugin.WindowRect().left, 50);
    EXPECT_EQ(plugin.WindowRect().top, 60);

    // "Refresh" after the service has changed its answer: only the new address shows.
    server.SetAnswer(http::Reply(Ok, NewAddress));
    long posts = real::ClosingPosts();
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
    ASSERT_TRUE(plugin.WaitForClosingPosts(posts + 1));
    real::Picture second = WaitToShow(plugin, newAddress);
    EXPECT_TRUE(second == newAddress) << "the window does not show " << NewAddress;
    EXPECT_NE(second, first);

    // A move is saved...
    plugin.Move(Moved.x, Moved.y);
    EXPECT_EQ(ini.Read(), SettingsAfterMove);
    plugin.Stop();
    plugin.Unload();

    // ...and the next start puts the window there.
    StartAndLookUp(plugin, ini);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(plugin.WindowRect().left, Moved.x);
    EXPECT_EQ(plugin.WindowRect().top, Moved.y);
    EXPECT_TRUE(WaitToShow(plugin, newAddress) == newAddress);
    plugin.Stop();
    plugin.Unload();

    // So does the next run of the stand-in shell.
    std::string output = RunProgram("kestrune-shell.exe --ini \"" + std::string(ini.Path()) +
                                    "\" --seconds 1 --editor none");
    EXPECT_NE(output.find("kestrune-shell: plug-in window at 321,234 size 220x40"),
              std::string::npos)
        << output;
    EXPECT_EQ(ini.Read(), SettingsAfterMove);
}

// Each "Lookup Method" against its service's page as the service answers today; then a
// sign-in portal answers in the service's place, as on a hotel's network, and the window
// shows the default text instead of the portal's page, and the log says why.
TEST(StandInShell, EachLookupMethodShowsTheAddressOnItsServicesPage) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort());
    real::RealPlugin plugin;
    for (int method = 0; method < 3; ++method) {
        SCOPED_TRACE(method);
        testhost::IniFile ini(Settings + "Lookup Method=" + std::to_string(method) +
                              "\r\ndebug=1\r\n");
        server.SetAnswer(http::Reply(Ok, ServicePage(method, Address)));
        testhost::DeleteLog();
        StartAndLookUp(plugin, ini);
        ASSERT_FALSE(HasFatalFailure());
        real::Picture address = plugin.Reference(Address, ini, Look);
        real::Picture fallback = plugin.Reference(DefaultText, ini, Look);
        EXPECT_TRUE(WaitToShow(plugin, address) == address)
            << "the window does not show " << Address;

        server.SetAnswer(http::Reply(Ok, Portal));
        long posts = real::ClosingPosts();
        ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
        ASSERT_TRUE(plugin.WaitForClosingPosts(posts + 1));
        EXPECT_TRUE(WaitToShow(plugin, fallback) == fallback)
            << "the window does not show " << DefaultText;
        plugin.Stop();
        plugin.Unload();
        std::vector<std::string> lines = testhost::LogMessages();
        auto empty = std::find(lines.begin(), lines.end(), "IPText: ");
        ASSERT_NE(empty, lines.end());
        ASSERT_NE(empty + 1, lines.end());
        EXPECT_EQ(empty[1].rfind("Reply refused: ", 0), 0u) << empty[1];
    }
}

} // namespace
