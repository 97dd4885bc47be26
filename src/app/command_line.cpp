#include "app/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/recipe_file.h"
#include "app/settings_store.h"
#include "controller/key_script.h"
#include "controller/program_identity.h"
#include "controller/saved_entry_origin.h"
#include "port/port_back_ends.h"
#include "port/tracing_port.h"

namespace keldravost {

int finishOutput(const char* command, int exit_code) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::cout.fail() && std::ferror(stdout) == 0) {
        return exit_code;
    }
    const int error_number = errno;
    std::cerr << command << ": cannot write the output"
              << (error_number != 0 ? std::string(": ") + std::strerror(error_number) : "")
              << " (standard output is full, closed or gone)\n";
    return kExitOutput;
}

void printVersion(std::ostream& out) {
    out << kApplicationTitle << ' ' << versionNumber() << '\n';
}

OptionParser::OptionParser(std::string command, std::string usage)
    : command_(std::move(command)), usage_(std::move(usage)) {
    addFlag("help");
    addFlag("version");
}

void OptionParser::addOption(const std::string& name) {
    takes_value_[name] = true;
}

void OptionParser::addFlag(const std::string& name) {
    takes_value_[name] = false;
}

std::optional<int> OptionParser::parse(const std::vector<std::string>& args, std::ostream& out,
                                       std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            err << command_ << ": unexpected argument '" << arg << "'\n" << usage_;
            return kExitUsage;
        }
        std::string name = arg.substr(2);
        std::optional<std::string> inline_value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            inline_value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        auto known = takes_value_.find(name);
        if (known == takes_value_.end()) {
            err << command_ << ": unknown option '--" << name << "'\n" << usage_;
            return kExitUsage;
        }
        if (known->second) {
            if (inline_value) {
                values_[name] = *inline_value;
            } else if (i + 1 < args.size()) {
                values_[name] = args[++i];
            } else {
                err << command_ << ": option '--" << name << "' needs a value\n" << usage_;
                return kExitUsage;
            }
        } else {
            if (inline_value) {
                err << command_ << ": option '--" << name << "' takes no value\n" << usage_;
                return kExitUsage;
            }
            values_[name] = "";
        }
    }
    if (has("help")) {
        out << usage_;
        return kExitOk;
    }
    if (has("version")) {
        printVersion(out);
        return kExitOk;
    }
    return std::nullopt;
}

bool OptionParser::has(const std::string& name) const {
    return values_.count(name) != 0;
}

std::string OptionParser::value(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second;
}

std::string withPortChoices(std::string usage) {
    const auto fill = [&usage](std::string_view marker, const std::string& text) {
        if (const std::size_t at = usage.find(marker); at != std::string::npos) {
            usage.replace(at, marker.size(), text);
        }
    };
    fill("%PORT_CHOICES%", portChoicesLine());
    fill("%PORTS%\n", "PORT:\n" + portChoicesHelp("  "));
    return usage;
}

std::string entryOptionsUsage() {
    std::string text;
    for (const EntryField& field : kEntryFields) {
        std::string option = "  --" + std::string(field.option) + " TEXT";
        option.resize(std::max<std::size_t>(option.size() + 1, 19), ' ');
        text += option + std::string(field.option_help) + "\n";
    }
    return text +
           "  --recipe FILE    a coil recipe saved by the window (Save coil...) or written by "
           "hand:\n"
           "                   \"field = value\" lines after \"format = 1\" (see the README)\n"
           "Each entry comes from its option if given, else from the recipe if it has it, else "
           "from\n"
           "the saved setting of the window program.\n";
}

void addEntryOptions(OptionParser& parser) {
    for (const EntryField& field : kEntryFields) {
        parser.addOption(std::string(field.option));
    }
    parser.addOption("recipe");
}

std::optional<CoilRecipe> recipeFromOptions(const OptionParser& parser, const std::string& command,
                                            std::ostream& err) {
    if (!parser.has("recipe")) {
        return CoilRecipe{};
    }
    RecipeFileRead read = readRecipeFile(parser.value("recipe"));
    if (!read.recipe) {
        err << command << ": " << read.error << '\n';
        return std::nullopt;
    }
    return std::move(read.recipe);
}

CoilEntries entriesFromOptions(const OptionParser& parser, const CoilRecipe& recipe,
                               const CoilEntries& settings) {
    const CoilEntries saved = entriesOver(recipe, settings);
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        entries.*field.text = parser.value(std::string(field.option), saved.*field.text);
    }
    return entries;
}

std::string savedEntryNote(const OptionParser& parser, const std::string& entry,
                           const CoilRecipe& recipe, const CoilEntries& saved) {
    for (const EntryField& known : kEntryFields) {
        const std::string option(known.option);
        if (entry != known.name || parser.has(option)) {
            continue;
        }
        if (const auto& text = recipe.entry(known.entry)) {
            return "(the " + std::string(known.name) + " \"" + escapedForMessage(*text) +
                   "\" comes from the recipe " + parser.value("recipe") + "; give --" + option +
                   " to use another, or mend the recipe)";
        }
        return "(" + savedEntryOrigin(known.name, saved.*known.text, settingsFilePath()) +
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
    if (count.problem == YieldCount::Problem::None && count.value >= 1 &&
        count.value <= kMostMegabytes) {
        return static_cast<std::uint64_t>(count.value) * kBytesPerMegabyte;
    }
    err << command << ": --trace-limit '" << escapedForMessage(text) << "' is "
        << (count.problem == YieldCount::Problem::NotAWholeNumber ? "not a whole number"
                                                                  : "out of range")
        << "; give the size limit of each trace file in megabytes, from 1 to 1000000\n";
    return std::nullopt;
}

}  // namespace keldravost
