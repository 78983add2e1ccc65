// The window's layers and the first drawing, as the start asks them of the window library.
#include "FakeWindow.h"
#include "GetThread.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace testhost;

using Args = std::vector<long long>;

constexpr long long TextLayerId = 2; // what the recording library gives a text layer
constexpr char SkinPath[] = "C:\\Skins\\Glass.png";
constexpr DWORD LookupWaitMs = 20000;

struct Case {
    const char* Name;
    std::vector<std::string> Settings;
    int SkinLayer;  // what LoadSkin returns
    Args BaseLayer; // CreateLayer of the base layer; empty: the skin is the background
    Args TextLayer;
    Args Draw; // text area, format, text colour, shadow switch, shadow colour
    const char* Text;
};

const Case Cases[] = {
    {"no skin: a base layer as large as the text area",
     {},
     -1,
     {0, 0, 0, 300, 50, 64, 0},
     {1, 0, 0, 300, 50, 68, 0},
     {0, 0, 300, 50, 5, 0x000000, 0, 0xFFFFFF},
     "Varnow"},
    {"a skin: the text layer takes the skin's size",
     {std::string("Skin=") + SkinPath},
     3,
     {},
     {1, 0, 0, 64, 32, 68, 0},
     {0, 0, 300, 50, 5, 0x000000, 0, 0xFFFFFF},
     "Varnow"},
    {"Lock XY on: the text layer does not drag",
     {"Lock XY=1"},
     -1,
     {0, 0, 0, 300, 50, 64, 0},
     {1, 0, 0, 300, 50, 64, 0},
     {0, 0, 300, 50, 5, 0x000000, 0, 0xFFFFFF},
     "Varnow"},
    {"shadow on",
     {"Use Text Shadow=1", "Shadow Color=102030", "Text Color=A0B0C0"},
     -1,
     {0, 0, 0, 300, 50, 64, 0},
     {1, 0, 0, 300, 50, 68, 0},
     {0, 0, 300, 50, 5, 0xC0B0A0, -1, 0x302010},
     "Varnow"},
    {"shadow off: its colour still goes along",
     {"Use Text Shadow=0", "Shadow Color=102030"},
     -1,
     {0, 0, 0, 300, 50, 64, 0},
     {1, 0, 0, 300, 50, 68, 0},
     {0, 0, 300, 50, 5, 0x000000, 0, 0x302010},
     "Varnow"},
    {"a text area off the origin lies wholly on the base layer",
     {"Text Area=10,20,200,60"},
     -1,
     {0, 0, 0, 200, 60, 64, 0},
     {1, 0, 0, 200, 60, 68, 0},
     {10, 20, 200, 60, 5, 0x000000, 0, 0xFFFFFF},
     "Varnow"},
    {"an all-zero text area",
     {"Text Area=0,0,0,0"},
     -1,
     {0, 0, 0, 1000, 1000, 64, 0},
     {1, 0, 0, 1000, 1000, 68, 0},
     {0, 0, 1000, 1000, 5, 0x000000, 0, 0xFFFFFF},
     "Varnow"},
    {"the configured default text is drawn first",
     {"DefaultText=Hello there"},
     -1,
     {0, 0, 0, 300, 50, 64, 0},
     {1, 0, 0, 300, 50, 68, 0},
     {0, 0, 300, 50, 5, 0x000000, 0, 0xFFFFFF},
     "Hello there"},
};

std::string Joined(const Args& args) {
    std::string text;
    for (long long arg : args)
        text += (text.empty() ? "" : ",") + std::to_string(arg);
    return text;
}

// The start's calls of the window object, as "Name args 'text'", on this thread only: the
// get thread draws too.
std::vector<std::string> StartCalls() {
    std::vector<std::string> calls;
    for (const fake::Call& call : fake::Calls()) {
        if (call.ThreadId != GetCurrentThreadId() || call.Name == "CreateKestruneWND" ||
            call.Name == "AddRef" || call.Name == "GetVersion")
            continue;
        bool hasText = call.Name == "LoadSkin" || call.Name == "DrawLayerText";
        calls.push_back(call.Name + " " + Joined(call.Args) +
                        (hasText ? " '" + call.Text + "'" : ""));
    }
    return calls;
}

// The log lines between the "OS: " line and "UpdateDisplay successful".
std::vector<std::string> LayerLines() {
    std::vector<std::string> lines = LogMessages();
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("OS: ", 0) == 0; });
    auto to = std::find(lines.begin(), lines.end(), "UpdateDisplay successful");
    return from < to ? std::vector<std::string>(from + 1, to) : std::vector<std::string>{};
}

TEST(LayersTest, StartAsksForTheLayersAndDrawsTheDefaultText) {
    IniFile ini;
    Shell shell(ini);
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        DeleteLog();
        // The case's own lines first: the first line of a key counts.
        std::vector<std::string> settings = c.Settings;
        settings.insert(settings.end(), {"debug=1", "Font=Tahoma,10,0,0", "Text Area=0,0,300,50"});
        ini.Write(Section(settings));
        fake::WindowOptions options;
        options.SkinLayer = c.SkinLayer;
        fake::Reset(options);
        InitGlobalModule(shell.Context());

        std::vector<std::string> calls = StartCalls();
        LayerSurface* surface = ii->lpVtbl->LockLayer(ii, TextLayerId);
        Args draw = {reinterpret_cast<long long>(surface->Dc)};
        draw.insert(draw.end(), c.Draw.begin(), c.Draw.begin() + 4);
        draw.push_back(reinterpret_cast<long long>(Config.Font.Handle));
        draw.insert(draw.end(), c.Draw.begin() + 4, c.Draw.end());
        std::vector<std::string> expected = {
            "LoadSkin  '" + std::string(c.BaseLayer.empty() ? SkinPath : "") + "'",
            "CreateLayer " + Joined(c.BaseLayer), "CreateLayer " + Joined(c.TextLayer),
            "LockLayer " + Joined({TextLayerId}),
            // Never the blank of a fresh load.
            "DrawLayerText " + Joined(draw) + " '" + c.Text + "'",
            "UnlockLayer 1", // the surface LockLayer gave
            "Redraw ", "Show 1"};
        if (c.BaseLayer.empty()) expected.erase(expected.begin() + 1);
        EXPECT_EQ(calls, expected);

        std::vector<std::string> lines = {
            "BG Layer creation successful", "Set iFlags successful", "GetWindowRect successful",
            "Create Text Layer successful", "UpdateDisplay begin",   "UpdateDisplay end"};
        if (!c.BaseLayer.empty()) lines.insert(lines.begin(), "No skin, creating base layer");
        EXPECT_EQ(LayerLines(), lines);
        DoneModule();
    }
    DeleteLog();
}

// A library may refuse to lock the text layer: nothing is drawn, and the start and the
// lookup (refused at once) go on to their ends.
TEST(LayersTest, ARefusedLockDrawsNothingAndGoesOn) {
    IniFile ini(Section({"debug=1"}));
    Shell shell(ini);
    DeleteLog();
    fake::WindowOptions options;
    options.LockFails = true;
    fake::Reset(options);
    InitGlobalModule(shell.Context());
    ASSERT_TRUE(fake::PumpUntil([] { return !GetThreadHandle; }, LookupWaitMs));

    EXPECT_EQ(fake::CallsNamed("LockLayer").size(), 2u); // the start's and the lookup's
    EXPECT_TRUE(fake::CallsNamed("DrawLayerText").empty());
    EXPECT_TRUE(fake::CallsNamed("UnlockLayer").empty());
    std::vector<std::string> lines = LogMessages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "UpdateDisplay end"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "InitGlobalModule End"), 1);
    DoneModule();
    DeleteLog();
}

} // namespace
