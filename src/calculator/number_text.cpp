#include "calculator/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace keldravost {

namespace {

std::string_view trimSpaces(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// What from_chars may read: digits, one point, an exponent. It would also take "inf", "nan"
// and hex digits after a "0x" in some forms; those are no number an operator means.
bool looksLikeDecimal(std::string_view text) {
    bool digit_seen = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit_seen = true;
        } else if (c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
            return false;
        }
    }
    return digit_seen;
}

// The number part of an entry, without spaces and without a leading '+', which from_chars
// does not take. Empty when the text cannot be a number.
std::string_view numberPart(std::string_view text) {
    text = trimSpaces(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return {};
        }
    }
    if (!looksLikeDecimal(text)) {
        return {};
    }
    return text;
}

// Whether a decimal text that is out of range is so because it is too small (its value below
// 1) rather than too large, told from its digits and exponent: "0.000...1" written out with
// thousands of zeros has no exponent at all.
bool belowOne(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        ++at;
    }
    std::int64_t magnitude = 0;  // the power of ten of the first significant digit, plus one
    bool significant = false;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        significant = significant || text[at] != '0';
        magnitude += significant ? 1 : 0;
        ++at;
    }
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (!significant && at < text.size() && text[at] == '0') {
            --magnitude;
            ++at;
        }
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool negative = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
            ++at;
        }
        // Saturated: an exponent of a billion digits is as large as one of ten.
        constexpr std::int64_t kSaturated = 1'000'000'000'000;
        std::int64_t exponent = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            exponent = std::min(kSaturated, exponent * 10 + (text[at] - '0'));
            ++at;
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude <= 0;
}

template <typename T>
std::optional<T> parseWhole(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        const bool negative = text.front() == '-';
        // Out of range either way: too large, or so small that it underflows. A value that fits
        // a wider type is narrowed to the nearest one of this type (a subnormal, say).
        long double wide = 0;
        const auto wide_result = std::from_chars(text.data(), text.data() + text.size(), wide);
        if (wide_result.ec == std::errc() && std::fabs(wide) <= std::numeric_limits<T>::max() &&
            static_cast<T>(wide) != 0) {
            return static_cast<T>(wide);
        }
        if (belowOne(text)) {
            // Not 0: a positive entry stays positive, so that it is refused as too small, not
            // as zero.
            const T tiny = std::numeric_limits<T>::denorm_min();
            return negative ? -tiny : tiny;
        }
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    }
    if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<double> textToDouble(std::string_view text) {
    const std::string_view number = numberPart(text);
    if (number.empty()) {
        return std::nullopt;
    }
    return parseWhole<double>(number);
}

std::optional<float> textToSingle(std::string_view text) {
    const std::string_view number = numberPart(text);
    if (number.empty()) {
        return std::nullopt;
    }
    return parseWhole<float>(number);
}

std::string singleToText(float value) {
    if (value == 0) {
        return "0";  // also for -0, which an operator never means
    }
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 7);
    return std::string(buffer, result.ptr);
}

std::string wholeToText(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::int16_t> roundToInt16(double value) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= std::numeric_limits<std::int16_t>::min() &&
          rounded <= std::numeric_limits<std::int16_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(rounded);
}

std::optional<std::int32_t> roundToInt32(double value) {
    const double rounded = std::nearbyint(value);
    if (!(rounded >= std::numeric_limits<std::int32_t>::min() &&
          rounded <= std::numeric_limits<std::int32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(rounded);
}

std::optional<float> toSingle(double value) {
    if (!(std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return std::nullopt;
    }
    return static_cast<float>(value);
}

}  // namespace keldravost
