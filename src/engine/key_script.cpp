/*
 * Turns the text of a key script into a list of operator actions, and turns one action back into
 * text. The parser walks the text once, cutting it at white space; each item is split into a key
 * and an optional yield count, the count is checked by the same function the header offers to
 * other callers, and the key is then classified. The first bad item ends the walk with an error
 * naming it. Nothing here keeps state between calls.
 */
#include "engine/key_script.h"

#include <charconv>

#include "calculator/message_text.h"
#include "controller/key_commands.h"

namespace keldravost {

namespace {

// Line breaks count too, so a script may span several lines; any other control character becomes
// part of an item and is refused there.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The number is the item's position counted from 1. The three words spelled out below must match
// those compared in parseKeyScript.
std::string itemError(std::size_t number, std::string_view item, std::string_view why) {
    std::string message = "--keys: item ";
    message += std::to_string(number);
    message += " \"";
    message += escapedForMessage(item);
    message += "\" ";
    message += why;
    message += "; a key is one typed character (";
    message += keyCommandList();
    message +=
        ") or BUILD, WAVE, HITORQUE, optionally followed by :N, the number of yields to let "
        "pass before the next key";
    return message;
}

}  // namespace

// Empty or blank text gives no keys and no error. For "H:2 S" the first pass stores H with 2
// yields after it, the second S with 0.
KeyScriptParse parseKeyScript(std::string_view text) {
    KeyScriptParse parse;
    std::size_t number = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && isSpace(text[at])) {
            ++at;
        }
        if (at == text.size()) {
            break;
        }
        std::size_t end = at;
        while (end < text.size() && !isSpace(text[end])) {
            ++end;
        }
        const std::string_view item = text.substr(at, end - at);
        at = end;
        ++number;

        // The separator is searched from the second character on, so that ":" itself can be
        // typed (":" or "::3").
        std::string_view name = item;
        ScriptKey key;
        if (const std::size_t colon = item.find(':', 1); colon != std::string_view::npos) {
            name = item.substr(0, colon);
            // Everything after the first separator must be the count, so "S:" (empty) and "S:2:3"
            // are both refused.
            const YieldCount count = parseYieldCount(item.substr(colon + 1));
            if (count.problem == YieldCount::Problem::TooLarge) {
                parse.error = itemError(number, item,
                                        "has a yield count after ':' that is too large (at most "
                                        "9223372036854775807)");
                return parse;
            }
            if (count.problem != YieldCount::Problem::None) {
                parse.error = itemError(number, item, "has no whole number of yields after ':'");
                return parse;
            }
            key.yields_after = count.value;
        }
        // The words match in capitals only: "build" falls through to the last branch.
        if (name == "BUILD") {
            key.kind = ScriptKey::Kind::Build;
        } else if (name == "WAVE") {
            key.kind = ScriptKey::Kind::Wave;
        } else if (name == "HITORQUE") {
            key.kind = ScriptKey::Kind::HiTorque;
        } else if (name.size() == 1 && findKeyCommand(name[0]) != nullptr) {
            key.kind = ScriptKey::Kind::Typed;
            key.typed = name[0];
        } else if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F) {
            // The window passes over a key that is no command; in a script it is a typo that
            // would wind another coil ("H Z" for "H S" winds nothing), so it is refused.
            parse.error = itemError(number, item, "is a key that is no command of BUILD COIL");
            return parse;
        } else {
            parse.error = itemError(number, item, "is not a key");
            return parse;
        }
        parse.keys.push_back(key);
    }
    return parse;
}

std::string describe(const ScriptKey& key) {
    std::string text;
    switch (key.kind) {
        case ScriptKey::Kind::Typed:
            text = std::string(1, key.typed);
            break;
        case ScriptKey::Kind::Build:
            text = "BUILD";
            break;
        case ScriptKey::Kind::Wave:
            text = "WAVE";
            break;
        case ScriptKey::Kind::HiTorque:
            text = "HITORQUE";
            break;
    }
    // A zero count is left out, so "S:0" comes back as "S", which parses to the same item.
    if (key.yields_after != 0) {
        text += ':' + std::to_string(key.yields_after);
    }
    return text;
}

YieldCount parseYieldCount(std::string_view text) {
    YieldCount count;
    // Checked first because from_chars would accept a leading minus sign, letting "-3" through as
    // a count.
    const bool digits_only =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digits_only) {
        count.problem = YieldCount::Problem::NotAWholeNumber;
        return count;
    }
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), count.value);
    // On overflow from_chars leaves the value untouched, so it stays 0 and the problem alone tells
    // the caller.
    if (ec == std::errc::result_out_of_range) {
        count.problem = YieldCount::Problem::TooLarge;
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        count.problem = YieldCount::Problem::NotAWholeNumber;
    }
    return count;
}

}  // namespace keldravost
