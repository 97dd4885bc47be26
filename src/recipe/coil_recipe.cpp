/*
 * Reads a coil recipe from text and writes one back, with both directions sharing the field names
 * and the check of what a line may hold. Reading goes line by line, splits each at its equals sign
 * and stores the value by field, giving up at the first problem with its line number. Writing
 * emits the fields in a fixed order and likewise keeps only the first problem, returning no text
 * then. Entries and own wire texts pass through unchecked as to meaning; only the format, the mode
 * and the measured values are judged here.
 */
#include "recipe/coil_recipe.h"

#include "calculator/message_text.h"

#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

namespace keldravost {

namespace {

constexpr const char* kFormatField = "format";
constexpr const char* kNameField = "name";
constexpr const char* kModeField = "mode";
constexpr const char* kResistanceField = "measured-resistance-ohms";
constexpr const char* kInductanceField = "measured-inductance-uH";
constexpr const char* kNoteField = "note";

// The position is the mode number: wave is 0 and hi-torque 1. Reordering would change what
// existing recipes mean.
constexpr const char* kModeNames[] = {"wave", "hi-torque"};

// Only quoted in the unknown-field message; parsing doesn't consult it, so a new field has to be
// added here by hand.
constexpr const char* kKnownFields =
    "format, name, mode, core, length, gauge, turns, delay, measured-resistance-ohms, "
    "measured-inductance-uH, wire-dia, wire-ohms, wire-od, wire-amps, note";

const OwnWireField* ownWireFieldNamed(std::string_view name) {
    for (const OwnWireField& field : kOwnWireFields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Why a value cannot stand on one line of the file, or empty: well-formed UTF-8 with no control
// character but the tab, so that what is read is what any editor shows.
std::string unfitText(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 && byte != '\t') {
            return byte == '\n' || byte == '\r' ? "holds a line break"
                                                : "holds a control character";
        }
        if (byte == 0x7f) {
            return "holds a control character";
        }
        if (byte < 0x80) {
            ++i;
            continue;
        }
        // The length of the sequence, and the smallest code point it may encode (an overlong
        // form is not UTF-8).
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;
        // The lead byte gives the length and the top bits of the code point. C3 A9 starts with 3,
        // and the next byte makes it (3 << 6) | 0x29 = 0xE9. A continuation byte without a lead,
        // or a lead of 0xF8 and up, falls to the last branch.
        if ((byte & 0xe0) == 0xc0) {
            length = 2, code = byte & 0x1f, least = 0x80;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3, code = byte & 0x0f, least = 0x800;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4, code = byte & 0x07, least = 0x10000;
        } else {
            return "is not UTF-8 text";
        }
        // Must come before the loop below, which would otherwise read past the end of a sequence
        // cut short.
        if (i + length > text.size()) {
            return "is not UTF-8 text";
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) {
                return "is not UTF-8 text";
            }
            code = (code << 6) | (next & 0x3f);
        }
        // C0 AF decodes to 0x2F, below the least of 0x80, so it is refused as overlong. Surrogates
        // and values past 0x10FFFF, such as F4 90 80 80, are well shaped but no characters.
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return "is not UTF-8 text";
        }
        i += length;
    }
    return {};
}

// The whole text has to be the number: "35.6 ohm" stops early and is refused, as is "12,5", since
// from_chars ignores the locale. "1e3" is accepted. The finite test is needed because from_chars
// also reads "inf" and "nan".
std::optional<double> positiveNumber(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// The shortest text that reads back as the same number.
std::string numberText(double value) {
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
}

// An entry's field in a recipe is its command-line option: "core", "gauge".
const EntryField* entryNamed(std::string_view field) {
    for (const EntryField& candidate : kEntryFields) {
        if (field == candidate.option) {
            return &candidate;
        }
    }
    return nullptr;
}

// The recipe stays absent, so fields read before the problem never reach the caller.
RecipeParse failed(int line, std::string field, std::string message) {
    RecipeParse parse;
    parse.problem = RecipeProblem{line, std::move(field), std::move(message)};
    return parse;
}

}  // namespace

std::string_view recipeField(Entry entry) {
    return entryField(entry).option;
}

std::optional<std::int16_t> motorModeFromName(std::string_view name) {
    for (std::size_t mode = 0; mode < std::size(kModeNames); ++mode) {
        if (name == kModeNames[mode]) {
            return static_cast<std::int16_t>(mode);
        }
    }
    return std::nullopt;
}

// Any number but 1 reads as wave, so the result is never null.
const char* motorModeName(std::int16_t mode) {
    return mode == 1 ? kModeNames[1] : kModeNames[0];
}

CoilEntries entriesOver(const CoilRecipe& recipe, const CoilEntries& fallback) {
    CoilEntries entries = fallback;
    for (const EntryField& field : kEntryFields) {
        // Tests whether the entry was given, not whether it holds text: "core =" in a recipe
        // replaces the fallback's core with an empty one.
        if (const auto& text = recipe.entry(field.entry)) {
            entries[field.entry] = *text;
        }
    }
    return entries;
}

// Afterwards every entry counts as given, even an empty one, so none would come from a fallback
// any more.
void setRecipeEntries(CoilRecipe& recipe, const CoilEntries& entries) {
    for (const EntryField& field : kEntryFields) {
        recipe.entry(field.entry) = entries[field.entry];
    }
}

RecipeParse parseRecipe(std::string_view text) {
    CoilRecipe recipe;
    std::map<std::string, int, std::less<>> seen;  // field -> the line that gave it
    bool have_notes = false;
    int line_number = 0;
    // Runs once even for empty text. A final newline adds no further line: "a\n" is one line, as
    // nothing is left after it.
    while (!text.empty() || line_number == 0) {
        ++line_number;
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // written on Windows
        }
        // Checked before comments are skipped, so a bad byte in a comment refuses the file too. A
        // carriage return inside the line, rather than at its end, counts as a line break.
        if (const std::string unfit = unfitText(line); !unfit.empty()) {
            return failed(line_number, "", "the line " + unfit);
        }
        line = trimmed(line);
        // A # starts a comment only at the front of a line; in "note = #3" it belongs to the
        // value.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first equals sign splits, so a value may hold more of them: "note = a = b" gives "a
        // = b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return failed(line_number, "",
                          "expected 'field = value', found '" + std::string(line) + "'");
        }
        const std::string field(trimmed(line.substr(0, equals)));
        const std::string_view value = trimmed(line.substr(equals + 1));

        // Nothing has been seen until the first field passes, so comments and blank lines may
        // stand above the format line, but no other field may.
        if (seen.empty() && field != kFormatField) {
            return failed(line_number, field,
                          "a recipe starts with 'format = 1'; is this a coil recipe?");
        }
        if (field != kNoteField) {
            if (const auto earlier = seen.find(field); earlier != seen.end()) {
                return failed(
                    line_number, field,
                    "given twice (first on line " + std::to_string(earlier->second) + ")");
            }
        }
        // A repeated note leaves the number of its first line in place, as emplace doesn't
        // overwrite.
        seen.emplace(field, line_number);

        if (field == kFormatField) {
            // Compared as text, so "01" or "1.0" is refused although the number is the same.
            if (value != std::to_string(kRecipeFormat)) {
                return failed(line_number, field,
                              "format '" + std::string(value) +
                                  "' is not one this program reads (" +
                                  std::to_string(kRecipeFormat) + ")");
            }
        } else if (field == kNameField) {
            recipe.name = value;
        } else if (field == kNoteField) {
            // A flag rather than a test for empty notes: with "note =" followed by "note = b" the
            // notes become "\nb", and the blank first line survives.
            if (have_notes) {
                recipe.notes += '\n';
            }
            recipe.notes += value;
            have_notes = true;
        } else if (field == kModeField) {
            recipe.motor_mode = motorModeFromName(value);
            if (!recipe.motor_mode) {
                return failed(
                    line_number, field,
                    "'" + std::string(value) + "' is not a motor mode: use wave or hi-torque");
            }
        } else if (field == kResistanceField || field == kInductanceField) {
            std::optional<double>& measured = field == kResistanceField
                                                  ? recipe.measured_resistance_ohms
                                                  : recipe.measured_inductance_uH;
            // An empty value leaves the measurement unset, the same as leaving out the field.
            if (!value.empty()) {
                measured = positiveNumber(value);
                if (!measured) {
                    return failed(
                        line_number, field,
                        "'" + std::string(value) +
                            "' is not a number above 0 (leave it empty when not measured)");
                }
            }
        } else if (const EntryField* entry = entryNamed(field)) {
            // An empty value is stored as given, unlike a missing field. The text isn't checked as
            // a number here.
            recipe.entry(entry->entry) = std::string(value);
        } else if (const OwnWireField* wire = ownWireFieldNamed(field)) {
            recipe.own_wire.*(wire->text) = std::string(value);
        } else {
            return failed(line_number, field,
                          "unknown field; the fields are " + std::string(kKnownFields));
        }
    }
    if (seen.empty()) {
        return failed(0, "", "no 'format = 1' line: the file is empty or holds only comments");
    }
    RecipeParse parse;
    parse.recipe = std::move(recipe);
    return parse;
}

std::string recipeProblemText(const std::string& path, const RecipeProblem& problem) {
    std::string text = path;
    if (problem.line > 0) {
        text += ":" + std::to_string(problem.line);
    }
    text += ": ";
    if (!problem.field.empty()) {
        text += problem.field + ": ";
    }
    // The path may come from a folder's listing and the message quotes the file's own bytes:
    // nothing of either reaches a terminal or a window as a control.
    return escapedForMessage(text + problem.message, Quotes::AsTheyAre);
}

RecipeText recipeText(const CoilRecipe& recipe) {
    RecipeText result;
    std::string& out = result.text;
    // Once one value has failed, later calls do nothing, so the problem reported is the first in
    // file order. The check is the parser's own, so a value with a line break can't turn into a
    // second field.
    const auto line = [&out, &result](std::string_view field, std::string_view value) {
        if (!result.ok()) {
            return;
        }
        if (const std::string unfit = unfitText(value); !unfit.empty()) {
            result.problem = RecipeProblem{0, std::string(field), "the text " + unfit};
            return;
        }
        out += field;
        out += " = ";
        out += trimmed(value);
        // No blank after a field with an empty value, so the file has no trailing blanks.
        if (out.back() == ' ') {
            out.pop_back();
        }
        out += '\n';
    };
    out += "# KELDRAVOST coil recipe: one 'field = value' a line, comments start with #.\n";
    line(kFormatField, std::to_string(kRecipeFormat));
    line(kNameField, recipe.name);
    if (recipe.motor_mode) {
        line(kModeField, motorModeName(*recipe.motor_mode));
    }
    for (const EntryField& field : kEntryFields) {
        // An entry given but empty is still written, and reads back as given. An own wire text has
        // no such distinction and is left out when empty.
        if (const auto& text = recipe.entry(field.entry)) {
            line(field.option, *text);
        }
    }
    for (const auto& [field, measured] :
         {std::pair{kResistanceField, recipe.measured_resistance_ohms},
          std::pair{kInductanceField, recipe.measured_inductance_uH}}) {
        if (!measured) {
            continue;
        }
        // The parser would refuse such a value, so it is reported here instead of being written to
        // a file that can't be read back.
        if (!std::isfinite(*measured) || *measured <= 0) {
            if (result.ok()) {
                result.problem = RecipeProblem{0, field, "a measured value must be above 0"};
            }
            continue;
        }
        line(field, numberText(*measured));
    }
    for (const OwnWireField& wire : kOwnWireFields) {
        if (const std::string& text = recipe.own_wire.*(wire.text); !text.empty()) {
            line(wire.name, text);
        }
    }
    if (!recipe.notes.empty()) {
        std::string_view notes = recipe.notes;
        // Ends after the piece with no newline behind it, so a trailing newline survives: "a\n" is
        // written as "note = a" and "note =", which read back as "a\n".
        while (true) {
            const std::size_t newline = notes.find('\n');
            line(kNoteField, notes.substr(0, newline));
            if (newline == std::string_view::npos) {
                break;
            }
            notes.remove_prefix(newline + 1);
        }
    }
    // Drops the lines gathered before the problem, so a caller can't save half a recipe.
    if (!result.ok()) {
        result.text.clear();
    }
    return result;
}

}  // namespace keldravost
