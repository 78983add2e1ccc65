// What the window makes of the address it shows: the warning colour and word when it is
// not an expected one, the mask of "Hide Address" on the window and in the tooltip but not
// on the clipboard, and the menu's switch, saved. Lookups answered by the loopback fixture
// that the program reaches as its proxy, for both families.
#include "AddressMask.h"
#include "Display.h"
#include "FakeWindow.h"
#include "GetThread.h"
#include "HttpFixture.h"
#include "IniStore.h"
#include "LookupSupport.h"
#include "Module.h"
#include "Services.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <commctrl.h>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Ipv4[] = "203.0.113.7";
constexpr char Ipv6[] = "2001:db8::7";
constexpr DWORD LookupWaitMs = 10000;
constexpr COLORREF TextColor = 0x00E0E0E0;    // "Text Color=E0E0E0"
constexpr COLORREF WarningColor = 0x000080FF; // "Warning Color=FF8000"

bool Contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

std::string Both(const std::string& v4, const std::string& v6) {
    // The two-family text as the window is expected to draw it: IPv4 first, then the separator
    // between blanks, then IPv6.
    return v4 + " " + AnsiText(L"\u00B7", "|") + " " + v6;
}

class AddressShownTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The program reaches the fixture only as its proxy, so a zero port would leave every
        // lookup unanswered. The first service in LookupServices answers IPv4 and the IPv6 service
        // answers IPv6.
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        server.SetAnswerFor(LookupServices[0].Host, http::Reply(Ok, Ipv4));
        server.SetAnswerFor(Ipv6Service.Host, http::Reply(Ok, Ipv6));
    }
    void TearDown() override { Stop(); }

    // A start with these settings, and its first lookup done.
    void Start(const std::vector<std::string>& lines) {
        // debug=1 makes the log lines that the waits below look for. The fixed colours are the
        // ones TextColor and WarningColor stand for. A case's own lines come after these.
        std::vector<std::string> all = {"debug=1", "Text Color=E0E0E0", "Warning Color=FF8000"};
        all.insert(all.end(), lines.begin(), lines.end());
        // The settings must be on disk before InitGlobalModule reads them. The window recorder and
        // the log are cleared so that a previous start's drawings and lines cannot satisfy this
        // start's wait.
        settings.Write(testhost::Section(all));
        fake::Reset();
        testhost::DeleteLog();
        InitGlobalModule(shell.Context());
        // Set before the wait so that TearDown still stops the module when the wait fails.
        started = true;
        // Both conditions are needed: the lookup's end in the log, and its thread handle cleared
        // once the message loop has handled its completion.
        ASSERT_TRUE(fake::PumpUntil([] { return !GetThreadHandle && HasLine("UpdateIP end"); },
                                    LookupWaitMs));
    }
    void Stop() {
        // The guard keeps DoneModule to one call per start: a test that calls Stop itself is
        // followed by TearDown's Stop.
        if (started) DoneModule();
        started = false;
    }

    static fake::Call LastDrawing() { return fake::CallsNamed("DrawLayerText").back(); }
    static LRESULT Command(UINT id) { return SendMessageA(fake::LastHandle(), WM_COMMAND, id, 0); }
    // Reads the key from the file itself, so "(none)" means that nothing was saved under it.
    std::string Stored(const char* key) {
        std::string value = "(none)";
        ReadIniValue(settings.Path(), "Varnow", key, value);
        return value;
    }

    // Declared first, so the fixture is listening before the settings and shell exist.
    http::HttpFixture server{ProxyPort()};
    testhost::IniFile settings;
    testhost::Shell shell{settings};
    bool started = false;
};

TEST_F(AddressShownTest, ExpectedAddressesJudgeEachShownAddress) {
    const struct {
        const char* Case;
        std::string Expected;
        bool BothFamilies;
        bool Warned;
        std::string Ignored; // the tooltip's word on the entries left out
        std::string Logged;  // the first of them, as the log names it
    } cases[] = {
        {"inside a prefix", "198.51.100.0/24, 203.0.113.0/24", false, false, "", ""},
        {"the address itself", "203.0.113.7", false, false, "", ""},
        {"outside every entry", "198.51.100.0/24,2001:db8::/32", false, true, "", ""},
        {"a malformed entry is left out", "vpn.example.com, 203.0.113.0/33, 203.0.113.0/24", false,
         false, "\"vpn.example.com\", \"203.0.113.0/33\"", "vpn.example.com"},
        {"only malformed entries: nothing expected", "office", false, false, "\"office\"",
         "office"},
        {"both inside", "203.0.113.0/24, 2001:db8::/32", true, false, "", ""},
        {"the IPv6 address outside", "203.0.113.0/24, 2001:db9::/32", true, true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        ASSERT_NO_FATAL_FAILURE(Start(
            {"Expected Addresses=" + c.Expected, c.BothFamilies ? "Show IPv4 and IPv6=1" : ""}));
        fake::Call drawing = LastDrawing();
        EXPECT_EQ(drawing.Text, c.BothFamilies ? Both(Ipv4, Ipv6) : Ipv4);
        // Argument 7 of DrawLayerText is the text colour: after the DC, the four edges of the
        // area, the font and the format.
        EXPECT_EQ(COLORREF(drawing.Args[7]), c.Warned ? WarningColor : TextColor);
        std::string tip = fake::TooltipText();
        EXPECT_EQ(Contains(tip, "Not an expected address (expected: "), c.Warned) << tip;
        if (c.Ignored.empty()) {
            EXPECT_FALSE(Contains(tip, "Ignored")) << tip;
        } else {
            EXPECT_TRUE(
                Contains(tip, "Ignored in Expected Addresses, neither an address nor a prefix: " +
                                  c.Ignored))
                << tip;
            // The log names only the first entry left out, while the tooltip quotes all of them.
            EXPECT_TRUE(HasLine("Expected Addresses: \"" + c.Logged +
                                "\" ignored, neither an address nor a prefix"));
        }
        // Each case needs its own start, since the expected addresses are read at start.
        Stop();
    }
}

TEST_F(AddressShownTest, HiddenAddressIsMaskedOnTheWindowAndTooltipButCopiedWhole) {
    ASSERT_NO_FATAL_FAILURE(Start({"Show IPv4 and IPv6=1", "Hide Address=1"}));
    const std::string bullet = AnsiText(L"\u2022", "*");
    // The IPv4 mask keeps the first octet. The IPv6 mask keeps the first group followed by an
    // ellipsis.
    const std::string masked4 = "203." + bullet + "." + bullet + "." + bullet;
    const std::string masked6 = "2001:" + AnsiText(L"\u2026", "...");
    EXPECT_EQ(LastDrawing().Text, Both(masked4, masked6));
    std::string tip = fake::TooltipText();
    EXPECT_TRUE(Contains(tip, masked4) && Contains(tip, masked6)) << tip;
    EXPECT_FALSE(Contains(tip, Ipv4) || Contains(tip, Ipv6)) << tip;
    EXPECT_TRUE(Contains(tip, "from api6.ipify.org")) << "names stay readable: " << tip;
    SendMessageA(fake::LastHandle(), WM_LBUTTONDBLCLK, 0, 0);
    // The copy holds the real addresses even though the window and tooltip show them masked.
    EXPECT_EQ(testhost::ClipboardText(), Both(Ipv4, Ipv6));
}

TEST_F(AddressShownTest, MenuSwitchShowsHidesAndIsSaved) {
    ASSERT_NO_FATAL_FAILURE(Start({}));
    EXPECT_STREQ(HideAddressMenuText(), "Hide Address");
    // A handled WM_COMMAND returns 1.
    EXPECT_EQ(Command(IDM_HIDEADDRESS), 1);
    std::string bullet = AnsiText(L"\u2022", "*");
    EXPECT_EQ(LastDrawing().Text, "203." + bullet + "." + bullet + "." + bullet);
    EXPECT_FALSE(Contains(fake::TooltipText(), Ipv4));
    EXPECT_STREQ(HideAddressMenuText(), "Show Address");
    // The switch is saved as a two-number value; ParseBool reads such a value by its first number,
    // so "1,0" means hidden.
    EXPECT_EQ(Stored("Hide Address"), "1,0");
    // The next start shows it hidden, from the first lookup on.
    Stop();
    ASSERT_NO_FATAL_FAILURE(Start({"Hide Address=1,0"}));
    EXPECT_EQ(LastDrawing().Text, "203." + bullet + "." + bullet + "." + bullet);
    Command(IDM_HIDEADDRESS);
    EXPECT_EQ(LastDrawing().Text, Ipv4);
    // Switching back saves "0,0", not "0".
    EXPECT_EQ(Stored("Hide Address"), "0,0");
    EXPECT_TRUE(Contains(fake::TooltipText(), Ipv4));
}

// With both families shown, a change of one family's address is that family's alone.
TEST_F(AddressShownTest, EachFamilyChangesOnItsOwn) {
    ASSERT_NO_FATAL_FAILURE(Start({"Show IPv4 and IPv6=1"}));
    // Only the IPv6 answer changes; IPv4 keeps answering 203.0.113.7.
    server.SetAnswerFor(Ipv6Service.Host, http::Reply(Ok, "2001:db8::8"));
    Command(IDM_REFRESH);
    ASSERT_TRUE(fake::PumpUntil(
        [] {
            return !GetThreadHandle && HasLine("Address changed from 2001:db8::7 to 2001:db8::8");
        },
        LookupWaitMs));
    EXPECT_EQ(LastDrawing().Text, Both(Ipv4, "2001:db8::8"));
    // No change is logged for the combined text, only the one family's.
    EXPECT_FALSE(
        HasLine("Address changed from " + Both(Ipv4, Ipv6) + " to " + Both(Ipv4, "2001:db8::8")));
}

} // namespace
