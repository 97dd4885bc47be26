/*
 * Builds a WireProperties either from a gauge's row in the wire table or from the texts of an
 * operator's own wire. Each typed text is split into a number and a unit; the diameters are then
 * converted to inches and the resistance to ohms per 1000 feet, and the limits are checked on the
 * converted values, so they hold whichever unit was typed. The first check that fails ends the
 * reading with a problem text that names its field. The wire is handed over only after the last
 * check, so a result holds either a wire or a problem.
 */
#include "calculator/custom_wire.h"

#include <cctype>
#include <cstdio>

#include "calculator/machine_constants.h"
#include "calculator/number_text.h"
#include "calculator/wire_table.h"

namespace keldravost {

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kMetresPer1000Feet = 304.8;

// Below a carriage step per turn the carriage cannot lay the wire turn by turn; above a quarter
// inch it is a rod, not a winding wire.
constexpr double kFinestLayDiameterIn = static_cast<double>(machine::INCH_PER_STEP);
constexpr double kThickestDiameterIn = 0.25;
constexpr double kMostOhmsPer1000Ft = 1e6;

// A number and the unit written after it, the unit lowercased and without spaces.
struct Quantity {
    std::optional<double> number;
    std::string unit;
};

// Takes the longest leading run of characters that can stand in a number, spaces included, and
// leaves the rest as the unit: "0.05 mm" splits into "0.05 " and "mm". An e counts only straight
// after a digit, which keeps "1e3" whole. Digits after the first other character stay in the unit,
// as in "2593 /1000ft".
Quantity splitQuantity(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.' ||
            text[end] == '+' || text[end] == '-' || text[end] == ' ' ||
            ((text[end] == 'e' || text[end] == 'E') && end > 0 &&
             std::isdigit(static_cast<unsigned char>(text[end - 1])) != 0))) {
        ++end;
    }
    Quantity quantity{textToDouble(text.substr(0, end)), {}};
    for (const char c : text.substr(end)) {
        if (c != ' ' && c != '\t') {
            // tolower is undefined for a negative char, which a byte of non-ASCII text can be,
            // hence the cast.
            quantity.unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return quantity;
}

std::string problemText(std::string_view field, const std::string& text) {
    return std::string(field) + ": " + text;
}

// A diameter in inches from "0.002", "0.002 in" or "0.05 mm".
std::optional<double> diameterIn(const Quantity& quantity) {
    if (!quantity.number) {
        return std::nullopt;
    }
    if (quantity.unit.empty() || quantity.unit == "in" || quantity.unit == "inch" ||
        quantity.unit == "\"") {
        return *quantity.number;
    }
    if (quantity.unit == "mm") {
        return *quantity.number / kMillimetresPerInch;
    }
    return std::nullopt;
}

// The unit arrives lowercased and without spaces, so "2593 Ohm / 1000 ft" matches "ohm/1000ft". A
// number alone counts as ohms per 1000 feet.
std::optional<double> ohmsPer1000Ft(const Quantity& quantity) {
    if (!quantity.number) {
        return std::nullopt;
    }
    for (const char* per_1000_ft : {"", "/1000ft", "ohm/1000ft", "/kft", "ohm/kft"}) {
        if (quantity.unit == per_1000_ft) {
            return *quantity.number;
        }
    }
    if (quantity.unit == "/m" || quantity.unit == "ohm/m") {
        // 8.5 ohms per metre becomes 8.5 * 304.8 = 2590.8 ohms per 1000 feet.
        return *quantity.number * kMetresPer1000Feet;
    }
    return std::nullopt;
}

// Four significant digits without trailing zeros; from 10000 up %g changes to an exponent, so
// 20000 reads "2e+04".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

}  // namespace

// insulated_diameter_in stays unset, so layDiameter_in() falls back on the bare diameter.
WireProperties tableWire(int gauge) {
    const WireData row = readWireRow(wireTableRow(gauge));
    WireProperties wire;
    wire.bare_diameter_in = static_cast<double>(row.diameter_in);
    wire.ohms_per_1000_ft = static_cast<double>(row.ohms_per_1000_ft);
    wire.max_amps = static_cast<double>(row.max_amps);
    wire.name = "gauge " + std::to_string(gauge);
    wire.gauge = gauge;
    return wire;
}

OwnWireRead readOwnWire(const OwnWireTexts& texts, const OwnWireFieldNames& names) {
    OwnWireRead read;
    const std::optional<double> bare = diameterIn(splitQuantity(texts.bare_diameter));
    if (!bare) {
        read.problem = problemText(names.bare_diameter,
                                   "enter the bare copper diameter as a number of inches, or "
                                   "of millimetres followed by mm (0.002 or 0.05mm)");
        return read;
    }
    // Written as !(x > 0) so that a NaN is refused too, which x <= 0 would let through.
    if (!(*bare > 0) || *bare > kThickestDiameterIn) {
        read.problem = problemText(names.bare_diameter,
                                   "the bare diameter must be more than 0 and at most 0.25 inches");
        return read;
    }
    const std::optional<double> ohms = ohmsPer1000Ft(splitQuantity(texts.ohms));
    if (!ohms) {
        read.problem = problemText(names.ohms,
                                   "enter the copper's resistance in ohms per 1000 feet, or in "
                                   "ohms per metre followed by /m (2593 or 8.5/m)");
        return read;
    }
    if (!(*ohms > 0) || *ohms > kMostOhmsPer1000Ft) {
        read.problem = problemText(
            names.ohms,
            "the resistance must be more than 0 and at most 1000000 ohms per 1000 feet");
        return read;
    }
    WireProperties wire;
    wire.bare_diameter_in = *bare;
    wire.ohms_per_1000_ft = *ohms;
    if (!texts.insulated_diameter.empty()) {
        const std::optional<double> insulated = diameterIn(splitQuantity(texts.insulated_diameter));
        if (!insulated) {
            read.problem = problemText(names.insulated_diameter,
                                       "enter the diameter over the insulation as a number of "
                                       "inches, or of millimetres followed by mm, or leave it out");
            return read;
        }
        // Both diameters are in inches by now, so the two texts may use different units.
        if (*insulated < *bare || *insulated > kThickestDiameterIn) {
            read.problem = problemText(names.insulated_diameter,
                                       "the insulated diameter must be at least the bare diameter "
                                       "and at most 0.25 inches");
            return read;
        }
        wire.insulated_diameter_in = *insulated;
    }
    // Must follow the insulated diameter, which decides the lay: bare 0.0005 inch is too fine
    // alone but passes with 0.0007 over its insulation.
    if (wire.layDiameter_in() < kFinestLayDiameterIn) {
        read.problem = problemText(
            texts.insulated_diameter.empty() ? names.bare_diameter : names.insulated_diameter,
            "the carriage moves 1/1536 inch a step, so a wire thinner than that over its "
            "insulation cannot be laid turn by turn");
        return read;
    }
    if (!texts.max_amps.empty()) {
        const Quantity amps = splitQuantity(texts.max_amps);
        // The number is tested first because the last condition dereferences it. "2 A" is
        // accepted, "2 amps" is not.
        if (!amps.number || !(amps.unit.empty() || amps.unit == "a") || !(*amps.number > 0)) {
            read.problem = problemText(names.max_amps,
                                       "enter the largest current as a number of amperes above "
                                       "0, or leave it out");
            return read;
        }
        wire.max_amps = *amps.number;
    }
    // Named from the converted values: "0.05mm" with "8.5/m" gives "own wire 0.001969 in bare,
    // 2591 ohm/1000 ft".
    wire.name = "own wire " + number(wire.bare_diameter_in) + " in bare";
    if (wire.insulated_diameter_in) {
        wire.name += ", " + number(*wire.insulated_diameter_in) + " in insulated";
    }
    wire.name += ", " + number(wire.ohms_per_1000_ft) + " ohm/1000 ft";
    read.wire = wire;
    return read;
}

}  // namespace keldravost
