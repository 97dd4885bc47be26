#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace keldravost {

// A wire the calculator can lay: one of the wire table's gauges, or the operator's own (finer
// than gauge 40, metric enamelled wire, heavy or triple build insulation). The turns are laid one
// insulated diameter apart and the layers one insulated diameter deep; the copper's resistance
// is the wire's own.
struct WireProperties {
    double bare_diameter_in = 0;
    double ohms_per_1000_ft = 0;
    // Over the insulation; when not known, the bare diameter (as the wire table lays its wire).
    std::optional<double> insulated_diameter_in;
    std::optional<double> max_amps;
    // Which wire, as every figure made with it names it: "gauge 32" or
    // "own wire 0.0020 in bare, 0.0023 in insulated, 2593 ohm/1000 ft".
    std::string name;
    // The gauge of a table wire, 0 for the operator's own.
    int gauge = 0;

    double layDiameter_in() const { return insulated_diameter_in.value_or(bare_diameter_in); }
};

// A gauge of the wire table (20 to 40) as the calculation reads it, in single precision.
WireProperties tableWire(int gauge);

// The texts of an own wire, as typed on the command line, in a recipe or in the window:
//   bare diameter     "0.002", "0.002 in", "0.05 mm"             (inches unless mm)
//   resistance        "2593", "2593 /1000ft", "8.5 /m"           (ohms per 1000 feet unless /m)
//   insulated         as the bare diameter; empty when not known
//   maximum current   amperes; empty when not known
struct OwnWireTexts {
    std::string bare_diameter;
    std::string ohms;
    std::string insulated_diameter;
    std::string max_amps;

    bool operator==(const OwnWireTexts&) const = default;
    bool empty() const {
        return bare_diameter.empty() && ohms.empty() && insulated_diameter.empty() &&
               max_amps.empty();
    }
};

// The four fields of an own wire: each one's name (the recipe's field, the command line's option
// without its dashes) and its help, the one place they are written.
struct OwnWireField {
    std::string OwnWireTexts::*text;
    std::string_view name;
    std::string_view value_name;
    std::string_view help;
};
inline constexpr OwnWireField kOwnWireFields[] = {
    {&OwnWireTexts::bare_diameter, "wire-dia", "D",
     "an own wire instead of the gauge: its bare diameter,\ninches, or mm after the number "
     "(0.05mm)"},
    {&OwnWireTexts::ohms, "wire-ohms", "R",
     "the own wire's resistance, ohms per 1000 ft, or per metre\nafter /m (8.5/m)"},
    {&OwnWireTexts::insulated_diameter, "wire-od", "D",
     "the own wire's diameter over its insulation (default: the\nbare diameter)"},
    {&OwnWireTexts::max_amps, "wire-amps", "A",
     "the own wire's largest current, for the voltage limit"},
};

struct OwnWireRead {
    std::optional<WireProperties> wire;
    // Which field is wrong and what to enter instead, naming the field as the caller does
    // (field_names below); empty when read.
    std::string problem;
};

// How the caller names the four fields in its messages: "--wire-dia" on the command line,
// "wire-dia" in a recipe, a label in the window.
struct OwnWireFieldNames {
    std::string_view bare_diameter;
    std::string_view ohms;
    std::string_view insulated_diameter;
    std::string_view max_amps;
};

OwnWireRead readOwnWire(const OwnWireTexts& texts, const OwnWireFieldNames& field_names);

}  // namespace keldravost
