// The real plug-in against hostile services and hostile settings. Whatever the service
// sends or the settings file holds, the module keeps running: its window thread answers at
// once during and after each case, the lookup ends in the default text (or shows what the
// page really held), and the settings file changes only where a move puts the position.
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "RealPlugin.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char Fallback[] = "No address";
constexpr char ServiceUrl[] = "http://api.ipify.org/";
constexpr size_t BodyCap = 64 * 1024;
constexpr size_t MegabyteHeader = 1 << 20;
constexpr WPARAM IdmRefresh = 1025;
constexpr UINT_PTR RefreshTimer = 0;
constexpr DWORD WaitMs = 20000;
constexpr DWORD AnswerMs = 1000;
constexpr DWORD StopWellInsideGraceMs = 400;
constexpr UINT ShortestPeriod = 60000;
constexpr UINT LongestPeriod = 0x7FFFFFFF;
constexpr POINT Moved = {200, 150};
constexpr char MovedLine[] = "XY Coordinates=200,150";

// The text as C escapes, for the figures.
std::string Escaped(const std::string& text) {
    std::string escaped;
    for (unsigned char c : text) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        escaped += c >= 0x20 && c < 0x7F ? std::string(1, char(c)) : std::string(hex);
    }
    return escaped;
}

// The last line of the log that tells how a lookup ended.
std::string LookupOutcome() {
    std::vector<std::string> lines = testhost::LogMessages();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->rfind("Error: ", 0) == 0 || line->rfind("IPText: ", 0) == 0 ||
            line->rfind("Reply refused: ", 0) == 0)
            return *line;
    return "(none)";
}

class Hostile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        testhost::DeleteLog();
        server.emplace(ProxyPort(), http::Reply(Ok, Address));
        ASSERT_TRUE(plugin.Load());
        plugin.Start(settings);
        ASSERT_TRUE(plugin.Window());
        ASSERT_TRUE(plugin.WaitForClosingPosts(++posts));
    }

    // A "Refresh" through the menu command, with the window thread asked to answer at once
    // while the lookup runs; true once the lookup is done.
    bool Refresh() {
        if (!plugin.Send(WM_COMMAND, IdmRefresh)) return false;
        DWORD tookMs = 0;
        EXPECT_TRUE(plugin.Answers(AnswerMs, &tookMs)) << "the window thread is stuck";
        return plugin.WaitForClosingPosts(++posts, WaitMs);
    }

    testhost::IniFile settings{
        testhost::Section({"debug=1", std::string("DefaultText=") + Fallback})};
    std::optional<http::HttpFixture> server;
    real::RealPlugin plugin;
    long posts = real::ClosingPosts();
};

TEST_F(Hostile, ServicesThatFailLeaveTheModuleRunningWithTheDefaultText) {
    http::Answer resetMidBody = http::Reply(Ok, "203.0.113.9203.0.113.9");
    resetMidBody.ResetMidBody = true;
    const std::string binary("\x01\x7f\xfe\xff\x00"
                             "203.0.113.9\x00\x00",
                             18);
    const struct {
        const char* Case;
        std::optional<http::Answer> Answer; // none: nothing listens, the connection is refused
        std::string Shown;                  // what the double click copies afterwards
        std::string OrShown;                // another outcome the platform may give, or ""
    } cases[] = {
        {"connection refused", std::nullopt, Fallback, ""},
        {"connection reset within the body", resetMidBody, Fallback, ""},
        {"garbage instead of a status line", http::Garbage(), Fallback, ""},
        {"binary bytes and zeros as the body", http::Reply(Ok, binary), Fallback, ""},
        {"body over the cap", http::Reply(Ok, std::string(BodyCap + 1, '7')), Fallback, ""},
        // The client may refuse the header or read past it; either way it holds no copy.
        {"a header line of 1 MB", http::HugeHeader(MegabyteHeader), Fallback, "1.2.3.4"},
        {"a redirect to itself", http::Redirect(301, ServiceUrl), Fallback, ""},
    };
    for (const auto& hostile : cases) {
        SCOPED_TRACE(hostile.Case);
        // A good lookup first, so that the case has something to replace.
        if (!server) server.emplace(ProxyPort(), http::Reply(Ok, Address));
        server->SetAnswer(http::Reply(Ok, Address));
        ASSERT_TRUE(Refresh());
        ASSERT_EQ(plugin.DoubleClickText(), Address);

        size_t requests = server->Requests().size();
        if (hostile.Answer)
            server->SetAnswer(*hostile.Answer);
        else
            server.reset();
        ASSERT_TRUE(Refresh()) << "the lookup did not end";
        EXPECT_TRUE(plugin.Answers(AnswerMs)) << "the window thread is stuck";
        std::string shown = plugin.DoubleClickText();
        printf("%-36s shows \"%s\" after %s\n", hostile.Case, Escaped(shown).c_str(),
               Escaped(LookupOutcome()).c_str());
        if (hostile.OrShown.empty() || shown != hostile.OrShown) {
            EXPECT_EQ(shown, hostile.Shown);
        }
        if (server) {
            EXPECT_EQ(server->Requests().size(), requests + 1) << "one request only";
        }
    }
    EXPECT_TRUE(IsWindowVisible(plugin.Window()));
}

// A page that comes one byte a second: the window answers all the while, keeps showing
// the last address, and a stop walks away from the lookup at once.
TEST_F(Hostile, TricklingServiceNeitherBlocksTheWindowNorTheStop) {
    http::Answer trickle = http::Reply(Ok, std::string(40, '7'));
    trickle.TrickleBytes = 1;
    trickle.TrickleEveryMs = 1000;
    server->SetAnswer(trickle);
    ASSERT_TRUE(plugin.Send(WM_COMMAND, IdmRefresh));
    ASSERT_TRUE(server->WaitForRequests(2, WaitMs));
    DWORD slowest = 0;
    for (DWORD start = GetTickCount(); GetTickCount() - start < 3000; Sleep(100)) {
        DWORD tookMs = 0;
        EXPECT_TRUE(plugin.Answers(AnswerMs, &tookMs));
        slowest = std::max(slowest, tookMs);
    }
    printf("slowest answer of the window thread during the trickle: %lu ms\n", slowest);
    EXPECT_EQ(plugin.DoubleClickText(), Address);
    EXPECT_EQ(real::ClosingPosts(), posts) << "the lookup ended early";

    DWORD stopMs = plugin.Stop();
    printf("DoneModule during the trickle took %lu ms\n", stopMs);
    EXPECT_LT(stopMs, StopWellInsideGraceMs);
    plugin.Unload();
    server.reset();
    for (DWORD start = GetTickCount(); real::RealPlugin::Mapped(); Sleep(10))
        if (GetTickCount() - start > WaitMs) break;
    EXPECT_FALSE(real::RealPlugin::Mapped()) << "the module stays loaded";
}

// Lines with their line breaks, but those of "XY Coordinates".
std::vector<std::string> LinesButPosition(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        if (line.rfind("XY Coordinates", 0) != 0) lines.push_back(line);
        at = end;
    }
    return lines;
}

size_t PositionLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    for (size_t at = 0; (at = text.find(line + "\r\n", at)) != std::string::npos; ++at)
        ++count;
    return count;
}

TEST(BadSettings, NoneStopsTheModuleOrChangesTheFileButThePosition) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    testhost::IniFile notAnImage("This is no picture.\r\n");
    const std::string longText(10000, 'W');
    const struct {
        const char* Case;
        std::vector<std::string> Lines;
    } cases[] = {
        {"every key missing", {}},
        {"every key empty",
         {"debug=", "Lookup Method=", "Z-Order=", "DefaultText=", "Skin=", "Text Color=",
          "Use Text Shadow=", "Shadow Color=", "Refresh Time (in minutes)=", "Font=", "Lock XY=",
          "XY Coordinates=", "Text Area="}},
        {"no numbers",
         {"debug=perhaps", "Lookup Method=first", "Z-Order=top", "Text Color=orange",
          "Use Text Shadow=sometimes", "Shadow Color=#GGHHII", "Refresh Time (in minutes)=soon",
          "Font=Tahoma,big,bold,no", "Lock XY=locked", "XY Coordinates=left,top",
          "Text Area=a,b,c,d"}},
        {"huge numbers",
         {"Lookup Method=2147483647", "Z-Order=99999999999999", "Text Color=FFFFFFFFFF",
          "Shadow Color=123456789", "Refresh Time (in minutes)=2147483647",
          "Font=Tahoma,2147483647,1,1", "XY Coordinates=2147483647,2147483647",
          "Text Area=0,0,2147483647,2147483647"}},
        {"negative numbers",
         {"Lookup Method=-1", "Z-Order=-2147483648", "Refresh Time (in minutes)=-30",
          "Font=Tahoma,-12,1,0", "XY Coordinates=-2147483648,-2147483648",
          "Text Area=-2147483648,-2147483648,-1,-1"}},
        {"negative sizes",
         {"Refresh Time (in minutes)=0", "Font=Tahoma,0,0,0", "XY Coordinates=-5000,-5000",
          "Text Area=50,20,-100,-50"}},
        {"10 000-character texts",
         {"DefaultText=" + longText, "Skin=C:\\" + longText + ".png",
          "Font=" + longText + ",12,0,0", "Text Area=0,0,300,40"}},
        {"a skin that is no image, a font of commas",
         {std::string("Skin=") + notAnImage.Path(), "Font=,,,,,,,,", "Use Text Shadow=1"}},
    };
    real::RealPlugin plugin;
    std::optional<testhost::BoxCloser> closer;
    plugin.Run([&] { closer.emplace(); });
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.Case);
        const std::string text = testhost::Section(bad.Lines);
        testhost::IniFile ini(text);
        testhost::ClearEvents();
        long posts = real::ClosingPosts();
        ASSERT_TRUE(plugin.Load());
        plugin.Start(ini);
        ASSERT_TRUE(plugin.Window()) << "no display window";
        EXPECT_TRUE(plugin.Answers(AnswerMs)) << "the window thread is stuck";
        ASSERT_TRUE(plugin.WaitForClosingPosts(posts + 1, WaitMs)) << "the lookup did not end";
        EXPECT_TRUE(plugin.Answers(AnswerMs)) << "the window thread is stuck";
        EXPECT_EQ(plugin.DoubleClickText(), Address);
        UINT period = real::TimerRequests(RefreshTimer).back().Period;
        EXPECT_GE(period, ShortestPeriod);
        EXPECT_LE(period, LongestPeriod);
        EXPECT_EQ(testhost::Events(), std::vector<std::string>()) << "a box or host message";
        // The start and the lookup write nothing but the place where the window really is,
        // when the window library had to move it into view.
        std::string started = ini.Read();
        EXPECT_EQ(LinesButPosition(started), LinesButPosition(text)) << started;
        RECT shown = plugin.WindowRect();
        if (started != text) {
            EXPECT_NE(started.find("XY Coordinates=" + std::to_string(shown.left) + "," +
                                   std::to_string(shown.top) + "\r\n"),
                      std::string::npos)
                << started;
        }

        plugin.Move(Moved.x, Moved.y);
        std::string moved = ini.Read();
        EXPECT_EQ(LinesButPosition(moved), LinesButPosition(text)) << moved;
        EXPECT_EQ(PositionLines(moved, MovedLine), 1u) << moved;
        plugin.Stop();
        plugin.Unload();
    }
    plugin.Run([&] { closer.reset(); });
}

} // namespace
