// `keldravost calc`: the coil calculation of the CALCULATE button, printed instead of shown.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/command_line.h"
#include "app/json_writer.h"
#include "app/settings_store.h"
#include "app/subcommands.h"
#include "calculator/coil_calculation.h"
#include "calculator/estimate_text.h"
#include "calculator/winding_note.h"
#include "controller/wind_estimate.h"

namespace keldravost {

namespace {

constexpr const char* kCalcUsage =
    "Usage: keldravost calc [ENTRIES] [--json]\n"
    "Works out the coil the entries give, as the CALCULATE button does, and prints it.\n"
    "\n"
    "ENTRIES:\n"
    "%s"
    "  --json           one JSON object: fields, controller, drawing, estimates, can_build\n"
    "\n"
    "Exit status:\n"
    "  0  the calculation is printed\n"
    "  2  a mistake on the command line, or entries the calculation refuses (its message on\n"
    "     stderr)\n"
    "  4  the output could not be written\n";

std::string usage() {
    std::string text = kCalcUsage;
    const auto at = text.find("%s");
    text.replace(at, 2, entryOptionsUsage());
    return text;
}

double windSeconds(const CoilCalculation& calc) {
    return calc.can_build ? static_cast<double>(estimateWindMilliseconds(calc.targets)) / 1000.0
                          : 0.0;
}

void printJson(const CoilCalculation& calc, std::ostream& out) {
    JsonWriter json(out);
    json.beginObject();
    json.key("fields");
    json.beginObject();
    json.member("WIRE_GAUGE", calc.rewritten_gauge.value_or(""));
    json.member("WIRE_DIA", calc.results.WIRE_DIA);
    json.member("STEPR", calc.results.STEPR);
    json.member("WINDSPERLAYER", calc.results.WINDSPERLAYER);
    json.member("CAL_LAYERS", calc.results.CAL_LAYERS);
    json.member("WINDINGS", calc.windings_text);
    json.member("STEPS", calc.results.STEPS);
    json.member("CAL_FEET", calc.results.CAL_FEET);
    json.member("RESISTANCE", calc.results.RESISTANCE);
    json.member("MAXVOLTAGE", calc.results.MAXVOLTAGE);
    json.member("CAL_DIA", calc.results.CAL_DIA);
    json.endObject();

    json.key("controller");
    json.beginObject();
    json.member("SLIDESTEPS_PER_WIND", std::int64_t{calc.targets.SLIDESTEPS_PER_WIND});
    json.member("STEP_RATIO", std::int64_t{calc.targets.STEP_RATIO});
    json.member("MAX_SLIDESTEPS", std::int64_t{calc.targets.MAX_SLIDESTEPS});
    json.member("TOTAL_WINDINGS", std::int64_t{calc.targets.TOTAL_WINDINGS});
    json.member("MILLISECOND_DELAY", std::int64_t{calc.targets.MILLISECOND_DELAY});
    json.endObject();

    json.key("drawing");
    json.beginObject();
    json.member("top", calc.drawing.top_twips);
    json.member("height", std::int64_t{calc.drawing.height_twips});
    json.endObject();

    json.key("estimates");
    json.beginObject();
    // NaN (a coil too large to sum) is written as null.
    json.member("inductance_uH", calc.estimates.inductance_uH);
    json.member("inductance_wheeler_uH", calc.estimates.inductance_wheeler_uH);
    json.member("wind_seconds", windSeconds(calc));
    json.endObject();

    json.member("can_build", calc.can_build);
    if (!calc.can_build) {
        json.member("nothing_to_wind", calc.nothing_to_wind);
    }
    json.endObject();
}

// The window's inductance text, or why there is none.
std::string inductance(double value_uH) {
    const std::string text = inductanceText(value_uH);
    return text.empty() ? "too large to sum" : text;
}

void printTable(const CoilEntries& entries, const CoilCalculation& calc, std::ostream& out) {
    const auto row = [&out](std::string_view label, const std::string& value) {
        char line[160];
        std::snprintf(line, sizeof line, "%-46s %s\n", std::string(label).c_str(), value.c_str());
        out << line;
    };
    const auto entry_row = [&](Entry entry, const std::string& value) {
        row(entryField(entry).label, value);
    };
    entry_row(Entry::CORE_DIA, entries.CORE_DIA);
    entry_row(Entry::LENGTH, entries.LENGTH);
    entry_row(Entry::WIRE_GAUGE, calc.rewritten_gauge.value_or(entries.WIRE_GAUGE));
    entry_row(Entry::WINDINGS, calc.windings_text);
    entry_row(Entry::DELAY, entries.DELAY);
    out << '\n';
    row("Calculated Wire Diameter in inches", calc.results.WIRE_DIA);
    row("Winder Steps/Carriage Steps", calc.results.STEPR);
    row("Winds per Layer", calc.results.WINDSPERLAYER);
    row("Calculated Layers", calc.results.CAL_LAYERS);
    row("Carriage Steps per Layer", calc.results.STEPS);
    row("Estimated Feet of Wire", calc.results.CAL_FEET);
    row("Estimated Coil Resistance", calc.results.RESISTANCE);
    row("Recommended Max Voltage", calc.results.MAXVOLTAGE);
    row("Estimated  Coil Diameter in inches", calc.results.CAL_DIA);
    // The first is the figure the window shows; the second, a simpler formula, is a check on it.
    row("Estimated Inductance (summed over every turn)", inductance(calc.estimates.inductance_uH));
    row("Inductance by Wheeler's approximation", inductance(calc.estimates.inductance_wheeler_uH));
    if (calc.can_build) {
        row("Estimated Wind Time", durationText(estimateWindMilliseconds(calc.targets)));
        const std::string note = windingNote(calc);
        if (!note.empty()) {
            out << '\n' << note << '\n';
        }
    } else {
        out << '\n' << calc.nothing_to_wind << '\n';
    }
}

}  // namespace

int runCalcCommand(const std::vector<std::string>& args) {
    OptionParser parser("keldravost calc", usage());
    addEntryOptions(parser);
    parser.addFlag("json");
    if (const auto exit_code = parser.parse(args, std::cout, std::cerr)) {
        return finishOutput("keldravost calc", *exit_code);
    }
    const CoilEntries saved_entries = loadSettings(std::cerr).entries;
    const CoilEntries entries = entriesFromOptions(parser, saved_entries);
    const CoilCalculation calc = calculateCoil(entries);
    if (calc.refusal) {
        std::cerr << calc.refusal->title << ": " << calc.refusal->text << '\n';
        if (const std::string note = savedEntryNote(parser, calc.refusal->entry, saved_entries);
            !note.empty()) {
            std::cerr << note << '\n';
        }
        return kExitUsage;
    }
    if (parser.has("json")) {
        printJson(calc, std::cout);
    } else {
        printTable(entries, calc, std::cout);
    }
    return finishOutput("keldravost calc", kExitOk);
}

}  // namespace keldravost
