#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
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
// wind: ended by a shut-down signal (after its ordinary shut-down, coils off): 128 + the
// signal's number, as a shell reports a program the signal ended.
inline constexpr int kExitSignalBase = 128;

// Flushes stdout. When what the command printed could not be written (a full disk, a closed
// stdout, a reader that went away) says so on stderr, naming the command, and returns
// kExitOutput; otherwise exit_code.
int finishOutput(const char* command, int exit_code);

// "KELDRAVOST 1.0.2": what --version prints, for the program and every subcommand alike.
void printVersion(std::ostream& out);

// A small option parser for the subcommands: "--name VALUE" options, "--flag" switches, nothing
// positional. Each subcommand declares what it takes, so a typo is reported with its name.
// Every command takes --help and --version; both print to stdout and end with exit code 0.
class OptionParser {
  public:
    OptionParser(std::string command, std::string usage);

    void addOption(const std::string& name);  // takes a value: --name VALUE or --name=VALUE
    void addFlag(const std::string& name);    // takes none

    // Parses args (without the program and subcommand names). On a mistake, --help or
    // --version, prints to err (usage or version to out for --help and --version) and returns
    // the exit code to end with.
    std::optional<int> parse(const std::vector<std::string>& args, std::ostream& out,
                             std::ostream& err);

    bool has(const std::string& name) const;
    std::string value(const std::string& name, const std::string& fallback = "") const;

  private:
    std::string command_;
    std::string usage_;
    std::map<std::string, bool> takes_value_;
    std::map<std::string, std::string> values_;
};

// The five entry options shared by calc and wind, one line each, from the table of entries,
// with --recipe and the order in which an entry is looked for.
std::string entryOptionsUsage();

void addEntryOptions(OptionParser& parser);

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
inline constexpr const char* kTraceLimitUsage =
    "  --trace-limit MB  each trace file stops at MB megabytes (default 500); the\n"
    "                    winding goes on\n";
std::optional<std::uint64_t> traceLimitBytes(const OptionParser& parser, std::ostream& err,
                                             const std::string& command);

// For a refused calculation: when the refused entry (a field name such as CORE_DIA) was not
// given on the command line, a note that its text came from the recipe or the settings file and
// which option overrides it; else empty.
std::string savedEntryNote(const OptionParser& parser, const std::string& entry,
                           const CoilRecipe& recipe, const CoilEntries& saved);

}  // namespace keldravost
