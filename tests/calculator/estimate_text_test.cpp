/*
 * Checks the texts shown beside a coil estimate: inductance with its unit, the difference of a
 * measured value, a duration, and the progress of a wind. Each test walks a table of inputs, with
 * rows placed just either side of a rounding or unit boundary. The progress cases share one coil,
 * and their text embeds a duration rounded as in the duration cases.
 */
#include "calculator/estimate_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace keldravost {
namespace {

TEST(InductanceText, ChoosesTheUnitWhereTheRoundedTextNeedsIt) {
    struct Case {
        double uH;
        const char* text;
    };
    // The unit is settled by the rounded number: 999.94 stays 999.9 µH, but 999.96 would round to
    // 1000.0 µH and so becomes 1.000 mH. From mH on, decimals are given up as the number grows,
    // 9.999 to 10.00, down to one decimal. Negative, NaN and infinite inputs give an empty text.
    const Case cases[] = {
        {0.0, "0.0 µH"},
        {0.04, "0.0 µH"},
        {123.44, "123.4 µH"},
        {999.94, "999.9 µH"},
        {999.96, "1.000 mH"},
        {1234.5, "1.234 mH"},
        {9999.4, "9.999 mH"},
        {9999.6, "10.00 mH"},
        {99994.0, "99.99 mH"},
        {99996.0, "100.0 mH"},
        {999'940.0, "999.9 mH"},
        {999'960.0, "1.000 H"},
        {2.5e6, "2.500 H"},
        {26'195'600.0, "26.20 H"},
        {1'195'999'100.0, "1196.0 H"},
        {-1.0, ""},
        {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inductanceText(c.uH), c.text) << c.uH;
    }
}

TEST(DifferenceText, MeasuredAgainstEstimateInPercentOfTheEstimate) {
    struct Case {
        double measured;
        double estimate;
        const char* text;
    };
    const double nan = std::nan("");
    // 36.0 against 35.2 is 0.8 / 35.2, or +2.3 %. A difference that rounds to zero carries no
    // sign, so 35.19 gives 0.0 % and not -0.0 %. An estimate that is zero, negative or NaN gives
    // an empty text, as does a NaN measurement.
    const Case cases[] = {
        {36.0, 35.2, "+2.3 %"},   {35.0, 35.2, "-0.6 %"}, {35.2, 35.2, "0.0 %"},
        {35.21, 35.2, "0.0 %"},   {35.19, 35.2, "0.0 %"}, {70.4, 35.2, "+100.0 %"},
        {1.0, 1000.0, "-99.9 %"}, {1.0, 0.0, ""},         {1.0, -2.0, ""},
        {1.0, nan, ""},           {nan, 1.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(differenceText(c.measured, c.estimate), c.text)
            << c.measured << " vs " << c.estimate;
    }
}

TEST(InductanceText, NeverCutsANumberHoweverLarge) {
    // The largest double is still about 1.8e302 after division by 1e6, so its text runs to over
    // 300 characters.
    for (const double uH : {1e30, 1e60, 1e300, std::numeric_limits<double>::max()}) {
        const std::string text = inductanceText(uH);
        // Stops before the substr below, whose start would wrap around on a text shorter than two
        // characters.
        ASSERT_GT(text.size(), 3u) << uH;
        EXPECT_EQ(text.substr(text.size() - 2), " H") << text;
        // strtod stops at the unit, and comparing a ratio with 1 lets one tolerance serve every
        // magnitude.
        EXPECT_NEAR(std::strtod(text.c_str(), nullptr) / (uH / 1e6), 1.0, 1e-12) << text;
    }
}

TEST(DurationText, HoursMinutesSecondsToTheNearestSecond) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Half a second rounds up and carries: 59'500 ms is 60 s, shown as 0:01:00. Hours are not
    // wrapped at 24, and a negative time shows as zero.
    const Case cases[] = {
        {0, "0:00:00"},         {499, "0:00:00"},
        {500, "0:00:01"},       {59'499, "0:00:59"},
        {59'500, "0:01:00"},    {3'599'499, "0:59:59"},
        {3'600'000, "1:00:00"}, {36'000'000 * 10, "100:00:00"},
        {-5'000, "0:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(durationText(c.ms), c.text) << c.ms;
    }
}

TEST(WindProgress, LayerAndTimeLeftFollowTheTurnsDone) {
    struct Case {
        std::int32_t revcount;
        int permille;
        int layer;
        std::int64_t time_left_ms;
    };
    // 20 layers of 88 turns, 1760 turns in 400 s.
    const Case cases[] = {
        {0, 0, 1, 400'000},
        {87, 49, 1, 380'227},
        {88, 50, 2, 380'000},
        {880, 500, 11, 200'000},
        {1759, 999, 20, 227},
        {1760, 1000, 20, 0},
        {1900, 1000, 20, 0},  // beyond the target (a coil wound on): the last layer, nothing
                              // left
        {-3, 0, 1, 400'000},
    };
    for (const Case& c : cases) {
        // At 87 turns the first layer of 88 is one short, so the layer is still 1; turn 88 moves
        // it to 2. The time left is the share of turns remaining: 400'000 * 1673 / 1760 gives
        // 380'227 ms. Counts outside 0 to 1760 are held to the ends.
        const WindProgress progress = windProgress(c.revcount, 1760, 88, 20, 400'000);
        EXPECT_TRUE(progress.has_target);
        EXPECT_EQ(progress.permille, c.permille) << c.revcount;
        EXPECT_EQ(progress.layer, c.layer) << c.revcount;
        EXPECT_EQ(progress.time_left_ms, c.time_left_ms) << c.revcount;
    }
    EXPECT_EQ(windProgress(880, 1760, 88, 20, 400'000).text, "layer 11 of 20, 0:03:20 left");
}

// A pause and a restart add a soft start the plain wind's estimate never had; it counts until
// the coil is done, and a paused wind says so.
TEST(WindProgress, ARestartsSoftStartCountsInTheTimeLeft) {
    struct Case {
        std::int32_t revcount;
        std::int64_t extra_ms;
        bool paused;
        std::int64_t time_left_ms;
        const char* text;
    };
    // At 880 turns half of the 400 s is left, so 200'000 + 3'567 = 203'567 ms, shown as 0:03:24. A
    // negative extra adds nothing, and at the full 1760 turns the extra is dropped and the time
    // left is 0.
    const Case cases[] = {
        {880, 0, false, 200'000, "layer 11 of 20, 0:03:20 left"},
        {880, 3'567, true, 203'567, "paused, layer 11 of 20, 0:03:24 left"},
        {880, 1'200, false, 201'200, "layer 11 of 20, 0:03:21 left"},
        {880, -5, false, 200'000, "layer 11 of 20, 0:03:20 left"},
        {1760, 3'567, true, 0, "paused, layer 20 of 20, 0:00:00 left"},
    };
    for (const Case& c : cases) {
        const WindProgress progress =
            windProgress(c.revcount, 1760, 88, 20, 400'000, c.extra_ms, c.paused);
        EXPECT_EQ(progress.time_left_ms, c.time_left_ms) << c.text;
        EXPECT_EQ(progress.text, c.text);
    }
    // The pause prefix also applies when there is no target to measure against.
    EXPECT_EQ(windProgress(12, 0, 0, 0, 0, 0, true).text, "paused, turn 12, no target");
}

TEST(WindProgress, WithoutATargetItCountsTurnsOnly) {
    // A target of 0 turns never stops by itself: there is no fraction and no time left.
    const WindProgress progress = windProgress(12, 0, 0, 0, 0);
    EXPECT_FALSE(progress.has_target);
    // Turns per layer and layer count are 0 here as well, so progress must come out without
    // dividing by them.
    EXPECT_EQ(progress.permille, 0);
    EXPECT_EQ(progress.text, "turn 12, no target");
}

}  // namespace
}  // namespace keldravost
