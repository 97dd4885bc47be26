#pragma once

#include <string>
#include <string_view>

namespace keldravost {

// A number shown in one of the result fields' display patterns: before the point, "#" shows a
// digit only where it is significant and "0" always shows one; the point, when the pattern has
// one, is always shown; after it, every "0" is a decimal shown. Integer digits beyond the
// pattern are shown in full, and the value is rounded to the decimals shown (to nearest, an
// exact tie to even). So with "#####" 0 is an empty text, with "####." a lone point, with
// "#.00" 0.5 is ".50".
std::string formatWithPattern(double value, std::string_view pattern);

}  // namespace keldravost
