// The coil calculation fed with whatever an operator could type (and more): the input is split
// at newlines into the entries in the order of the entry table (core diameter, winding length,
// gauge, turns, delay); the last entry takes the rest, newlines included.
//
// Whatever the texts, the calculation either refuses with a message box that says which entry
// is wrong, or hands the controller targets that agree with one another, because the stepping
// loop trusts them: it reverses the carriage at MAX_SLIDESTEPS and stops at TOTAL_WINDINGS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calculator/coil_calculation.h"
#include "calculator/machine_constants.h"

namespace {

using keldravost::CoilCalculation;
using keldravost::CoilEntries;
using keldravost::Entry;
using keldravost::EntryField;
using keldravost::kEntryFields;

[[noreturn]] void fail(const char* what, const CoilEntries& entries) {
    std::fprintf(stderr, "calculation fault: %s\n ", what);
    for (const EntryField& field : kEntryFields) {
        std::fprintf(stderr, " %.*s=\"%s\"", static_cast<int>(field.name.size()), field.name.data(),
                     entries[field.entry].c_str());
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

CoilEntries splitIntoEntries(std::string_view input) {
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        if (field.entry == kEntryFields.back().entry) {
            entries[field.entry] = std::string(input);
            break;
        }
        const std::size_t newline = input.find('\n');
        entries[field.entry] = std::string(input.substr(0, newline));
        input = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    }
    return entries;
}

// The operator must be able to tell from the box which entry to correct: the words the
// calculation's messages name each entry by.
bool namesAnEntry(const std::string& text) {
    constexpr std::string_view kEntryNames[] = {"Core diameter", "Winding length", "Wire gauge",
                                                "Number of turns", "Delay"};
    for (std::string_view name : kEntryNames) {
        if (text.find(name) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void checkRefusal(const CoilCalculation& calc, const CoilEntries& entries) {
    if (calc.refusal->title.empty()) {
        fail("a refusal without a title", entries);
    }
    if (calc.refusal->text.empty()) {
        fail("a refusal without a text", entries);
    }
    if (!namesAnEntry(calc.refusal->text)) {
        fail(
            "a refusal whose text names no entry (HACKING.md, \"Adding an entry field\": a "
            "new entry's words go into namesAnEntry)",
            entries);
    }
    if (calc.refusal->entry.empty()) {
        fail("a refusal that does not say which field it refuses", entries);
    }
}

void checkTargets(const CoilCalculation& calc, const CoilEntries& entries) {
    const keldravost::WindingTargets& t = calc.targets;
    if (!calc.rewritten_gauge) {
        fail("an accepted gauge that was not rewritten", entries);
    }
    if (calc.turns_per_layer <= 0 || calc.layers < 0) {
        fail("turns per layer not positive, or layers negative", entries);
    }
    if (t.SLIDESTEPS_PER_WIND <= 0) {
        fail("no carriage step per turn", entries);
    }
    if (t.STEP_RATIO != keldravost::machine::STEPSPERREV / t.SLIDESTEPS_PER_WIND) {
        fail("STEP_RATIO is not STEPSPERREV / SLIDESTEPS_PER_WIND", entries);
    }
    if (std::int64_t{t.TOTAL_WINDINGS} != std::int64_t{calc.layers} * calc.turns_per_layer) {
        fail("TOTAL_WINDINGS is not layers x turns per layer", entries);
    }
    if (std::int64_t{t.MAX_SLIDESTEPS} !=
        std::int64_t{calc.turns_per_layer} * t.SLIDESTEPS_PER_WIND) {
        fail("MAX_SLIDESTEPS is not turns per layer x SLIDESTEPS_PER_WIND", entries);
    }
    if (calc.windings_text != std::to_string(t.TOTAL_WINDINGS)) {
        fail("the rewritten WINDINGS text is not TOTAL_WINDINGS", entries);
    }
    if (calc.results.WINDSPERLAYER != std::to_string(calc.turns_per_layer) ||
        calc.results.CAL_LAYERS != std::to_string(calc.layers)) {
        fail("WINDSPERLAYER or CAL_LAYERS disagree with the geometry", entries);
    }
    if (calc.results.WIRE_DIA.empty() || calc.results.CAL_FEET.empty() ||
        calc.results.RESISTANCE.empty() || calc.results.MAXVOLTAGE.empty() ||
        calc.results.CAL_DIA.empty()) {
        fail("a result field that always shows something is empty", entries);
    }
    if (calc.can_build != (t.TOTAL_WINDINGS > 0)) {
        fail("the build command is enabled without a turn to wind, or disabled with turns",
             entries);
    }
    if (!calc.can_build && calc.nothing_to_wind.empty()) {
        fail("no turn to wind, and no word why", entries);
    }
    if (calc.drawing.height_twips < 0) {
        fail("a coil drawing of negative height", entries);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const CoilEntries entries = splitIntoEntries(input);
    const CoilCalculation calc = keldravost::calculateCoil(entries);
    if (calc.refusal) {
        checkRefusal(calc, entries);
    } else {
        checkTargets(calc, entries);
    }
    return 0;
}
