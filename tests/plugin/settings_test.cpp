// The settings as the module reads them from the shell's INI store at start, and the
// window position it writes back.
#include "Log.h"
#include "IniStore.h"
#include "Settings.h"
#include "TestHost.h"
#include "ValueFormat.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace testhost;

// Six upper-case hex digits, zero padded, so 0xFF prints as "0000FF". The colour tests compare
// against texts in this form.
std::string Hex(DWORD value) {
    char text[16];
    snprintf(text, sizeof text, "%06lX", value);
    return text;
}

// The stock ANSI_VAR_FONT, the fallback StoreDefaults gives GetFontHandle, prints as "stock", and
// a handle GetObjectA cannot describe prints as "none". Any other font prints as its face name
// plus " bold" from FW_BOLD up and " italic", so "Tahoma,12,1,1" becomes "Tahoma bold italic".
std::string FontOf(HFONT font) {
    if (font == GetStockObject(ANSI_VAR_FONT)) return "stock";
    LOGFONTA description = {};
    if (!GetObjectA(font, sizeof description, &description)) return "none";
    return std::string(description.lfFaceName) + (description.lfWeight >= FW_BOLD ? " bold" : "") +
           (description.lfItalic ? " italic" : "");
}

// Every field, as "name=value", in the order ReadConfig reads them.
std::vector<std::string> Fields() {
    // Tests index this list directly: fields[5] is TextColor, fields[7] ShadowColor and fields[12]
    // TextArea. Reordering it changes what those checks read.
    const Settings& c = Config;
    const RECT& area = c.TextArea;
    return {"Debug=" + std::to_string(c.Debug),
            "LookupMethod=" + std::to_string(c.LookupMethod),
            "ZOrder=" + std::to_string(c.ZOrder),
            "DefaultText=" + c.DefaultText,
            "SkinPath=" + std::string(c.SkinPath),
            "TextColor=" + Hex(c.TextColor),
            "UseTextShadow=" + std::to_string(c.UseTextShadow),
            "ShadowColor=" + Hex(c.ShadowColor),
            "RefreshMinutes=" + std::to_string(c.RefreshMinutes),
            "Font=" + FontOf(c.Font.Handle),
            "LockXY=" + std::to_string(c.LockXY),
            "Position=" + std::to_string(c.Position.x) + "," + std::to_string(c.Position.y),
            "TextArea=" + std::to_string(area.left) + "," + std::to_string(area.top) + "," +
                std::to_string(area.right) + "," + std::to_string(area.bottom),
            "TryOtherServices=" + std::to_string(c.TryOtherServices),
            "NotifyOnChange=" + std::to_string(c.NotifyOnChange),
            "KeepLastAddress=" + std::to_string(c.KeepLastAddress)};
}

class SettingsTest : public ::testing::Test {
  protected:
    // Each test starts and ends with no log file, so LogMessages never sees another test's lines.
    void SetUp() override { DeleteLog(); }
    void TearDown() override {
        // The font is freed here as well as in Read, because a test's last Read leaves one loaded.
        FreeFont(&Config.Font);
        DeleteLog();
    }

    // A start's read of the store, from the record and point fields of a fresh load.
    void Read(const std::string& text) {
        ini_.Write(text);
        // These are zeroed as a freshly loaded module holds them, so no case inherits the previous
        // case's position, text area or font handle.
        Config.Position = {};
        Config.TextArea = {};
        FreeFont(&Config.Font);
        ::Host = *shell_.Context();
        ReadConfig();
    }

    IniFile ini_;
    Shell shell_{ini_};
};

// What the store itself gives for a missing font, position and text area, as Fields writes it.
std::vector<std::string> StoreDefaults() {
    // A section with no keys, so each Get call below meets a missing key.
    IniFile ini("[Varnow]\r\n");
    ConfigHandle handle;
    OpenCFGr(MakeConfigSource(ini.Path()), &handle);
    FindSection("Varnow", FALSE, &handle);
    FontRecord font;
    // -1 marks an untouched field: if the store leaves a value as it was, Fields shows -1 there,
    // and the module must then show the same.
    POINT position = {-1, -1};
    RECT area = {-1, -1, -1, -1};
    GetCFGFont("Font", &font, &handle);
    GetCFGPoint("XY Coordinates", &position, &handle);
    GetCFGRect("Text Area", &area, &handle);
    CloseCFGr(&handle);
    // Turns the font record into a handle, with the stock font as the fallback that FontOf names
    // "stock".
    GetFontHandle(&font, static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
    std::vector<std::string> fields = {
        "Font=" + FontOf(font.Handle),
        "Position=" + std::to_string(position.x) + "," + std::to_string(position.y),
        "TextArea=" + std::to_string(area.left) + "," + std::to_string(area.top) + "," +
            std::to_string(area.right) + "," + std::to_string(area.bottom)};
    // Freed only after FontOf has read it, since only the texts are returned.
    FreeFont(&font);
    return fields;
}

TEST_F(SettingsTest, EmptyStoreGivesEveryDefault) {
    // The store's own for the font, position and text area, which the module takes as they
    // come: they need no repair.
    const std::vector<std::string> store = StoreDefaults();
    // The store's own results fill the font, position and text-area slots at indices 9, 11 and 12.
    // The other defaults are fixed values.
    const std::vector<std::string> defaults = {"Debug=0",
                                               "LookupMethod=0",
                                               "ZOrder=0",
                                               "DefaultText=Varnow",
                                               "SkinPath=",
                                               "TextColor=000000",
                                               "UseTextShadow=0",
                                               "ShadowColor=FFFFFF",
                                               "RefreshMinutes=30",
                                               store[0],
                                               "LockXY=0",
                                               store[1],
                                               store[2],
                                               "TryOtherServices=0",
                                               "NotifyOnChange=0",
                                               "KeepLastAddress=0"};
    struct Case {
        const char* Name;
        const char* Text;
    };
    // None of these has a key under [Varnow]: an empty file, keys (even "debug" and "Z-Order")
    // only under another section, and a section with nothing in it.
    const Case cases[] = {
        {"empty file", ""},
        {"other section only", "[Other]\r\ndebug=1\r\nZ-Order=2\r\n"},
        {"empty section", "[Varnow]\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Read(c.Text);
        EXPECT_EQ(Fields(), defaults);
    }
}

TEST_F(SettingsTest, StoredValueOfEveryKindComesThrough) {
    // One value for every key, chosen so a mix-up would show: the refresh time -5 comes through as
    // stored, and both colours come back byte-swapped.
    Read(Section({"debug=1", "Lookup Method=2", "Z-Order=1", "DefaultText=No address here",
                  "Skin=C:\\Skins\\Blue Glass.png", "Text Color=12345678", "Use Text Shadow=1",
                  "Shadow Color=FF0000", "Refresh Time (in minutes)=-5", "Font=Tahoma,12,1,1",
                  "Lock XY=1", "XY Coordinates=-15,300", "Text Area=4,5,200,40",
                  "Try Other Services=1", "Notify On Change=1", "Keep Last Address=1"}));
    EXPECT_EQ(Fields(), (std::vector<std::string>{
                            "Debug=1", "LookupMethod=2", "ZOrder=1", "DefaultText=No address here",
                            "SkinPath=C:\\Skins\\Blue Glass.png", "TextColor=785634",
                            "UseTextShadow=1", "ShadowColor=0000FF", "RefreshMinutes=-5",
                            "Font=Tahoma bold italic", "LockXY=1", "Position=-15,300",
                            "TextArea=4,5,200,40", "TryOtherServices=1", "NotifyOnChange=1",
                            "KeepLastAddress=1"}));
}

TEST_F(SettingsTest, ColoursAreSwappedAndTheTextAreaRepaired) {
    struct Case {
        const char* Stored; // "Text Color" and "Shadow Color" alike
        const char* Colour; // as GDI holds it, 0xBBGGRR
        const char* Area;   // "Text Area" as stored
        const char* Repaired;
    };
    // Area traces: for "10,20,10,5", right 10 is not past left 10 and bottom 5 is above top 20, so
    // both become 1000. For "1,2,3,4", right 3 > left 1 and bottom 4 > top 2, so it stays. Colour
    // trace: "12345678" loses its top byte to leave 345678, whose bytes reversed give 785634.
    const Case cases[] = {
        {"12345678", "785634", "10,20,10,5", "10,20,1000,1000"},      // both edges too short
        {"FF0000", "0000FF", "-5,0,-10,50", "-5,0,1000,50"},          // red; signed edges
        {"00FF00", "00FF00", "0,0,0,0", "0,0,1000,1000"},             // green stays
        {"0000FF", "FF0000", "-20,-30,-21,-31", "-20,-30,1000,1000"}, // blue; both inverted
        {"ABCDEF", "EFCDAB", "1,2,3,4", "1,2,3,4"},                   // a sound area stays
        {"AB123456", "563412", "-5,-8,10,20", "-5,-8,10,20"}, // top byte dropped; left of 0 stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored + std::string(" ") + c.Area);
        Read(
            Section({std::string("Text Color=") + c.Stored, std::string("Shadow Color=") + c.Stored,
                     std::string("Text Area=") + c.Area}));
        std::vector<std::string> fields = Fields();
        EXPECT_EQ(fields[5], std::string("TextColor=") + c.Colour);
        EXPECT_EQ(fields[7], std::string("ShadowColor=") + c.Colour);
        EXPECT_EQ(fields[12], std::string("TextArea=") + c.Repaired);
    }
}

TEST_F(SettingsTest, ListValuesEndWithinTheirChoices) {
    // Values above, below and inside 0..2. Only the inside ones must come back unchanged; the
    // others must just land somewhere in range.
    const int stored[] = {7, -1, 3, 1000000, 0, 1, 2};
    for (int value : stored) {
        SCOPED_TRACE(value);
        Read(Section(
            {"Lookup Method=" + std::to_string(value), "Z-Order=" + std::to_string(value)}));
        for (int field : {Config.LookupMethod, Config.ZOrder}) {
            EXPECT_GE(field, 0);
            EXPECT_LE(field, 2);
            if (value >= 0 && value <= 2) {
                EXPECT_EQ(field, value);
            }
        }
    }
}

TEST_F(SettingsTest, LongTextsAreCutKeepingTheirBeginning) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('0' + i % 10 + (i / 10) % 3 * 10); // no run repeats soon
    Read(Section({"DefaultText=" + text, "Skin=" + text}));
    // Either 259 or 260 characters is accepted; beyond the length, only the kept beginning is
    // pinned down.
    ASSERT_GE(Config.DefaultText.size(), 259u);
    ASSERT_LE(Config.DefaultText.size(), 260u);
    EXPECT_EQ(Config.DefaultText, text.substr(0, Config.DefaultText.size()));
    std::string skin = Config.SkinPath;
    // SkinPath is bounded only from below, then checked as a prefix of the stored text.
    EXPECT_GE(skin.size(), 259u);
    EXPECT_EQ(skin, text.substr(0, skin.size()));
}

TEST_F(SettingsTest, DebugIsReadBeforeTheFirstLine) {
    struct Case {
        bool Before; // the switch as the previous start left it
        const char* Stored;
        std::vector<std::string> FirstLines;
    };
    // The first case shows the stored switch takes effect before ReadConfig writes its first line.
    // The second shows that a switch left on by the previous start writes nothing once the store
    // turns it off.
    const Case cases[] = {
        {false, "debug=1", {"----------------", "ReadConfig begin", "ReadConfig end"}},
        {true, "debug=0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Stored);
        DeleteLog();
        EnableLog(c.Before);
        // "debug" last in the file: the module's order of reading is its own.
        Read(Section({"DefaultText=Hello", c.Stored}));
        EXPECT_EQ(LogMessages(), c.FirstLines);
    }
}

// The file's lines without the position line of the "Varnow" section.
std::vector<std::string> LinesWithoutPosition(const std::string& text) {
    std::vector<std::string> lines;
    bool inVarnow = false;
    size_t start = 0;
    // Splits on CR LF. A last line without one runs to the end, and a trailing CR LF adds no empty
    // line because start then equals the size.
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 2;
        // A line starting with "[" opens a section, so inVarnow holds only from "[Varnow]" to the
        // next header.
        if (!line.empty() && line[0] == '[') inVarnow = line == "[Varnow]";
        // The XY Coordinates line under "[Other]" is kept, so a save that touched it would show up
        // in the comparison.
        if (inVarnow && line.rfind("XY Coordinates", 0) == 0) continue;
        lines.push_back(line);
    }
    return lines;
}

TEST_F(SettingsTest, SavedPositionReplacesOnlyItsOwnLine) {
    struct Case {
        const char* Name;
        const char* LockXY;
        const char* Position; // nullptr: no line yet
    };
    // "locked" and "free" both start with a position line; "first save" has none, so SavePosition
    // must add it.
    const Case cases[] = {
        {"locked", "Lock XY=1", "XY Coordinates=10,20"},
        {"free", "Lock XY=0", "XY Coordinates=10,20"},
        {"first save", "Lock XY=1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string text = "; written by hand\r\n"
                           "[Other]\r\n"
                           "XY Coordinates=1,2\r\n"
                           "Key = Value with  blanks\r\n"
                           "\r\n"
                           "[Varnow]\r\n"
                           "; where the window sits\r\n";
        if (c.Position) text += std::string(c.Position) + "\r\n";
        text += std::string(c.LockXY) + "\r\n"
                                        "DefaultText=Hello\r\n"
                                        "\r\n"
                                        "[Tail]\r\n"
                                        "A=B\r\n";
        Read(text);
        // The negative x checks that the sign survives the write and the read back.
        SavePosition(-321, 654);

        std::string saved = ini_.Read();
        std::string value;
        ASSERT_TRUE(ReadIniValue(ini_.Path(), "Varnow", "XY Coordinates", value));
        int point[2] = {};
        ASSERT_TRUE(ParseInts(value, point, 2)) << value;
        EXPECT_EQ(point[0], -321);
        EXPECT_EQ(point[1], 654);
        EXPECT_EQ(Config.Position.x, -321);
        EXPECT_EQ(Config.Position.y, 654);
        // With the position line dropped from both sides, every other line must match exactly,
        // including comments, blank lines and the spaced value, wherever the new line went within
        // the section.
        EXPECT_EQ(LinesWithoutPosition(saved), LinesWithoutPosition(text)) << saved;
    }
}

} // namespace
