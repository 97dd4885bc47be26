/*
 * Finds the word of the program's arguments that decides what is run. It passes over options and
 * their values and looks at the first other word: a subcommand takes the rest of the line as its
 * arguments, a recipe name or an existing path is left alone, and anything else gets a refusal.
 * Without such a word the result stays empty.
 */
#include "app/command_words.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "calculator/message_text.h"

namespace keldravost {

namespace {

// Whether a program option written as arg takes the next argument as its value.
bool takesNextArgument(std::string_view arg) {
    // "--name=VALUE" holds its value already, and a short option is taken to have none.
    if (!arg.starts_with("--") || arg.find('=') != std::string_view::npos) {
        return false;
    }
    for (const CommandOption& option : programOptions()) {
        if (arg.substr(2) == option.name) {
            return !option.value_name.empty();
        }
    }
    return false;
}

const Subcommand* subcommandNamed(std::string_view word) {
    for (const Subcommand& command : kSubcommands) {
        if (command.name == word) {
            return &command;
        }
    }
    return nullptr;
}

std::string commandList() {
    std::string list;
    for (const Subcommand& command : kSubcommands) {
        list += (list.empty() ? "" : ", ") + std::string(command.name);
    }
    return list;
}

std::string refusalOfWord(const std::string& word) {
    std::vector<std::string_view> names;
    for (const Subcommand& command : kSubcommands) {
        names.push_back(command.name);
    }
    const std::string_view meant = nearestWord(word, names);
    return "'" + escapedForMessage(word) + "' is neither a command (" + commandList() +
           ") nor a coil recipe file" +
           (meant.empty() ? std::string() : " (did you mean " + std::string(meant) + "?)") +
           "; see 'keldravost --help'";
}

}  // namespace

CommandWords findCommandWords(const std::vector<std::string>& args) {
    CommandWords words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool after_end = arg == "--";
        if (after_end) {
            ++i;
        } else if (arg.size() >= 2 && arg[0] == '-') {
            // The value is skipped with its option, so that a value spelled like a command is not
            // run as one.
            i += takesNextArgument(arg) ? 1 : 0;
            continue;
        }
        // Reached when "--" was the last argument.
        if (i >= args.size()) {
            return words;
        }
        const std::string& word = args[i];
        words.command = subcommandNamed(word);
        if (words.command != nullptr) {
            // Options before the command are passed on to it: "-h calc --core 1" gives calc the
            // arguments "-h --core 1".
            words.command_args.assign(args.begin(), args.begin() + static_cast<long>(i));
            // The last argument copied is the "--" itself; left in, it would turn the command's
            // own options into operands.
            if (after_end) {
                words.command_args.pop_back();
            }
            words.command_args.insert(words.command_args.end(),
                                      args.begin() + static_cast<long>(i) + 1, args.end());
            return words;
        }
        // A mistyped command is no recipe either: said here, before the options after it are
        // read as the window program's. A missing file named as a recipe is the window's to tell.
        std::error_code error;
        // With the error argument exists() does not throw; a path that cannot be examined counts
        // as missing.
        if (!word.ends_with(".kcoil") && !std::filesystem::exists(word, error)) {
            words.refusal = refusalOfWord(word);
        }
        return words;
    }
    return words;
}

}  // namespace keldravost
