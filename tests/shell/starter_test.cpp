// The settings store of starter.dll on real INI files: value formats, defaults, the
// byte-for-byte keeping of the user's file on a write, fonts and the plain exports.
#include "IniStore.h"
#include "PngFile.h"
#include "st_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char Section[] = "Varnow";
constexpr char IniName[] = "settings.ini";

// Sentinels: a read that gives one of these gave the default or left the record alone.
constexpr BOOL BoolDefault = 7;
constexpr int IntDefault = -777;
constexpr DWORD HexDefault = 0xDEADBEEF;
constexpr char TextDefault[] = "fallback";
// A font, point or rectangle that reads as the store's own for a missing key.
constexpr char StoreDefault[] = "store default";
constexpr char MissingKey[] = "Missing Key";
// The widest addresses a window shows.
constexpr char WidestIPv4[] = "888.888.888.888";
constexpr char WidestIPv6[] = "DDDD:DDDD:DDDD:DDDD:DDDD:DDDD:DDDD:DDDD";

class StarterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        // A later run in the same prefix may get the same process id.
        Folder = std::string(temp) + "starter_test_" + std::to_string(GetCurrentProcessId()) + "_" +
                 std::to_string(GetTickCount64()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_TRUE(CreateDirectoryA(Folder.c_str(), nullptr)) << Folder;
        Path = PathOf(IniName);
    }

    void TearDown() override {
        for (const std::string& name : FileNames())
            DeleteFileA(PathOf(name.c_str()).c_str());
        RemoveDirectoryA(Folder.c_str());
    }

    std::string PathOf(const char* name) const { return Folder + "\\" + name; }
    DWORD Source() const { return MakeConfigSource(Path.c_str()); }

    void WriteText(const std::string& text) const {
        FILE* file = std::fopen(Path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::string ReadText() const {
        std::string text;
        EXPECT_EQ(LoadIniFile(Path.c_str(), text), IniLoad::Read);
        return text;
    }

    std::vector<std::string> FileNames() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((Folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    void SavePoint(const char* key, POINT point) const {
        ConfigHandle handle{};
        OpenCFGw(Source(), &handle);
        FindSection(Section, TRUE, &handle);
        SetCFGPoint(key, &point, &handle);
        CloseCFGw(Source(), 0, &handle);
    }

    std::string Folder;
    std::string Path;
};

// One read run of the store, with a handle that starts as garbage.
struct ReadRun {
    explicit ReadRun(DWORD source, const char* section = Section) {
        std::memset(&Handle, 0xCC, sizeof Handle);
        Opened = OpenCFGr(source, &Handle);
        FindSection(section, FALSE, &Handle);
    }
    ~ReadRun() { CloseCFGr(&Handle); }
    ConfigHandle Handle;
    BOOL Opened;
};

enum class Kind { Bool, Int, Hex, Text, Point, Rect, Font };

int ScreenPixelsPerInch() {
    HDC screen = GetDC(nullptr);
    int pixels = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return pixels;
}

// The font a record gives, in the store's own format, or the text default for the fallback.
std::string DescribeFont(FontRecord& font) {
    HFONT fallback = static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT));
    HFONT made = GetFontHandle(&font, fallback);
    std::string text = TextDefault;
    LOGFONTA info;
    if (made != fallback && GetObjectA(made, sizeof info, &info) == sizeof info) {
        text = std::string(info.lfFaceName) + "," +
               std::to_string(MulDiv(-info.lfHeight, 72, ScreenPixelsPerInch())) + "," +
               (info.lfWeight == FW_BOLD ? "1" : "0") + "," + (info.lfItalic ? "1" : "0");
    }
    FreeFont(&font);
    return text;
}

std::string Written(POINT point) {
    return std::to_string(point.x) + "," + std::to_string(point.y);
}

std::string Written(RECT rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
           std::to_string(rect.right) + "," + std::to_string(rect.bottom);
}

// What a read of key gives, written out; a default shows as its sentinel.
std::string ReadAs(Kind kind, const char* key, ConfigHandle* handle) {
    char text[300 + 1];
    switch (kind) {
    case Kind::Bool:
        return std::to_string(GetCFGBool(key, BoolDefault, handle));
    case Kind::Int:
        return std::to_string(GetCFGInt(key, IntDefault, handle));
    case Kind::Hex:
        std::snprintf(text, sizeof text, "%08lX", GetCFGHex(key, HexDefault, handle));
        return text;
    case Kind::Text:
        GetCFGString(key, TextDefault, text, 300, handle);
        return text;
    case Kind::Point: {
        POINT point{-7, -7}, missing{-7, -7};
        GetCFGPoint(key, &point, handle);
        GetCFGPoint(MissingKey, &missing, handle);
        return Written(point) == Written(missing) ? StoreDefault : Written(point);
    }
    case Kind::Rect: {
        RECT rect{-7, -7, -7, -7}, missing{-7, -7, -7, -7};
        GetCFGRect(key, &rect, handle);
        GetCFGRect(MissingKey, &missing, handle);
        return Written(rect) == Written(missing) ? StoreDefault : Written(rect);
    }
    case Kind::Font: {
        // A described font first, so that a failed read must overwrite the record.
        FontRecord font, missing;
        GetCFGFont("Good Font", &font, handle);
        GetCFGFont(key, &font, handle);
        GetCFGFont(MissingKey, &missing, handle);
        std::string described = DescribeFont(font);
        return described == DescribeFont(missing) ? StoreDefault : described;
    }
    }
    return "";
}

struct ValueCase {
    Kind Kind;
    const char* Stored; // nullptr: the key is missing
    std::string Expected;
};

const ValueCase ValueCases[] = {
    {Kind::Bool, "1", "1"},
    {Kind::Bool, "0", "0"},
    {Kind::Bool, "TRUE", "1"}, // words in any case
    {Kind::Bool, "off", "0"},
    {Kind::Bool, "Yes", "1"},
    {Kind::Bool, "2", "7"},   // not a bool: default
    {Kind::Bool, "1,0", "1"}, // a switch saved through SetCFGPoint: its X
    {Kind::Bool, "2,0", "7"},
    {Kind::Bool, "", "7"},      // empty: default
    {Kind::Bool, nullptr, "7"}, // missing: default
    {Kind::Int, "30", "30"},
    {Kind::Int, "  -5  ", "-5"}, // blanks around the value do not count
    {Kind::Int, "+12", "12"},
    {Kind::Int, "2147483647", "2147483647"},
    {Kind::Int, "-2147483648", "-2147483648"},
    {Kind::Int, "2147483648", "-777"},  // beyond 32 bits
    {Kind::Int, "-2147483649", "-777"}, // beyond 32 bits
    {Kind::Int, "99999999999999999999", "-777"},
    {Kind::Int, "12a", "-777"},
    {Kind::Int, "0x10", "-777"}, // decimal only
    {Kind::Int, "1 2", "-777"},
    {Kind::Int, "", "-777"},
    {Kind::Int, nullptr, "-777"},
    {Kind::Hex, "FF0000", "00FF0000"},
    {Kind::Hex, "#00ff80", "0000FF80"},
    {Kind::Hex, "0x12345678", "12345678"},
    {Kind::Hex, "0XABCDEF", "00ABCDEF"},
    {Kind::Hex, "abc", "00000ABC"},
    {Kind::Hex, "GG0000", "DEADBEEF"},
    {Kind::Hex, "123456789", "DEADBEEF"}, // beyond 32 bits
    {Kind::Hex, "#", "DEADBEEF"},
    {Kind::Hex, "-1", "DEADBEEF"},
    {Kind::Hex, nullptr, "DEADBEEF"},
    {Kind::Text, "Varnow here", "Varnow here"},
    {Kind::Text, "a=b", "a=b"}, // the value starts after the first '='
    {Kind::Text, "  padded  ", "padded"},
    {Kind::Text, "; not a comment", "; not a comment"},
    {Kind::Text, "\xE9t\xE9", "\xE9t\xE9"}, // 8-bit bytes as they are
    {Kind::Text, "", ""},                   // present but empty is not missing
    {Kind::Text, nullptr, "fallback"},
    {Kind::Point, "100,200", "100,200"},
    {Kind::Point, " -5 , 7 ", "-5,7"},
    {Kind::Point, "1,2,3", StoreDefault},
    {Kind::Point, "1", StoreDefault},
    {Kind::Point, "1,,2", StoreDefault},
    {Kind::Point, "a,b", StoreDefault},
    {Kind::Point, "", StoreDefault},
    {Kind::Point, nullptr, StoreDefault},
    {Kind::Rect, "10,20,300,40", "10,20,300,40"},
    {Kind::Rect, "-1,-2,-3,-4", "-1,-2,-3,-4"},
    {Kind::Rect, "1,2,3", StoreDefault},
    {Kind::Rect, "1,2,3,4,5", StoreDefault},
    {Kind::Rect, "1,2,3,99999999999", StoreDefault},
    {Kind::Rect, nullptr, StoreDefault},
    {Kind::Font, "Tahoma,14,1,0", "Tahoma,14,1,0"},
    {Kind::Font, "Arial , 9 , no , YES", "Arial,9,0,1"},
    {Kind::Font, "Face, with comma,10,0,0", "Face, with comma,10,0,0"},
    {Kind::Font, "Tahoma,12", StoreDefault},     // too few fields
    {Kind::Font, "Tahoma,0,0,0", StoreDefault},  // no size
    {Kind::Font, "Tahoma,12,2,0", StoreDefault}, // not a bool
    {Kind::Font, ",12,0,0", StoreDefault},       // no face
    {Kind::Font, "A face name longer than thirty-one,12,0,0", StoreDefault},
    {Kind::Font, nullptr, StoreDefault},
};

TEST_F(StarterTest, EveryValueFormatReadsBackOrGivesTheDefault) {
    std::string text = "[Varnow]\r\nGood Font=Courier New,10,0,0\r\n";
    for (size_t row = 0; row < std::size(ValueCases); ++row)
        if (ValueCases[row].Stored)
            text += "Row " + std::to_string(row) + " Key=" + ValueCases[row].Stored + "\r\n";
    WriteText(text);

    ReadRun run(Source());
    ASSERT_TRUE(run.Opened);
    for (size_t row = 0; row < std::size(ValueCases); ++row) {
        const ValueCase& c = ValueCases[row];
        std::string key = "Row " + std::to_string(row) + " Key";
        EXPECT_EQ(ReadAs(c.Kind, key.c_str(), &run.Handle), c.Expected)
            << "row " << row << ": " << (c.Stored ? c.Stored : "(missing)");
    }
}

// The first window of a section that does not say where it goes, how large it is or in which
// font it writes: where a start puts it, the box of its text, and how large a text shows.
struct FirstWindow {
    RECT Window;    // the text area put at the position
    LOGFONTA Font;  // the font the description makes
    SIZE Text = {}; // the text in that font
};

FirstWindow ReadFirstWindow(DWORD source, const std::string& text) {
    FirstWindow first = {};
    ReadRun run(source);
    POINT corner;
    FontRecord font;
    GetCFGPoint("XY Coordinates", &corner, &run.Handle);
    GetCFGRect("Text Area", &first.Window, &run.Handle);
    GetCFGFont("Font", &font, &run.Handle);
    OffsetRect(&first.Window, corner.x, corner.y);
    HFONT made = GetFontHandle(&font, static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
    GetObjectA(made, sizeof first.Font, &first.Font);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, made);
    GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &first.Text);
    SelectObject(dc, previous);
    DeleteDC(dc);
    FreeFont(&font);
    return first;
}

LONG Width(const RECT& rect) {
    return rect.right - rect.left;
}

TEST_F(StarterTest, AWindowWithoutPlaceSizeOrFontCanBeSeenAndRead) {
    RECT work;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    constexpr int SkinWidth = 90, SkinHeight = 70;
    std::string skin = PathOf("skin.png");
    ASSERT_TRUE(WritePng(skin, SkinWidth, SkinHeight,
                         std::vector<uint32_t>(SkinWidth * SkinHeight, 0x80FF0000)));
    const std::string longText(300, 'W');
    struct Case {
        const char* Name;
        std::string Lines; // the section's
        std::string Text;  // the widest it must hold
    } cases[] = {
        {"nothing said", "", WidestIPv6},
        {"a service that may answer with IPv6", "Lookup Method=2\r\n", WidestIPv6},
        {"a service of IPv4 only", "Lookup Method=1\r\n", WidestIPv4},
        {"a large font", "Font=Tahoma,30,0,1\r\nLookup Method=1\r\n", WidestIPv4},
        {"a long default text", "DefaultText=No address known yet\r\n", "No address known yet"},
        {"a default text wider than the screen", "DefaultText=" + longText + "\r\n", ""},
        {"a skin", "Skin=" + skin + "\r\n", ""},
        {"a skin that is no image", "Skin=" + PathOf(IniName) + "\r\n", WidestIPv6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteText("[Varnow]\r\n" + c.Lines);
        FirstWindow first = ReadFirstWindow(Source(), c.Text);
        // Its corner well inside the primary monitor: a tenth of its size or more from its
        // edges (the window library then keeps a large window wholly in view).
        LONG workWidth = Width(work), workHeight = work.bottom - work.top;
        EXPECT_GE(first.Window.left - work.left, workWidth / 10);
        EXPECT_GE(work.right - first.Window.left, workWidth / 10);
        EXPECT_GE(first.Window.top - work.top, workHeight / 10);
        EXPECT_GE(work.bottom - first.Window.top, workHeight / 10);
        // Text that reads: 12 points at least, bold unless the section says otherwise.
        EXPECT_GE(-first.Font.lfHeight, MulDiv(12, ScreenPixelsPerInch(), 72));
        if (c.Lines.empty()) {
            EXPECT_EQ(first.Font.lfWeight, FW_BOLD);
        }
        // Room for the text, with some to spare.
        LONG width = Width(first.Window), height = first.Window.bottom - first.Window.top;
        if (!c.Text.empty()) {
            EXPECT_GE(width, first.Text.cx + first.Text.cy / 2);
            EXPECT_GE(height, first.Text.cy + first.Text.cy / 4);
        }
    }
    // On a skin, the text is centred on all of it.
    WriteText("[Varnow]\r\nSkin=" + skin + "\r\n");
    RECT onSkin = ReadFirstWindow(Source(), "").Window;
    EXPECT_EQ(Width(onSkin), SkinWidth);
    EXPECT_EQ(onSkin.bottom - onSkin.top, SkinHeight);
    // A text wider than the screen gets the screen's width, not more.
    WriteText("[Varnow]\r\nDefaultText=" + longText + "\r\n");
    EXPECT_EQ(Width(ReadFirstWindow(Source(), "").Window), Width(work));
}

TEST_F(StarterTest, SectionsAndKeysMatchWhateverTheCaseAndLineBreak) {
    const char* const texts[] = {
        "Lock XY=0\r\n[Other]\r\nLock XY=0\r\n[ varnow ]\r\n  LOCK xy =1\r\nlock xy=0\r\n"
        "[Later]\r\nLock XY=0\r\n",
        "Lock XY=0\n[Other]\nLock XY=0\n[VARNOW]\nlock XY=1\n[Later]\nLock XY=0",
        "\xEF\xBB\xBF[Varnow]\r\nLock XY=1\r\n", // a UTF-8 byte-order mark, as editors may save
    };
    for (const char* text : texts) {
        WriteText(text);
        ReadRun run(Source());
        // Only the selected section counts, and its first line of the key.
        EXPECT_EQ(GetCFGBool("Lock XY", BoolDefault, &run.Handle), TRUE) << text;
        EXPECT_EQ(GetCFGInt("Missing Key", IntDefault, &run.Handle), IntDefault);
    }
    ReadRun missingSection(Source(), "Elsewhere");
    EXPECT_TRUE(missingSection.Opened);
    EXPECT_EQ(GetCFGBool("Lock XY", BoolDefault, &missingSection.Handle), BoolDefault);
}

TEST_F(StarterTest, LongTextKeepsItsBeginning) {
    std::string stored;
    for (int i = 0; i < 300; ++i)
        stored += static_cast<char>('a' + i % 26);
    WriteText("[Varnow]\r\nDefaultText=" + stored + "\r\n");
    ReadRun run(Source());

    // The size counts the characters; the buffer holds one more for the zero.
    char buffer[270];
    std::memset(buffer, 0x55, sizeof buffer);
    GetCFGString("DefaultText", "", buffer, 260, &run.Handle);
    EXPECT_EQ(std::string(buffer), stored.substr(0, 260));
    EXPECT_EQ(buffer[261], 0x55);

    std::memset(buffer, 0x55, sizeof buffer);
    GetCFGString("DefaultText", "", buffer, 0, &run.Handle);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 0x55);
}

TEST_F(StarterTest, StoresThatDidNotOpenGiveDefaults) {
    WriteText("[Varnow]\r\nLookup Method=2\r\nXY Coordinates=1,2\r\n");
    CreateDirectoryA(PathOf("folder.ini").c_str(), nullptr);
    std::string missing = PathOf("missing.ini");
    std::string folder = PathOf("folder.ini");
    struct {
        const char* Name;
        DWORD Source;
    } sources[] = {
        {"missing file", MakeConfigSource(missing.c_str())},
        {"a folder", MakeConfigSource(folder.c_str())},
        {"no source", 0},
    };
    for (const auto& source : sources) {
        ReadRun run(source.Source);
        EXPECT_FALSE(run.Opened) << source.Name;
        EXPECT_EQ(GetCFGInt("Lookup Method", IntDefault, &run.Handle), IntDefault);
        EXPECT_EQ(ReadAs(Kind::Point, "XY Coordinates", &run.Handle), StoreDefault);
    }
    RemoveDirectoryA(folder.c_str());

    // Handles that were never opened, or copy one that is closed, read nothing and crash
    // nothing.
    ConfigHandle open;
    ASSERT_TRUE(OpenCFGr(Source(), &open));
    ConfigHandle copy = open;
    CloseCFGr(&open);
    ConfigHandle zero{};
    ConfigHandle garbage;
    std::memset(&garbage, 0xCC, sizeof garbage);
    for (ConfigHandle* handle :
         {&copy, &open, &zero, &garbage, static_cast<ConfigHandle*>(nullptr)}) {
        EXPECT_FALSE(FindSection(Section, TRUE, handle));
        EXPECT_EQ(GetCFGInt("Lookup Method", IntDefault, handle), IntDefault);
        EXPECT_EQ(ReadAs(Kind::Text, "Lookup Method", handle), TextDefault);
        POINT point{9, 9};
        SetCFGPoint("XY Coordinates", &point, handle);
        CloseCFGw(Source(), 0, handle);
        CloseCFGr(handle);
    }
    EXPECT_EQ(ReadText(), "[Varnow]\r\nLookup Method=2\r\nXY Coordinates=1,2\r\n");
}

struct WriteCase {
    const char* Name;
    const char* Before; // nullptr: no file yet
    const char* After;
};

const WriteCase WriteCases[] = {
    {"the key's value alone changes",
     "; Kestrune settings\r\n\r\n[Other]\r\nXY Coordinates=1,1\r\n\r\n[ VARNOW ]\r\n"
     "# where the window sits\r\nLock XY = 1\r\nxy coordinates =  5,5  \r\n"
     "a line of its own\r\nText Area=0,0,10,10\r\n\r\n[Later]\r\nx=1",
     "; Kestrune settings\r\n\r\n[Other]\r\nXY Coordinates=1,1\r\n\r\n[ VARNOW ]\r\n"
     "# where the window sits\r\nLock XY = 1\r\nxy coordinates =  -30,400  \r\n"
     "a line of its own\r\nText Area=0,0,10,10\r\n\r\n[Later]\r\nx=1"},
    {"a missing key ends its section, before the blank lines",
     "[Varnow]\nLock XY=1\n; last word\n\n\n[Later]\nx=1\n",
     "[Varnow]\nLock XY=1\n; last word\nXY Coordinates=-30,400\n\n\n[Later]\nx=1\n"},
    {"a missing key in the last section, which has no final line break", "[Varnow]\r\nLock XY=1",
     "[Varnow]\r\nLock XY=1\r\nXY Coordinates=-30,400\r\n"},
    {"a header alone", "[Varnow]", "[Varnow]\r\nXY Coordinates=-30,400\r\n"},
    {"a missing section goes to the end", "; top\n[Other]\nA=1\n",
     "; top\n[Other]\nA=1\n\n[Varnow]\nXY Coordinates=-30,400\n"},
    {"an empty file", "", "[Varnow]\r\nXY Coordinates=-30,400\r\n"},
    {"a byte-order mark stays, and the section below it is the one",
     "\xEF\xBB\xBF[Varnow]\r\nLock XY=1\r\n",
     "\xEF\xBB\xBF[Varnow]\r\nLock XY=1\r\nXY Coordinates=-30,400\r\n"},
    {"a byte-order mark alone", "\xEF\xBB\xBF",
     "\xEF\xBB\xBF[Varnow]\r\nXY Coordinates=-30,400\r\n"},
    {"no file", nullptr, "[Varnow]\r\nXY Coordinates=-30,400\r\n"},
};

TEST_F(StarterTest, SavingAPointKeepsEveryOtherByte) {
    for (const WriteCase& c : WriteCases) {
        DeleteFileA(Path.c_str());
        if (c.Before) WriteText(c.Before);
        SavePoint("XY Coordinates", {-30, 400});
        EXPECT_EQ(ReadText(), c.After) << c.Name;
        EXPECT_EQ(FileNames(), std::vector<std::string>{IniName}) << c.Name;

        ReadRun run(Source());
        EXPECT_EQ(ReadAs(Kind::Point, "XY Coordinates", &run.Handle), "-30,400") << c.Name;
    }
}

TEST_F(StarterTest, SavingKeepsWhatChangedTheFileMeanwhile) {
    WriteText("[Varnow]\r\nXY Coordinates=1,2\r\n");
    ConfigHandle handle{};
    ASSERT_TRUE(OpenCFGw(Source(), &handle));
    FindSection(Section, TRUE, &handle);
    POINT point{5, 6};
    SetCFGPoint("XY Coordinates", &point, &handle);
    WriteText("[Varnow]\r\nXY Coordinates=1,2\r\nLock XY=1\r\n");
    CloseCFGw(Source(), 0, &handle);
    EXPECT_EQ(ReadText(), "[Varnow]\r\nXY Coordinates=5,6\r\nLock XY=1\r\n");
}

TEST_F(StarterTest, AFileThatCannotBeReadIsNeverReplaced) {
    const std::string original = "[Varnow]\r\nXY Coordinates=1,2\r\n";
    WriteText(original);
    {
        // Another program holds the file without sharing it.
        HANDLE locked = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(locked, INVALID_HANDLE_VALUE);
        SavePoint("XY Coordinates", {5, 6});
        CloseHandle(locked);
    }
    EXPECT_EQ(ReadText(), original);
    EXPECT_EQ(FileNames(), std::vector<std::string>{IniName});

    // Beyond the size limit the file is not ours to read or rewrite.
    const std::string huge = original + std::string(IniFileLimit, ';');
    WriteText(huge);
    SavePoint("XY Coordinates", {5, 6});
    ReadRun run(Source());
    EXPECT_FALSE(run.Opened);
    EXPECT_EQ(ReadAs(Kind::Point, "XY Coordinates", &run.Handle), StoreDefault);
    std::string text;
    EXPECT_EQ(LoadIniFile(Path.c_str(), text), IniLoad::Failed);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(Path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, huge.size());
}

// The host's name of a file of the prefix; empty outside Wine.
std::string UnixPath(const std::string& path) {
    typedef char*(__cdecl * UnixNameFn)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return {};
    std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a host program on the file at path, and waits until the file is there or, with
// present false, gone: a host program's handle does not wait for its end.
bool RunOnHost(const std::string& command, const std::string& path, bool present) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = command;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int tries = 0; tries < 500; ++tries, Sleep(10))
        if ((GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    return false;
}

// A symbolic link as another program makes it on the machine's own file system: under Wine
// the system's call makes none, so the link comes from the host's ln, and goes, when this
// ends, by the host's rm: Wine's delete would take the target in its place.
class HostLink {
  public:
    HostLink(const std::string& link, const std::string& target)
        : link_(link),
          made_(!UnixPath(link).empty() &&
                RunOnHost("/bin/ln -s \"" + UnixPath(target) + "\" \"" + UnixPath(link) + "\"",
                          link, true)) {}
    ~HostLink() {
        if (made_) RunOnHost("/bin/rm -f \"" + UnixPath(link_) + "\"", link_, false);
    }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    bool Made() const { return made_; }

  private:
    std::string link_;
    bool made_;
};

TEST_F(StarterTest, ASaveThroughALinkReplacesItsTargetAndKeepsItsAttributes) {
    const std::string target = PathOf("target.ini");
    Path = target;
    WriteText("[Varnow]\r\nXY Coordinates=1,2\r\n");
    ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_HIDDEN));
    Path = PathOf(IniName);
    HostLink link(Path, target);
    ASSERT_TRUE(link.Made());

    SavePoint("XY Coordinates", {5, 6});
    std::string text;
    ASSERT_EQ(LoadIniFile(target.c_str(), text), IniLoad::Read);
    EXPECT_EQ(text, "[Varnow]\r\nXY Coordinates=5,6\r\n");
    EXPECT_EQ(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_HIDDEN,
              DWORD(FILE_ATTRIBUTE_HIDDEN));
    // The link still leads there: a later change of the target shows through it.
    ASSERT_TRUE(WriteIniValue(target.c_str(), Section, "Lock XY", "1"));
    EXPECT_EQ(ReadText(), "[Varnow]\r\nXY Coordinates=5,6\r\nLock XY=1\r\n");
    EXPECT_EQ(FileNames(), (std::vector<std::string>{IniName, "target.ini"}));
}

// Writers take turns: each reads what the others wrote, so no change is lost, however
// their reads and replacements fall.
TEST_F(StarterTest, WritersAtTheSameTimeLoseNoChange) {
    constexpr int Writers = 6, WritesEach = 15;
    WriteText("[Varnow]\r\n");
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int writer = 0; writer < Writers; ++writer)
        writers.emplace_back([&, writer] {
            for (int write = 0; write < WritesEach; ++write) {
                std::string key = "W" + std::to_string(writer) + "." + std::to_string(write);
                if (!WriteIniValue(Path.c_str(), Section, key.c_str(), "1")) ++failed;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failed, 0);
    std::string text = ReadText();
    for (int writer = 0; writer < Writers; ++writer)
        for (int write = 0; write < WritesEach; ++write) {
            std::string line = "W" + std::to_string(writer) + "." + std::to_string(write) + "=1";
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    EXPECT_EQ(FileNames(), std::vector<std::string>{IniName});
}

TEST_F(StarterTest, ProgrammaticWritesReadBackThroughTheStore) {
    WriteText("[Varnow]\r\n; keep me\r\n");
    EXPECT_TRUE(WriteIniValue(Path.c_str(), Section, "DefaultText", "Offline = no IP"));
    EXPECT_TRUE(WriteIniValue(Path.c_str(), Section, "Text Color", "FF8000"));
    EXPECT_TRUE(WriteIniValue(Path.c_str(), Section, "Font", "Tahoma,9,0,0"));
    // Values that would not read back as written are refused.
    EXPECT_FALSE(WriteIniValue(Path.c_str(), Section, "DefaultText", " padded"));
    EXPECT_FALSE(WriteIniValue(Path.c_str(), Section, "DefaultText", "two\r\nlines"));
    EXPECT_FALSE(WriteIniValue(Path.c_str(), Section, "Key=Value", "1"));
    EXPECT_FALSE(WriteIniValue(Path.c_str(), "Var]now", "Key", "1"));

    ReadRun run(Source());
    EXPECT_EQ(ReadAs(Kind::Text, "DefaultText", &run.Handle), "Offline = no IP");
    EXPECT_EQ(GetCFGHex("Text Color", HexDefault, &run.Handle), 0xFF8000u);
    EXPECT_EQ(ReadAs(Kind::Font, "Font", &run.Handle), "Tahoma,9,0,0");
    std::string value;
    EXPECT_TRUE(ReadIniValue(Path.c_str(), "varnow", "text color", value));
    EXPECT_EQ(value, "FF8000");
    EXPECT_EQ(ReadText(), "[Varnow]\r\n; keep me\r\nDefaultText=Offline = no IP\r\n"
                          "Text Color=FF8000\r\nFont=Tahoma,9,0,0\r\n");
}

TEST(CheckInt, OutOfRangeValuesTakeTheFallbackWithinRange) {
    struct {
        int Value, Minimum, Maximum, Fallback, Expected;
    } cases[] = {
        {1, 0, 2, 0, 1},       // in range: kept
        {0, 0, 2, 1, 0},       // the lower edge is in range
        {2, 0, 2, 1, 2},       // the upper edge is in range
        {7, 0, 2, 0, 0},       // above
        {-1, 0, 2, 1, 1},      // below
        {INT_MIN, 0, 2, 0, 0}, // far below
        {5, 0, 2, 9, 2},       // a fallback above the range is clamped
        {5, 0, 2, -4, 0},      // a fallback below the range is clamped
        {5, 3, 1, 0, 5},       // an empty range leaves the value alone
    };
    for (const auto& c : cases) {
        int value = c.Value;
        CheckInt(&value, c.Minimum, c.Maximum, c.Fallback);
        EXPECT_EQ(value, c.Expected) << c.Value << " in " << c.Minimum << ".." << c.Maximum;
    }
    CheckInt(nullptr, 0, 2, 0);
}

TEST_F(StarterTest, FontsAreMadeFromTheDescriptionAndOnlyThoseAreFreed) {
    WriteText("[Varnow]\r\nFont=Tahoma,12,1,1\r\n");
    ReadRun run(Source());
    HFONT stock = static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT));

    FontRecord font;
    GetCFGFont("Font", &font, &run.Handle);
    HFONT made = GetFontHandle(&font, stock);
    ASSERT_NE(made, stock);
    EXPECT_EQ(font.Handle, made);
    LOGFONTA info;
    ASSERT_EQ(GetObjectA(made, sizeof info, &info), int(sizeof info));
    EXPECT_STREQ(info.lfFaceName, "Tahoma");
    EXPECT_EQ(info.lfHeight, -MulDiv(12, ScreenPixelsPerInch(), 72));
    EXPECT_EQ(info.lfWeight, FW_BOLD);
    EXPECT_TRUE(info.lfItalic);
    EXPECT_EQ(info.lfQuality, ANTIALIASED_QUALITY);
    FontRecord copy = font;
    FreeFont(&font);
    EXPECT_EQ(font.Handle, nullptr);
    EXPECT_EQ(GetObjectType(made), 0u);
    FreeFont(&font);
    FreeFont(&copy);

    // A fallback of the caller's own survives FreeFont.
    HFONT own = CreateFontA(-20, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                            "Arial");
    for (HFONT fallback : {own, stock}) {
        font = FontRecord{}; // no description: none that GetCFGFont leaves
        EXPECT_EQ(GetFontHandle(&font, fallback), fallback);
        EXPECT_EQ(font.Handle, fallback);
        FreeFont(&font);
        EXPECT_EQ(font.Handle, nullptr);
        EXPECT_EQ(GetObjectType(fallback), DWORD(OBJ_FONT));
    }
    DeleteObject(own);

    FontRecord zero{};
    FreeFont(&zero);
    FreeFont(nullptr);
    EXPECT_EQ(GetFontHandle(nullptr, stock), stock);
}

TEST_F(StarterTest, FileExistsOnlyForFiles) {
    WriteText("");
    std::string missing = PathOf("missing.ini");
    EXPECT_TRUE(FileExists(Path.c_str()));
    EXPECT_FALSE(FileExists(Folder.c_str()));
    EXPECT_FALSE(FileExists(missing.c_str()));
    EXPECT_FALSE(FileExists(nullptr));

    PictureRecord picture;
    std::memset(&picture, 0xCC, sizeof picture);
    FreePicture(&picture);
    EXPECT_EQ(picture.Reserved[0], 0);
    EXPECT_EQ(picture.Reserved[sizeof picture.Reserved - 1], 0);
    FreePicture(nullptr);
}

template <typename Function> Function ProcOf(HMODULE dll, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

TEST_F(StarterTest, TheDllExportsEveryFunctionByItsPlainName) {
    const char* const names[] = {
        "OpenCFGr",     "OpenCFGw",   "FindSection",   "GetCFGBool", "GetCFGInt",   "GetCFGHex",
        "GetCFGString", "GetCFGFont", "GetCFGPoint",   "GetCFGRect", "SetCFGPoint", "CloseCFGr",
        "CloseCFGw",    "CheckInt",   "GetFontHandle", "FreeFont",   "FreePicture", "FileExists",
    };
    HMODULE dll = LoadLibraryA("starter.dll");
    ASSERT_NE(dll, nullptr);
    for (const char* name : names)
        EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;

    // A read run through the DLL: the stdcall stack frames must match.
    WriteText("[Varnow]\r\nRefresh Time (in minutes)=45\r\n");
    auto open = ProcOf<decltype(&OpenCFGr)>(dll, "OpenCFGr");
    auto find = ProcOf<decltype(&FindSection)>(dll, "FindSection");
    auto getInt = ProcOf<decltype(&GetCFGInt)>(dll, "GetCFGInt");
    auto close = ProcOf<decltype(&CloseCFGr)>(dll, "CloseCFGr");
    ConfigHandle handle;
    ASSERT_TRUE(open && find && getInt && close);
    EXPECT_TRUE(open(Source(), &handle));
    EXPECT_TRUE(find(Section, FALSE, &handle));
    EXPECT_EQ(getInt("Refresh Time (in minutes)", 30, &handle), 45);
    close(&handle);
    FreeLibrary(dll);
}

} // namespace
