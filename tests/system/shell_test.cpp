// The real plug-in in the stand-in shell under Xvfb, as a user sees it: the window shows the
// service's address, for each service's page, a "Refresh" after the service changes its
// answer shows the new one, and a move is saved so that the next start, and the next run of
// kestrune-shell.exe, puts the window at the same place. What is shown is judged by the composed
// pixels against a picture that the same library draws with the expected text and the same
// settings.
#include "HttpFixture.h"
#include "LookupSupport.h"
#include "PngFile.h"
#include "RealPlugin.h"
#include "ShellProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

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
constexpr int IdApply = 0x3021; // the settings dialog's Apply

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

// Where the picture differs from the background value, and the window's place.
struct Ink {
    RECT Bounds = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    bool Any() const { return Bounds.left <= Bounds.right; }
};

Ink InkOver(const real::Picture& picture, uint32_t background) {
    Ink ink;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
            // Wholly clear pixels (away from the text) let the mouse through.
            if (uint32_t pixel = picture.Pixels[size_t(y) * picture.Width + x];
                pixel != background && pixel != 0)
                ink.Bounds = {std::min<LONG>(ink.Bounds.left, x), std::min<LONG>(ink.Bounds.top, y),
                              std::max<LONG>(ink.Bounds.right, x + 1),
                              std::max<LONG>(ink.Bounds.bottom, y + 1)};
    return ink;
}

// A first start with nothing said of font, place or text area: the address shows whole, in
// letters large enough to read, on a window that lies in view, and on a skin in its middle.
TEST(StandInShell, AFirstStartShowsTheAddressReadablyOnAWindowInView) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    constexpr int SkinWidth = 240, SkinHeight = 70;
    constexpr uint32_t SkinColour = 0xFF406080;
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string skin = std::string(temp) + "system_shell_test_skin.png";
    ASSERT_TRUE(WritePng(skin, SkinWidth, SkinHeight,
                         std::vector<uint32_t>(SkinWidth * SkinHeight, SkinColour)));
    struct Case {
        const char* Name;
        std::string Settings;
        uint32_t Background; // of the window where there is no text
    } cases[] = {
        {"no skin", "[Varnow]\r\n", 0x01000000},
        {"a skin", "[Varnow]\r\nSkin=" + skin + "\r\n", SkinColour},
    };
    RECT work;
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testhost::IniFile ini(c.Settings);
        real::RealPlugin plugin;
        StartAndLookUp(plugin, ini);
        ASSERT_FALSE(HasFatalFailure());
        real::Picture shown;
        Ink ink;
        for (DWORD start = GetTickCount(); GetTickCount() - start < WaitMs; Sleep(20)) {
            shown = plugin.Shown();
            ink = InkOver(shown, c.Background);
            if (ink.Any() && ink.Bounds.right - ink.Bounds.left > 40) break; // the address
        }
        ASSERT_TRUE(ink.Any());
        // Letters as tall as 12-point digits, with room around them on the window.
        EXPECT_GE(ink.Bounds.bottom - ink.Bounds.top, 10);
        EXPECT_GE(ink.Bounds.left, 4);
        EXPECT_GE(ink.Bounds.top, 2);
        EXPECT_LE(ink.Bounds.right, shown.Width - 4);
        EXPECT_LE(ink.Bounds.bottom, shown.Height - 2);
        // Centred.
        EXPECT_NEAR(ink.Bounds.left + ink.Bounds.right, shown.Width, 4);
        EXPECT_NEAR(ink.Bounds.top + ink.Bounds.bottom, shown.Height, 4);
        if (c.Background == SkinColour) {
            EXPECT_EQ(shown.Width, SkinWidth);
            EXPECT_EQ(shown.Height, SkinHeight);
        }
        RECT window = plugin.WindowRect(), inView;
        IntersectRect(&inView, &window, &work);
        EXPECT_TRUE(EqualRect(&inView, &window));
        plugin.Stop();
        plugin.Unload();
    }
    DeleteFileA(skin.c_str());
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
    std::string output = shellrun::ShellProcess("--ini \"" + std::string(ini.Path()) +
                                                "\" --seconds 1 --editor none")
                             .Finish()
                             .Output;
    EXPECT_NE(output.find("kestrune-shell: plug-in window at 321,234 size 220x40"),
              std::string::npos)
        << output;
    // It says what the window shows: the default text, then the address.
    size_t shown = output.find("kestrune-shell: the window shows \"Varnow\"");
    EXPECT_NE(shown, std::string::npos) << output;
    EXPECT_NE(output.find("kestrune-shell: the window shows \"198.51.100.23\"", shown),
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

// Pixels near enough to the colour: the text, anti-aliased on a black screen, is the only
// thing of that hue.
size_t CountNear(const std::vector<uint32_t>& pixels, uint32_t rgb) {
    auto channel = [](uint32_t value, int shift) { return int((value >> shift) & 0xFF); };
    return size_t(std::count_if(pixels.begin(), pixels.end(), [&](uint32_t pixel) {
        for (int shift : {0, 8, 16})
            if (abs(channel(pixel, shift) - channel(rgb, shift)) > 40) return false;
        return true;
    }));
}

// The plug-in's window of the shell process, with its address drawn.
HWND WaitForPluginWindow(DWORD process, HWND other = nullptr) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < ShellWaitMs; Sleep(50)) {
        HWND window = shellrun::WaitForWindow("KestruneDesktopWindow", nullptr, process);
        if (window && window != other) return window;
    }
    return nullptr;
}

// Right-click on the window, "Configure Varnow", a new text colour, OK: the restarted
// plug-in draws in that colour. The stand-ins say on the console what they could not use.
TEST(StandInShell, ConfigureVarnowChangesTheTextColour) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    http::HttpFixture server(ProxyPort(), http::Reply(Ok, Address));
    testhost::IniFile ini("[Varnow]\r\n"
                          "XY Coordinates=50,60\r\n"
                          "Font=No Such Face,16,1,0\r\n"
                          "Text Color=FF8000\r\n"
                          "Text Area=0,0,220,40\r\n"
                          "Skin=C:\\no\\such\\skin.png\r\n"
                          "Lock XY=maybe\r\n");
    shellrun::ShellProcess shell("--ini \"" + std::string(ini.Path()) + "\" --seconds 60");
    HWND window = WaitForPluginWindow(shell.Id());
    ASSERT_TRUE(window);
    RECT rect;
    GetWindowRect(window, &rect);
    Sleep(1000); // the first lookup's address
    EXPECT_GT(CountNear(shellrun::ScreenPixels(rect), 0xFF8000), SomeText);

    PostMessageA(window, WM_RBUTTONUP, 0, MAKELPARAM(10, 10));
    HWND menu = shellrun::WaitForWindow("#32768", nullptr, shell.Id());
    ASSERT_TRUE(menu);
    for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) // "Refresh", "Configure Varnow"
        PostMessageA(menu, WM_KEYDOWN, key, 0);
    HWND dialog = shellrun::WaitForWindow(nullptr, "Varnow Settings", shell.Id());
    ASSERT_TRUE(dialog);
    HWND label = FindWindowExA(dialog, nullptr, nullptr, "Text Color:");
    ASSERT_TRUE(label);
    SendMessageA(GetWindow(label, GW_HWNDNEXT), WM_SETTEXT, 0, LPARAM("00FF00"));
    // Apply: the dialog stays open while the plug-in restarts.
    SendMessageA(GetDlgItem(dialog, IdApply), BM_CLICK, 0, 0);

    HWND restarted = WaitForPluginWindow(shell.Id(), window);
    ASSERT_TRUE(restarted);
    GetWindowRect(restarted, &rect);
    Sleep(1000);
    std::vector<uint32_t> shown = shellrun::ScreenPixels(rect);
    EXPECT_GT(CountNear(shown, 0x00FF00), SomeText);
    EXPECT_EQ(CountNear(shown, 0xFF8000), 0u);
    shellrun::SaveScreenshot(restarted, "configured");
    PostMessageA(FindWindowA("KestruneShellHost", nullptr), WM_CLOSE, 0, 0);

    std::string output = shell.Finish().Output;
    for (const char* line : {
             "starter: font face \"No Such Face\" does not exist; \"",
             "starter: [Varnow] Lock XY: \"maybe\" is not yes or no; 0 is used",
             "KestruneEx: skin \"C:\\no\\such\\skin.png\" not loaded: no such file",
             "the plug-in asks for its settings (\"/Varnow.plg\")",
             "1 setting(s) written to ",
             "restarting the plug-in",
         })
        EXPECT_NE(output.find(line), std::string::npos) << line << " in\n" << output;
    EXPECT_NE(ini.Read().find("\r\nText Color=00FF00\r\n"), std::string::npos) << ini.Read();
    // The console names the plug-in's window at each start, never the open dialog.
    constexpr char Reported[] = "kestrune-shell: plug-in window at ";
    EXPECT_EQ(shellrun::Count(output, Reported), 2u) << output;
    EXPECT_EQ(shellrun::Count(output, std::string(Reported) + "50,60 size 220x40"), 2u) << output;
}

} // namespace
