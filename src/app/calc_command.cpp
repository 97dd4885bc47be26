// `keldravost calc`: the coil calculation of the CALCULATE button, printed instead of shown.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/calc_datasheet.h"
#include "app/command_line.h"
#include "app/design_command.h"
#include "app/json_writer.h"
#include "app/recipe_file.h"
#include "app/settings_store.h"
#include "app/subcommands.h"
#include "calculator/coil_calculation.h"
#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"
#include "calculator/number_text.h"
#include "calculator/wind_estimate.h"
#include "calculator/winding_note.h"

namespace keldravost {

namespace {

// Works out a coil from command-line entries, a recipe and the saved settings, then prints it as
// one JSON object or as a table of labelled rows. runCalcCommand drives it: it parses the options,
// gathers the inputs, lets a design replace the entries, calculates, saves the datasheet if asked,
// and prints last. The helpers above it take the finished CoilCalculation and format it, so they
// rely on a refusal having been dealt with first. Every return of the command goes through
// finishOutput with its exit code.
const CommandOption kCalcOptions[] = {
    {"json", "",
     "print one JSON object on stdout: the coil (its keys are in\n"
     "the README), or {\"error\": {\"field\", \"message\", \"exit\"}}"},
    {"datasheet", "FILE", kDatasheetOptionHelp},
};

// The option rows are built from kCalcOptions and designOptions(), the same tables the parser is
// given, so an option added there gets its help row. The synopsis lines and the exit statuses are
// written by hand and have to be changed along with the code.
std::string usage() {
    return "Usage: keldravost calc [ENTRIES] [--recipe FILE] [--json] [--datasheet FILE]\n"
           "  or:  keldravost calc [ENTRIES] --target-ohms OHMS|--target-uH UH|--target-fill D\n"
           "                       [--max-diameter D] [--gauge any] [--json]\n"
           "  or:  keldravost calc [ENTRIES] --wire-dia D --wire-ohms R [--wire-od D]\n"
           "                       [--wire-amps A] [--json]\n"
           "  or:  keldravost calc [ENTRIES] --learn-from DIR [--json]\n"
           "Works out the coil the entries give, as the CALCULATE button does, and prints it;\n"
           "or designs one backwards, from a target, on a wire of the table or of your own.\n"
           "\n" +
           entryAndOptionRows(kCalcOptions) +
           "\n"
           "Design:\n" +
           optionRows(designOptions()) +
           "With --gauge any (in any case) and a target: a table over every gauge.\n"
           "\n"
           "Exit status:\n"
           "  0  the calculation is printed (and the datasheet saved)\n"
           "  1  the datasheet cannot be saved (why, on stderr)\n"
           "  2  a mistake on the command line, a recipe that cannot be read, or entries the\n"
           "     calculation refuses (its message on stderr)\n"
           "  4  the output could not be written\n";
}

// Dividing by 1000.0 keeps the fraction: 90500 ms gives 90.5 s. A coil with nothing to wind gives
// 0 without its targets reaching the estimate.
double windSeconds(const CoilCalculation& calc) {
    return calc.can_build ? static_cast<double>(estimateWindMilliseconds(calc.targets)) / 1000.0
                          : 0.0;
}

// The coil in plain names with their units, as JSON numbers: what a script reads, where the
// keys above are the window's control names and their display texts. The README lists them.
void printPlainFigures(const CoilCalculation& calc, JsonWriter& json) {
    // The gauge exists here as text, so it is parsed back into a number. Both a missing gauge and
    // a text that is no number come out as 0.
    json.member("wire_gauge", textToDouble(calc.rewritten_gauge.value_or("")).value_or(0.0));
    // Passed on as a float, so about seven significant digits count; the resistance and the
    // maximum voltage below are treated alike.
    json.member("wire_diameter_in", static_cast<float>(calc.wire_diameter_in));
    // The braces widen the count to 64 bits and make the compiler reject a conversion that could
    // lose digits, should the field's type ever change.
    json.member("winder_steps_per_carriage_step", std::int64_t{calc.targets.STEP_RATIO});
    json.member("turns_per_layer", std::int64_t{calc.turns_per_layer});
    json.member("layers", std::int64_t{calc.layers});
    json.member("turns", std::int64_t{calc.targets.TOTAL_WINDINGS});
    json.member("carriage_steps_per_turn", std::int64_t{calc.targets.SLIDESTEPS_PER_WIND});
    json.member("carriage_steps_per_layer", std::int64_t{calc.targets.MAX_SLIDESTEPS});
    json.member("step_delay_ms", std::int64_t{calc.targets.MILLISECOND_DELAY});
    json.member("wire_length_ft", calc.wire_length_ft);
    json.member("resistance_ohm", static_cast<float>(calc.resistance_ohms));
    json.member("max_current_a", calc.wire.max_amps);
    json.member("max_voltage_v", static_cast<float>(calc.max_voltage_v));
    json.member("coil_diameter_in", calc.coil_diameter_in);
    json.member("outer_diameter_in", calc.outer_diameter_in);
    // The window's figure (summed over every turn, else Wheeler's); null when neither is there.
    json.member("inductance_uH", calc.estimates.best_uH());
    json.member("wind_time_s", windSeconds(calc));
}

// Whether the coil passes between flanges of flanges_in (--max-diameter), said as the table
// shows it.
bool fitsBetween(const CoilCalculation& calc, double flanges_in) {
    // Touching counts as fitting: 1.25 in passes flanges of 1.25 in. The unrounded figures are
    // compared, so 1.2504 in does not pass 1.25 in, although fitText prints both as 1.250. A NaN
    // diameter would not fit either.
    return calc.outer_diameter_in <= flanges_in;
}

std::string fitText(const CoilCalculation& calc, double flanges_in) {
    char text[160];
    // The verdict and the wording after the diameter both ask fitsBetween, so the two halves of
    // the sentence cannot contradict each other, nor the "fits" value in the JSON.
    std::snprintf(text, sizeof text, "%s: %.3f in over the outer layer, %s the flanges' %.3f in",
                  fitsBetween(calc, flanges_in) ? "yes" : "NO, it does not fit",
                  calc.outer_diameter_in, fitsBetween(calc, flanges_in) ? "within" : "more than",
                  flanges_in);
    return text;
}

void printJson(const CoilRecipe& recipe, const CoilCalculation& calc,
               std::optional<double> flanges_in, const LearnedCalibration* learned,
               std::ostream& out) {
    // The writer is driven in strict sequence: each key is followed by exactly one value or one
    // object, and each beginObject needs its endObject. A section added here must keep that
    // pairing or the output stops being one valid object.
    JsonWriter json(out);
    json.beginObject();
    json.key("fields");
    json.beginObject();
    // This section carries display texts under the window's control names, so its members are
    // strings even where they look like numbers. Scripts get the numeric forms from
    // printPlainFigures further down.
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
    json.member("wind_time_s", windSeconds(calc));
    json.member("inductance_method", inductanceMethodName(calc.estimates.method));
    json.member("inductance_uncertainty", calc.estimates.inductance_uncertainty);
    json.member("inductance_wheeler_uncertainty", calc.estimates.wheeler_uncertainty);
    json.endObject();

    // The outer test keeps an empty "measured" object out of the output; inside it, a recipe with
    // just one of the two measurements writes just that member.
    if (recipe.measured_resistance_ohms || recipe.measured_inductance_uH) {
        json.key("measured");
        json.beginObject();
        if (recipe.measured_resistance_ohms) {
            json.member("resistance_ohm", *recipe.measured_resistance_ohms);
        }
        if (recipe.measured_inductance_uH) {
            json.member("inductance_uH", *recipe.measured_inductance_uH);
        }
        json.endObject();
    }

    // A null pointer means no calibration was learned, and the section is then left out
    // altogether.
    if (learned != nullptr) {
        writeCalibrated(json, *learned, calc);
    }
    printPlainFigures(calc, json);
    // NaN stands for "no flanges given" and is written as null, so this key and "fits" are present
    // in either case and a script need not test for them.
    json.member("max_diameter_in", flanges_in.value_or(std::nan("")));
    json.key("fits");
    if (flanges_in) {
        json.value(fitsBetween(calc, *flanges_in));
    } else {
        json.value(std::nan(""));  // null: no flanges given
    }
    json.member("can_build", calc.can_build);
    if (!calc.can_build) {
        json.member("nothing_to_wind_message", calc.nothing_to_wind);
    }
    json.endObject();
}

// The window's inductance text, or why there is none.
std::string inductance(double value_uH) {
    // An empty text from inductanceText means there is no figure to show; the words put in its
    // place keep the row from looking blank.
    const std::string text = inductanceText(value_uH);
    return text.empty() ? "too large to sum" : text;
}

std::string measuredText(double value, const char* unit, double estimate) {
    char text[64];
    // %g gives up to six significant digits and drops trailing zeros: 12.50 with "ohm" reads "12.5
    // ohm". The bracket with the difference follows only if differenceText has something to say.
    std::snprintf(text, sizeof text, "%g %s", value, unit);
    const std::string difference = differenceText(value, estimate);
    return difference.empty() ? text : std::string(text) + " (" + difference + " of the estimate)";
}

void printTable(const CoilEntries& entries, const CoilRecipe& recipe, const CoilCalculation& calc,
                std::optional<double> flanges_in, std::ostream& out) {
    // Pads the label to 46 columns, the exact length of the outer diameter's label; a longer one
    // would push its value out of line. The buffer holds 159 characters, so after a label of up to
    // 46 a value has room for 111 before the newline is cut off. The copy into a string gives %s
    // the terminating zero a string_view need not have.
    const auto row = [&out](std::string_view label, const std::string& value) {
        char line[160];
        std::snprintf(line, sizeof line, "%-46s %s\n", std::string(label).c_str(), value.c_str());
        out << line;
    };
    // The calculation carries its own gauge and turns texts, so the rows are made from the entries
    // and the calculation together, not from the typed entries alone.
    const CoilEntries shown = entriesAsShown(entries, calc);
    for (const EntryField& field : kEntryFields) {
        row(field.label, shown[field.entry]);
    }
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
    // The window's figure is through the middle of the outermost layer; the design's tables and
    // the flanges measure over it. Both, each named for what it is.
    char outer[32];
    std::snprintf(outer, sizeof outer, "%.3f", calc.outer_diameter_in);
    row("Outer Diameter in inches (over the last layer)", outer);
    if (flanges_in) {
        row("Fits between the flanges (--max-diameter)", fitText(calc, *flanges_in));
    }
    // The first is the figure the window shows; the second, a simpler formula, is a check on it.
    row(std::string("Estimated Inductance (") +
            (calc.estimates.method == InductanceMethod::GroupedSum
                 ? inductanceMethodName(InductanceMethod::GroupedSum)
                 : inductanceMethodName(InductanceMethod::FilamentSum)) +
            ")",
        inductance(calc.estimates.inductance_uH));
    row("Inductance by Wheeler's approximation", inductance(calc.estimates.inductance_wheeler_uH));
    // With no method there is no uncertainty to state, so both rows are dropped. The inductance
    // row above still appears in that case, labelled with the FilamentSum name.
    if (calc.estimates.method != InductanceMethod::None) {
        row("Uncertainty of the estimated inductance",
            uncertaintyText(calc.estimates.inductance_uncertainty));
        row("Uncertainty of Wheeler's approximation",
            uncertaintyText(calc.estimates.wheeler_uncertainty));
    }
    if (recipe.measured_resistance_ohms) {
        row("Measured Resistance",
            measuredText(*recipe.measured_resistance_ohms, "ohm", calc.resistance_ohms));
    }
    // The comparison is with best_uH(), not with the summed figure printed above, so a coil too
    // large to sum can still be compared through Wheeler's figure.
    if (recipe.measured_inductance_uH) {
        row("Measured Inductance",
            measuredText(*recipe.measured_inductance_uH, "uH", calc.estimates.best_uH()));
    }
    // A coil that cannot be built shows the reason in place of a wind time, and the winding note
    // is skipped with it.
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
    // All three groups have to be registered before parse, since the later has() and value() calls
    // ask for options from each of them.
    parser.add(entryOptions());
    parser.add(kCalcOptions);
    parser.add(designOptions());
    // An exit code from parse means the run ends here; an empty result means carry on.
    if (const auto exit_code = parser.parse(args, std::cout, std::cerr)) {
        return finishOutput("keldravost calc", *exit_code);
    }
    const std::optional<CoilRecipe> recipe =
        recipeFromOptions(parser, "keldravost calc", std::cerr);
    if (!recipe) {
        return finishOutput("keldravost calc", kExitUsage);
    }
    // The saved entries and motor mode are fallbacks, handed on below beside what the options and
    // the recipe give.
    const SavedSettings saved = loadSettings(std::cerr);
    const std::optional<LearnedCalibration> learned = learnFromOptions(parser, std::cerr);
    // An empty result has two meanings: calibration was not asked for, or it was and failed. Only
    // the presence of the option tells them apart, and only the failure ends the run.
    if (parser.has("learn-from") && !learned) {
        return finishOutput("keldravost calc", kExitUsage);
    }
    // A design or an own wire prints its own part; a design on a wire of the table then goes on
    // to the chosen coil's calculation.
    const DesignOutcome design =
        runDesign(parser, *recipe, entriesFromOptions(parser, *recipe, saved.entries),
                  learned ? &*learned : nullptr, std::cout, std::cerr);
    // A set exit code means the design has already done all the printing. Otherwise design.entries
    // holds the coil to calculate, which may differ from what was typed.
    if (design.exit_code) {
        return finishOutput("keldravost calc", *design.exit_code);
    }
    const CoilEntries& entries = design.entries;
    const CoilCalculation calc = calculateCoil(entries);
    // This check has to come before the datasheet and both printouts, which use the results and
    // targets of an accepted coil.
    if (calc.refusal) {
        return finishOutput("keldravost calc", refuseRefusedEntries(parser, *calc.refusal, entries,
                                                                    *recipe, saved.entries));
    }
    // The sheet before the printout, so that with --json a sheet that cannot be saved is the
    // one object printed, not a second one after the coil.
    if (parser.has("datasheet")) {
        const std::string error =
            saveCalcDatasheet(parser.value("datasheet"), parser.value("recipe"), *recipe, entries,
                              recipe->motor_mode.value_or(saved.motor_mode), calc,
                              learned ? calibratedRows(*learned, calc)
                                      : std::vector<std::pair<std::string, std::string>>{});
        // An empty string means the sheet was saved; anything else is the reason it was not, and
        // ends the run before the coil is printed.
        if (!error.empty()) {
            return finishOutput("keldravost calc",
                                parser.refuse("--datasheet", error, kExitFailure));
        }
    }
    // A design that brings its own JSON takes the place of printJson, so stdout still carries a
    // single object.
    if (!design.design_json.empty()) {
        std::cout << design.design_json;
    } else if (parser.has("json")) {
        printJson(*recipe, calc, design.max_diameter_in, learned ? &*learned : nullptr, std::cout);
    } else {
        printTable(entries, *recipe, calc, design.max_diameter_in, std::cout);
        if (learned) {
            for (const auto& [label, text] : calibratedRows(*learned, calc)) {
                // Uses the table's 46-column layout so the calibrated rows line up under it, with
                // a larger buffer that leaves room for values of up to 191 characters.
                char line[240];
                std::snprintf(line, sizeof line, "%-46s %s\n", label.c_str(), text.c_str());
                std::cout << line;
            }
        }
    }
    // A coil with nothing to wind also ends here with success: the calculation was made and
    // printed, and can_build or the message tells the reader.
    return finishOutput("keldravost calc", kExitOk);
}

}  // namespace keldravost
