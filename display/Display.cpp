// The window's two layers and the drawing of the shown text.
#include "Display.h"

#include "Log.h"
#include "Settings.h"
#include "Module.h"

int BGLayer;
int TextLayer;
std::string LastIP;
LookupHistory History;

namespace {

constexpr UINT TextFormat = DT_CENTER | DT_VCENTER;
constexpr int ShadowOn = -1;
// Lightness weights of red, green and blue in thousandths, and the midpoint of their sum.
constexpr int RedWeight = 299, GreenWeight = 587, BlueWeight = 114;
constexpr int MidLightness = 255 * 1000 / 2;

std::string DisplayText = " ";
bool showsOldAddress;

// The window library draws text in one solid colour over a desktop it does not tell us:
// a colour blended toward the far end of lightness stands in for a lower opacity.
int HalfWay(int channel, int toward) {
    return (channel + toward) / 2;
}

COLORREF TextColorNow() {
    return showsOldAddress ? DimmedColor(Config.TextColor) : Config.TextColor;
}

} // namespace

COLORREF DimmedColor(COLORREF color) {
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    int toward = r * RedWeight + g * GreenWeight + b * BlueWeight >= MidLightness ? 0 : 255;
    return RGB(HalfWay(r, toward), HalfWay(g, toward), HalfWay(b, toward));
}

std::string RecordLookup(const LookupResult& result) {
    if (!result.Address.empty()) {
        History.LastGood = result;
        History.Failing = false;
        showsOldAddress = false;
        return result.Text;
    }
    if (!History.Failing) History.FailingSince = result.When;
    History.Failing = true;
    showsOldAddress = Config.KeepLastAddress && !History.LastGood.Address.empty();
    return showsOldAddress ? History.LastGood.Text : result.Text;
}

bool ShowsOldAddress() {
    return showsOldAddress;
}

void ForgetLookups() {
    History = {};
    showsOldAddress = false;
}

std::string ReadDisplayText() {
    ModuleHold hold;
    return DisplayText;
}

void StoreDisplayText(const std::string& text) {
    std::string replaced = text;
    // The old text is freed once the lock is let go.
    {
        ModuleHold hold;
        DisplayText.swap(replaced);
    }
}

void ClearDisplayTextAtExit() {
    DisplayText.clear();
}

void CreateLayers() {
    BGLayer = ii->lpVtbl->LoadSkin(ii, Config.SkinPath);
    if (BGLayer < 0) {
        WriteLog("No skin, creating base layer");
        BGLayer = ii->lpVtbl->CreateLayer(ii, LAYER_BASE, 0, 0, Config.TextArea.right,
                                          Config.TextArea.bottom, LAYER_VISIBLE, 0);
    }
    WriteLog("BG Layer creation successful");
    int iFlags = LAYER_VISIBLE | (Config.LockXY ? 0 : LAYER_DRAGS);
    WriteLog("Set iFlags successful");
    // Should the window not answer, the text layer takes the base layer's size.
    RECT bounds = {0, 0, Config.TextArea.right, Config.TextArea.bottom};
    GetWindowRect(ii->lpVtbl->GetHandle(ii), &bounds);
    WriteLog("GetWindowRect successful");
    TextLayer = ii->lpVtbl->CreateLayer(ii, LAYER_TEXT, 0, 0, bounds.right - bounds.left,
                                        bounds.bottom - bounds.top, iFlags, 0);
    WriteLog("Create Text Layer successful");
}

void UpdateDisplay() {
    WriteLog("UpdateDisplay begin");
    std::string text = ReadDisplayText();
    // A library may refuse the lock; the layer then keeps what it shows.
    if (LayerSurface* surface = ii->lpVtbl->LockLayer(ii, TextLayer)) {
        ii->lpVtbl->DrawLayerText(ii, surface->Dc, text.c_str(), &Config.TextArea,
                                  Config.Font.Handle, TextFormat, TextColorNow(),
                                  Config.UseTextShadow ? ShadowOn : 0, Config.ShadowColor);
        ii->lpVtbl->UnlockLayer(ii, surface);
    }
    ii->lpVtbl->Redraw(ii);
    WriteLog("UpdateDisplay end");
}
