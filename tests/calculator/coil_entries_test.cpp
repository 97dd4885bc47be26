// The table of the entries: each row reaches its own text of CoilEntries, and no two rows share a
// name or an option, since the settings file and the command line key on them.
#include "calculator/coil_entries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace keldravost {
namespace {

TEST(EntryTable, EachRowReachesItsOwnText) {
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        entries[field.entry] = std::string(field.name) + " text";
    }
    EXPECT_EQ(entries[Entry::CORE_DIA], "CORE_DIA text");
    EXPECT_EQ(entries[Entry::LENGTH], "LENGTH text");
    EXPECT_EQ(entries[Entry::WIRE_GAUGE], "WIRE_GAUGE text");
    EXPECT_EQ(entries[Entry::WINDINGS], "WINDINGS text");
    EXPECT_EQ(entries[Entry::DELAY], "DELAY text");
    const CoilEntries& read_only = entries;
    EXPECT_EQ(read_only[Entry::WINDINGS], "WINDINGS text");
}

TEST(EntryTable, NamesAndOptionsAreEachUsedOnce) {
    std::set<std::string_view> names;
    std::set<std::string_view> options;
    for (const EntryField& field : kEntryFields) {
        EXPECT_TRUE(names.insert(field.name).second) << field.name;
        EXPECT_TRUE(options.insert(field.option).second) << field.option;
        EXPECT_FALSE(field.label.empty()) << field.name;
        EXPECT_FALSE(field.option_help.empty()) << field.name;
        EXPECT_FALSE(field.sheet_label.empty()) << field.name;
        EXPECT_FALSE(field.unit.empty()) << field.name;
    }
}

TEST(EntryTable, DefaultsAreTheFirstStartsEntries) {
    const CoilEntries defaults = defaultEntries();
    EXPECT_EQ(defaults[Entry::CORE_DIA], "0.25");
    EXPECT_EQ(defaults[Entry::LENGTH], "1.000");
    EXPECT_EQ(defaults[Entry::WIRE_GAUGE], "32");
    EXPECT_EQ(defaults[Entry::WINDINGS], "1760");
    EXPECT_EQ(defaults[Entry::DELAY], "3");
}

}  // namespace
}  // namespace keldravost
