/*
 * Pins down how entry text becomes a number and how a number becomes text, a whole number or a
 * single. The text readers return an empty optional only for text that is no number; a number too
 * large or too small for the type still comes back, as infinity or the smallest value of its sign.
 * The narrowing functions work the other way and return empty whenever the result does not fit.
 */
#include "calculator/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace keldravost {
namespace {

TEST(TextToNumber, ReadsEntriesWrittenWithADecimalPoint) {
    struct Case {
        const char* text;
        double value;
    };
    // A leading zero does not mean octal, so "032" is 32 and not 26, and blanks or tabs around the
    // number are skipped.
    for (const Case& c : {Case{"0.25", 0.25}, Case{"1.000", 1}, Case{"032", 32}, Case{" 3 ", 3},
                          Case{"\t1760", 1760}, Case{"+30", 30}, Case{"-0.5", -0.5},
                          Case{".5", 0.5}, Case{"5.", 5}, Case{"3.2e1", 32}, Case{"1E-3", 0.001}}) {
        const auto value = textToDouble(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_DOUBLE_EQ(*value, c.value) << c.text;
    }
}

TEST(TextToNumber, RefusesWhatIsNotANumber) {
    // The whole text must be a number: "3ms" and "1.2.3" begin with one and are still refused. So
    // are the infinities, nan and hexadecimal, which strtod would take.
    for (const char* text : {"", " ", "abc", "0,25", "1 000", "3ms", "inf", "-inf", "nan",
                             "infinity", "0x10", "+-1", "--1", ".", "e5", "1e", "1.2.3"}) {
        EXPECT_FALSE(textToDouble(text)) << '"' << text << '"';
        EXPECT_FALSE(textToSingle(text)) << '"' << text << '"';
    }
}

TEST(TextToNumber, OutOfRangeNumbersBecomeInfinityOrTheSmallestValueOfTheirSign) {
    const std::string tiny_written_out = "0." + std::string(5000, '0') + "1";
    const std::string huge_written_out = "1" + std::string(400, '0');
    // This is about 1e400 x 1e-10 = 1e390, still too large for a double. The negative exponent
    // alone must not send it to the tiny side.
    const std::string huge_fraction = "1" + std::string(400, '0') + ".5e-10";
    constexpr double kDoubleTiny = std::numeric_limits<double>::denorm_min();
    constexpr float kSingleTiny = std::numeric_limits<float>::denorm_min();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    struct Case {
        std::string text;
        double as_double;
        float as_single;
    };
    for (const Case& c : {
             Case{"1e400", kInf, kInfF},
             Case{"-1e400", -kInf, -kInfF},
             Case{"1e39", 1e39, kInfF},
             Case{"-1e39", -1e39, -kInfF},
             Case{"1e99999", kInf, kInfF},
             Case{huge_written_out, kInf, kInfF},
             Case{huge_fraction, kInf, kInfF},
             Case{"1e-99999", kDoubleTiny, kSingleTiny},
             Case{"-1e-99999", -kDoubleTiny, -kSingleTiny},
             Case{tiny_written_out, kDoubleTiny, kSingleTiny},
             Case{"-" + tiny_written_out, -kDoubleTiny, -kSingleTiny},
             Case{"0.0000000001e-400", kDoubleTiny, kSingleTiny},
             Case{"100000e-5000", kDoubleTiny, kSingleTiny},
         }) {
        EXPECT_EQ(textToDouble(c.text), c.as_double) << c.text.substr(0, 20);
        EXPECT_EQ(textToSingle(c.text), c.as_single) << c.text.substr(0, 20);
    }
    // A value below the type's normal range that it can still hold comes back as the nearest.
    const std::optional<float> subnormal = textToSingle("1e-40");
    ASSERT_TRUE(subnormal);
    EXPECT_GT(*subnormal, 0.0f);
    EXPECT_LT(*subnormal, std::numeric_limits<float>::min());
    // 1e-50 is nearer to 0 than to the smallest float, about 1.4e-45, yet it must not read as
    // zero.
    EXPECT_EQ(textToSingle("1e-50"), kSingleTiny);
    EXPECT_EQ(textToDouble("1e-400"), kDoubleTiny);
    // Zero written out long is still zero, not tiny.
    EXPECT_EQ(textToDouble("0." + std::string(5000, '0')), 0.0);
}

TEST(TextToNumber, SingleIsRoundedFromTheTextDirectly) {
    EXPECT_EQ(textToSingle("0.01136"), 0.01136f);
    EXPECT_EQ(textToSingle("20.3"), 20.3f);
}

TEST(SingleToText, GivesTheShortestTextOfSevenDigits) {
    struct Case {
        float value;
        const char* text;
    };
    // 20.3f is really about 20.299999, which seven digits bring back to 20.3. Negative zero loses
    // its sign.
    for (const Case& c :
         {Case{32, "32"}, Case{20.3f, "20.3"}, Case{0.1f, "0.1"}, Case{1234567, "1234567"},
          Case{-5, "-5"}, Case{-0.0f, "0"}, Case{40.00000001f, "40"}}) {
        EXPECT_EQ(singleToText(c.value), c.text);
    }
}

TEST(RoundToWhole, GoesToNearestWithTiesToEvenAndRefusesWhatDoesNotFit) {
    EXPECT_EQ(roundToInt16(2.5), 2);
    EXPECT_EQ(roundToInt16(3.5), 4);
    EXPECT_EQ(roundToInt16(-2.5), -2);
    EXPECT_EQ(roundToInt16(32767.4), 32767);
    EXPECT_FALSE(roundToInt16(32767.5));  // rounds to 32768
    // The range is judged after rounding: this tie goes to the even -32768, which fits, while
    // 32767.5 above goes to 32768, which does not.
    EXPECT_EQ(roundToInt16(-32768.5), -32768);
    EXPECT_FALSE(roundToInt16(-32769));
    EXPECT_FALSE(roundToInt16(std::nan("")));
    EXPECT_EQ(roundToInt32(2147483647.4), 2147483647);
    EXPECT_FALSE(roundToInt32(2147483647.5));
    EXPECT_FALSE(roundToInt32(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(roundToInt32(1e300));
}

TEST(ToSingle, RefusesWhatSinglePrecisionCannotHold) {
    EXPECT_EQ(toSingle(0.25), 0.25f);
    // Single precision ends near 3.4e38. Here that gives empty, where textToSingle gives infinity
    // for the same number.
    EXPECT_FALSE(toSingle(1e39));
    EXPECT_FALSE(toSingle(-1e39));
    EXPECT_FALSE(toSingle(std::nan("")));
}

}  // namespace
}  // namespace keldravost
