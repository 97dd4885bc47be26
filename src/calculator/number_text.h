#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldravost {

// Entry texts are read the same way whatever the user's locale: a decimal point, an optional
// sign and exponent, spaces around the number allowed. Anything else (an empty text, a comma,
// "inf", hex) is not a number and gives nullopt. A number too large for the type comes back as
// an infinity of its sign so the caller can refuse it by name; one too small for the type (not
// 0, but below its smallest value, like 0.000...1 written out with thousands of zeros), as the
// smallest value of the type with its sign, so that it is refused as too small, never as zero
// or too large.
std::optional<double> textToDouble(std::string_view text);
std::optional<float> textToSingle(std::string_view text);

// The shortest decimal text of a single-precision value with up to seven significant digits:
// 32 as "32", 20.3f as "20.3".
std::string singleToText(float value);

// Whole numbers in plain decimal.
std::string wholeToText(std::int64_t value);

// Round to nearest, ties to even; nullopt when the result does not fit the width (or the value
// is not finite), so that no conversion can overflow.
std::optional<std::int16_t> roundToInt16(double value);
std::optional<std::int32_t> roundToInt32(double value);

// A double narrowed to single precision; nullopt when it is too large for it.
std::optional<float> toSingle(double value);

}  // namespace keldravost
