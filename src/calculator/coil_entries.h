#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldravost {

// The entries of the operator panel, in the order of the rows of kEntryFields below.
enum class Entry : std::uint8_t { CORE_DIA, LENGTH, WIRE_GAUGE, WINDINGS, DELAY };

// Everything about an entry that is written down anywhere: the panel, the settings file, the
// command line, the printed calculation, a recipe and the journal all take their names from this
// one table, and everything that goes through the entries walks it.
struct EntryField {
    Entry entry;
    std::string_view name;          // the field's name, also its settings key: "CORE_DIA"
    std::string_view option;        // the command-line option without its dashes: "core"
    std::string_view option_help;   // "core diameter, inches"
    std::string_view label;         // as the panel and the printed calculation caption it
    std::string_view default_text;  // the entry as a first start shows it
    std::string_view sheet_label;   // as a coil's datasheet captions it
    std::string_view unit;          // its unit, beside it on the datasheet
};

inline constexpr std::array kEntryFields{
    EntryField{Entry::CORE_DIA, "CORE_DIA", "core", "core diameter, inches",
               "Core Diameter in inches", "0.25", "Core diameter", "in"},
    EntryField{Entry::LENGTH, "LENGTH", "length", "winding length between the flanges, inches",
               "Winding Length in inches", "1.000", "Winding length", "in"},
    EntryField{Entry::WIRE_GAUGE, "WIRE_GAUGE", "gauge", "wire gauge, 20 to 40", "Wire Gauge", "32",
               "Wire gauge", "AWG"},
    EntryField{Entry::WINDINGS, "WINDINGS", "turns",
               "wanted number of turns (rounded to whole layers)", "# of Windings", "1760",
               "Turns wanted", "turns"},
    EntryField{Entry::DELAY, "DELAY", "delay", "milliseconds per coil phase",
               "Msec Delay per Coil Phase", "3", "Delay per coil phase", "ms"},
};
inline constexpr int kEntryCount = static_cast<int>(kEntryFields.size());

constexpr std::size_t entryIndex(Entry entry) {
    return static_cast<std::size_t>(entry);
}

constexpr const EntryField& entryField(Entry entry) {
    return kEntryFields[entryIndex(entry)];
}

// The entries exactly as the operator typed them, one text per row of kEntryFields (core
// diameter and winding length in inches, the gauge number, the wanted turns, milliseconds per
// coil phase); they are converted at the moment of use.
class CoilEntries {
  public:
    std::string& operator[](Entry entry) { return texts_[entryIndex(entry)]; }
    const std::string& operator[](Entry entry) const { return texts_[entryIndex(entry)]; }

    bool operator==(const CoilEntries&) const = default;

  private:
    std::array<std::string, kEntryCount> texts_;
};

// The entries a first start shows.
CoilEntries defaultEntries();

}  // namespace keldravost
