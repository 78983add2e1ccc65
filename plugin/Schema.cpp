// The description the shell reads before anything else: name, text and settings schema.
#include "Services.h"
#include "Settings.h"
#include "Varnow.h"
#include "Version.h"

namespace {

constexpr char Description[] = VARNOW_NAME " " VARNOW_VERSION "\r\n" VARNOW_PURPOSE;

// The shell expects the two choice lists and the schema rows back to back.
struct Schema {
    const char* LookupLabels[ChoiceMaximum + 1];
    const char* ZOrderLabels[ChoiceMaximum + 1];
    SettingItem Items[18];
};
// Both offsets hold only where a pointer takes 4 bytes and each list has three entries,
// ChoiceMaximum + 1 == 3: 3 × 4 = 12, and 12 + 12 = 24.
static_assert(offsetof(Schema, ZOrderLabels) == 12);
static_assert(offsetof(Schema, Items) == 24);

// A page row has no key; it only opens a tab with this title.
constexpr SettingItem Page(const char* title) {
    return {nullptr, SI_PAGE, title, 0, 0, nullptr};
}
// The key doubles as the label shown; fallback is the default value and maximum the highest choice
// of a list.
constexpr SettingItem Item(const char* key, DWORD kind, int fallback = 0, int maximum = 0) {
    return {key, kind, key, fallback, maximum, nullptr};
}

Schema schema = {
    {LookupServices[0].Host, LookupServices[1].Host, LookupServices[2].Host},
    {"Desktop", "Normal", "Always on top"},
    {
        Page("General"),
        Item(Key::LookupMethod, SI_LIST | SI_FLAG, 0, ChoiceMaximum),
        Item(Key::RefreshMinutes, SI_INT | SI_FLAG, DefaultRefreshMinutes),
        Item(Key::DefaultText, SI_TEXT | SI_FLAG),
        Item(Key::ZOrder, SI_LIST, 0, ChoiceMaximum),
        Item(Key::TryOtherServices, SI_BOOL),
        Item(Key::NotifyOnChange, SI_BOOL),
        Item(Key::KeepLastAddress, SI_BOOL),
        Page("Skin"),
        Item(Key::Skin, SI_SKIN),
        Item(Key::Position, SI_POINT),
        Item(Key::LockXY, SI_BOOL),
        Page("Fonts and Colors"),
        Item(Key::Font, SI_FONT),
        Item(Key::TextColor, SI_COLOR),
        Item(Key::UseTextShadow, SI_BOOL),
        Item(Key::ShadowColor, SI_COLOR, DefaultShadowColor),
        Item(Key::TextArea, SI_RECT),
    },
};

// Kept at namespace scope so that the pointer handed to the shell stays valid.
PluginInfo info;

} // namespace

const PluginInfo* KESTRUNE_API GetPluginInfo() {
    info.Size = sizeof(PluginInfo);
    info.Name = ModuleName;
    info.Description = Description;
    info.Name2 = ModuleName;
    // The count comes from the array, 18 rows, so a row added to Items is counted without a change
    // here.
    info.ItemCount = sizeof(schema.Items) / sizeof(schema.Items[0]);
    info.Items = schema.Items;
    // The indices follow the row order above: Items[1] is the lookup method and Items[4] the Z
    // order, so moving a row means changing these.
    schema.Items[1].Choices = schema.LookupLabels;
    schema.Items[4].Choices = schema.ZOrderLabels;
    return &info;
}
