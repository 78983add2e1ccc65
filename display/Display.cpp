// The window's two layers and the drawing of the shown text.
#include "Display.h"

#include "Log.h"
#include "Settings.h"
#include "Varnow.h"

#include <new>

int BGLayer;
int TextLayer;

namespace {

constexpr UINT TextFormat = DT_CENTER | DT_VCENTER;
constexpr int ShadowOn = -1;

std::string DisplayText = " ";
// The get thread may be stopped by force while it holds the text; the next start must still
// get it. Its holders only copy or swap a string, so a wait is short.
ModuleMutex displayTextMutex;

// Starts the text afresh when its last holder was stopped in the middle of a swap, leaving
// what it held rather than freeing something torn.
void RepairAbandoned(const MutexHold& hold) {
    if (hold.Abandoned()) new (&DisplayText) std::string;
}

} // namespace

std::string ReadDisplayText() {
    MutexHold hold(displayTextMutex, INFINITE);
    RepairAbandoned(hold);
    return DisplayText;
}

void StoreDisplayText(const std::string& text) {
    std::string replaced = text;
    // The old text is freed once the mutex is let go.
    {
        MutexHold hold(displayTextMutex, INFINITE);
        RepairAbandoned(hold);
        DisplayText.swap(replaced);
    }
}

void CloseDisplayText() {
    CloseModuleMutex(displayTextMutex);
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
                                  Config.Font.Handle, TextFormat, Config.TextColor,
                                  Config.UseTextShadow ? ShadowOn : 0, Config.ShadowColor);
        ii->lpVtbl->UnlockLayer(ii, surface);
    }
    ii->lpVtbl->Redraw(ii);
    WriteLog("UpdateDisplay end");
}
