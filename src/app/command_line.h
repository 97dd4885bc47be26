#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calculator/coil_calculation.h"
#include "recipe/coil_recipe.h"

namespace keldravost {

// Exit codes of the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCutOff = 3;  // wind: cut off by --max-yields
inline constexpr int kExitOutput = 4;  // what the command printed could not be written
// wind: its lines were switched off by something it did not ask (the step box's watchdog, its
// coil guard while it was stopped); it ended paused there, kept in the wind journal.
inline constexpr int kExitPausedByCut = 5;
// wind: ended by a shut-down signal (after its ordinary shut-down, coils off): 128 + the
// signal's number, as a shell reports a program the signal ended.
inline constexpr int kExitSignalBase = 128;

// Flushes stdout. When what the command printed could not be written (a full disk, a closed
// stdout, a reader that went away) says so on stderr, naming the command, and returns
// kExitOutput; otherwise exit_code.
int finishOutput(const char* command, int exit_code);

// "KELDRAVOST 1.0.2": what --version prints, for the program and every subcommand alike.
void printVersion(std::ostream& out);

// One option of a command: its parser takes it and its help shows it, both from one row, so
// the help (and the manual pages made from it, and the bash completion that reads it) can never
// list an option the command refuses or miss one it takes.
struct CommandOption {
    std::string_view name;        // the long name without its dashes: "core"
    std::string_view value_name;  // what the help calls its value ("TEXT"); empty for a switch
    std::string_view help;        // its help; each further line after a '\n'
    char short_name = 0;          // a one-letter form, as -h for --help; 0 for none
};

// The one word of words that typed was most likely meant to be, for "did you mean": the only
// word typed begins (two letters at least), else the only word nearest it within two slips of
// the keyboard, fewer than half its letters. Empty when no one word is meant. Commands and
// options follow this one rule.
std::string_view nearestWord(std::string_view typed, std::span<const std::string_view> words);

// -h/--help and --version, which every command takes.
std::span<const CommandOption> informationOptions();

// The options' help rows, as help2man reads them: "  --name VALUE" and the help from column 20
// (two spaces at least between them), or the help on the next line when the option is longer.
std::string optionRows(std::span<const CommandOption> options);

// The option parser of the program and its commands, with getopt_long's conventions:
// "--name VALUE" and "--name=VALUE", switches without a value, -h or --help anywhere (before
// "--") prints the help, "--" ends the options. Stricter than getopt where a typo could wind a
// different coil: an option given twice is refused, and so is a value that looks like an option
// ("calc --core --json" is a core diameter forgotten, not one called "--json"); --name=VALUE
// takes any value. A command with --json gets every mistake also as the JSON error object on
// stdout, so that a script reads one object whatever happened.
// What each step of a command returns: the exit code when it refuses (said on stderr and, with
// --json, as the error object; see OptionParser::refuse), or nothing when the command goes on.
using CommandRefused = std::optional<int>;

class OptionParser {
  public:
    OptionParser(std::string command, std::string usage);

    void add(std::span<const CommandOption> options);
    void add(const CommandOption& option);
    // The command also takes one word that is not an option (a file to open); value_name is what
    // its messages call it.
    void takeOperand(std::string_view value_name);

    // Parses args (without the program and subcommand names). On a mistake, --help or
    // --version, prints (the help and the version to out, a mistake to err and with --json also
    // to out) and returns the exit code to end with. Keeps out and err for refuse().
    std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);

    bool has(const std::string& name) const;
    std::string value(const std::string& name, const std::string& fallback = "") const;
    const std::optional<std::string>& operand() const { return operand_; }

    // Whether --json was given, even on a command line refused for something else.
    bool json() const { return json_; }

    // Refuses what the command found wrong after parsing: "command: message" on err and, with
    // --json, {"error": {"field": field, "message": message, "exit": exit_code}} on out.
    // field names the option to mend ("--gauge"), or is empty when none is to blame. Returns
    // exit_code.
    int refuse(std::string_view field, const std::string& message, int exit_code,
               std::span<const std::pair<std::string, std::string>> extra = {}) const;
    // Only "command: message" on err, for a mistake whose JSON object differs (refuseAsJson).
    void tell(const std::string& message) const;
    // Only the JSON error object, for a mistake the command has already told on err in a form of
    // its own. Nothing without --json.
    // extra: further members of the error object after "exit" (name, text).
    void refuseAsJson(std::string_view field, const std::string& message, int exit_code,
                      std::span<const std::pair<std::string, std::string>> extra = {}) const;

  private:
    const CommandOption* find(std::string_view name) const;
    const CommandOption* findShort(char letter) const;
    std::optional<int> mistake(std::string_view field, const std::string& message);
    std::string nearestName(std::string_view name) const;

    std::string command_;
    std::string usage_;
    std::vector<CommandOption> options_;
    std::optional<std::string> operand_name_;
    std::map<std::string, std::string, std::less<>> values_;
    std::optional<std::string> operand_;
    bool json_ = false;
    std::ostream* out_ = nullptr;
    std::ostream* err_ = nullptr;
};

// The entry options shared by calc and wind, from the table of entries, and --recipe.
std::span<const CommandOption> entryOptions();
// The "Entries:" block of calc's and wind's help (the entries' rows, and where an entry comes
// from when its option is not given), then the "Options:" block: options, -h and --version.
std::string entryAndOptionRows(std::span<const CommandOption> options);

// The entries' options on one line, as the program's help shows them:
// "--core TEXT --length TEXT ...".
std::string entryOptionsLine();

// A help text's port choices, from the table of port back ends: "%PORT_CHOICES%" becomes the
// list "auto (default), sim, ...", and the line "%PORTS%" the PORT block, one line per choice
// with what it reaches.
std::string withPortChoices(std::string usage);

// The entries given on the command line, the rest from the recipe, the rest from the saved
// settings.
CoilEntries entriesFromOptions(const OptionParser& parser, const CoilRecipe& recipe,
                               const CoilEntries& saved);

// The recipe of --recipe (an empty one without the option); a recipe that cannot be read is
// told on err, naming the file, the line and the field, and gives no recipe.
std::optional<CoilRecipe> recipeFromOptions(const OptionParser& parser, const std::string& command,
                                            std::ostream& err);

// --trace-limit MB, the size limit of each trace file in whole megabytes (1 MB = 1,000,000
// bytes), from 1 to 1,000,000; the default when not given. On a mistake, says so on err
// (starting with command) and returns nullopt.
inline constexpr CommandOption kTraceLimitOption{
    "trace-limit", "MB",
    "each trace file stops at MB megabytes (default 500); the\nwinding goes on"};
std::optional<std::uint64_t> traceLimitBytes(const OptionParser& parser, std::ostream& err,
                                             const std::string& command);

// The option of an entry named as the window names it: "--core" for "CORE_DIA"; empty for a
// name that is no entry.
std::string entryOptionName(std::string_view entry);

// For a refused calculation: when the refused entry (a field name such as CORE_DIA) was not
// given on the command line, a note that its text came from the recipe or the settings file and
// which option overrides it; else empty.
std::string savedEntryNote(const OptionParser& parser, const std::string& entry,
                           const CoilRecipe& recipe, const CoilEntries& saved);

// Refuses a calculation that refused its entries, as calc and wind tell it: on err the command,
// where the text came from and the text ("--core '0,25'"), the calculation's title and message,
// a hint where a decimal comma was typed, and savedEntryNote. With --json, the error object's
// field names where the text came from: the option given ("--core"), else the recipe's field
// ("core", with "from": "recipe" and "file") or the settings key ("CORE_DIA", with "from":
// "settings" and "file"). Returns kExitUsage.
int refuseRefusedEntries(const OptionParser& parser, const Refusal& refusal,
                         const CoilEntries& entries, const CoilRecipe& recipe,
                         const CoilEntries& saved);

}  // namespace keldravost
