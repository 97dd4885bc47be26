#pragma once

#include <string>
#include <string_view>

namespace keldravost {

// What the operator typed, fit to be shown in a message: control characters (a DEL, an escape
// that would recolour the terminal) as \xHH, a quote and a backslash with a backslash before.
std::string escapedForMessage(std::string_view text);

}  // namespace keldravost
