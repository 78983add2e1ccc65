// Reading the settings at start and writing the window position after a move.
#include "Settings.h"

#include "Log.h"
#include "Module.h"

// Filled by ReadConfig; afterwards only SavePosition changes it, and only its Position.
Settings Config;

namespace {

// "Lookup Method" and "Z-Order" hold a choice index.
int ReadChoice(const char* key, ConfigHandle* handle) {
    int value = GetCFGInt(key, 0, handle);
    CheckInt(&value, 0, ChoiceMaximum, 0);
    return value;
}

std::string ReadText(const char* key, const char* fallback, ConfigHandle* handle) {
    // One byte larger than the size passed in, so the forced terminator below ends the text even
    // when the store fills all SettingTextSize bytes.
    char buffer[SettingTextSize + 1] = {};
    GetCFGString(key, fallback, buffer, SettingTextSize, handle);
    buffer[SettingTextSize] = '\0';
    return buffer;
}

// An empty or inverted area spans to 1000 on that side.
void RepairTextArea(RECT& area) {
    // For example, left 10 and right 5 give right 1000, while left stays 10.
    constexpr LONG FarEdge = 1000;
    if (area.right <= area.left) area.right = FarEdge;
    if (area.bottom <= area.top) area.bottom = FarEdge;
}

} // namespace

COLORREF SwapRGB(DWORD value) {
    // Swaps the low and high bytes and drops the top one: 0xAA112233 becomes 0x00332211.
    return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

void ReadConfig() {
    ConfigHandle handle;
    OpenCFGr(Host.ConfigSource, &handle);
    // Every read below looks in this section, so it has to be found first.
    FindSection(ModuleName, FALSE, &handle);

    // Read before the others so that logging is already on for the lines that follow.
    Config.Debug = GetCFGBool(Key::Debug, FALSE, &handle) != 0;
    EnableLog(Config.Debug);
    WriteLog("----------------");
    WriteLog("ReadConfig begin");

    Config.LookupMethod = ReadChoice(Key::LookupMethod, &handle);
    Config.ZOrder = ReadChoice(Key::ZOrder, &handle);
    Config.DefaultText = ReadText(Key::DefaultText, ModuleName, &handle);
    GetCFGString(Key::Skin, "", Config.SkinPath, SettingTextSize, &handle);
    // The same forced terminator as in ReadText, since SkinPath has one byte more than the size
    // passed in.
    Config.SkinPath[SettingTextSize] = '\0';
    Config.TextColor = SwapRGB(GetCFGHex(Key::TextColor, 0, &handle));
    Config.UseTextShadow = GetCFGBool(Key::UseTextShadow, FALSE, &handle) != 0;
    Config.ShadowColor = SwapRGB(GetCFGHex(Key::ShadowColor, DefaultShadowColor, &handle));
    Config.RefreshMinutes = GetCFGInt(Key::RefreshMinutes, DefaultRefreshMinutes, &handle);
    GetCFGFont(Key::Font, &Config.Font, &handle);
    GetFontHandle(&Config.Font, static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT)));
    Config.LockXY = GetCFGBool(Key::LockXY, FALSE, &handle) != 0;
    GetCFGPoint(Key::Position, &Config.Position, &handle);
    GetCFGRect(Key::TextArea, &Config.TextArea, &handle);
    // Runs after reading, so that a stored area that is empty or inverted never reaches Config.
    RepairTextArea(Config.TextArea);
    Config.TryOtherServices = GetCFGBool(Key::TryOtherServices, FALSE, &handle) != 0;
    Config.NotifyOnChange = GetCFGBool(Key::NotifyOnChange, FALSE, &handle) != 0;
    Config.KeepLastAddress = GetCFGBool(Key::KeepLastAddress, FALSE, &handle) != 0;

    CloseCFGr(&handle);
    WriteLog("ReadConfig end");
}

void SavePosition(int x, int y) {
    ConfigHandle handle = {};
    OpenCFGw(Host.ConfigSource, &handle);
    FindSection(ModuleName, TRUE, &handle);
    // Config.Position is updated first, so the value in memory matches what is written to the
    // store.
    Config.Position = {x, y};
    SetCFGPoint(Key::Position, &Config.Position, &handle);
    CloseCFGw(Host.ConfigSource, 0, &handle);
}
