/*
 * Pins the text that formatWithPattern makes from a number and a pattern of # and 0 places. The
 * cases run from ordinary values through exact ties and signs to the largest finite double.
 */
#include "calculator/display_pattern.h"

#include <gtest/gtest.h>

namespace keldravost {
namespace {

TEST(DisplayPattern, ShowsTheResultFieldsAsThePanelDoes) {
    struct Case {
        double value;
        const char* pattern;
        const char* shown;
    };
    // A # place shows nothing for a leading zero, so 0 gives an empty text or a lone point, while
    // 0 places are filled out. Rounding may carry past the pattern: 99999.96 becomes 100000.0.
    for (const Case& c : {
             Case{0.01136f, ".00000", ".01136"},  // the single value 0.011359999...
             Case{0.032f, ".00000", ".03200"},
             Case{1.5, ".00000", "1.50000"},  // integer digits beyond the pattern in full
             Case{1496, "#####", "1496"},
             Case{0, "#####", ""},
             Case{1234567, "#####", "1234567"},
             Case{12.6, "####.", "13."},
             Case{0, "####.", "."},
             Case{0.4, "####.", "."},
             Case{215.3f, "####.", "215."},
             Case{7.24, "####.0", "7.2"},
             Case{0.04, "####.0", ".0"},
             Case{35.2f, "####.0", "35.2"},
             Case{99999.96, "####.0", "100000.0"},
             Case{0.5, "#.00", ".50"},
             Case{2.5, "#.00", "2.50"},
             Case{0.679f, "#.00", ".68"},
             Case{12.345678, "#.00", "12.35"},
         }) {
        EXPECT_EQ(formatWithPattern(c.value, c.pattern), c.shown) << c.value << " in " << c.pattern;
    }
}

TEST(DisplayPattern, ExactTiesGoToTheEvenDigit) {
    struct Case {
        double value;
        const char* pattern;
        const char* shown;
    };
    // These values are exact in binary, so each is a true tie: 1.5 goes up to 2 and 2.5 down to 2,
    // where rounding half up would give 3.
    for (const Case& c :
         {Case{0.5, "####.", "."}, Case{1.5, "####.", "2."}, Case{2.5, "####.", "2."},
          Case{0.25, "####.0", ".2"}, Case{0.75, "####.0", ".8"}, Case{0.125, "#.00", ".12"}}) {
        EXPECT_EQ(formatWithPattern(c.value, c.pattern), c.shown) << c.value;
    }
}

TEST(DisplayPattern, NegativeValuesKeepTheirSignUnlessTheyShowAsZero) {
    EXPECT_EQ(formatWithPattern(-7.24, "####.0"), "-7.2");
    // Rounds to zero at one decimal, so the sign is dropped.
    EXPECT_EQ(formatWithPattern(-0.04, "####.0"), ".0");
    EXPECT_EQ(formatWithPattern(-0.0, "#####"), "");
}

TEST(DisplayPattern, LargestFiniteValueIsShownInFull) {
    const std::string shown = formatWithPattern(1.7976931348623157e308, "####.0");
    // 309 integer digits, the point and one decimal.
    EXPECT_EQ(shown.size(), 311u);
    EXPECT_EQ(shown.substr(0, 5), "17976");
    EXPECT_EQ(shown.substr(shown.size() - 2), ".0");
}

}  // namespace
}  // namespace keldravost
