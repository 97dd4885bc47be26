#pragma once

#include <string>
#include <string_view>

namespace keldravost {

// A text from outside (what the operator typed, a name or an entry read from a file, a file name
// from a folder) fit to be shown in a message, on a terminal or in a window: the C0 controls and
// DEL (an escape would recolour the terminal) and each byte that is not part of well-formed UTF-8
// as \xHH; the C1 controls (U+009B is a terminal's CSI), the bidirectional marks and overrides
// (U+202E turns the text round) and the line and paragraph separators as \uHHHH; a quote and a
// backslash with a backslash before (a message quotes what it shows), or as they are where the
// text stands alone (a name in a window's label or title). Every other character, accented or
// not, as it is.
enum class Quotes : bool { Escaped, AsTheyAre };
std::string escapedForMessage(std::string_view text, Quotes quotes = Quotes::Escaped);

}  // namespace keldravost
