// The settings dialog as a user drives it: built from Varnow's schema and from the probe's
// (other pages, every kind, a kind no shell knows), on this thread, through its controls'
// messages. What it shows, what it writes into the settings file, and what it refuses.
// With VARNOW_SCREENSHOTS naming a folder, each page is saved there as a BMP picture.
#include "Defaults.h"
#include "DesktopWindow.h"
#include "SettingValues.h"
#include "SettingsDialog.h"
#include "SettingsTemplate.h"
#include "ShellProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <commctrl.h>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

typedef const PluginInfo*(KESTRUNE_API* GetPluginInfoFn)();

constexpr UINT WrittenMessage = WM_APP + 3;
constexpr UINT ClosedMessage = WM_APP + 4;
constexpr int IdApply = 0x3021;
constexpr int IdTabs = 101;
constexpr int IdStatus = 100;
// The system colour picker's fields for red, green and blue, and the font picker's size.
constexpr int ColorRedField = 706;
constexpr int FontSizeField = 0x472;

int CALLBACK TakeFace(const LOGFONTA* font, const TEXTMETRICA*, DWORD type, LPARAM face) {
    if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == '@') return 1;
    *reinterpret_cast<std::string*>(face) = font->lfFaceName;
    return 0;
}

// A face the font picker offers: machines differ in what they have installed.
std::string InstalledFace() {
    LOGFONTA any{};
    any.lfCharSet = DEFAULT_CHARSET;
    std::string face;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &any, TakeFace, reinterpret_cast<LPARAM>(&face), 0);
    ReleaseDC(nullptr, screen);
    return face;
}

Schema SchemaOf(const char* plugin) {
    HMODULE module = LoadLibraryA(plugin); // stays loaded: the test may ask again
    auto getInfo = reinterpret_cast<GetPluginInfoFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginInfo")));
    Schema schema;
    EXPECT_TRUE(getInfo && ReadSchema(getInfo(), schema)) << plugin;
    return schema;
}

std::vector<std::string> Posts;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WrittenMessage) Posts.push_back("written " + std::to_string(wParam));
    if (message == ClosedMessage) Posts.push_back("closed");
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string TextOf(HWND window) {
    char text[1024] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Runs answer on the first dialog that the settings dialog opens over itself (a picker),
// from inside the picker's own message loop.
std::function<void(HWND)> PickerAnswer;
HWND PickerOwner;

BOOL CALLBACK AnswerPicker(HWND window, LPARAM done) {
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != PickerOwner) return TRUE;
    PickerAnswer(window);
    *reinterpret_cast<bool*>(done) = true;
    return FALSE;
}

void CALLBACK LookForPicker(HWND, UINT, UINT_PTR timer, DWORD) {
    bool done = false;
    EnumThreadWindows(GetCurrentThreadId(), AnswerPicker, reinterpret_cast<LPARAM>(&done));
    if (done) KillTimer(nullptr, timer);
}

// The dialog on this thread, owned by a window that records what the dialog posts to it.
class DialogDriver {
  public:
    DialogDriver(const char* plugin, const testhost::IniFile& ini) {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = OwnerProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "SettingsTestOwner";
        RegisterClassA(&windowClass);
        owner_ = CreateWindowExA(0, windowClass.lpszClassName, "", WS_OVERLAPPED, 0, 0, 10, 10,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);
        Posts.clear();
        dialog_ = OpenSettingsDialog(SchemaOf(plugin),
                                     {owner_, WrittenMessage, ClosedMessage, ini.Path()});
        Pump();
    }
    ~DialogDriver() {
        if (IsWindow(dialog_)) DestroyWindow(dialog_);
        DestroyWindow(owner_);
    }

    HWND Dialog() const { return IsWindow(dialog_) ? dialog_ : nullptr; }

    // The setting's input controls in order: edits, check box, list, buttons. A check box
    // carries the caption itself; every other setting has a label "Caption:" before them.
    HWND Field(const std::string& caption, size_t n = 0) const {
        HWND label = FindWindowExA(dialog_, nullptr, nullptr, (caption + ":").c_str());
        if (!label)
            return n == 0 ? FindWindowExA(dialog_, nullptr, "Button", caption.c_str()) : nullptr;
        for (HWND control = GetWindow(label, GW_HWNDNEXT); control;
             control = GetWindow(control, GW_HWNDNEXT)) {
            std::string type = ClassOf(control);
            if (type == "Static" && TextOf(control).back() == ':') break; // the next setting
            if (type != "Static" && type != UPDOWN_CLASSA && n-- == 0) return control;
        }
        return nullptr;
    }
    // What a field shows: an edit's or button's text, a list's choice, a box's check.
    std::string Shown(const std::string& caption, size_t n = 0) const {
        HWND field = Field(caption, n);
        std::string type = ClassOf(field);
        if (type == "ComboBox") {
            LRESULT chosen = SendMessageA(field, CB_GETCURSEL, 0, 0);
            if (chosen < 0) return "(none)";
            char text[256] = {};
            SendMessageA(field, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text));
            return text;
        }
        if (type == "Button" && (GetWindowLongA(field, GWL_STYLE) & 0xF) == BS_AUTOCHECKBOX)
            return SendMessageA(field, BM_GETCHECK, 0, 0) == BST_CHECKED ? "[x]" : "[ ]";
        return TextOf(field);
    }
    // What an empty field stands for, shown in grey.
    std::string Cue(const std::string& caption, size_t n = 0) const {
        WCHAR cue[128] = {};
        if (!SendMessageW(Field(caption, n), EM_GETCUEBANNER, WPARAM(cue), ARRAYSIZE(cue)))
            return "(no cue)";
        char text[128] = {};
        WideCharToMultiByte(CP_ACP, 0, cue, -1, text, sizeof text, nullptr, nullptr);
        return text;
    }
    bool ReadOnly(const std::string& caption) const {
        return GetWindowLongA(Field(caption), GWL_STYLE) & ES_READONLY;
    }

    void Type(const std::string& caption, const std::string& text, size_t n = 0) {
        SendMessageA(Field(caption, n), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // As a paste: over the whole text, within the field's limit.
    void Paste(const std::string& caption, const std::string& text) {
        HWND field = Field(caption);
        SendMessageA(field, EM_SETSEL, 0, -1);
        SendMessageA(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
    }
    void Choose(const std::string& caption, int index) {
        HWND list = Field(caption);
        SendMessageA(list, CB_SETCURSEL, index, 0);
        SendMessageA(dialog_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
    }
    void Click(HWND button) {
        SendMessageA(button, BM_CLICK, 0, 0);
        Pump();
    }
    void Press(int id) { Click(GetDlgItem(dialog_, id)); }
    // Clicks the button and answers the picker it opens.
    void Pick(HWND button, std::function<void(HWND)> answer) {
        PickerAnswer = std::move(answer);
        PickerOwner = dialog_;
        UINT_PTR timer = SetTimer(nullptr, 0, 50, LookForPicker);
        Click(button);
        KillTimer(nullptr, timer);
    }
    bool CanApply() const { return IsWindowEnabled(GetDlgItem(dialog_, IdApply)); }
    std::string Status() const { return TextOf(GetDlgItem(dialog_, IdStatus)); }

    // Clicks a tab as the user would; the controls of that page are then the visible ones.
    void SelectPage(int page) {
        HWND tabs = GetDlgItem(dialog_, IdTabs);
        RECT rect{};
        SendMessageA(tabs, TCM_GETITEMRECT, page, reinterpret_cast<LPARAM>(&rect));
        LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        SendMessageA(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(tabs, WM_LBUTTONUP, 0, at);
        Pump();
    }
    std::vector<std::string> PageTitles() const {
        HWND tabs = GetDlgItem(dialog_, IdTabs);
        std::vector<std::string> titles;
        for (int i = 0; i < SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0); ++i) {
            char text[128] = {};
            TCITEMA item{};
            item.mask = TCIF_TEXT;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(tabs, TCM_GETITEMA, i, reinterpret_cast<LPARAM>(&item));
            titles.push_back(text);
        }
        return titles;
    }

    void Pump() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            if (!IsSettingsDialogMessage(message)) DispatchMessageA(&message);
    }

  private:
    HWND owner_ = nullptr;
    HWND dialog_ = nullptr;
};

std::string TempFile(const std::string& name, const std::string& bytes) {
    char folder[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, folder);
    std::string path = folder + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A 2 x 1 picture: one red and one blue pixel.
std::string TinyBitmap() {
    std::string bytes = "BM";
    auto add32 = [&bytes](DWORD value) { bytes.append(reinterpret_cast<char*>(&value), 4); };
    auto add16 = [&bytes](WORD value) { bytes.append(reinterpret_cast<char*>(&value), 2); };
    add32(62);
    add32(0);
    add32(54); // file size, reserved, pixel offset
    add32(40);
    add32(2);
    add32(1);
    add16(1);
    add16(24); // header: 2 x 1, 24 bits
    add32(0);
    add32(8);
    add32(0);
    add32(0);
    add32(0);
    add32(0);
    bytes += std::string("\x00\x00\xFF\xFF\x00\x00\x00\x00", 8); // red, blue, padding
    return bytes;
}

struct Shows {
    const char* Caption;
    size_t Field;
    std::string Text;
};

// What the dialog shows of the font the store gives for a missing one.
std::string DefaultFontShown() {
    FontDescription font = DefaultFont();
    return font.Face + ", " + std::to_string(font.PointSize) + " pt" + (font.Bold ? ", bold" : "") +
           (font.Italic ? ", italic" : "");
}

// Each control shows what is stored, in the store's form, and a field left empty shows in grey
// what the store gives for it, for Varnow's schema and for the probe's. Captions read as
// words.
TEST(SettingsDialog, ShowsWhatIsStoredWithTheDefaultAsACue) {
    struct Case {
        const char* Plugin;
        const char* Ini;
        std::vector<std::string> Pages;
        std::vector<Shows> Values;
        std::function<void(const DialogDriver&, const testhost::IniFile&)> More;
    } cases[] = {
        {"Varnow.plg",
         "[Varnow]\r\n"
         "Text Color=ff8000\r\n"
         "Lock XY=yes\r\n"
         "Font=Tahoma,14,1,0\r\n"
         "Z-Order=2\r\n"
         "Lookup Method=7\r\n"
         "XY Coordinates=10,-20\r\n"
         "Refresh Time (in minutes)=soon\r\n"
         "DefaultText=Hello there\r\n",
         {"General", "Skin", "Fonts and Colors"},
         {
             // beyond the choices: none chosen, and nothing written for it
             {"Lookup Method", 0, "(none)"},
             // stored but unreadable: what the plug-in gets, the row's default
             {"Refresh Time (in minutes)", 0, "30"},
             {"Default Text", 0, "Hello there"},
             {"Z-Order", 0, "Always on top"},
             {"Try Other Services", 0, "[ ]"},
             {"Notify On Change", 0, "[ ]"},
             {"Keep Last Address", 0, "[ ]"},
             {"Skin", 0, ""},
             {"XY Coordinates", 0, "10"},
             {"XY Coordinates", 1, "-20"},
             {"Lock XY", 0, "[x]"},
             {"Font", 0, "Tahoma, 14 pt, bold"},
             {"Text Color", 0, "FF8000"},
             {"Use Text Shadow", 0, "[ ]"},
             // missing: empty, with the default as a cue
             {"Shadow Color", 0, ""},
             {"Text Area", 0, ""},
             {"Text Area", 3, ""},
         },
         [](const DialogDriver& dialog, const testhost::IniFile& ini) {
             EXPECT_EQ(dialog.Cue("Shadow Color"), "FFFFFF");
             EXPECT_EQ(dialog.Cue("Default Text"), "the plug-in's default");
             // The store's own for a missing rectangle, from the origin, in the stored font: what
             // the plug-in reads.
             Schema schema = SchemaOf("Varnow.plg");
             std::vector<std::string> read = ReadSettings(schema, ini.Path());
             std::vector<std::string> area = SplitFields(schema.Rows.back(), read.back());
             ASSERT_EQ(schema.Rows.back().Key, "Text Area");
             for (size_t i = 0; i < area.size(); ++i)
                 EXPECT_EQ(dialog.Cue("Text Area", i), area[i]) << i;
             EXPECT_EQ(area[0], "0");
         }},
        // A row before the first page goes on a page named after the plug-in.
        {"HostProbe.plg",
         "[HostProbe]\r\n"
         "Gauge=needle at 7\r\n"
         "Server=37\r\n"
         "Speed=2\r\n"
         "Title=Probe\r\n",
         {"HostProbe", "Network", "Looks", "Odd"},
         {
             {"Greeting", 0, ""},
             {"Enabled", 0, "[x]"}, // default 1
             {"Retries", 0, ""},
             {"Speed", 0, "2"}, // a choice without a label
             {"Server", 0, "Server 38"},
             {"Ink", 0, ""},
             {"Face", 0, DefaultFontShown() + " (default)"},
             {"Anchor", 1, ""},
             {"Frame", 1, ""},
             {"Gauge", 0, "needle at 7"},
             {"Nameless", 0, ""},
             {"Window title", 0, "Probe"},
         },
         [](const DialogDriver& dialog, const testhost::IniFile&) {
             EXPECT_EQ(dialog.Cue("Retries"), "3");
             EXPECT_EQ(dialog.Cue("Ink"), "123456");
             // the store's own for a missing point and rectangle
             EXPECT_EQ(dialog.Cue("Anchor", 1), std::to_string(DefaultPoint().y));
             EXPECT_EQ(dialog.Cue("Frame", 1), "0");
             EXPECT_EQ(SendMessageA(dialog.Field("Server"), CB_GETCOUNT, 0, 0), 40);
             EXPECT_TRUE(dialog.ReadOnly("Gauge"));
             EXPECT_TRUE(dialog.ReadOnly("Nameless"));
             EXPECT_FALSE(dialog.ReadOnly("Window title"));
         }},
    };
    for (const Case& c : cases) {
        testhost::IniFile ini(c.Ini);
        DialogDriver dialog(c.Plugin, ini);
        ASSERT_TRUE(dialog.Dialog()) << c.Plugin;
        EXPECT_EQ(dialog.PageTitles(), c.Pages);
        for (const Shows& row : c.Values)
            EXPECT_EQ(dialog.Shown(row.Caption, row.Field), row.Text)
                << c.Plugin << ": " << row.Caption << " " << row.Field;
        if (c.More) c.More(dialog, ini);
        EXPECT_FALSE(dialog.CanApply()) << c.Plugin;
    }
}

TEST(SettingsDialog, WritesOnlyTheChangedKeysThroughTheStore) {
    const std::string font = "Font=" + InstalledFace() + ",14,1,0\r\n";
    const std::string before = "; my settings\r\n"
                               "[Other]\r\n"
                               "Text Color=123456\r\n"
                               "\r\n"
                               "[Varnow]\r\n"
                               "Unknown Key = kept as is \r\n"
                               "Text Color = FF8000 \r\n"
                               "Refresh Time (in minutes)=30\r\n" +
                               font +
                               "\r\n"
                               "[Last]\r\n";
    testhost::IniFile ini(before);
    DialogDriver dialog("Varnow.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    dialog.Type("Text Color", "#00ff80");
    dialog.Choose("Z-Order", 1);
    dialog.Click(dialog.Field("Lock XY"));
    dialog.Type("Text Area", "-5", 0);
    dialog.Type("Text Area", "0", 1);
    dialog.Type("Text Area", "220", 2);
    dialog.Type("Text Area", "40", 3);
    // Typed back to what is stored: not a change.
    dialog.Type("Refresh Time (in minutes)", "31");
    dialog.Type("Refresh Time (in minutes)", "30");
    // The font picker, answered with its own choice: the same font, nothing to write.
    dialog.Pick(dialog.Field("Font"),
                [](HWND picker) { SendMessageA(picker, WM_COMMAND, IDOK, 0); });
    EXPECT_EQ(dialog.Shown("Font"), InstalledFace() + ", 14 pt, bold");
    EXPECT_TRUE(dialog.CanApply());
    dialog.Press(IDOK);

    EXPECT_FALSE(dialog.Dialog());
    EXPECT_EQ(Posts, (std::vector<std::string>{"written 4", "closed"}));
    EXPECT_EQ(ini.Read(), "; my settings\r\n"
                          "[Other]\r\n"
                          "Text Color=123456\r\n"
                          "\r\n"
                          "[Varnow]\r\n"
                          "Unknown Key = kept as is \r\n"
                          "Text Color = 00FF80 \r\n"
                          "Refresh Time (in minutes)=30\r\n" +
                              font +
                              "Z-Order=1\r\n"
                              "Lock XY=1\r\n"
                              "Text Area=-5,0,220,40\r\n"
                              "\r\n"
                              "[Last]\r\n");
}

// A field left empty never shows a default from before a change: the text area's follows the
// default text being typed (which it must hold), before Apply as after. A stored value
// cleared takes its key away, and its field then shows the default as a cue.
TEST(SettingsDialog, CuesFollowChangesAndAClearedFieldTakesItsKeyAway) {
    testhost::IniFile ini("[Varnow]\r\nRefresh Time (in minutes)=45\r\nDefaultText=Varnow\r\n");
    DialogDriver dialog("Varnow.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    const std::string refresh = "Refresh Time (in minutes)", longText(60, 'W');
    auto right = [&dialog] { return dialog.Cue("Text Area", 2); };
    std::string narrow = right();
    dialog.Type("Default Text", longText);
    std::string wide = right();
    EXPECT_GT(std::stoi(wide), std::stoi(narrow));
    dialog.Type(refresh, "");
    EXPECT_EQ(dialog.Cue(refresh), "30");
    dialog.Press(IdApply);

    EXPECT_EQ(ini.Read(), "[Varnow]\r\nDefaultText=" + longText + "\r\n");
    EXPECT_EQ(dialog.Shown(refresh), "");
    EXPECT_EQ(dialog.Shown("Text Area", 2), "");
    EXPECT_EQ(right(), wide);
    // What the cue said is what the plug-in reads.
    Schema schema = SchemaOf("Varnow.plg");
    std::vector<std::string> read = ReadSettings(schema, ini.Path());
    EXPECT_EQ(SplitFields(schema.Rows.back(), read.back())[2], wide);
    EXPECT_FALSE(dialog.CanApply());
}

// Every kind the shell edits, through Apply: the store then reads each value back as set,
// the dialog stays open, and an Apply without a change writes nothing.
TEST(SettingsDialog, AppliesEveryKindAndReadsItBack) {
    std::string skin = TempFile("settings-test-skin.bmp", TinyBitmap());
    testhost::IniFile ini("[HostProbe]\r\nGauge=needle\r\n");
    DialogDriver dialog("HostProbe.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    dialog.Type("Greeting", "Good morning, world");
    dialog.Click(dialog.Field("Enabled"));
    dialog.Type("Retries", "2147483647");
    dialog.Choose("Server", 39);
    // The colour picker, set to pure red.
    dialog.Pick(dialog.Field("Ink", 1), [](HWND picker) {
        for (int field : {ColorRedField, ColorRedField + 1, ColorRedField + 2})
            SetDlgItemTextA(picker, field, field == ColorRedField ? "255" : "0");
        SendMessageA(picker, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.Shown("Ink"), "FF0000");
    // The font picker, with the size changed.
    dialog.Pick(dialog.Field("Face"), [](HWND picker) {
        SendDlgItemMessageA(picker, FontSizeField, CB_SELECTSTRING, WPARAM(-1),
                            reinterpret_cast<LPARAM>("20"));
        SetDlgItemTextA(picker, FontSizeField, "20");
        SendMessageA(picker, WM_COMMAND, IDOK, 0);
    });
    std::string face = dialog.Shown("Face");
    EXPECT_NE(face.find(", 20 pt"), std::string::npos) << face;
    dialog.Type("Backdrop", skin);
    dialog.Type("Anchor", "7", 0);
    dialog.Type("Anchor", "0", 1);
    dialog.Type("Frame", "1", 0);
    dialog.Type("Frame", "2", 1);
    dialog.Type("Frame", "3", 2);
    dialog.Type("Frame", "4", 3);
    dialog.Type("Window title", "Probe window");
    dialog.Press(IdApply);

    ASSERT_TRUE(dialog.Dialog());
    EXPECT_EQ(Posts, (std::vector<std::string>{"written 10"}));
    EXPECT_FALSE(dialog.CanApply());
    Schema schema = SchemaOf("HostProbe.plg");
    std::map<std::string, std::string> read;
    std::vector<std::string> values = ReadSettings(schema, ini.Path());
    for (size_t i = 0; i < schema.Rows.size(); ++i)
        read[schema.Rows[i].Caption] = values[i];
    std::string faceName = face.substr(0, face.find(','));
    bool bold = face.find(", bold") != std::string::npos; // as the store's font had it
    EXPECT_EQ(read, (std::map<std::string, std::string>{
                        {"Greeting", "Good morning, world"},
                        {"Enabled", "0"},
                        {"Retries", "2147483647"},
                        {"Speed", "1"},
                        {"Server", "39"},
                        {"Ink", "FF0000"},
                        {"Face", faceName + ",20," + (bold ? "1" : "0") + ",0"},
                        {"Backdrop", skin},
                        {"Anchor", "7,0"},
                        {"Frame", "1,2,3,4"},
                        {"Gauge", "needle"}, // not the shell's to change
                        {"Nameless", ""},
                        {"Window title", "Probe window"},
                        {"Network", ""},
                        {"Looks", ""},
                        {"Odd", ""},
                    }));
    std::string written = ini.Read();
    EXPECT_NE(written.find("\r\nTitle=Probe window\r\n"), std::string::npos) << written;

    dialog.Press(IdApply);
    dialog.Press(IDOK);
    EXPECT_EQ(ini.Read(), written);
    EXPECT_EQ(Posts, (std::vector<std::string>{"written 10", "closed"}));
    DeleteFileA(skin.c_str());
}

// A refused value names the setting and the reason, shows its page, and nothing is
// written, not even the other, valid changes. Cancel then leaves the file as it was.
TEST(SettingsDialog, RefusesWhatTheStoreCouldNotReadBackAndCancelWritesNothing) {
    std::string notImage = TempFile("settings-test-not-image.png", "no picture in here");
    const std::string before = "[Varnow]\r\nText Color=FF8000\r\nXY Coordinates=40,40\r\n"
                               "Text Area=0,0,220,40\r\n";
    testhost::IniFile ini(before);
    DialogDriver dialog("Varnow.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    // The limit the dialog sets on a text: what the store hands a plug-in.
    dialog.Paste("Default Text", std::string(300, 'x'));
    EXPECT_EQ(dialog.Shown("Default Text").size(), 260u);
    dialog.Type("Default Text", "a valid change");
    struct Case {
        const char* Caption;
        size_t Field;
        std::string Text;
        const char* Page;
        std::string Reason;
    } cases[] = {
        {"Refresh Time (in minutes)", 0, "12x", "General",
         "Refresh Time (in minutes): \"12x\" is not a whole number"},
        {"Refresh Time (in minutes)", 0, "2147483648", "General",
         "\"2147483648\" is more than 2147483647, the most"},
        // A period of no minutes or fewer means nothing.
        {"Refresh Time (in minutes)", 0, "-1", "General", "\"-1\" is less than 1, the least"},
        {"Refresh Time (in minutes)", 0, "0", "General", "\"0\" is less than 1, the least"},
        {"Text Color", 0, "orange", "Fonts and Colors",
         "Text Color: \"orange\" is not a colour RRGGBB (six hex digits)"},
        {"Shadow Color", 0, "FFFFFFF", "Fonts and Colors", "is not a colour RRGGBB"},
        {"Default Text", 0, " padded", "General",
         "Default Text: a text cannot begin or end with a blank"},
        {"Default Text", 0, std::string(261, 'x'), "General", "longer than 260 characters"},
        {"Skin", 0, "C:\\no\\such\\skin.png", "Skin", "\"C:\\no\\such\\skin.png\": no such file"},
        {"Skin", 0, "C:\\windows", "Skin", "a folder, not a file"},
        {"Skin", 0, notImage, "Skin", "not an image the system can read"},
        {"XY Coordinates", 1, "down", "Skin", "XY Coordinates: Y: \"down\" is not a whole number"},
        {"Text Area", 3, "1e3", "Fonts and Colors",
         "Text Area: Bottom: \"1e3\" is not a whole number"},
    };
    for (const Case& c : cases) {
        HWND field = dialog.Field(c.Caption, c.Field);
        std::string good = dialog.Shown(c.Caption, c.Field);
        // A single-line edit takes what the user pastes, up to its limit.
        SendMessageA(field, EM_LIMITTEXT, 0, 0);
        dialog.Type(c.Caption, c.Text, c.Field);
        dialog.Press(IDOK);
        ASSERT_TRUE(dialog.Dialog()) << c.Text;
        EXPECT_NE(dialog.Status().find(c.Reason), std::string::npos)
            << c.Text << ": " << dialog.Status();
        EXPECT_TRUE(IsWindowVisible(field)) << c.Text << " is not on the page shown";
        EXPECT_EQ(GetFocus(), field) << c.Text;
        dialog.Type(c.Caption, good, c.Field);
    }
    EXPECT_EQ(ini.Read(), before);
    EXPECT_TRUE(Posts.empty());

    dialog.Press(IDCANCEL);
    EXPECT_FALSE(dialog.Dialog());
    EXPECT_EQ(ini.Read(), before);
    EXPECT_EQ(Posts, (std::vector<std::string>{"closed"}));
    DeleteFileA(notImage.c_str());
}

// What a person meets while typing: digits only and a spin within the row's range, a colour
// replaced whole, Ctrl+A, a cue where the plug-in supplies the value, and messages that go
// once what they were about has changed.
TEST(SettingsDialog, FieldsHelpWhileTyping) {
    testhost::IniFile ini("[Varnow]\r\nText Color=FFFF00\r\nRefresh Time (in minutes)=30\r\n");
    DialogDriver dialog("Varnow.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    const std::string refresh = "Refresh Time (in minutes)";
    HWND number = dialog.Field(refresh);
    EXPECT_TRUE(GetWindowLongA(number, GWL_STYLE) & ES_NUMBER);
    int least = 0, most = 0;
    SendMessageA(GetWindow(number, GW_HWNDNEXT), UDM_GETRANGE32, WPARAM(&least), LPARAM(&most));
    EXPECT_EQ(least, 1);
    EXPECT_EQ(most, INT_MAX);

    // Focus on a full colour field, then typing: the typed colour, not one more letter.
    HWND color = dialog.Field("Text Color");
    dialog.SelectPage(2);
    SetFocus(color);
    dialog.Pump();
    for (char c : std::string("#00FF00"))
        SendMessageA(color, WM_CHAR, WPARAM(c), 0);
    EXPECT_EQ(dialog.Shown("Text Color"), "#00FF00");

    // Ctrl+A, as the keyboard sends it, selects the whole field.
    SetFocus(number);
    SendMessageA(number, EM_SETSEL, 1, 1);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    MSG press = {number, WM_KEYDOWN, 'A', 0, 0, {}};
    EXPECT_TRUE(IsSettingsDialogMessage(press));
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
    DWORD start = 0, end = 0;
    SendMessageA(number, EM_GETSEL, WPARAM(&start), LPARAM(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, DWORD(dialog.Shown(refresh).size()));

    // The empty DefaultText says, in grey, who fills it; a text of the user's hides that.
    dialog.SelectPage(0);
    HWND text = dialog.Field("Default Text");
    auto painted = [text] {
        RECT box = {};
        GetClientRect(text, &box);
        Dib picture = CreateDib(box.right, box.bottom);
        FillRect(picture.Dc, &box, GetSysColorBrush(COLOR_WINDOW));
        SendMessageA(text, WM_PRINTCLIENT, WPARAM(picture.Dc), PRF_CLIENT);
        GdiFlush();
        COLORREF face = GetSysColor(COLOR_WINDOW);
        uint32_t background = GetRValue(face) << 16 | GetGValue(face) << 8 | GetBValue(face);
        size_t inked = 0;
        for (int i = 0; i < picture.Width * picture.Height; ++i)
            inked += (picture.Bits[i] & 0xFFFFFF) != background;
        return inked;
    };
    EXPECT_GT(painted(), 20u);
    shellrun::SaveScreenshot(dialog.Dialog(), "settings-cue");
    dialog.Type("Default Text", "Offline");
    size_t offline = painted();
    dialog.Type("Default Text", "");
    EXPECT_NE(painted(), offline); // the cue, not the text
    SetFocus(text);
    EXPECT_EQ(painted(), 0u); // where the caret is, no cue

    // A refusal stays while other fields change, and goes when its own does.
    dialog.Type(refresh, "0");
    dialog.Press(IdApply);
    EXPECT_NE(dialog.Status().find("less than 1"), std::string::npos) << dialog.Status();
    dialog.Type("Default Text", "Offline");
    EXPECT_NE(dialog.Status(), "");
    dialog.Type(refresh, "15");
    EXPECT_EQ(dialog.Status(), "");
    // "written" stays only until the next change.
    dialog.Press(IdApply);
    EXPECT_NE(dialog.Status().find("written"), std::string::npos) << dialog.Status();
    EXPECT_NE(ini.Read().find("Text Color=00FF00"), std::string::npos) << ini.Read();
    dialog.Type("Default Text", "Offline again");
    EXPECT_EQ(dialog.Status(), "");
}

// Each tab shows its own settings alone; with VARNOW_SCREENSHOTS set, each page is saved.
TEST(SettingsDialog, EachTabShowsItsOwnPage) {
    std::string skin = TempFile("settings-test-skin.bmp", TinyBitmap());
    testhost::IniFile ini("[Varnow]\r\nText Color=FF8000\r\nFont=Tahoma,14,1,0\r\n"
                          "XY Coordinates=40,40\r\nSkin=" +
                          skin + "\r\n");
    DialogDriver dialog("Varnow.plg", ini);
    ASSERT_TRUE(dialog.Dialog());
    const struct {
        const char* Shown;
        const char* Hidden;
    } pages[] = {
        {"Lookup Method", "Skin"},
        {"Skin", "Text Color"},
        {"Text Color", "Lookup Method"},
    };
    for (int page = 0; page < 3; ++page) {
        dialog.SelectPage(page);
        EXPECT_TRUE(IsWindowVisible(dialog.Field(pages[page].Shown))) << page;
        EXPECT_FALSE(IsWindowVisible(dialog.Field(pages[page].Hidden))) << page;
        shellrun::SaveScreenshot(dialog.Dialog(), "settings-" + std::to_string(page + 1));
    }
    DeleteFileA(skin.c_str());
}

// The value of the row of that key.
std::string& ValueOf(const Schema& schema, std::vector<std::string>& values, const char* key) {
    for (size_t i = 0; i < schema.Rows.size(); ++i)
        if (schema.Rows[i].HasKey && schema.Rows[i].Key == key) return values[i];
    static std::string none;
    return none = "no row " + std::string(key);
}

// A new file reads as the defaults, but for the text's colours, which stand out from the
// desktop's with a shadow of the other colour, on a dark desktop as on a light one.
TEST(SettingsTemplate, ReadsAsTheDefaultsWithColoursThatReadOnTheDesktop) {
    Schema schema = SchemaOf("Varnow.plg");
    COLORREF desktop = GetSysColor(COLOR_DESKTOP);
    struct Case {
        COLORREF Desktop;
        const char* Text;
        const char* Shadow;
    } cases[] = {{RGB(0x20, 0x30, 0x40), "FFFFFF", "000000"},
                 {RGB(0xE8, 0xEE, 0xF4), "000000", "FFFFFF"}};
    for (const Case& c : cases) {
        INT element = COLOR_DESKTOP;
        ASSERT_TRUE(SetSysColors(1, &element, &c.Desktop));
        testhost::IniFile ini(MakeSettingsTemplate(schema));
        std::vector<std::string> expected = ReadSettings(schema, nullptr);
        ValueOf(schema, expected, "Text Color") = c.Text;
        ValueOf(schema, expected, "Use Text Shadow") = "1";
        ValueOf(schema, expected, "Shadow Color") = c.Shadow;
        EXPECT_EQ(ReadSettings(schema, ini.Path()), expected) << c.Text;
    }
    INT element = COLOR_DESKTOP;
    SetSysColors(1, &element, &desktop);
}

TEST(SettingsTemplate, HoldsEveryKeyAndReadsBackAsTheDefaults) {
    for (const char* plugin : {"Varnow.plg", "HostProbe.plg"}) {
        Schema schema = SchemaOf(plugin);
        std::string text = MakeSettingsTemplate(schema);
        testhost::IniFile ini(text);
        std::vector<std::string> defaults = ReadSettings(schema, nullptr);
        std::vector<std::string> written = ReadSettings(schema, ini.Path());
        EXPECT_EQ(text.find("\r\n[" + schema.Name + "]\r\n"), text.find("\r\n[")) << text;
        // Every key is there in the schema's order, commented out with its default where it
        // is not set; with the comment marks taken away, the store reads the same.
        std::string uncommented = text;
        size_t at = 0;
        for (size_t i = 0; i < schema.Rows.size(); ++i) {
            const SchemaRow& row = schema.Rows[i];
            if (!row.HasKey) continue;
            bool set = written[i] != defaults[i];
            std::string line = "\r\n" + std::string(set ? "" : ";") + row.Key + "=" +
                               (IsEditable(row) ? written[i] : "") + "\r\n";
            size_t found = uncommented.find(line, at);
            ASSERT_NE(found, std::string::npos) << plugin << ": " << line << " in\n" << text;
            if (!set) uncommented.erase(found + 2, 1);
            at = found;
        }
        ini.Write(uncommented);
        EXPECT_EQ(ReadSettings(schema, ini.Path()), written) << plugin << "\n" << uncommented;
    }
}

} // namespace
