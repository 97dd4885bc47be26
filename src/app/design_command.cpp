// calc's design part: solving for a target, an own wire, and learning from measured recipes.
#include "app/design_command.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/json_writer.h"
#include "app/recipe_file.h"
#include "calculator/custom_wire.h"
#include "calculator/estimate_text.h"
#include "calculator/grid_inductance.h"
#include "calculator/message_text.h"
#include "calculator/number_text.h"
#include "calculator/target_design.h"
#include "calculator/wind_estimate.h"
#include "calculator/wire_table.h"

namespace keldravost {

namespace {

// Designs coils backwards from a wanted resistance, inductance or diameter, winds an operator's
// own wire to a number of turns, and fits corrections from measured coils. runDesign first reads
// and checks the options, then takes one of several ways: a table of gauges, an own-wire coil, a
// solve on one wire, or no design at all. A set exit_code in its outcome means the run is over; an
// empty one hands the entries on to the caller for the plain calculation. Learning runs apart from
// this, and its result is passed in or written through the functions at the end.
constexpr const char* kCommand = "keldravost calc";
constexpr const char* kRecipeSuffix = ".kcoil";
// More recipes than any workshop keeps in one folder; past it the folder is not one of recipes.
constexpr std::size_t kMostRecipesToLearnFrom = 10'000;

// The own wire's rows are taken from kOwnWireFields by index, so a field added there must get a
// row here too; ownWireTexts loops over the fields and would read the option without this list
// naming it.
constexpr CommandOption kDesignOptions[] = {
    {"target-ohms", "OHMS",
     "design backwards: the whole layers nearest this resistance,\n"
     "with one layer either side; with --gauge any, every gauge"},
    {"target-uH", "UH", "the same for an inductance, microhenries"},
    {"target-fill", "D",
     "the layers that fill the bobbin to a finished diameter of D\n"
     "inches, or to the flanges: --target-fill flanges"},
    {"max-diameter", "D", "the flanges' diameter, inches: a design stays within it"},
    {kOwnWireFields[0].name, kOwnWireFields[0].value_name, kOwnWireFields[0].help},
    {kOwnWireFields[1].name, kOwnWireFields[1].value_name, kOwnWireFields[1].help},
    {kOwnWireFields[2].name, kOwnWireFields[2].value_name, kOwnWireFields[2].help},
    {kOwnWireFields[3].name, kOwnWireFields[3].value_name, kOwnWireFields[3].help},
    {"learn-from", "DIR",
     "learn from the measured recipes (*.kcoil) in DIR: the\n"
     "calibrated estimates beside the plain ones"},
};

// The names readOwnWire uses in its messages for the command line. chooseWire takes the text
// before the first colon of such a message as the option to blame. A recipe's own wire is read
// with the same names without dashes.
constexpr OwnWireFieldNames kOwnWireOptionNames{"--wire-dia", "--wire-ohms", "--wire-od",
                                                "--wire-amps"};

// Pairs an option with the kind of target it sets. The name has no dashes, as the parser takes it;
// messages put them in front.
struct TargetOption {
    const char* name;
    TargetKind kind;
};
constexpr TargetOption kTargets[] = {{"target-ohms", TargetKind::Ohms},
                                     {"target-uH", TargetKind::Microhenries},
                                     {"target-fill", TargetKind::Fill}};

// "--gauge any", in any case: a word, not a gauge the calculation would refuse.
bool isAnyGauge(std::string_view text) {
    // The length is checked first, so the three indexes exist. The casts matter because tolower is
    // undefined for a negative char, which a byte of UTF-8 text can be.
    return text.size() == 3 && std::tolower(static_cast<unsigned char>(text[0])) == 'a' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'n' &&
           std::tolower(static_cast<unsigned char>(text[2])) == 'y';
}

// The pattern must hold exactly one conversion, for a double. The result is cut at 63 characters.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A coil of no turns takes no time, and its targets are not handed to the estimate.
std::int64_t windMilliseconds(const DesignedCoil& coil) {
    return coil.turns > 0 ? estimateWindMilliseconds(coil.targets) : 0;
}

// The own wire of the command line, each field over the recipe's.
OwnWireTexts ownWireTexts(const OptionParser& parser, const CoilRecipe& recipe) {
    // Starts from the recipe's texts and replaces single fields, so a recipe with a diameter and a
    // resistance, run with --wire-ohms, keeps its diameter and takes the new resistance.
    OwnWireTexts texts = recipe.own_wire;
    for (const OwnWireField& field : kOwnWireFields) {
        const std::string name(field.name);
        if (parser.has(name)) {
            texts.*(field.text) = parser.value(name);
        }
    }
    return texts;
}

// The column widths here must follow the format in printRow. The gauge column is six wide in both:
// "Gauge " here, "%5.0f " there.
void printHeader(std::ostream& out, bool with_gauge) {
    if (with_gauge) {
        out << "Gauge ";
    }
    out << "Layers    Turns  Resistance  Inductance            Outer dia     Fits  "
           "Max volts  Wire ft   Wind time\n";
}

// Prints one coil under printHeader's columns. A gauge must be given exactly when the header was
// printed with its gauge column, or the row shifts by six. The mark comes last and is not padded,
// so it may have any length the buffer holds.
void printRow(std::ostream& out, const DesignedCoil& coil, std::optional<int> gauge,
              const char* mark) {
    // snprintf cuts a longer row to 255 characters, and the newline at its end would be lost with
    // the rest.
    char line[256];
    const DesignedCoilTexts texts = designedCoilTexts(coil);
    std::string prefix;
    if (gauge) {
        prefix = format("%5.0f ", *gauge);
    }
    // The inductance holds a two-byte "\u00b1", one column wide.
    std::snprintf(line, sizeof line, "%s%6d %8d  %10s  %-21s  %9s     %-4s  %9s  %7s  %10s  %s\n",
                  prefix.c_str(), coil.layers, coil.turns, texts.resistance.c_str(),
                  texts.inductance.c_str(), texts.finished_diameter.c_str(), texts.fits.c_str(),
                  texts.max_volts.c_str(), texts.wire_feet.c_str(),
                  durationText(windMilliseconds(coil)).c_str(), mark);
    out << line;
}

// The figure of a coil that a target is held against, its unit, and the target's value.
struct TargetFigure {
    double coil = 0;
    // Also the divisor of the percentages, so it must not be 0. readTarget lets only numbers above
    // 0 through, and makes sure that a fill has its diameter.
    double target = 0;
    const char* unit = "";  // the JSON key's ending
};

// Picks what a coil is compared by. Without a target, as for an own wire wound to its turns, there
// is nothing to compare. A fill keeps its value in the bobbin's max_diameter_in, where
// readFillTarget has put it, and not in target->value.
std::optional<TargetFigure> targetFigure(const DesignedCoil& coil, const DesignTarget* target,
                                         const Bobbin& bobbin) {
    if (target == nullptr) {
        return std::nullopt;
    }
    switch (target->kind) {
        case TargetKind::Ohms:
            return TargetFigure{coil.resistance_ohms, target->value, "_ohm"};
        case TargetKind::Microhenries:
            return TargetFigure{coil.inductance.inductance_uH, target->value, "_uH"};
        case TargetKind::Fill:
            break;
    }
    return TargetFigure{coil.finished_diameter_in, bobbin.max_diameter_in.value_or(0), "_in"};
}

// "+0.08 % (+4.0 ohm)": how far the coil is off the target, in percent and in the target's unit.
std::string offTargetText(const DesignedCoil& coil, const DesignTarget& target,
                          const Bobbin& bobbin) {
    // The target is a reference here, so targetFigure gets no null and its result can be read
    // without a check.
    const TargetFigure figure = *targetFigure(coil, &target, bobbin);
    const double off = figure.coil - figure.target;
    // A coil of 5004 ohm for a target of 5000 is 4 off, which is 100 * 4 / 5000 = 0.08 percent.
    const double percent = 100 * off / figure.target;
    // From 100 percent on the decimals are dropped: 15000 ohm for a target of 5000 shows as "+200
    // %".
    const std::string percent_text =
        format(std::fabs(percent) >= 100 ? "%+.0f %%" : "%+.2f %%", percent);
    std::string value_text;
    switch (target.kind) {
        case TargetKind::Ohms:
            value_text = format("%+.1f ohm", off);
            break;
        case TargetKind::Microhenries:
            // inductanceText gets the size alone, so the sign is put in front here; a difference
            // of exactly 0 gets a plus, as the %+ formats give it.
            value_text = (off < 0 ? "-" : "+") + inductanceText(std::fabs(off));
            break;
        case TargetKind::Fill:
            value_text = format("%+.3f in", off);
            break;
    }
    return percent_text + " (" + value_text + ")";
}

// Writes one coil as a complete JSON object. Figures that are not known are written as null under
// their usual key, while the gauge, the distance from the target and the calibration are left out
// altogether when they do not apply. Only the own wire wound to its turns passes learned.
void writeCoil(JsonWriter& json, const DesignedCoil& coil, const WireProperties& wire,
               const DesignTarget* target, const Bobbin& bobbin,
               const LearnedCalibration* learned = nullptr) {
    json.beginObject();
    json.member("wire", wire.name);
    if (wire.gauge > 0) {
        json.member("gauge", std::int64_t{wire.gauge});
    }
    json.member("layers", std::int64_t{coil.layers});
    json.member("turns_per_layer", std::int64_t{coil.turns_per_layer});
    json.member("turns", std::int64_t{coil.turns});
    json.member("resistance_ohm", coil.resistance_ohms);
    json.member("inductance_uH", coil.inductance.inductance_uH);
    json.member("inductance_uncertainty", coil.inductance.uncertainty);
    json.member("inductance_method", inductanceMethodName(coil.inductance.method));
    json.member("outer_diameter_in", coil.finished_diameter_in);
    json.key("fits");
    if (coil.fits) {
        json.value(*coil.fits);
    } else {
        json.value(std::numeric_limits<double>::quiet_NaN());  // null: no flanges given
    }
    json.member("max_voltage_v", coil.max_volts.value_or(std::numeric_limits<double>::quiet_NaN()));
    json.member("wire_length_ft", coil.wire_feet);
    // The estimate counts in milliseconds and the key promises seconds, so 90500 is written as
    // 90.5.
    json.member("wind_time_s", static_cast<double>(windMilliseconds(coil)) / 1000.0);
    if (const std::optional<TargetFigure> figure = targetFigure(coil, target, bobbin)) {
        // The unit ends the key, so a resistance target gives off_target_ohm and a fill
        // off_target_in. A positive number means the coil is above the target.
        json.member(std::string("off_target") + figure->unit, figure->coil - figure->target);
        json.member("off_target_percent", 100 * (figure->coil - figure->target) / figure->target);
    }
    if (learned != nullptr) {
        writeCalibratedCoil(json, *learned, wire.name, coil.resistance_ohms,
                            coil.inductance.inductance_uH);
    }
    json.endObject();
}

// Writes the member "target" into an object the caller has already opened and must close.
void writeTarget(JsonWriter& json, const DesignTarget& target, const Bobbin& bobbin,
                 std::optional<double> flanges_in) {
    json.key("target");
    json.beginObject();
    json.member("kind", target.kind == TargetKind::Ohms           ? "ohms"
                        : target.kind == TargetKind::Microhenries ? "uH"
                                                                  : "fill");
    // The target under the name of the figure it is held against, with its unit.
    json.member(
        target.kind == TargetKind::Ohms           ? "resistance_ohm"
        : target.kind == TargetKind::Microhenries ? "inductance_uH"
                                                  : "outer_diameter_in",
        target.kind == TargetKind::Fill ? bobbin.max_diameter_in.value_or(0) : target.value);
    // Taken from flanges_in and not from the bobbin, whose diameter a fill has replaced. With
    // --target-fill 1.2 --max-diameter 1.5 this is 1.5, while outer_diameter_in above is 1.2.
    json.member("max_diameter_in", flanges_in.value_or(std::numeric_limits<double>::quiet_NaN()));
    json.endObject();
}

// Names the target for the heading of the printed tables. As in targetFigure, a fill's number
// comes from the bobbin.
std::string targetText(const DesignTarget& target, const Bobbin& bobbin) {
    switch (target.kind) {
        case TargetKind::Ohms:
            return format("%g ohm", target.value);
        case TargetKind::Microhenries:
            return inductanceText(target.value);
        case TargetKind::Fill:
            break;
    }
    return "fill to " + format("%.3f in", bobbin.max_diameter_in.value_or(0));
}

// The bobbin as given: the flanges only when --max-diameter gave them (a fill's diameter is the
// target's, not the flanges').
std::string bobbinText(const Bobbin& bobbin, std::optional<double> flanges_in) {
    // The core and the length are shown as the entries' own text, not read and formatted again.
    std::string text = "core " + bobbin.entries[Entry::CORE_DIA] + " in, winding length " +
                       bobbin.entries[Entry::LENGTH] + " in";
    if (flanges_in) {
        text += ", flanges " + format("%.3f in", *flanges_in);
    }
    return text;
}

// Whether each coil fits between the flanges given; unknown (null, "-") without them, also for
// a fill to a diameter of its own.
void fitBetweenTheFlanges(std::optional<DesignedCoil>& coil, std::optional<double> flanges_in) {
    // Replaces the fits the solver left, because for a fill the solver's bobbin carries the fill's
    // diameter instead of the flanges'. The 1e-9 inch of slack keeps a coil that exactly reaches
    // the flanges from failing by rounding: 1.5000000001 still fits within 1.5.
    if (coil) {
        coil->fits = flanges_in
                         ? std::optional<bool>(coil->finished_diameter_in <= *flanges_in + 1e-9)
                         : std::nullopt;
    }
}

// Solves the target for the gauges of the table and sorts the answers into coils to show, gauges
// out of reach and problems. Neither of the last two is an error of the run, so it ends with
// kExitOk even when no gauge reaches the target.
int printGaugeTable(const OptionParser& parser, const Bobbin& bobbin, const DesignTarget& target,
                    std::optional<double> flanges_in, std::ostream& out) {
    std::vector<GaugeAnswer> answers = solveOverGauges(bobbin, target);
    std::vector<int> out_of_reach;
    std::vector<std::string> problems;
    for (GaugeAnswer& gauge : answers) {
        fitBetweenTheFlanges(gauge.answer.best, flanges_in);
        // A problem comes before being out of reach, so a gauge is named in one of the two lists
        // and not in both.
        if (!gauge.answer.problem.empty()) {
            problems.push_back("gauge " + std::to_string(gauge.gauge) + ": " +
                               gauge.answer.problem);
        } else if (gauge.answer.out_of_reach) {
            out_of_reach.push_back(gauge.gauge);
        }
    }
    if (parser.json()) {
        JsonWriter json(out);
        json.beginObject();
        writeTarget(json, target, bobbin, flanges_in);
        json.key("coils");
        json.beginArray();
        for (const GaugeAnswer& gauge : answers) {
            // An answer out of reach may still hold its best coil, so both conditions are needed
            // to keep it out of the list; its gauge is in out_of_reach_gauges instead.
            if (gauge.answer.best && !gauge.answer.out_of_reach) {
                writeCoil(json, *gauge.answer.best, tableWire(gauge.gauge), &target, bobbin);
            }
        }
        json.endArray();
        json.key("out_of_reach_gauges");
        json.beginArray();
        for (const int gauge : out_of_reach) {
            json.value(std::int64_t{gauge});
        }
        json.endArray();
        json.key("problem_messages");
        json.beginArray();
        for (const std::string& problem : problems) {
            json.value(problem);
        }
        json.endArray();
        json.endObject();
        return kExitOk;
    }
    out << "Target " << targetText(target, bobbin) << " on " << bobbinText(bobbin, flanges_in)
        << ", every gauge of the wire table\n\n";
    printHeader(out, true);
    int shown = 0;
    for (const GaugeAnswer& gauge : answers) {
        if (gauge.answer.best && !gauge.answer.out_of_reach) {
            printRow(out, *gauge.answer.best, gauge.gauge,
                     offTargetText(*gauge.answer.best, target, bobbin).c_str());
            // Counts the printed rows, so that a header with nothing under it is followed by a
            // line that says why.
            ++shown;
        }
    }
    if (shown == 0) {
        out << "(no gauge reaches the target on this bobbin)\n";
    }
    if (!out_of_reach.empty()) {
        out << "\nOut of reach on this bobbin with gauge";
        for (std::size_t i = 0; i < out_of_reach.size(); ++i) {
            out << (i == 0 ? " " : ", ") << out_of_reach[i];
        }
        out << '\n';
    }
    for (const std::string& problem : problems) {
        out << problem << '\n';
    }
    return kExitOk;
}

// The chosen row's mark: why it was chosen, and how far off the target it is.
std::string chosenMark(const DesignAnswer& answer, const DesignTarget& target,
                       const Bobbin& bobbin) {
    // The limit says what stopped the search. The result reads like "<- nearest, +0.08 % (+4.0
    // ohm) off the target".
    std::string mark;
    switch (answer.limit) {
        case DesignAnswer::Limit::None:
            mark = "<- nearest";
            break;
        case DesignAnswer::Limit::Flanges:
            mark = "<- the most that fits between the flanges";
            break;
        case DesignAnswer::Limit::LayerCount:
            mark = "<- the most layers the layer count holds";
            break;
        case DesignAnswer::Limit::OneLayer:
            mark = "<- the fewest there are";
            break;
    }
    return mark + ", " + offTargetText(*answer.best, target, bobbin) + " off the target";
}

// Prints the chosen coil between its neighbours of one layer fewer and one more. answer.best must
// be set, which solveOnOneWire checks first; either neighbour may be missing, and its row is then
// left out.
void printAnswer(const DesignAnswer& answer, const DesignTarget& target, const Bobbin& bobbin,
                 std::optional<double> flanges_in, const WireProperties& wire, std::ostream& out) {
    out << "Target " << targetText(target, bobbin) << " on " << bobbinText(bobbin, flanges_in)
        << ", wire " << wire.name << "\n\n";
    printHeader(out, false);
    if (answer.fewer) {
        printRow(out, *answer.fewer, std::nullopt, "");
    }
    printRow(out, *answer.best, std::nullopt, chosenMark(answer, target, bobbin).c_str());
    if (answer.more) {
        printRow(out, *answer.more, std::nullopt, "");
    }
    if (answer.out_of_reach) {
        out << "\nThe target is out of reach on this bobbin with " << wire.name << ": "
            << answer.reach_text << ".\n";
    }
}

// The JSON form of printAnswer. Its keys do not depend on the result: a missing neighbour or
// message is null, so a reader can count on finding each of them.
void writeAnswer(const DesignAnswer& answer, const DesignTarget& target, const Bobbin& bobbin,
                 std::optional<double> flanges_in, const WireProperties& wire, std::ostream& out) {
    JsonWriter json(out);
    json.beginObject();
    writeTarget(json, target, bobbin, flanges_in);
    json.member("wire", wire.name);
    json.member("out_of_reach", answer.out_of_reach);
    json.key("out_of_reach_message");
    if (answer.out_of_reach) {
        json.value(answer.reach_text);
    } else {
        json.value(std::numeric_limits<double>::quiet_NaN());  // null: within reach
    }
    // The pairs hold pointers to the answer's optionals, so no coil is copied. In the loop *coil
    // is the optional and **coil the coil inside it.
    for (const auto& [name, coil] :
         {std::pair{"fewer", &answer.fewer}, std::pair{"nearest", &answer.best},
          std::pair{"more", &answer.more}}) {
        json.key(name);
        if (*coil) {
            writeCoil(json, **coil, wire, &target, bobbin);
        } else {
            json.value(std::numeric_limits<double>::quiet_NaN());
        }
    }
    json.endObject();
}

// A positive number of an option, or why not.
std::optional<double> positiveOption(const OptionParser& parser, const char* name, const char* what,
                                     int& exit_code) {
    // Text that is no number, an infinity, 0 and negative numbers all end in the refusal below. It
    // is told here, so a caller that gets nothing back only has to return exit_code.
    const std::optional<double> number = textToDouble(parser.value(name));
    if (number && std::isfinite(*number) && *number > 0) {
        return number;
    }
    exit_code = parser.refuse(
        std::string("--") + name,
        std::string("'") + parser.value(name) + "' is not " + what + ": enter a number above 0",
        kExitUsage);
    return std::nullopt;
}

// The one target option given, or none.
CommandRefused chooseTarget(const OptionParser& parser, const TargetOption*& chosen) {
    // chosen must come in as null. The options are tried in the order of kTargets, not of the
    // command line: "--target-uH 500 --target-ohms 8" is refused at --target-uH, with "give one
    // target: --target-ohms or --target-uH, not both".
    for (const TargetOption& target : kTargets) {
        if (parser.has(target.name)) {
            if (chosen) {
                return parser.refuse(std::string("--") + target.name,
                                     std::string("give one target: --") + chosen->name + " or --" +
                                         target.name + ", not both",
                                     kExitUsage);
            }
            chosen = &target;
        }
    }
    return std::nullopt;
}

// What the target fills to: the flanges (then their diameter must be given), or a finished
// diameter within them.
CommandRefused readFillTarget(const OptionParser& parser, const TargetOption& chosen,
                              Bobbin& bobbin) {
    // The word must be written exactly so; any other text is read as a number. The flanges'
    // diameter is then already in the bobbin and serves as the fill's, so nothing is left to set.
    if (parser.value(chosen.name) == "flanges") {
        if (!bobbin.max_diameter_in) {
            return parser.refuse(
                "--target-fill",
                "filling to the flanges needs their diameter: add --max-diameter D", kExitUsage);
        }
        return std::nullopt;
    }
    int exit_code = kExitUsage;
    const std::optional<double> diameter =
        positiveOption(parser, chosen.name, "a finished diameter in inches", exit_code);
    if (!diameter) {
        return exit_code;
    }
    // A diameter equal to the flanges' is accepted. With --max-diameter 1.5, a fill to 1.5 passes
    // and one to 1.6 is refused with "enter at most 1.5".
    if (bobbin.max_diameter_in && *diameter > *bobbin.max_diameter_in) {
        return parser.refuse("--target-fill",
                             "the finished diameter is beyond the flanges' --max-diameter: enter "
                             "at most " +
                                 format("%g", *bobbin.max_diameter_in),
                             kExitUsage);
    }
    // From here on the bobbin's limit is the fill's diameter, not the flanges'. Code that needs
    // the flanges must use the max_diameter_in of runDesign's outcome.
    bobbin.max_diameter_in = diameter;
    return std::nullopt;
}

// The flanges' diameter, and the value of the chosen target.
CommandRefused readTarget(const OptionParser& parser, const TargetOption* chosen, Bobbin& bobbin,
                          DesignTarget& target) {
    // Starts as the usage code and is set again by positiveOption when it refuses a value.
    int exit_code = kExitUsage;
    // Read before the target, because readFillTarget needs the flanges' diameter, and read without
    // a target too, so that a wrong --max-diameter is refused in any case.
    if (parser.has("max-diameter")) {
        bobbin.max_diameter_in =
            positiveOption(parser, "max-diameter", "a flange diameter in inches", exit_code);
        if (!bobbin.max_diameter_in) {
            return exit_code;
        }
    }
    if (!chosen) {
        return std::nullopt;
    }
    // For a fill only the kind is set here; its number goes into the bobbin and target.value stays
    // as it was.
    target.kind = chosen->kind;
    if (chosen->kind == TargetKind::Fill) {
        return readFillTarget(parser, *chosen, bobbin);
    }
    const std::optional<double> value = positiveOption(
        parser, chosen->name,
        chosen->kind == TargetKind::Ohms ? "a resistance in ohms" : "an inductance in microhenries",
        exit_code);
    if (!value) {
        return exit_code;
    }
    target.value = *value;
    return std::nullopt;
}

// The wire: the operator's own, or the table's row of the gauge entry. Nothing when the plain
// calculation refuses the gauge, which it then tells with its own message.
std::optional<WireProperties> chooseWire(const OptionParser& parser, const OwnWireTexts& own_texts,
                                         const CoilEntries& entries, CommandRefused& refused) {
    // There are three results: a wire; nothing with refused set, when an own wire cannot be read;
    // and nothing with refused still empty, when the gauge is not accepted. The last lets the
    // caller go on to the plain calculation.
    if (!own_texts.empty()) {
        const OwnWireRead read = readOwnWire(own_texts, kOwnWireOptionNames);
        if (!read.wire) {
            // A problem that starts "--wire-dia: " gives the option name "--wire-dia". Without a
            // colon, find returns npos and substr takes the whole text.
            const std::size_t colon = read.problem.find(':');
            refused = parser.refuse(read.problem.substr(0, colon), read.problem, kExitUsage);
        }
        return read.wire;
    }
    // The gauge as the calculation reads and checks it.
    CoilEntries check = entries;
    // Only the gauge and the bobbin matter here, since the target decides the turns. With 0 in
    // their place, a blank or wrong turns entry cannot cause a refusal.
    check[Entry::WINDINGS] = "0";
    const CoilCalculation calc = calculateCoilWithoutInductance(check);
    if (calc.refusal) {
        return std::nullopt;
    }
    // The gauge comes back as text, so it is read as a number again and rounded to the whole gauge
    // that tableWire takes.
    return tableWire(static_cast<int>(
        std::nearbyint(textToDouble(calc.rewritten_gauge.value_or("")).value_or(0))));
}

// An own wire wound to the entries' turns, in whole layers.
int windOwnWireToTheTurns(const OptionParser& parser, const Bobbin& bobbin,
                          std::optional<double> flanges_in, const WireProperties& wire,
                          const CoilEntries& entries, const LearnedCalibration* learned,
                          std::ostream& out) {
    // One layer is designed first only to learn how many turns a layer takes on this bobbin.
    const DesignedCoil one_layer = designedCoil(bobbin, wire, 1);
    const double turns = textToDouble(entries[Entry::WINDINGS]).value_or(-1);
    // The -1 stands for a turns entry that is no number. Writing !(turns >= 0) refuses NaN too,
    // which turns < 0 would let through, and the check of turns_per_layer keeps the division below
    // from a zero.
    if (one_layer.turns_per_layer <= 0 || !(turns >= 0)) {
        return parser.refuse("--turns", "the number of turns must be a number of 0 or more",
                             kExitUsage);
    }
    // Rounds to the nearest whole layer: 1000 turns at 130 a layer are 7.69, so 8 layers or 1040
    // turns, and fewer than half a layer's turns give 0 layers. The limit is applied while the
    // number is still a double, because converting one too large for int32_t is undefined.
    const auto layers = static_cast<std::int32_t>(
        std::min<double>(kMostLayers, std::nearbyint(turns / one_layer.turns_per_layer)));
    std::optional<DesignedCoil> coil = designedCoil(bobbin, wire, layers);
    fitBetweenTheFlanges(coil, flanges_in);
    if (parser.json()) {
        JsonWriter json(out);
        writeCoil(json, *coil, wire, nullptr, bobbin, learned);
        return kExitOk;
    }
    out << "Wire " << wire.name << " on " << bobbinText(bobbin, flanges_in) << "\n\n";
    printHeader(out, false);
    printRow(out, *coil, std::nullopt, "");
    if (learned != nullptr) {
        // The coil's wire is calibrated by the measured coils of that same wire.
        const CalibratedTexts texts = calibratedTexts(
            learned->calibration, wire.name, coil->resistance_ohms, coil->inductance.inductance_uH);
        out << "\nCalibrated resistance: " << texts.resistance
            << "\nCalibrated inductance (every wire): " << texts.inductance << '\n';
    }
    return kExitOk;
}

// The whole layers nearest the target on one wire; the nearest coil's calculation follows, as
// CALCULATE gives it, when it has entries the window can take.
DesignOutcome solveOnOneWire(const OptionParser& parser, const Bobbin& bobbin,
                             const WireProperties& wire, const DesignTarget& target,
                             DesignOutcome outcome, std::ostream& out) {
    // Without a best coil there is only a problem to tell, and it is blamed on --max-diameter or
    // on the option of the entry that caused it.
    DesignAnswer answer = solveForTarget(bobbin, wire, target);
    if (!answer.best) {
        outcome.exit_code = parser.refuse(
            answer.problem_of_flanges ? "--max-diameter" : entryOptionName(answer.problem_entry),
            answer.problem, kExitUsage);
        return outcome;
    }
    // The flanges as given, which for a fill differ from the bobbin's limit used by the solver.
    const std::optional<double> flanges_in = outcome.max_diameter_in;
    for (std::optional<DesignedCoil>* coil : {&answer.fewer, &answer.best, &answer.more}) {
        fitBetweenTheFlanges(*coil, flanges_in);
    }
    // With a datasheet asked for, the design's JSON is kept as text in design_json instead of
    // being printed. exit_code stays empty and the entries become the nearest coil's, so the
    // caller goes on with that coil.
    if (parser.json() && parser.has("datasheet") && answer.best->entries) {
        std::ostringstream object;
        writeAnswer(answer, target, bobbin, flanges_in, wire, object);
        outcome.design_json = object.str();
        outcome.entries = *answer.best->entries;
        return outcome;
    }
    // Here the design is the whole output, so the run ends with it; a second calculation after it
    // would not belong to the same JSON object.
    if (parser.json()) {
        writeAnswer(answer, target, bobbin, flanges_in, wire, out);
        outcome.exit_code = kExitOk;
        return outcome;
    }
    printAnswer(answer, target, bobbin, flanges_in, wire, out);
    // A blank line separates the table from the calculation that follows. A best coil without
    // entries cannot be calculated that way, so the run ends after the table.
    if (answer.best->entries) {
        out << '\n';
        outcome.entries = *answer.best->entries;
    } else {
        outcome.exit_code = kExitOk;
    }
    return outcome;
}

// A design needs a target or an own wire; "--gauge any" needs a target and no own wire.
CommandRefused refuseWhatCannotBeDesigned(const OptionParser& parser, const TargetOption* chosen,
                                          const OwnWireTexts& own_texts, bool any_gauge) {
    // any_gauge comes from the merged entries, so "any" counts wherever the entry came from.
    if (!chosen && own_texts.empty() && any_gauge) {
        return parser.refuse(
            "--gauge",
            "--gauge any makes a table of the gauges for a target: add --target-ohms, "
            "--target-uH or --target-fill",
            kExitUsage);
    }
    // A gauge that comes from a recipe or a setting does not clash with an own wire, which simply
    // takes its place; only --gauge itself or the word "any" does. The fallback "any" in the
    // message is for the case where the option was not given.
    if (!own_texts.empty() && (any_gauge || parser.has("gauge"))) {
        return parser.refuse("--gauge",
                             "an own wire takes the place of the gauge: leave out --gauge " +
                                 escapedForMessage(parser.value("gauge", "any")) +
                                 " or the --wire options",
                             kExitUsage);
    }
    return std::nullopt;
}

}  // namespace

// The span points at a constant of static lifetime, so it may be kept for the whole run.
std::span<const CommandOption> designOptions() {
    return kDesignOptions;
}

DesignOutcome runDesign(const OptionParser& parser, const CoilRecipe& recipe,
                        const CoilEntries& entries, const LearnedCalibration* learned,
                        std::ostream& out, std::ostream& err) {
    (void)err;
    // Begins as "nothing designed": no exit code and the entries unchanged. The steps below return
    // it early, either with a code or as it is.
    DesignOutcome outcome{std::nullopt, entries, std::nullopt, {}};
    const TargetOption* chosen = nullptr;
    if (const CommandRefused refused = chooseTarget(parser, chosen)) {
        outcome.exit_code = refused;
        return outcome;
    }
    const OwnWireTexts own_texts = ownWireTexts(parser, recipe);
    const bool any_gauge = isAnyGauge(entries[Entry::WIRE_GAUGE]);
    if (const CommandRefused refused =
            refuseWhatCannotBeDesigned(parser, chosen, own_texts, any_gauge)) {
        outcome.exit_code = refused;
        return outcome;
    }
    // The flanges are filled in by readTarget, which may then put a fill's diameter in their
    // place.
    Bobbin bobbin{entries, std::nullopt};
    DesignTarget target;
    if (const CommandRefused refused = readTarget(parser, chosen, bobbin, target)) {
        outcome.exit_code = refused;
        return outcome;
    }
    // Read again from the option, because the bobbin may hold the fill's diameter by now.
    // readTarget has already refused a value that is not a number above 0, so this one can be
    // read.
    if (parser.has("max-diameter")) {
        outcome.max_diameter_in = textToDouble(parser.value("max-diameter"));
    }
    // Comes after readTarget on purpose, so that a wrong --max-diameter is refused even when no
    // design is asked for. The flanges are in the outcome by now, and the caller gets them.
    if (!chosen && own_texts.empty()) {
        return outcome;  // no design asked: the plain calculation of the entries
    }
    // Refused before anything is solved or printed, so the error is not preceded by half a result.
    if (parser.has("datasheet") && (any_gauge || !own_texts.empty())) {
        outcome.exit_code =
            parser.refuse("--datasheet",
                          "a datasheet is made of one coil the window can wind; " +
                              std::string(any_gauge ? "--gauge any gives a table of them: "
                                                      "choose a gauge, or leave out --datasheet"
                                                    : "an own wire is no gauge of the table: "
                                                      "leave out --datasheet"),
                          kExitUsage);
        return outcome;
    }
    if (any_gauge) {
        outcome.exit_code = printGaugeTable(parser, bobbin, target, outcome.max_diameter_in, out);
        return outcome;
    }
    CommandRefused refused;
    const std::optional<WireProperties> wire = chooseWire(parser, own_texts, entries, refused);
    if (!wire) {
        // refused may be empty here, when the table's gauge is not accepted. exit_code then stays
        // empty too, and the plain calculation tells what is wrong.
        outcome.exit_code = refused;
        return outcome;
    }
    // Without a target, only an own wire can have come this far, so there is a wire to wind to the
    // turns entry.
    if (!chosen) {
        outcome.exit_code = windOwnWireToTheTurns(parser, bobbin, outcome.max_diameter_in, *wire,
                                                  entries, learned, out);
        return outcome;
    }
    return solveOnOneWire(parser, bobbin, *wire, target, std::move(outcome), out);
}

// Returns nothing both when the option is absent and when the folder cannot be listed. The second
// case has been refused through the parser by then, so a caller has to ask the parser for
// learn-from to tell them apart.
std::optional<LearnedCalibration> learnFromOptions(const OptionParser& parser, std::ostream& err) {
    if (!parser.has("learn-from")) {
        return std::nullopt;
    }
    // Told through the parser, so that with --json a folder that cannot be read is the one
    // object printed.
    std::ostringstream said;
    // On success the text collected in said is dropped, and the recipes left out are told from the
    // list below, under the command's name.
    std::optional<LearnedCalibration> learned =
        learnFromFolder(parser.value("learn-from"), said, "--learn-from: ");
    if (!learned) {
        std::string problem = said.str();
        // The folder's message ends its own line, and the newline must not become part of the
        // refusal's text.
        while (!problem.empty() && problem.back() == '\n') {
            problem.pop_back();
        }
        parser.refuse("--learn-from", problem, kExitUsage);
        return std::nullopt;
    }
    for (const std::string& left_out : learned->left_out) {
        err << kCommand << ": --learn-from: " << left_out << '\n';
    }
    return learned;
}

namespace {

// A coil is held against the entries it was wound with; a recipe without all of them does not
// say which coil was measured. A coil of an own wire needs no gauge: its wire is in the recipe.
bool givesTheWoundCoil(const CoilRecipe& recipe) {
    // Checks only that the entries are present. Whether their values can be used shows later, in
    // estimateTheMeasuredCoil.
    for (const EntryField& field : kEntryFields) {
        const bool needed = field.entry != Entry::WIRE_GAUGE || recipe.own_wire.empty();
        if (needed && !recipe.entry(field.entry)) {
            return false;
        }
    }
    return true;
}

// The coil a measured recipe was wound as, by its wire's own figures: the table's gauge as the
// calculation lays it, or the recipe's own wire. Why not, when it cannot be worked out.
std::string estimateTheMeasuredCoil(const CoilRecipe& recipe, MeasuredCoil& coil) {
    // Laid over empty entries, so nothing from the command line or the saved settings can mix into
    // a coil that was measured earlier.
    const CoilEntries entries = entriesOver(recipe, CoilEntries{});
    if (!recipe.own_wire.empty()) {
        const OwnWireRead wire =
            readOwnWire(recipe.own_wire, {"wire-dia", "wire-ohms", "wire-od", "wire-amps"});
        if (!wire.wire) {
            return wire.problem;
        }
        const Bobbin bobbin{entries, std::nullopt};
        const DesignedCoil one_layer = designedCoil(bobbin, *wire.wire, 1);
        const double turns = textToDouble(entries[Entry::WINDINGS]).value_or(0);
        // Whole layers as in windOwnWireToTheTurns: 520 turns at 130 a layer are 4. A recipe is
        // not refused for its turns here; max keeps the divisor at 1 or more, and clamp turns a
        // negative count into 0 layers and limits a huge one before the cast.
        const auto layers = static_cast<std::int32_t>(std::clamp<double>(
            std::nearbyint(turns / std::max(1, one_layer.turns_per_layer)), 0, kMostLayers));
        const DesignedCoil designed = designedCoil(bobbin, *wire.wire, layers);
        coil.wire = wire.wire->name;
        coil.estimated_ohms = designed.resistance_ohms;
        coil.estimated_uH = designed.inductance.inductance_uH;
        return {};
    }
    // The full calculation, unlike the one in chooseWire, because the measured inductance needs an
    // estimate to be held against.
    const CoilCalculation calc = calculateCoil(entries);
    if (calc.refusal) {
        return calc.refusal->title + ": " + calc.refusal->text;
    }
    // Three rows belong to a gauge, counted from 1, and the integer division finds which: rows 1
    // to 3 give kLowestGauge, rows 4 to 6 the one after it. The name must be the same as in
    // calibratedRows and writeCalibrated, which look the factor up by it.
    coil.wire = tableWire((calc.wire_row - 1) / 3 + kLowestGauge).name;
    coil.estimated_ohms = calc.resistance_ohms;
    coil.estimated_uH = calc.estimates.best_uH();
    return {};
}

}  // namespace

// Reads the folder's recipes, estimates each measured coil and fits the factors over them. Only a
// folder that cannot be listed gives nothing back; a recipe that cannot be used is told, noted in
// left_out and passed over, so one bad file does not stop the rest.
std::optional<LearnedCalibration> learnFromFolder(const std::string& folder, std::ostream& err,
                                                  const std::string& said_as) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With the error code as an argument, a missing or unreadable folder is reported here instead
    // of thrown as an exception.
    fs::directory_iterator listing(folder, error);
    if (error) {
        err << said_as << "cannot list the folder " << folder << ": " << error.message() << '\n';
        return std::nullopt;
    }
    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : listing) {
        const std::string name = entry.path().filename().string();
        // The ending must match in case, and something must stand before it, so a file named just
        // ".kcoil" is passed over. Names beyond the limit are not collected.
        if (name.size() > std::string_view(kRecipeSuffix).size() && name.ends_with(kRecipeSuffix) &&
            paths.size() < kMostRecipesToLearnFrom) {
            paths.push_back(entry.path().string());
        }
    }
    // A directory is listed in no fixed order. Sorting makes the messages and the order of the
    // coils given to the fit the same on each run.
    std::sort(paths.begin(), paths.end());
    LearnedCalibration learned;
    // Tells the reason at once and keeps it as well, for learnFromOptions to repeat and for the
    // JSON's left_out_messages.
    const auto leave_out = [&](const std::string& why) {
        err << said_as << why << '\n';
        learned.left_out.push_back(why);
    };
    std::vector<MeasuredCoil> coils;
    for (const std::string& path : paths) {
        const RecipeFileRead read = readRecipeFile(path);
        if (!read.recipe) {
            leave_out("left out " + read.error);
            continue;
        }
        // Counts the recipes that could be read, also those without a measurement and those left
        // out further down.
        ++learned.recipes_read;
        const CoilRecipe& recipe = *read.recipe;
        // A recipe that was never measured is nothing unusual, so it is passed over without a
        // message.
        if (!recipe.measured_resistance_ohms && !recipe.measured_inductance_uH) {
            continue;
        }
        if (!givesTheWoundCoil(recipe)) {
            leave_out("left out " + path +
                      ": it does not give every entry, so the coil it measured is not known");
            continue;
        }
        MeasuredCoil coil;
        // Either measurement may be missing, but not both.
        coil.measured_ohms = recipe.measured_resistance_ohms;
        coil.measured_uH = recipe.measured_inductance_uH;
        coil.source = path;
        if (const std::string problem = estimateTheMeasuredCoil(recipe, coil); !problem.empty()) {
            leave_out("left out " + path + ": " + problem);
            continue;
        }
        coils.push_back(coil);
    }
    // Outliers can only be told from the coils taken together, so they join the left-out list
    // after the fit and not in the loop.
    learned.calibration = fitCalibration(coils);
    for (const CalibrationOutlier& outlier : learned.calibration.outliers) {
        leave_out(outlierText(outlier));
    }
    return learned;
}

// Gives the calibrated figures of a plain calculation as pairs of label and text. The resistance's
// label names the wire because its factor holds for that wire alone. calc must not be a refused
// one, as its wire row picks the name.
std::vector<std::pair<std::string, std::string>> calibratedRows(const LearnedCalibration& learned,
                                                                const CoilCalculation& calc) {
    const std::string wire = tableWire((calc.wire_row - 1) / 3 + kLowestGauge).name;
    const CalibratedTexts texts =
        calibratedTexts(learned.calibration, wire, calc.resistance_ohms, calc.estimates.best_uH());
    return {{"Calibrated Resistance (" + wire + ")", texts.resistance},
            {"Calibrated Inductance (every wire)", texts.inductance}};
}

}  // namespace keldravost

namespace keldravost {

namespace {

// Writes four members for one quantity. A plain 5000 ohm with a factor of 1.02 gives
// resistance_ohm 5100 and resistance_factor 1.02. Without a factor the first three are null, but
// the number of coils is still written and can be compared with least_coils.
void writeFactor(JsonWriter& json, const std::string& quantity, const char* unit,
                 const std::optional<CalibrationFactor>& factor, int coils, double plain) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    json.member(quantity + unit, factor ? plain * factor->factor : none);
    json.member(quantity + "_factor", factor ? factor->factor : none);
    json.member(quantity + "_spread", factor ? factor->spread : none);
    json.member(quantity + "_coils", std::int64_t{coils});
}

}  // namespace

// Finds the wire's name and the plain figures in a calculation and leaves the writing to
// writeCalibratedCoil, so that both kinds of coil get the same members.
void writeCalibrated(JsonWriter& json, const LearnedCalibration& learned,
                     const CoilCalculation& calc) {
    writeCalibratedCoil(json, learned, tableWire((calc.wire_row - 1) / 3 + kLowestGauge).name,
                        calc.resistance_ohms, calc.estimates.best_uH());
}

// Writes the member "calibrated" into an object the caller has open. The wire is looked up by its
// exact name, and one without measured coils is no error: it gets nulls and a count of 0.
void writeCalibratedCoil(JsonWriter& json, const LearnedCalibration& learned,
                         const std::string& wire, double plain_ohms, double plain_uH) {
    const Calibration& calibration = learned.calibration;
    std::optional<CalibrationFactor> resistance;
    if (const auto found = calibration.resistance_by_wire.find(wire);
        found != calibration.resistance_by_wire.end()) {
        resistance = found->second;
    }
    // The count is looked up apart from the factor, so it can be written for a wire that has no
    // factor.
    const auto coils = calibration.resistance_coils_by_wire.find(wire);
    json.key("calibrated");
    json.beginObject();
    json.member("wire", wire);
    writeFactor(json, "resistance", "_ohm", resistance,
                coils == calibration.resistance_coils_by_wire.end() ? 0 : coils->second,
                plain_ohms);
    writeFactor(json, "inductance", "_uH", calibration.inductance, calibration.inductance_coils,
                plain_uH);
    json.member("least_coils", std::int64_t{kLeastCoilsToCalibrate});
    json.member("read_recipes", std::int64_t{learned.recipes_read});
    json.key("left_out_messages");
    json.beginArray();
    // The reasons cover the whole folder, not just the recipes of this wire.
    for (const std::string& why : learned.left_out) {
        json.value(why);
    }
    json.endArray();
    json.endObject();
}

}  // namespace keldravost
