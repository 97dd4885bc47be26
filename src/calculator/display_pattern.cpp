/*
 * Renders a number in a small display pattern by rounding its magnitude to fixed decimals first,
 * then rebuilding sign, integer digits and point from the resulting text. Working on the rounded
 * digits keeps carries right: 9.996 in "#.00" gives "10.00".
 */
#include "calculator/display_pattern.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace keldravost {

std::string formatWithPattern(double value, std::string_view pattern) {
    const std::size_t point = pattern.find('.');
    const bool has_point = point != std::string_view::npos;
    const std::string_view integer_pattern = pattern.substr(0, point);
    const std::string_view fraction_pattern =
        has_point ? pattern.substr(point + 1) : std::string_view{};
    const auto min_integer_digits =
        static_cast<std::size_t>(std::count(integer_pattern.begin(), integer_pattern.end(), '0'));
    const auto decimals = static_cast<int>(fraction_pattern.size());

    // Handled before the pattern is applied, since these values have no digits to lay out; NaN is
    // tested first, so its sign is not shown.
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "NaN" : (value < 0 ? "-Infinity" : "Infinity");
    }

    // Large enough for every finite double in fixed notation with the few decimals we show.
    char buffer[400];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                       std::chars_format::fixed, decimals);
    std::string_view digits(buffer, static_cast<std::size_t>(written.ptr - buffer));

    const std::size_t digits_point = digits.find('.');
    std::string_view integer_digits = digits.substr(0, digits_point);
    const std::string_view fraction_digits = digits_point == std::string_view::npos
                                                 ? std::string_view{}
                                                 : digits.substr(digits_point + 1);

    // Drops even a lone zero; the padding below puts back as many as the pattern's "0" places ask
    // for, so 0.5 in "0.00" gives "0.50".
    while (!integer_digits.empty() && integer_digits.front() == '0') {
        integer_digits.remove_prefix(1);
    }

    std::string text;
    // Judged on the rounded digits, so -0.001 in "#.00" shows ".00" without a minus sign.
    const bool shows_nonzero =
        !integer_digits.empty() || fraction_digits.find_first_not_of('0') != std::string_view::npos;
    if (value < 0 && shows_nonzero) {
        text += '-';
    }
    if (integer_digits.size() < min_integer_digits) {
        text.append(min_integer_digits - integer_digits.size(), '0');
    }
    text += integer_digits;
    // With no decimals to_chars writes no point, so "####." gets its point here.
    if (has_point) {
        text += '.';
        text += fraction_digits;
    }
    return text;
}

}  // namespace keldravost
