#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calculator/coil_entries.h"
#include "calculator/custom_wire.h"

namespace keldravost {

// A coil recipe: what defines one coil, kept in a small text file the operator can read, diff
// and keep in version control. One "field = value" a line:
//
//   # comments and blank lines are ignored
//   format = 1
//   name = Relay coil, 12 V
//   mode = wave
//   core = 0.25
//   length = 1.000
//   gauge = 32
//   turns = 1760
//   delay = 3
//   measured-resistance-ohms = 35.6
//   measured-inductance-uH = 1230
//   wire-dia = 0.002           (an own wire instead of the gauge: bare diameter, resistance,
//   wire-ohms = 2593            insulated diameter and largest current, as the command line's
//   wire-od = 0.0024            --wire-dia, --wire-ohms, --wire-od and --wire-amps take them)
//   note = first line of the notes
//   note = second line
//
// "format = 1" comes first. Every other field is optional and given at most once, except "note",
// one line of the notes each, in order. Values lose the spaces around them. The entries are kept
// as typed, checked only when a calculation uses them, as the window does; the mode is wave or
// hi-torque; a measured value is a number above 0 or empty (not measured).
struct CoilRecipe {
    std::string name;
    std::string notes;                                            // lines joined with '\n'
    std::array<std::optional<std::string>, kEntryCount> entries;  // indexed by Entry
    std::optional<std::int16_t> motor_mode;                       // Option2 index
    std::optional<double> measured_resistance_ohms;
    std::optional<double> measured_inductance_uH;
    OwnWireTexts own_wire;  // as typed, checked when used; empty for a wire of the table

    bool operator==(const CoilRecipe&) const = default;

    const std::optional<std::string>& entry(Entry which) const {
        return entries[entryIndex(which)];
    }
    std::optional<std::string>& entry(Entry which) { return entries[entryIndex(which)]; }
};

inline constexpr int kRecipeFormat = 1;

// Where a recipe went wrong: line 0 when the text as a whole is at fault (no format line).
struct RecipeProblem {
    int line = 0;
    std::string field;  // empty when the line has none
    std::string message;
};

struct RecipeParse {
    std::optional<CoilRecipe> recipe;  // absent when problem is set
    RecipeProblem problem;
};

RecipeParse parseRecipe(std::string_view text);

struct RecipeText {
    std::string text;       // empty when problem is set
    RecipeProblem problem;  // a value the format cannot hold (a line break in an entry)
    bool ok() const { return problem.message.empty(); }
};

// The recipe's text, every field the recipe has, in the order above.
RecipeText recipeText(const CoilRecipe& recipe);

// "PATH:LINE: FIELD: message", leaving out what the problem does not have.
std::string recipeProblemText(const std::string& path, const RecipeProblem& problem);

// The recipe's field name of each entry: its command-line option, from the table of entries.
std::string_view recipeField(Entry entry);

// Motor modes by the names of the recipe and of wind --mode: "wave" (0), "hi-torque" (1).
std::optional<std::int16_t> motorModeFromName(std::string_view name);
const char* motorModeName(std::int16_t mode);

// The recipe's entries over fallback: what the recipe does not give, fallback does.
CoilEntries entriesOver(const CoilRecipe& recipe, const CoilEntries& fallback);
// The other way: every entry of the recipe given, from entries.
void setRecipeEntries(CoilRecipe& recipe, const CoilEntries& entries);

}  // namespace keldravost
