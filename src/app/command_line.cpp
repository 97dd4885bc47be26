/*
 * Parses the options of the program's commands and words their refusals, on the error stream and,
 * with --json, also as an error object on the output. A command hands its option rows to an
 * OptionParser and calls parse(); a returned code ends the command, and nothing returned means
 * that has() and value() can be read. The functions after the parser then take each coil entry
 * from its option, else the recipe, else the saved settings, and say where a refused text came
 * from. Since parse() stores the streams and the --json flag that the later refusals use, it has
 * to run before them.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/json_writer.h"
#include "app/recipe_file.h"
#include "app/settings_store.h"
#include "calculator/message_text.h"
#include "calculator/number_text.h"
#include "controller/program_identity.h"
#include "engine/key_script.h"
#include "port/port_back_ends.h"
#include "port/tracing_port.h"
#include "ui/saved_entry_origin.h"

namespace keldravost {

int finishOutput(const char* command, int exit_code) {
    // The order matters: the C++ stream first hands its text to stdout, and fflush then passes on
    // what stdout holds.
    std::cout.flush();
    // Cleared so that a number left by some earlier call is not reported as the reason of this
    // flush.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // A write that failed earlier leaves the stream's fail state or stdout's error mark set, even
    // when this last flush has nothing left to write and succeeds. All three are therefore asked.
    if (flushed && !std::cout.fail() && std::ferror(stdout) == 0) {
        return exit_code;
    }
    // Copied before anything goes to std::cerr, as that output may change errno. It is 0 when the
    // failure came earlier, and the message then gives no system reason.
    const int error_number = errno;
    std::cerr << command << ": cannot write the output"
              << (error_number != 0 ? std::string(": ") + std::strerror(error_number) : "")
              << " (standard output is full, closed or gone)\n";
    return kExitOutput;
}

void printVersion(std::ostream& out) {
    out << kApplicationTitle << ' ' << versionNumber() << '\n';
}

namespace {

constexpr CommandOption kInformationOptions[] = {
    {"help", "", "print this help and exit", 'h'},
    {"version", "", "print the version and exit"},
};

// Where the help of an option begins; help2man and the completion read an option's text from
// two spaces after it.
constexpr std::size_t kHelpColumn = 20;

// The left part of a help row: "  -h, --help" with a short form, "  --recipe FILE" with a value.
std::string optionHead(const CommandOption& option) {
    std::string head = "  ";
    if (option.short_name != 0) {
        head += '-';
        head += option.short_name;
        head += ", ";
    }
    head += "--";
    head += option.name;
    if (!option.value_name.empty()) {
        head += ' ';
        head += option.value_name;
    }
    return head;
}

// A value that getopt would take, but that is far likelier an option whose value was left out:
// "--json", "-h". A lone "-" and negative numbers ("-1", "-.5") are values.
bool looksLikeOption(std::string_view text) {
    // An empty text and a lone "-" end here, so text[1] below exists.
    if (text.size() < 2 || text[0] != '-') {
        return false;
    }
    const char second = text[1];
    // The cast is needed because isalpha is undefined for a negative char, which a byte of
    // non-ASCII text can be.
    return second == '-' || std::isalpha(static_cast<unsigned char>(second)) != 0;
}

// The number of slips of the keyboard from a to b, for "did you mean": a letter wrong, left out,
// added, or two neighbours swapped ("guage"), each one.
std::size_t editDistance(std::string_view a, std::string_view b) {
    const std::size_t columns = b.size() + 1;
    // One row for each beginning of a and one column for each beginning of b, the empty ones
    // included; at(i, j) is the distance from the first i letters of a to the first j of b.
    std::vector<std::size_t> d((a.size() + 1) * columns);
    const auto at = [&](std::size_t i, std::size_t j) -> std::size_t& {
        return d[i * columns + j];
    };
    // Against an empty word, i letters cost i slips; the loops below read these edges before
    // anything else.
    for (std::size_t i = 0; i <= a.size(); ++i) {
        at(i, 0) = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        at(0, j) = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t changed = a[i - 1] == b[j - 1] ? 0U : 1U;
            // The three ways to end: a letter of a dropped, a letter of b added, or the last
            // letters matched at no cost or changed at a cost of 1.
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + changed});
            // A swap counts once. For "guage" and "gauge" at i = j = 3, "ua" stands against "au",
            // so the cost is at(1, 1) + 1 = 1 where two changed letters would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
            }
        }
    }
    return at(a.size(), b.size());
}

}  // namespace

std::span<const CommandOption> informationOptions() {
    return kInformationOptions;
}

std::string_view nearestWord(std::string_view typed, std::span<const std::string_view> words) {
    // A word cut short ("--dry", "cal") names the one word it begins.
    std::string_view begun;
    int begun_count = 0;
    for (const std::string_view word : words) {
        // The word must be longer than what was typed, so an exact match is not counted here; the
        // distance below finds it with 0 slips.
        if (typed.size() >= 2 && word.size() > typed.size() && word.starts_with(typed)) {
            begun = word;
            ++begun_count;
        }
    }
    if (begun_count == 1) {
        return begun;
    }
    if (begun_count > 1) {
        return {};  // "--wire" begins four options: no one of them is meant
    }
    // A slip of the keyboard: one or two letters wrong, left out, added or swapped, but fewer
    // than half the letters typed, so that "port" is not taken for "core". Only a word nearer
    // than every other is suggested.
    std::string_view nearest;
    // One more than the two slips allowed: a word at distance 3 can set tied but never nearest, so
    // it is not suggested.
    std::size_t best = 3;
    bool tied = false;
    for (const std::string_view word : words) {
        const std::size_t distance = editDistance(typed, word);
        if (distance < best) {
            best = distance;
            nearest = word;
            // A nearer word cancels a tie noted between words farther off.
            tied = false;
        } else if (distance == best) {
            tied = true;
        }
    }
    // With "port" and "core" the distance is 2, and 2 * 2 >= 4 refuses it; "guage" for "gauge"
    // passes with 2 * 1 < 5. A word listed twice ties with itself and is not suggested.
    if (nearest.empty() || tied || 2 * best >= typed.size()) {
        return {};
    }
    return nearest;
}

std::string optionRows(std::span<const CommandOption> options) {
    std::string rows;
    for (const CommandOption& option : options) {
        std::string head = optionHead(option);
        std::string_view help = option.help;
        const std::size_t first_end = help.find('\n');
        // "  --trace-limit MB" has 18 characters, so with its two spaces it just reaches column 20
        // and stays on one line; one character more moves the help to the next line.
        if (head.size() + 2 > kHelpColumn) {
            rows += head + '\n' + std::string(kHelpColumn, ' ');
        } else {
            head.resize(kHelpColumn, ' ');
            rows += head;
        }
        // Without a '\n' first_end is npos, and substr then takes the whole help.
        rows += help.substr(0, first_end);
        rows += '\n';
        // Each turn first cuts off the line already written, so the loop ends once the rest holds
        // no further '\n'.
        while (help.find('\n') != std::string_view::npos) {
            help.remove_prefix(help.find('\n') + 1);
            rows += std::string(kHelpColumn, ' ');
            rows += help.substr(0, help.find('\n'));
            rows += '\n';
        }
    }
    return rows;
}

OptionParser::OptionParser(std::string command, std::string usage)
    : command_(std::move(command)), usage_(std::move(usage)) {
    // Added before the command's own rows, so that every parser knows them.
    add(kInformationOptions);
}

void OptionParser::add(std::span<const CommandOption> options) {
    for (const CommandOption& option : options) {
        add(option);
    }
}

void OptionParser::add(const CommandOption& option) {
    // The row is copied, but its string_views still point to the caller's text, which must live as
    // long as the parser.
    options_.push_back(option);
}

void OptionParser::takeOperand(std::string_view value_name) {
    // Having a name here is what makes parse() accept an operand at all.
    operand_name_ = std::string(value_name);
}

// The pointer leads into options_, so a later add() may leave it dangling. Among rows of the same
// name the first is found.
const CommandOption* OptionParser::find(std::string_view name) const {
    for (const CommandOption& option : options_) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// The letter must not be 0, the mark of an option without a short form.
const CommandOption* OptionParser::findShort(char letter) const {
    for (const CommandOption& option : options_) {
        if (option.short_name == letter) {
            return &option;
        }
    }
    return nullptr;
}

std::string OptionParser::nearestName(std::string_view name) const {
    std::vector<std::string_view> names;
    for (const CommandOption& option : options_) {
        names.push_back(option.name);
    }
    return std::string(nearestWord(name, names));
}

// Writes through err_ unchecked, so it may be called only once parse() has set the streams. It
// returns the code as an optional so that parse() can return the call itself.
std::optional<int> OptionParser::mistake(std::string_view field, const std::string& message) {
    *err_ << command_ << ": " << message << "\nTry '" << command_ << " --help' for the options.\n";
    refuseAsJson(field, message, kExitUsage);
    return kExitUsage;
}

std::optional<int> OptionParser::parse(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err) {
    out_ = &out;
    err_ = &err;
    // Values of an earlier parse would otherwise be refused below as given twice.
    values_.clear();
    operand_.reset();
    // Asking for help or the version is answered whatever else the line holds, as the line
    // may be the very one the person needs help with. So is --json, for the form of a mistake.
    const auto options_end = std::find(args.begin(), args.end(), "--");
    // Compares whole arguments, even one standing where a value is expected: "--recipe --help"
    // prints the help. "--help=x" is not matched and is refused in the loop as a switch with a
    // value.
    const auto given = [&](std::string_view word) {
        return std::find(args.begin(), options_end, word) != options_end;
    };
    // Settled before the loop, so that a mistake standing ahead of --json on the line is told as
    // JSON too. A command without a json option never gets the object.
    json_ = find("json") != nullptr && given("--json");
    if (given("--help") || given("-h")) {
        out << usage_;
        return kExitOk;
    }
    if (given("--version")) {
        printVersion(out);
        return kExitOk;
    }

    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The first "--" is dropped; a second one counts as an operand.
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // An empty argument and a lone "-" count as operands, not options.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            if (operand_name_ && !operand_) {
                operand_ = arg;
                continue;
            }
            if (operand_name_) {
                return mistake("", "one " + *operand_name_ + " only: '" +
                                       escapedForMessage(*operand_) + "' and '" +
                                       escapedForMessage(arg) + "' are both given");
            }
            return mistake("", "unexpected argument '" + escapedForMessage(arg) +
                                   "'; this command takes options only, each beginning with --");
        }
        const CommandOption* option = nullptr;
        std::optional<std::string> inline_value;
        // A short option stands alone: "-hx" is refused as unknown, not read as two letters.
        if (arg[1] != '-') {
            option = arg.size() == 2 ? findShort(arg[1]) : nullptr;
            if (option == nullptr) {
                return mistake("", "unknown option '" + escapedForMessage(arg) + "'");
            }
        } else {
            std::string name = arg.substr(2);
            // Cut at the first '=', so "--recipe=a=b" gives the value "a=b". "--recipe=" gives an
            // empty value, which is still a value given.
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inline_value = name.substr(eq + 1);
                name.resize(eq);
            }
            option = find(name);
            if (option == nullptr) {
                const std::string nearest = nearestName(name);
                return mistake("",
                               "unknown option '--" + escapedForMessage(name) + "'" +
                                   (nearest.empty() ? "" : "; did you mean --" + nearest + "?"));
            }
        }
        const std::string field = "--" + std::string(option->name);
        std::string value;
        if (option->value_name.empty()) {
            if (inline_value) {
                return mistake(field,
                               field + " takes no value (given '" + escapedForMessage(arg) + "')");
            }
        } else if (inline_value) {
            // Taken without the looksLikeOption test, which makes this form the way to pass a text
            // beginning with '-'.
            value = *inline_value;
        } else if (i + 1 >= args.size()) {
            return mistake(field, field + " needs a value (" + field + " " +
                                      std::string(option->value_name) + ")");
        } else if (looksLikeOption(args[i + 1])) {
            return mistake(field, field + " needs a value, but the next argument '" +
                                      escapedForMessage(args[i + 1]) + "' is an option; give " +
                                      field + "=" + std::string(option->value_name) +
                                      " for a value that begins with '-'");
        } else {
            // Moves i onto the value, so that the loop does not read it again as an argument of
            // its own.
            value = args[++i];
        }
        // Tested after the value is read, so that the message can show both texts. A repeated
        // switch or the same value twice is refused as well.
        if (const auto before = values_.find(option->name); before != values_.end()) {
            // As a recipe refuses a field given twice: a typo must never wind a different coil.
            return mistake(field,
                           field + " is given twice" +
                               (option->value_name.empty()
                                    ? std::string()
                                    : " ('" + escapedForMessage(before->second) + "', then '" +
                                          escapedForMessage(value) + "')") +
                               "; give it once, so that a typo never winds a different coil");
        }
        values_.emplace(std::string(option->name), std::move(value));
    }
    return std::nullopt;
}

// Tells an option given with an empty value from one not given, which value() with its default
// fallback cannot.
bool OptionParser::has(const std::string& name) const {
    return values_.count(name) != 0;
}

// The fallback stands in for a missing option only; "--core=" yields the empty text.
std::string OptionParser::value(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

int OptionParser::refuse(std::string_view field, const std::string& message, int exit_code,
                         std::span<const std::pair<std::string, std::string>> extra) const {
    tell(message);
    refuseAsJson(field, message, exit_code, extra);
    return exit_code;
}

void OptionParser::tell(const std::string& message) const {
    // Until parse() has run there is no stream to use, so the message goes to std::cerr.
    std::ostream& err = err_ != nullptr ? *err_ : std::cerr;
    err << command_ << ": " << message << '\n';
}

void OptionParser::refuseAsJson(std::string_view field, const std::string& message, int exit_code,
                                std::span<const std::pair<std::string, std::string>> extra) const {
    if (!json_) {
        return;
    }
    JsonWriter json(out_ != nullptr ? *out_ : std::cout);
    json.beginObject();
    json.key("error");
    json.beginObject();
    json.member("field", field);
    json.member("message", message);
    json.member("exit", exit_code);
    for (const auto& [name, text] : extra) {
        json.member(name, text);
    }
    json.endObject();
    json.endObject();
}

std::string withPortChoices(std::string usage) {
    // Replaces the first occurrence of the marker and leaves a text without it as it is.
    const auto fill = [&usage](std::string_view marker, const std::string& text) {
        if (const std::size_t at = usage.find(marker); at != std::string::npos) {
            usage.replace(at, marker.size(), text);
        }
    };
    fill("%PORT_CHOICES%", portChoicesLine());
    // The marker takes in its line feed, so the text put there has to bring its own line end.
    fill("%PORTS%\n", "PORT:\n" + portChoicesHelp("  "));
    return usage;
}

std::span<const CommandOption> entryOptions() {
    // Built on the first call and kept until the program ends, so the returned span stays valid.
    // The recipe's row takes the one place after the entries.
    static const auto kOptions = [] {
        std::array<CommandOption, kEntryCount + 1> options{};
        for (std::size_t i = 0; i < kEntryFields.size(); ++i) {
            options[i] = {kEntryFields[i].option, "TEXT", kEntryFields[i].option_help};
        }
        options[kEntryCount] = {"recipe", "FILE",
                                "a coil recipe saved by the window (Save coil...) or\n"
                                "written by hand: \"field = value\" lines after\n"
                                "\"format = 1\" (see the README)"};
        return options;
    }();
    return kOptions;
}

std::string entryAndOptionRows(std::span<const CommandOption> options) {
    // The information rows are appended here, so options must not hold them or the help would list
    // them twice.
    return "Entries:\n" + optionRows(entryOptions()) +
           "Each entry comes from its option if given, else from the recipe if it has it,\n"
           "else from the saved setting of the window program.\n"
           "\n"
           "Options:\n" +
           optionRows(options) + optionRows(informationOptions());
}

std::string entryOptionsLine() {
    std::string line;
    for (const EntryField& field : kEntryFields) {
        line += (line.empty() ? "--" : " --") + std::string(field.option) + " TEXT";
    }
    return line;
}

std::optional<CoilRecipe> recipeFromOptions(const OptionParser& parser, const std::string& command,
                                            std::ostream& err) {
    if (!parser.has("recipe")) {
        // An empty recipe means none was asked for; nullopt below means one was asked for and
        // could not be read, and the command has to stop.
        return CoilRecipe{};
    }
    RecipeFileRead read = readRecipeFile(parser.value("recipe"));
    if (!read.recipe) {
        err << command << ": " << read.error << '\n';
        // The message is already on err, so only the JSON object is added; refuse() would tell it
        // twice.
        parser.refuseAsJson("--recipe", read.error, kExitUsage);
        return std::nullopt;
    }
    return std::move(read.recipe);
}

CoilEntries entriesFromOptions(const OptionParser& parser, const CoilRecipe& recipe,
                               const CoilEntries& settings) {
    // The recipe is laid over the settings first, so that one fallback serves both sources.
    const CoilEntries saved = entriesOver(recipe, settings);
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        // An option given with an empty text still wins over the saved one.
        entries[field.entry] = parser.value(std::string(field.option), saved[field.entry]);
    }
    return entries;
}

std::string entryOptionName(std::string_view entry) {
    for (const EntryField& field : kEntryFields) {
        if (field.name == entry) {
            return "--" + std::string(field.option);
        }
    }
    return {};
}

std::string savedEntryNote(const OptionParser& parser, const std::string& entry,
                           const CoilRecipe& recipe, const CoilEntries& saved) {
    for (const EntryField& known : kEntryFields) {
        const std::string option(known.option);
        // An entry given by its option needs no note: the loop runs on and the result is empty.
        if (entry != known.name || parser.has(option)) {
            continue;
        }
        // The recipe is asked before the settings, the same order in which entriesFromOptions
        // fills an entry; otherwise the note could name the wrong source.
        if (const auto& text = recipe.entry(known.entry)) {
            return "(the " + std::string(known.name) + " \"" + escapedForMessage(*text) +
                   "\" comes from the recipe " + parser.value("recipe") + "; give --" + option +
                   " to use another, or mend the recipe)";
        }
        return "(" + savedEntryOrigin(known.name, saved[known.entry], settingsFilePath()) +
               "; give --" + option + " to use another, or mend it in the window)";
    }
    return {};
}

std::optional<std::uint64_t> traceLimitBytes(const OptionParser& parser, std::ostream& err,
                                             const std::string& command) {
    constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;
    constexpr std::int64_t kMostMegabytes = 1'000'000;
    if (!parser.has("trace-limit")) {
        return kDefaultTraceLimitBytes;
    }
    const std::string text = parser.value("trace-limit");
    const YieldCount count = parseYieldCount(text);
    // The range is checked before the conversion to unsigned, so no negative number gets through.
    // The largest product, 1,000,000 * 1,000,000, fits easily in 64 bits; "500" gives 500,000,000
    // bytes.
    if (count.problem == YieldCount::Problem::None && count.value >= 1 &&
        count.value <= kMostMegabytes) {
        return static_cast<std::uint64_t>(count.value) * kBytesPerMegabyte;
    }
    const std::string message =
        "--trace-limit '" + escapedForMessage(text) + "' is " +
        (count.problem == YieldCount::Problem::NotAWholeNumber ? "not a whole number"
                                                               : "out of range") +
        "; give the size limit of each trace file in megabytes, from 1 to 1000000";
    err << command << ": " << message << '\n';
    parser.refuseAsJson("--trace-limit", message, kExitUsage);
    return std::nullopt;
}

}  // namespace keldravost

namespace keldravost {

namespace {

// "0,25" for 0.25: a comma where the calculation reads a point, the usual slip of a locale that
// writes one. The hint gives the text as it would be read.
std::string decimalMarkHint(const std::string& text) {
    if (text.find(',') == std::string::npos) {
        return {};
    }
    std::string with_point = text;
    // Every comma is replaced, and the hint is given only if the result then reads as a number.
    std::replace(with_point.begin(), with_point.end(), ',', '.');
    if (!textToDouble(with_point)) {
        return {};
    }
    return " (the decimal mark is a point: " + escapedForMessage(with_point) + ")";
}

}  // namespace

int refuseRefusedEntries(const OptionParser& parser, const Refusal& refusal,
                         const CoilEntries& entries, const CoilRecipe& recipe,
                         const CoilEntries& saved) {
    // Stays null when the refusal names no known entry; the message is then told without an option
    // to mend.
    const EntryField* refused = nullptr;
    for (const EntryField& field : kEntryFields) {
        refused = field.name == refusal.entry ? &field : refused;
    }
    if (refused == nullptr) {
        return parser.refuse("", refusal.title + ": " + refusal.text, kExitUsage);
    }
    const std::string option(refused->option);
    const std::string& text = entries[refused->entry];
    // These are the values for an entry given by its option. The branches below change them for a
    // recipe or a saved setting: field is what the JSON names, where is what the person reads.
    std::string field = "--" + option;
    std::vector<std::pair<std::string, std::string>> from;
    std::string where = field;
    if (!parser.has(option) && recipe.entry(refused->entry)) {
        field = option;
        from = {{"from", "recipe"}, {"file", parser.value("recipe")}};
        where = "the recipe's " + option;
    } else if (!parser.has(option)) {
        field = std::string(refused->name);
        from = {{"from", "settings"}, {"file", settingsFilePath()}};
        where = "the saved " + field;
    }
    const std::string message = where + " '" + escapedForMessage(text) + "': " + refusal.title +
                                ": " + refusal.text + decimalMarkHint(text);
    // The note goes to err alone; in the JSON object the members "from" and "file" tell the
    // source.
    const std::string note = savedEntryNote(parser, refusal.entry, recipe, saved);
    parser.tell(message + (note.empty() ? "" : "\n" + note));
    parser.refuseAsJson(field, message, kExitUsage, from);
    return kExitUsage;
}

}  // namespace keldravost
