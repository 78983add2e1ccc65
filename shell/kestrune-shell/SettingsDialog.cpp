// The settings dialog. Its frame comes from a small template in memory; the controls are made
// at run time from the schema, all at once, so that every page holds its values from the
// start. A page is a set of controls shown while its tab is selected. Layout is in dialog
// units, so the dialog scales with its font.
#include "SettingsDialog.h"

#include "DesktopWindow.h"
#include "IniStore.h"
#include "SettingValues.h"
#include "ValueFormat.h"

#include <commctrl.h>
#include <commdlg.h>
#include <uxtheme.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Layout, in dialog units.
constexpr int Margin = 7;
constexpr int TabHeader = 16;
constexpr int LabelLeft = 2 * Margin;
constexpr int LabelWidth = 112;
constexpr int FieldLeft = LabelLeft + LabelWidth + 4;
constexpr int FieldWidth = 224;
constexpr int PageRight = FieldLeft + FieldWidth;
constexpr int RowHeight = 18;
constexpr int ControlHeight = 14;
constexpr int PreviewWidth = 80;
constexpr int PreviewHeight = 44;
constexpr int PageHeightLimit = 10 * RowHeight;
constexpr int ListDropHeight = 120;
constexpr int StatusHeight = 18;
constexpr int ButtonWidth = 50;
constexpr int DialogWidth = PageRight + 2 * Margin;

// Control ids: a block of parts per setting.
constexpr int IdApply = 0x3021;
constexpr int IdStatus = 100;
constexpr int IdTabs = 101;
constexpr int FirstSettingId = 1000;
constexpr int PartsPerSetting = 8;
constexpr int ButtonPart = 4;  // colour swatch, font button, skin browser
constexpr int PreviewPart = 5; // skin preview
// "0xRRGGBB", the longest form of a colour the store reads.
constexpr int ColorLength = 8;
// What an empty text stands for: the schema gives texts no default, the plug-in has its own.
constexpr char PluginDefaultCue[] = "the plug-in's default";
constexpr UINT_PTR CueSubclass = 1;

struct Setting {
    size_t Row;  // in the schema
    size_t Page; // index of its tab
    bool Editable;
    std::string Stored; // what the store holds now, in its own format; "" for a missing key
                        // of a row that shows its default as a cue
    std::string Font;   // a font row's choice, in the store's format
    std::vector<std::string> Cues; // per field: what an empty one stands for
    HWND Label = nullptr;
    std::vector<HWND> Fields;
    HWND Button = nullptr;
    HWND Preview = nullptr;
    Dib Picture; // the skin preview's image
};

struct Page {
    std::string Title;
    std::vector<HWND> Controls;
    int Height = 0;
};

// The open dialog.
struct Dialog {
    Schema Plugin;
    SettingsDialogSetup Setup;
    HWND Window = nullptr;
    HWND Tabs = nullptr;
    HWND Status = nullptr;
    bool Built = false;               // all controls made: notifications count from then on
    bool Problem = false;             // the status line tells of a refused value
    const Setting* Refused = nullptr; // whose value, if it is one setting's
    std::vector<Page> Pages;
    std::vector<std::unique_ptr<Setting>> Settings;
    std::vector<std::string> Values; // per schema row, as read at open
};
std::unique_ptr<Dialog> Open;
COLORREF CustomColors[16];

int RowsHeight(const SchemaRow& row) {
    return row.Kind == SI_SKIN && IsEditable(row) ? RowHeight + PreviewHeight + 4 : RowHeight;
}

// Pages in the schema's order; rows before the first page row go on a page named after the
// plug-in, and a page too tall for the screen continues on a tab of its own.
void PlanPages(Dialog& dialog) {
    const Schema& schema = dialog.Plugin;
    for (size_t i = 0; i < schema.Rows.size(); ++i) {
        const SchemaRow& row = schema.Rows[i];
        if (IsPage(row)) {
            dialog.Pages.push_back(Page{ReadableCaption(row.Caption), {}, 0});
            continue;
        }
        if (dialog.Pages.empty()) dialog.Pages.push_back(Page{schema.Name, {}, 0});
        Page* page = &dialog.Pages.back();
        if (page->Height + RowsHeight(row) > PageHeightLimit && page->Height > 0) {
            std::string title = page->Title + " (continued)";
            dialog.Pages.push_back(Page{title, {}, 0});
            page = &dialog.Pages.back();
        }
        auto setting = std::make_unique<Setting>();
        setting->Row = i;
        setting->Page = dialog.Pages.size() - 1;
        setting->Editable = IsEditable(row);
        setting->Stored = dialog.Values[i];
        setting->Cues.resize(FieldNames(row).size(), row.Kind == SI_TEXT ? PluginDefaultCue : "");
        page->Height += RowsHeight(row);
        dialog.Settings.push_back(std::move(setting));
    }
}

int PagesHeight(const Dialog& dialog) {
    int height = RowHeight;
    for (const Page& page : dialog.Pages)
        height = std::max(height, page.Height);
    return height;
}

// The frame: caption, font, size. Controls are added once it exists.
std::vector<WORD> FrameTemplate(const std::string& title, int width, int height) {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD));
    auto* frame = reinterpret_cast<DLGTEMPLATE*>(words.data());
    frame->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT | DS_CENTER;
    frame->cx = static_cast<short>(width);
    frame->cy = static_cast<short>(height);
    words.push_back(0); // no menu
    words.push_back(0); // the standard class
    auto addText = [&words](const std::string& text) {
        int count = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
        std::vector<WCHAR> wide(size_t(std::max(count, 1)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), count);
        words.insert(words.end(), wide.begin(), wide.end());
    };
    addText(title);
    words.push_back(8); // points
    addText("MS Shell Dlg");
    return words;
}

RECT Pixels(HWND window, int x, int y, int width, int height) {
    RECT rect{x, y, x + width, y + height};
    MapDialogRect(window, &rect);
    return rect;
}

HWND AddControl(Dialog& dialog, const char* type, const std::string& text, DWORD style, int id,
                int x, int y, int width, int height, DWORD exStyle = 0) {
    RECT rect = Pixels(dialog.Window, x, y, width, height);
    HWND control =
        CreateWindowExA(exStyle, type, text.c_str(), WS_CHILD | style, rect.left, rect.top,
                        rect.right - rect.left, rect.bottom - rect.top, dialog.Window,
                        reinterpret_cast<HMENU>(INT_PTR(id)), GetModuleHandleA(nullptr), nullptr);
    SendMessageA(control, WM_SETFONT, SendMessageA(dialog.Window, WM_GETFONT, 0, 0), FALSE);
    return control;
}

int SettingId(size_t index, int part) {
    return FirstSettingId + int(index) * PartsPerSetting + part;
}

// Which setting, and which part of it, a control id names; false for the dialog's own.
bool SettingOf(int id, size_t& index, int& part) {
    if (id < FirstSettingId || !Open) return false;
    index = size_t((id - FirstSettingId) / PartsPerSetting);
    part = (id - FirstSettingId) % PartsPerSetting;
    return index < Open->Settings.size();
}

HWND AddEdit(Dialog& dialog, size_t index, int part, const std::string& text, int x, int y,
             int width, DWORD style = 0) {
    return AddControl(dialog, WC_EDITA, text, WS_TABSTOP | ES_AUTOHSCROLL | style,
                      SettingId(index, part), x, y, width, ControlHeight, WS_EX_CLIENTEDGE);
}

// Fields named "X", "Y" or "Left" ... "Bottom", side by side.
void AddNamedFields(Dialog& dialog, size_t index, int y) {
    Setting& setting = *dialog.Settings[index];
    const SchemaRow& row = dialog.Plugin.Rows[setting.Row];
    std::vector<const char*> names = FieldNames(row);
    std::vector<std::string> values = SplitFields(row, setting.Stored);
    constexpr int NameWidth = 30;
    int width = FieldWidth / int(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        int x = FieldLeft + int(i) * width;
        AddControl(dialog, WC_STATICA, names[i], SS_RIGHT, -1, x, y + 2, NameWidth - 3, 8);
        setting.Fields.push_back(
            AddEdit(dialog, index, int(i), values[i], x + NameWidth, y, width - NameWidth - 4));
    }
}

// The cue, in grey where the text would begin; the system's edit shows one of its own only
// in its newer version.
void DrawCue(HWND edit, HDC dc, const std::string& cue) {
    RECT rect = {};
    SendMessageA(edit, EM_GETRECT, 0, LPARAM(&rect));
    // The DC may be lent by a print of the whole dialog.
    int saved = SaveDC(dc);
    SelectObject(dc, HGDIOBJ(SendMessageA(edit, WM_GETFONT, 0, 0)));
    SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    SetBkMode(dc, TRANSPARENT);
    DrawTextA(dc, cue.c_str(), -1, &rect, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    RestoreDC(dc, saved);
}

// The cue as the newer edit hands out its own.
LRESULT CopyCue(const std::string& cue, WPARAM buffer, LPARAM size) {
    if (!buffer || size <= 0) return FALSE;
    int copied = MultiByteToWideChar(CP_ACP, 0, cue.c_str(), -1, reinterpret_cast<WCHAR*>(buffer),
                                     int(size));
    if (!copied) reinterpret_cast<WCHAR*>(buffer)[size - 1] = L'\0';
    return TRUE;
}

// cueText: the setting's cue for this field, which stays in place while the dialog is open.
LRESULT CALLBACK ShowCueWhenEmpty(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR cueText) {
    const std::string& text = *reinterpret_cast<const std::string*>(cueText);
    if (message == EM_GETCUEBANNER) return CopyCue(text, wParam, lParam);
    LRESULT result = DefSubclassProc(edit, message, wParam, lParam);
    bool cue = GetWindowTextLengthA(edit) == 0 && GetFocus() != edit;
    if (cue && message == WM_PAINT) {
        HDC dc = GetDC(edit);
        DrawCue(edit, dc, text);
        ReleaseDC(edit, dc);
    }
    if (cue && message == WM_PRINTCLIENT) DrawCue(edit, HDC(wParam), text);
    // The cue comes and goes with the focus.
    if (message == WM_SETFOCUS || message == WM_KILLFOCUS) InvalidateRect(edit, nullptr, TRUE);
    if (message == WM_NCDESTROY) RemoveWindowSubclass(edit, ShowCueWhenEmpty, CueSubclass);
    return result;
}

// The field shows the setting's cue while it is empty.
void AddCue(Setting& setting, size_t field) {
    SetWindowSubclass(setting.Fields[field], ShowCueWhenEmpty, CueSubclass,
                      DWORD_PTR(&setting.Cues[field]));
}

HWND AddChoices(Dialog& dialog, size_t index, int y) {
    Setting& setting = *dialog.Settings[index];
    const SchemaRow& row = dialog.Plugin.Rows[setting.Row];
    HWND list = AddControl(dialog, WC_COMBOBOXA, "", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                           SettingId(index, 0), FieldLeft, y, FieldWidth, ListDropHeight);
    for (const std::string& choice : row.Choices)
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
    int value = -1;
    // A stored value beyond the choices selects none; it stays unless the user picks one.
    if (!ParseInt(setting.Stored, value) || value < 0 || size_t(value) >= row.Choices.size())
        value = -1;
    SendMessageA(list, CB_SETCURSEL, WPARAM(value), 0);
    return list;
}

// Digits only where no sign is needed; the spin stays within the row's range.
HWND AddNumber(Dialog& dialog, size_t index, int y) {
    Setting& setting = *dialog.Settings[index];
    IntRange range = RangeOf(dialog.Plugin.Rows[setting.Row]);
    HWND edit = AddEdit(dialog, index, 0, setting.Stored, FieldLeft, y, 70,
                        range.Least >= 0 ? ES_NUMBER : 0);
    HWND spin = AddControl(dialog, UPDOWN_CLASSA, "",
                           UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_NOTHOUSANDS | UDS_ARROWKEYS,
                           SettingId(index, ButtonPart), 0, 0, 0, 0);
    SendMessageA(spin, UDM_SETBUDDY, WPARAM(edit), 0);
    SendMessageA(spin, UDM_SETRANGE32, WPARAM(range.Least), LPARAM(range.Most));
    int value = 0;
    if (ParseInt(setting.Stored, value)) SendMessageA(spin, UDM_SETPOS32, 0, value);
    SetWindowTextA(edit, setting.Stored.c_str());
    setting.Button = spin;
    return edit;
}

void LoadPreview(Setting& setting);

// The controls of one setting, by its kind.
void AddSettingControls(Dialog& dialog, size_t index, int y) {
    Setting& setting = *dialog.Settings[index];
    const SchemaRow& row = dialog.Plugin.Rows[setting.Row];
    std::string caption = ReadableCaption(row.Caption);
    if (setting.Editable && row.Kind == SI_BOOL) {
        HWND check =
            AddControl(dialog, WC_BUTTONA, caption, WS_TABSTOP | BS_AUTOCHECKBOX,
                       SettingId(index, 0), LabelLeft, y, PageRight - LabelLeft, ControlHeight);
        SendMessageA(check, BM_SETCHECK, setting.Stored == "1" ? BST_CHECKED : BST_UNCHECKED, 0);
        setting.Fields.push_back(check);
        return;
    }
    setting.Label = AddControl(dialog, WC_STATICA, caption + ":", SS_LEFT | SS_NOPREFIX, -1,
                               LabelLeft, y + 2, LabelWidth, 8);
    int buttonId = SettingId(index, ButtonPart);
    switch (setting.Editable ? row.Kind : 0) {
    case SI_INT:
        setting.Fields.push_back(AddNumber(dialog, index, y));
        break;
    case SI_COLOR:
        setting.Fields.push_back(AddEdit(dialog, index, 0, setting.Stored, FieldLeft, y, 50));
        SendMessageA(setting.Fields[0], EM_LIMITTEXT, ColorLength, 0);
        setting.Button = AddControl(dialog, WC_BUTTONA, "Colour", WS_TABSTOP | BS_OWNERDRAW,
                                    buttonId, FieldLeft + 54, y, 40, ControlHeight);
        break;
    case SI_TEXT:
        setting.Fields.push_back(
            AddEdit(dialog, index, 0, setting.Stored, FieldLeft, y, FieldWidth));
        SendMessageA(setting.Fields[0], EM_LIMITTEXT, MaxTextLength, 0);
        break;
    case SI_FONT:
        setting.Font = setting.Stored;
        setting.Button = AddControl(dialog, WC_BUTTONA, "", WS_TABSTOP | BS_PUSHBUTTON, buttonId,
                                    FieldLeft, y, FieldWidth, ControlHeight);
        break;
    case SI_LIST:
        setting.Fields.push_back(AddChoices(dialog, index, y));
        break;
    case SI_SKIN:
        setting.Fields.push_back(
            AddEdit(dialog, index, 0, setting.Stored, FieldLeft, y, FieldWidth - 24));
        SendMessageA(setting.Fields[0], EM_LIMITTEXT, MaxTextLength, 0);
        setting.Button = AddControl(dialog, WC_BUTTONA, "...", WS_TABSTOP | BS_PUSHBUTTON, buttonId,
                                    PageRight - 20, y, 20, ControlHeight);
        setting.Preview =
            AddControl(dialog, WC_STATICA, "", SS_OWNERDRAW, SettingId(index, PreviewPart),
                       FieldLeft, y + RowHeight, PreviewWidth, PreviewHeight);
        LoadPreview(setting);
        break;
    case SI_POINT:
    case SI_RECT:
        AddNamedFields(dialog, index, y);
        break;
    default: {
        // A row the shell cannot show: its raw text, read-only.
        char note[48];
        snprintf(note, sizeof note, !row.HasKey ? "(no key)" : "(kind 0x%02lX)", row.Kind);
        setting.Fields.push_back(
            AddEdit(dialog, index, 0, setting.Stored, FieldLeft, y, FieldWidth - 60, ES_READONLY));
        AddControl(dialog, WC_STATICA, note, SS_LEFT, -1, PageRight - 56, y + 2, 56, 8);
    }
    }
    if (setting.Editable && (ShowsDefaultAsCue(row) || row.Kind == SI_TEXT))
        for (size_t field = 0; field < setting.Fields.size(); ++field)
            AddCue(setting, field);
}

void ShowPage(Dialog& dialog, size_t shown) {
    for (size_t i = 0; i < dialog.Pages.size(); ++i)
        for (HWND control : dialog.Pages[i].Controls)
            ShowWindow(control, i == shown ? SW_SHOWNA : SW_HIDE);
    SendMessageA(dialog.Tabs, TCM_SETCURSEL, shown, 0);
}

int TabsHeight(const Dialog& dialog) {
    return TabHeader + PagesHeight(dialog) + Margin;
}

void AddControls(Dialog& dialog) {
    dialog.Tabs = AddControl(dialog, WC_TABCONTROLA, "", WS_TABSTOP | WS_CLIPSIBLINGS | WS_VISIBLE,
                             IdTabs, Margin, Margin, DialogWidth - 2 * Margin, TabsHeight(dialog));
    for (size_t i = 0; i < dialog.Pages.size(); ++i) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>(dialog.Pages[i].Title.c_str());
        SendMessageA(dialog.Tabs, TCM_INSERTITEMA, i, reinterpret_cast<LPARAM>(&item));
    }
    std::vector<int> next(dialog.Pages.size(), Margin + TabHeader + Margin);
    for (size_t i = 0; i < dialog.Settings.size(); ++i) {
        Setting& setting = *dialog.Settings[i];
        HWND last = GetWindow(dialog.Tabs, GW_HWNDLAST);
        AddSettingControls(dialog, i, next[setting.Page]);
        next[setting.Page] += RowsHeight(dialog.Plugin.Rows[setting.Row]);
        // Every control made since belongs to the setting's page.
        for (HWND control = GetWindow(last, GW_HWNDNEXT); control;
             control = GetWindow(control, GW_HWNDNEXT))
            dialog.Pages[setting.Page].Controls.push_back(control);
    }
    // Below the controls, so that it never paints over them.
    SetWindowPos(dialog.Tabs, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void AddButtons(Dialog& dialog, int top) {
    dialog.Status = AddControl(dialog, WC_STATICA, "", SS_LEFT | SS_NOPREFIX | WS_VISIBLE, IdStatus,
                               Margin, top, DialogWidth - 2 * Margin, StatusHeight);
    int y = top + StatusHeight + 2;
    int x = DialogWidth - Margin - 3 * ButtonWidth - 8;
    const struct {
        const char* Text;
        int Id;
        DWORD Style;
    } buttons[] = {{"OK", IDOK, BS_DEFPUSHBUTTON},
                   {"Cancel", IDCANCEL, BS_PUSHBUTTON},
                   {"&Apply", IdApply, BS_PUSHBUTTON | WS_DISABLED}};
    for (const auto& button : buttons) {
        AddControl(dialog, WC_BUTTONA, button.Text, WS_TABSTOP | WS_VISIBLE | button.Style,
                   button.Id, x, y, ButtonWidth, ControlHeight);
        x += ButtonWidth + 4;
    }
}

int DialogHeight(const Dialog& dialog) {
    return Margin + TabsHeight(dialog) + 4 + StatusHeight + 2 + ControlHeight + Margin;
}

const SchemaRow& RowOf(const Setting& setting) {
    return Open->Plugin.Rows[setting.Row];
}

std::string TextOf(HWND control) {
    int length = GetWindowTextLengthA(control);
    std::string text(size_t(std::max(length, 0)) + 1, '\0');
    text.resize(size_t(GetWindowTextA(control, text.data(), length + 1)));
    return text;
}

// What the user has entered, field by field. Until a list choice is made, it keeps the
// stored value, which may lie beyond the choices.
std::vector<std::string> EnteredFields(const Setting& setting) {
    const SchemaRow& row = RowOf(setting);
    if (row.Kind == SI_FONT) return {setting.Font};
    if (setting.Fields.empty()) return {setting.Stored};
    if (row.Kind == SI_BOOL)
        return {FormatBool(SendMessageA(setting.Fields[0], BM_GETCHECK, 0, 0) == BST_CHECKED)};
    if (row.Kind == SI_LIST) {
        LRESULT chosen = SendMessageA(setting.Fields[0], CB_GETCURSEL, 0, 0);
        return {chosen < 0 ? setting.Stored : std::to_string(chosen)};
    }
    std::vector<std::string> fields;
    for (HWND field : setting.Fields)
        fields.push_back(TextOf(field));
    return fields;
}

// Fields that are all empty leave the key to its default, where the row shows it as a cue.
bool LeftToDefault(const Setting& setting) {
    if (!ShowsDefaultAsCue(RowOf(setting))) return false;
    std::vector<std::string> fields = EnteredFields(setting);
    return std::all_of(fields.begin(), fields.end(), [](const auto& f) { return f.empty(); });
}

bool IsChanged(const Setting& setting) {
    if (!setting.Editable) return false;
    if (LeftToDefault(setting)) return !setting.Stored.empty();
    std::string entered;
    std::vector<std::string> fields = EnteredFields(setting);
    for (size_t i = 0; i < fields.size(); ++i)
        entered += (i ? "," : "") + fields[i];
    return entered != setting.Stored;
}

void UpdateApply() {
    bool changed = false;
    for (const auto& setting : Open->Settings)
        changed = changed || IsChanged(*setting);
    EnableWindow(GetDlgItem(Open->Window, IdApply), changed);
}

void SetStatus(const std::string& text, bool problem, const Setting* refused = nullptr) {
    Open->Problem = problem;
    Open->Refused = refused;
    SetWindowTextA(Open->Status, text.c_str());
    InvalidateRect(Open->Status, nullptr, TRUE);
}

// The field that holds the refused text: of several, the first that is no number.
HWND RefusedField(const Setting& setting) {
    if (setting.Fields.empty()) return setting.Button;
    for (HWND field : setting.Fields) {
        int number = 0;
        if (!ParseInt(TextOf(field), number)) return field;
    }
    return setting.Fields[0];
}

void Refuse(const Setting& setting, const std::string& reason) {
    ShowPage(*Open, setting.Page);
    HWND field = RefusedField(setting);
    SetFocus(field);
    SendMessageA(field, EM_SETSEL, 0, -1);
    SetStatus(ReadableCaption(RowOf(setting).Caption) + ": " + reason, true, &setting);
    MessageBeep(MB_ICONWARNING);
}

// The change a setting's fields make: its key taken away when they are left to the default,
// else its new stored text. False, with the reason, when the store would not read that back.
bool ChangeOf(const Setting& setting, SettingChange& change, std::string& reason) {
    change = {RowOf(setting).Key, "", LeftToDefault(setting)};
    return change.Remove ||
           CheckSetting(RowOf(setting), EnteredFields(setting), change.Stored, reason);
}

// The file's text as it would be with every change that the store would read back.
std::string TextWithEntries() {
    std::string text;
    LoadIniFile(Open->Setup.IniPath.c_str(), text);
    std::vector<SettingChange> changes;
    for (const auto& setting : Open->Settings) {
        SettingChange change;
        std::string reason;
        if (IsChanged(*setting) && ChangeOf(*setting, change, reason)) changes.push_back(change);
    }
    return WithChanges(text, Open->Plugin.Name, changes);
}

std::string DescribeFontOrDefault(const Setting& setting) {
    if (!setting.Font.empty()) return DescribeFont(setting.Font);
    return DescribeFont(setting.Cues[0]) + " (default)";
}

// The defaults the store would give for the rows left empty, with what is entered elsewhere:
// a text area's follows the font chosen, before anything is written as after.
void RefreshCues() {
    std::vector<std::string> defaults = ReadDefaults(Open->Plugin, TextWithEntries());
    for (const auto& setting : Open->Settings) {
        const SchemaRow& row = RowOf(*setting);
        if (!setting->Editable || !ShowsDefaultAsCue(row)) continue;
        std::vector<std::string> cues = SplitFields(row, defaults[setting->Row]);
        std::copy(cues.begin(), cues.end(), setting->Cues.begin());
        for (HWND field : setting->Fields)
            InvalidateRect(field, nullptr, TRUE);
        if (setting->Button) InvalidateRect(setting->Button, nullptr, FALSE); // a colour's swatch
        if (row.Kind == SI_FONT)
            SetWindowTextA(setting->Button, DescribeFontOrDefault(*setting).c_str());
    }
}

// Checks every changed value first: a refused one leaves the file as it was.
bool Save() {
    std::vector<SettingChange> changes;
    std::vector<Setting*> saved;
    for (const auto& setting : Open->Settings) {
        if (!IsChanged(*setting)) continue;
        SettingChange change;
        std::string reason;
        if (!ChangeOf(*setting, change, reason)) {
            Refuse(*setting, reason);
            return false;
        }
        saved.push_back(setting.get());
        if (change.Remove || change.Stored != setting->Stored) changes.push_back(change);
    }
    const SettingsDialogSetup& setup = Open->Setup;
    if (!changes.empty() && !WriteSettings(setup.IniPath.c_str(), Open->Plugin.Name, changes)) {
        SetStatus("Cannot write " + setup.IniPath + "; nothing was changed.", true);
        return false;
    }
    // The fields show what is stored now, in the store's own form.
    std::vector<std::string> stored = ReadStoredSettings(Open->Plugin, Open->Setup.IniPath.c_str());
    for (Setting* setting : saved) {
        setting->Stored = stored[setting->Row];
        if (RowOf(*setting).Kind == SI_COLOR)
            SetWindowTextA(setting->Fields[0], setting->Stored.c_str());
    }
    RefreshCues();
    if (!changes.empty()) {
        PostMessageA(setup.Owner, setup.WrittenMessage, changes.size(), 0);
        SetStatus(std::to_string(changes.size()) + " setting(s) written.", false);
    }
    UpdateApply();
    return true;
}

COLORREF ColorRefOf(DWORD rrggbb) {
    return RGB((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

DWORD StoredColorOf(COLORREF color) {
    return DWORD(GetRValue(color)) << 16 | DWORD(GetGValue(color)) << 8 | GetBValue(color);
}

// The colour the field holds, if it is one; an empty field holds the default.
bool EnteredColor(const Setting& setting, COLORREF& color) {
    std::string stored, reason;
    DWORD value = 0;
    std::vector<std::string> fields =
        LeftToDefault(setting) ? setting.Cues : EnteredFields(setting);
    if (!CheckSetting(RowOf(setting), fields, stored, reason) || !ParseHex(stored, value))
        return false;
    color = ColorRefOf(value);
    return true;
}

void PickColor(Setting& setting) {
    CHOOSECOLORA choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = Open->Window;
    choice.lpCustColors = CustomColors;
    choice.Flags = CC_FULLOPEN | (EnteredColor(setting, choice.rgbResult) ? CC_RGBINIT : 0);
    if (ChooseColorA(&choice))
        SetWindowTextA(setting.Fields[0], FormatColor(StoredColorOf(choice.rgbResult)).c_str());
}

// A message is about what the user had entered: a change of it, or of anything after the
// settings were written, leaves it behind.
void NoteChange(const Setting& setting) {
    if (!Open->Problem || !Open->Refused || Open->Refused == &setting) SetStatus("", false);
    UpdateApply();
    RefreshCues();
}

void PickFont(Setting& setting) {
    LOGFONTA font{};
    CHOOSEFONTA choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = Open->Window;
    choice.lpLogFont = &font;
    const std::string& shown = setting.Font.empty() ? setting.Cues[0] : setting.Font;
    choice.Flags = CF_SCREENFONTS | (FontOfSetting(shown, font) ? CF_INITTOLOGFONTSTRUCT : 0);
    if (!ChooseFontA(&choice)) return;
    std::string chosen = SettingOfFont(font, (choice.iPointSize + 5) / 10);
    if (chosen.empty()) return;
    setting.Font = chosen;
    NoteChange(setting);
}

void PickSkin(Setting& setting) {
    char path[MAX_PATH + 1] = {};
    lstrcpynA(path, TextOf(setting.Fields[0]).c_str(), sizeof path);
    OPENFILENAMEA choice{};
    choice.lStructSize = sizeof choice;
    choice.hwndOwner = Open->Window;
    choice.lpstrFilter = "Images (*.png, *.bmp)\0*.png;*.bmp\0All files\0*.*\0";
    choice.lpstrFile = path;
    choice.nMaxFile = MAX_PATH;
    std::string title = ReadableCaption(RowOf(setting).Caption);
    choice.lpstrTitle = title.c_str();
    choice.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetOpenFileNameA(&choice)) SetWindowTextA(setting.Fields[0], path);
}

void LoadPreview(Setting& setting) {
    setting.Picture = DecodeImage(TextOf(setting.Fields[0]).c_str());
    InvalidateRect(setting.Preview, nullptr, TRUE);
}

void OnSettingCommand(Setting& setting, int part, int code) {
    DWORD kind = RowOf(setting).Kind;
    if (part == ButtonPart && code == BN_CLICKED) {
        if (kind == SI_COLOR) PickColor(setting);
        if (kind == SI_FONT) PickFont(setting);
        if (kind == SI_SKIN) PickSkin(setting);
        return;
    }
    // A colour is replaced whole: typed or pasted over the old one, not into it.
    if (code == EN_SETFOCUS && kind == SI_COLOR) PostMessageA(setting.Fields[0], EM_SETSEL, 0, -1);
    if (code == EN_CHANGE && kind == SI_COLOR) InvalidateRect(setting.Button, nullptr, FALSE);
    if (code == EN_CHANGE && kind == SI_SKIN) LoadPreview(setting);
    if (code == EN_CHANGE || code == BN_CLICKED || code == CBN_SELCHANGE)
        NoteChange(setting);
    else
        UpdateApply();
}

void OnCommand(int id, int code) {
    size_t index = 0;
    int part = 0;
    if (id == IDOK && Save())
        DestroyWindow(Open->Window);
    else if (id == IDCANCEL)
        DestroyWindow(Open->Window);
    else if (id == IdApply)
        Save();
    else if (SettingOf(id, index, part))
        OnSettingCommand(*Open->Settings[index], part, code);
}

void DrawSwatch(const DRAWITEMSTRUCT& item, const Setting& setting) {
    RECT rect = item.rcItem;
    UINT state = DFCS_BUTTONPUSH | (item.itemState & ODS_SELECTED ? DFCS_PUSHED : 0);
    DrawFrameControl(item.hDC, &rect, DFC_BUTTON, state);
    InflateRect(&rect, -4, -4);
    COLORREF color = 0;
    if (EnteredColor(setting, color)) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(item.hDC, &rect, brush);
        DeleteObject(brush);
        FrameRect(item.hDC, &rect, GetSysColorBrush(COLOR_WINDOWTEXT));
    } else {
        SetBkMode(item.hDC, TRANSPARENT);
        DrawTextA(item.hDC, "?", 1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (item.itemState & ODS_FOCUS) {
        InflateRect(&rect, 2, 2);
        DrawFocusRect(item.hDC, &rect);
    }
}

// The image scaled to fit, on the dialog's face; "No image" when there is none.
void DrawPreview(const DRAWITEMSTRUCT& item, const Setting& setting) {
    RECT rect = item.rcItem;
    FillRect(item.hDC, &rect, GetSysColorBrush(COLOR_3DSHADOW));
    FrameRect(item.hDC, &rect, GetSysColorBrush(COLOR_WINDOWTEXT));
    InflateRect(&rect, -1, -1);
    const Dib& picture = setting.Picture;
    if (!picture) {
        SetBkMode(item.hDC, TRANSPARENT);
        DrawTextA(item.hDC, "No image", -1, &rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    double scale = std::min({1.0, double(width) / picture.Width, double(height) / picture.Height});
    int shownWidth = std::max(1, int(picture.Width * scale));
    int shownHeight = std::max(1, int(picture.Height * scale));
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SetStretchBltMode(item.hDC, HALFTONE);
    AlphaBlend(item.hDC, rect.left + (width - shownWidth) / 2,
               rect.top + (height - shownHeight) / 2, shownWidth, shownHeight, picture.Dc, 0, 0,
               picture.Width, picture.Height, blend);
}

void OnDraw(const DRAWITEMSTRUCT& item) {
    size_t index = 0;
    int part = 0;
    if (!SettingOf(int(item.CtlID), index, part)) return;
    const Setting& setting = *Open->Settings[index];
    if (part == ButtonPart) DrawSwatch(item, setting);
    if (part == PreviewPart) DrawPreview(item, setting);
}

// Labels lie on the tab's body, which a theme paints in the window colour; the status line
// lies on the dialog's face, where a refused value is told in red.
INT_PTR ColorStatic(HDC dc, HWND control) {
    int face = COLOR_3DFACE;
    if (control == Open->Status) {
        if (Open->Problem) SetTextColor(dc, RGB(0xC0, 0, 0));
    } else if (IsThemeActive()) {
        face = COLOR_WINDOW;
    }
    SetBkColor(dc, GetSysColor(face));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(face));
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        Open->Window = window;
        AddControls(*Open);
        RefreshCues();
        AddButtons(*Open, Margin + TabsHeight(*Open) + 4);
        ShowPage(*Open, 0);
        Open->Built = true;
        return TRUE;
    case WM_COMMAND:
        if (Open && Open->Built) OnCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == IdTabs && header->code == TCN_SELCHANGE)
            ShowPage(*Open, size_t(SendMessageA(Open->Tabs, TCM_GETCURSEL, 0, 0)));
        return TRUE;
    }
    case WM_DRAWITEM:
        OnDraw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_CTLCOLORSTATIC:
        return ColorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
        DestroyWindow(window);
        return TRUE;
    case WM_NCDESTROY: {
        SettingsDialogSetup setup = Open->Setup;
        Open.reset();
        PostMessageA(setup.Owner, setup.ClosedMessage, 0, 0);
        return TRUE;
    }
    }
    return FALSE;
}

} // namespace

HWND OpenSettingsDialog(const Schema& schema, const SettingsDialogSetup& setup) {
    if (Open) {
        SetForegroundWindow(Open->Window);
        return Open->Window;
    }
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_TAB_CLASSES | ICC_UPDOWN_CLASS};
    InitCommonControlsEx(&classes);
    auto dialog = std::make_unique<Dialog>();
    dialog->Plugin = schema;
    dialog->Setup = setup;
    dialog->Values = ReadStoredSettings(schema, setup.IniPath.c_str());
    PlanPages(*dialog);
    std::vector<WORD> frame =
        FrameTemplate(schema.Name + " Settings", DialogWidth, DialogHeight(*dialog));
    Open = std::move(dialog);
    HWND window = CreateDialogIndirectParamA(GetModuleHandleA(nullptr),
                                             reinterpret_cast<const DLGTEMPLATE*>(frame.data()),
                                             setup.Owner, DialogProc, 0);
    if (!window) {
        Open.reset();
        return nullptr;
    }
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    return window;
}

HWND SettingsDialog() {
    return Open ? Open->Window : nullptr;
}

// Ctrl+A selects the whole of a field, which the system's edit does not do by itself.
bool SelectsAll(const MSG& message) {
    char type[16] = "";
    return message.message == WM_KEYDOWN && message.wParam == 'A' && GetKeyState(VK_CONTROL) < 0 &&
           IsChild(Open->Window, message.hwnd) && GetClassNameA(message.hwnd, type, sizeof type) &&
           lstrcmpiA(type, WC_EDITA) == 0;
}

bool IsSettingsDialogMessage(MSG& message) {
    if (!Open || !Open->Window) return false;
    if (SelectsAll(message)) {
        SendMessageA(message.hwnd, EM_SETSEL, 0, -1);
        return true;
    }
    return IsDialogMessageA(Open->Window, &message);
}
