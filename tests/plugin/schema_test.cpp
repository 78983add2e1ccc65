// The description record and settings schema the shell reads through GetPluginInfo.
#include "Services.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// One expected row, compared field by field with the SettingItem at the same index of the record.
struct Row {
    const char* Key; // nullptr on page rows
    DWORD Kind;
    const char* Caption;
    int Default;
    int Maximum;
    std::vector<std::string> Choices; // empty: no list
};

// The three service hosts in service order, which are the labels for Lookup Method values 0 to 2.
const std::vector<std::string> LookupLabels = {LookupServices[0].Host, LookupServices[1].Host,
                                               LookupServices[2].Host};
const std::vector<std::string> ZOrderLabels = {"Desktop", "Normal", "Always on top"};

const Row Rows[] = {
    {nullptr, 0x1A, "General", 0, 0, {}},
    {"Lookup Method", 0x110, "Lookup Method", 0, 2, LookupLabels},
    {"Refresh Time (in minutes)", 0x102, "Refresh Time (in minutes)", 30, 0, {}},
    {"DefaultText", 0x107, "DefaultText", 0, 0, {}},
    {"Z-Order", 0x10, "Z-Order", 0, 2, ZOrderLabels},
    {"Try Other Services", 0x01, "Try Other Services", 0, 0, {}},
    {"Notify On Change", 0x01, "Notify On Change", 0, 0, {}},
    {"Keep Last Address", 0x01, "Keep Last Address", 0, 0, {}},
    {nullptr, 0x1A, "Skin", 0, 0, {}},
    {"Skin", 0x15, "Skin", 0, 0, {}},
    {"XY Coordinates", 0x1D, "XY Coordinates", 0, 0, {}},
    {"Lock XY", 0x01, "Lock XY", 0, 0, {}},
    {nullptr, 0x1A, "Fonts and Colors", 0, 0, {}},
    {"Font", 0x0C, "Font", 0, 0, {}},
    {"Text Color", 0x06, "Text Color", 0, 0, {}},
    {"Use Text Shadow", 0x01, "Use Text Shadow", 0, 0, {}},
    {"Shadow Color", 0x06, "Shadow Color", 0xFFFFFF, 0, {}},
    {"Text Area", 0x16, "Text Area", 0, 0, {}},
};

// The record, every row and both choice lists, byte for byte, as the shell would copy them.
std::vector<BYTE> Snapshot(const PluginInfo* info) {
    // With 18 rows this is 18 * sizeof(SettingItem) bytes. The six label pointers, three for
    // lookup and three for Z-order, are copied from Items[1].Choices in one go because the two
    // lists lie back to back. Only the pointers are copied, not the texts they point to.
    size_t rows = info->ItemCount * sizeof(SettingItem);
    size_t labels = 6 * sizeof(const char*);
    std::vector<BYTE> bytes(sizeof *info + rows + labels);
    memcpy(bytes.data(), info, sizeof *info);
    memcpy(bytes.data() + sizeof *info, info->Items, rows);
    memcpy(bytes.data() + sizeof *info + rows, info->Items[1].Choices, labels);
    return bytes;
}

// Declared first, so that it sees the program's first call: the choice lists are in place
// from that call on.
TEST(PluginInfoTest, EveryRowAsTheShellReadsIt) {
    const SettingItem* items = GetPluginInfo()->Items;
    for (size_t i = 0; i < std::size(Rows); ++i) {
        SCOPED_TRACE("row " + std::to_string(i) + " " + Rows[i].Caption);
        const SettingItem& item = items[i];
        const Row& row = Rows[i];
        if (row.Key) {
            EXPECT_STREQ(item.Key, row.Key);
            // This compares pointers, not texts: each row gives the shell the very same string for
            // its key and its caption.
            EXPECT_EQ(item.Key, item.Caption) << "key and caption share one text";
        } else {
            EXPECT_EQ(item.Key, nullptr);
        }
        EXPECT_EQ(item.Kind, row.Kind);
        EXPECT_STREQ(item.Caption, row.Caption);
        EXPECT_EQ(item.Default, row.Default);
        EXPECT_EQ(item.Maximum, row.Maximum);
        if (row.Choices.empty()) {
            EXPECT_EQ(item.Choices, nullptr);
            continue;
        }
        // Exactly Maximum + 1 labels: the list has no end marker of its own.
        ASSERT_NE(item.Choices, nullptr);
        // With Maximum 2 this reads indices 0, 1 and 2 and stops there.
        for (int choice = 0; choice <= item.Maximum; ++choice)
            EXPECT_STREQ(item.Choices[choice], row.Choices[choice].c_str());
    }
}

TEST(PluginInfoTest, RecordNamesTheModuleAndCountsTheRows) {
    const PluginInfo* info = GetPluginInfo();
    EXPECT_EQ(info->Size, 24u);
    EXPECT_STREQ(info->Name, "Varnow");
    EXPECT_STREQ(info->Description, "Varnow 2.0\r\nDisplays IP address on desktop");
    EXPECT_EQ(info->Name2, info->Name) << "one text constant for both names";
    EXPECT_EQ(info->ItemCount, 18u);
}

TEST(PluginInfoTest, ChoiceListsLieBackToBackBeforeTheRows) {
    const SettingItem* items = GetPluginInfo()->Items;
    const char* const* lookupLabels = items[1].Choices;
    const char* const* zOrderLabels = items[4].Choices;
    // The Z-order list starts three pointers after the lookup list, and the rows start three
    // pointers after that. The six labels and the rows therefore form one block, which Snapshot
    // depends on.
    EXPECT_EQ(zOrderLabels, lookupLabels + 3);
    EXPECT_EQ(reinterpret_cast<const void*>(items),
              reinterpret_cast<const void*>(zOrderLabels + 3));
}

TEST(PluginInfoTest, LookupLabelsAreTheHostsOfTheServiceUrls) {
    const char* const* labels = GetPluginInfo()->Items[1].Choices;
    for (int i = 0; i < LookupServiceCount; ++i)
        EXPECT_EQ(std::string("http://") + labels[i], LookupServices[i].Url) << "service " << i;
}

TEST(PluginInfoTest, EveryCallReturnsTheSameRecordUnchanged) {
    const PluginInfo* first = GetPluginInfo();
    std::vector<BYTE> before = Snapshot(first);
    const PluginInfo* second = GetPluginInfo();
    // Same address and same bytes, so a second call neither builds a new record nor rewrites the
    // one already handed out.
    EXPECT_EQ(second, first);
    EXPECT_EQ(Snapshot(second), before);
}

} // namespace
