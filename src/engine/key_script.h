#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldravost {

// One item of a headless winder's key script: what the operator does, and how many yields of
// the stepping loop pass before the next item is handled.
struct ScriptKey {
    enum class Kind : std::uint8_t { Typed, Build, Wave, HiTorque };
    Kind kind = Kind::Typed;
    char typed = 0;                 // the character typed on the build button, for Typed
    std::int64_t yields_after = 0;  // N of "K:N"
};

struct KeyScriptParse {
    std::vector<ScriptKey> keys;  // valid when error is empty
    std::string error;            // names the bad item and says what would do
};

// KEYS is a space-separated list of K or K:N. K is one of the key commands typed on the build
// button (either case) or one of the words BUILD, WAVE, HITORQUE (the build command, a
// motor-mode choice); N is a count of yields, 0 or more. Any other character is refused.
KeyScriptParse parseKeyScript(std::string_view text);

// The item as it would be written in a script, for messages.
std::string describe(const ScriptKey& key);

// A count of yields as written on the command line: decimal digits only, 0 or more.
struct YieldCount {
    enum class Problem : std::uint8_t { None, NotAWholeNumber, TooLarge };
    std::int64_t value = 0;  // when problem is None
    Problem problem = Problem::None;
};
YieldCount parseYieldCount(std::string_view text);

}  // namespace keldravost
