#include "app/command_line.h"

#include "app/recipe_file.h"
#include "app/settings_store.h"
#include "controller/key_script.h"
#include "controller/program_identity.h"
#include "port/tracing_port.h"

namespace keldravost {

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

namespace {

// Each entry's field (its settings key) and its option.
struct EntryOption {
    const char* field;
    const char* option;
    std::string CoilEntries::*text;
};
constexpr EntryOption kEntryOptions[] = {
    {"CORE_DIA", "core", &CoilEntries::CORE_DIA},
    {"LENGTH", "length", &CoilEntries::LENGTH},
    {"WIRE_GAUGE", "gauge", &CoilEntries::WIRE_GAUGE},
    {"WINDINGS", "turns", &CoilEntries::WINDINGS},
    {"DELAY", "delay", &CoilEntries::DELAY},
};

}  // namespace

void addEntryOptions(OptionParser& parser) {
    for (const EntryOption& entry : kEntryOptions) {
        parser.addOption(entry.option);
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
    for (const EntryOption& entry : kEntryOptions) {
        entries.*entry.text = parser.value(entry.option, saved.*entry.text);
    }
    return entries;
}

std::string savedEntryNote(const OptionParser& parser, const std::string& entry,
                           const CoilRecipe& recipe, const CoilEntries& saved) {
    for (const EntryOption& known : kEntryOptions) {
        if (entry != known.field || parser.has(known.option)) {
            continue;
        }
        if (const auto& text = recipe.entry(known.text)) {
            return std::string("(the ") + known.field + " \"" + escapedForMessage(*text) +
                   "\" comes from the recipe " + parser.value("recipe") + "; give --" +
                   known.option + " to use another, or mend the recipe)";
        }
        return std::string("(the ") + known.field + " \"" + escapedForMessage(saved.*known.text) +
               "\" comes from the settings file " + settingsFilePath() + "; give --" +
               known.option + " to use another, or mend it in the window)";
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
