#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace keldravost {

// The five entries of the operator panel, in the order of the table below.
enum class Entry : std::uint8_t { CORE_DIA, LENGTH, WIRE_GAUGE, WINDINGS, DELAY };
inline constexpr int kEntryCount = 5;

// The five entries exactly as the operator typed them; they are converted at the moment of use.
struct CoilEntries {
    std::string CORE_DIA;    // core diameter, inches
    std::string LENGTH;      // winding length between the flanges, inches
    std::string WIRE_GAUGE;  // wire gauge number, 20 to 40
    std::string WINDINGS;    // wanted number of turns
    std::string DELAY;       // milliseconds per coil phase

    bool operator==(const CoilEntries&) const = default;
};

// Everything about an entry that is written down anywhere: the panel, the settings file, the
// command line, the printed calculation and a recipe all take their names from this one table.
struct EntryField {
    Entry entry;
    std::string CoilEntries::*text;  // its member of CoilEntries
    std::string_view name;           // the field's name, also its settings key: "CORE_DIA"
    std::string_view option;         // the command-line option without its dashes: "core"
    std::string_view option_help;    // "core diameter, inches"
    std::string_view label;          // as the panel and the printed calculation caption it
    std::string_view default_text;   // the entry as a first start shows it
};

inline constexpr std::array<EntryField, kEntryCount> kEntryFields{{
    {Entry::CORE_DIA, &CoilEntries::CORE_DIA, "CORE_DIA", "core", "core diameter, inches",
     "Core Diameter in inches", "0.25"},
    {Entry::LENGTH, &CoilEntries::LENGTH, "LENGTH", "length",
     "winding length between the flanges, inches", "Winding Length in inches", "1.000"},
    {Entry::WIRE_GAUGE, &CoilEntries::WIRE_GAUGE, "WIRE_GAUGE", "gauge", "wire gauge, 20 to 40",
     "Wire Gauge", "32"},
    {Entry::WINDINGS, &CoilEntries::WINDINGS, "WINDINGS", "turns",
     "wanted number of turns (rounded to whole layers)", "# of Windings", "1760"},
    {Entry::DELAY, &CoilEntries::DELAY, "DELAY", "delay", "milliseconds per coil phase",
     "Msec Delay per Coil Phase", "3"},
}};

constexpr const EntryField& entryField(Entry entry) {
    return kEntryFields[static_cast<std::size_t>(entry)];
}

inline std::string& entryText(CoilEntries& entries, Entry entry) {
    return entries.*entryField(entry).text;
}

inline const std::string& entryText(const CoilEntries& entries, Entry entry) {
    return entries.*entryField(entry).text;
}

// The entries a first start shows.
CoilEntries defaultEntries();

}  // namespace keldravost
