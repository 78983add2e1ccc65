// The module's settings: read once at start from the "Varnow" section of the shell's
// store; only the window position is written back.
#pragma once

#include "st_api.h"
#include <string>

// Keys of the "Varnow" section; the settings schema shows the same texts as captions.
namespace Key {
inline constexpr char Debug[] = "debug";
inline constexpr char LookupMethod[] = "Lookup Method";
inline constexpr char ZOrder[] = "Z-Order";
inline constexpr char DefaultText[] = "DefaultText";
inline constexpr char Skin[] = "Skin";
inline constexpr char TextColor[] = "Text Color";
inline constexpr char UseTextShadow[] = "Use Text Shadow";
inline constexpr char ShadowColor[] = "Shadow Color";
inline constexpr char RefreshMinutes[] = "Refresh Time (in minutes)";
inline constexpr char Font[] = "Font";
inline constexpr char LockXY[] = "Lock XY";
inline constexpr char Position[] = "XY Coordinates";
inline constexpr char TextArea[] = "Text Area";
inline constexpr char TryOtherServices[] = "Try Other Services";
inline constexpr char NotifyOnChange[] = "Notify On Change";
inline constexpr char KeepLastAddress[] = "Keep Last Address";
} // namespace Key

constexpr int DefaultRefreshMinutes = 30;
constexpr DWORD DefaultShadowColor = 0xFFFFFF; // white, as stored: 0xRRGGBB
constexpr int SettingTextSize = 260;
// The two list settings hold a choice index 0..ChoiceMaximum.
constexpr int ChoiceMaximum = 2;

struct Settings {
    bool Debug;
    int LookupMethod;
    int ZOrder;
    std::string DefaultText;
    char SkinPath[SettingTextSize + 1];
    COLORREF TextColor;
    bool UseTextShadow;
    COLORREF ShadowColor;
    int RefreshMinutes;
    FontRecord Font;
    bool LockXY;
    POINT Position;
    RECT TextArea;
    bool TryOtherServices; // ask the other services when the chosen one fails
    bool NotifyOnChange;   // a balloon at the window when the address changes
    bool KeepLastAddress;  // after a failure, show the last address found, dimmed
};

extern Settings Config;

void ReadConfig();
void SavePosition(int x, int y);
// 0xAARRGGBB as stored to a GDI colour 0x00BBGGRR.
COLORREF SwapRGB(DWORD value);
