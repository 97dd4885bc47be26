/*
 * Checks the note drawn from a finished calculation. It warns of a delay below 1 ms, and of a
 * gauge that needs more carriage steps a turn than the winder's 48; with neither, it is empty.
 */
#include "calculator/winding_note.h"

#include "support/entries_with.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keldravost {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The refusal check is an EXPECT because gtest's ASSERT macros return without a value and so need
// a void function.
CoilCalculation calculated(const char* gauge, const char* delay, const char* length = "1.000") {
    const CoilCalculation calc = calculateCoil(
        entriesWith({{Entry::LENGTH, length}, {Entry::WIRE_GAUGE, gauge}, {Entry::DELAY, delay}}));
    EXPECT_FALSE(calc.refusal.has_value());
    return calc;
}

// The operator hears, after the calculation, what the machine will not do as entered.
TEST(WindingNote, SaysWhatTheMachineCannotDoAsEntered) {
    struct Case {
        const char* gauge;
        const char* delay;
        const char* length;
        std::vector<const char*> says;
        std::vector<const char*> not_says;
    };
    // In the last case, 1 inch of gauge 20 holds 31 turns, and 31 x 49 / 48 = 31.6. Both warnings
    // must then stand in the same note.
    const Case cases[] = {
        {"32", "3", "1.000", {}, {"Delay", "Gauge"}},
        {"32", "0", "1.000", {"Delay 0 ms", "cannot step at that rate", "1 ms or more"}, {"Gauge"}},
        {"32", "-4", "1.000", {"Delay -4 ms", "cannot step"}, {"Gauge"}},
        {"21", "3", "1.000", {}, {"Gauge", "Delay"}},  // 44 steps a turn: the winder keeps up
        // 49 steps against 48: 28 turns a layer of 1372 steps take 28.6 turns at 48 a turn.
        {"20",
         "3",
         "0.9",
         {"Gauge 20 needs 49 carriage steps a turn", "winder's 48", "2% short",
          "about 28.6 turns instead of 28"},
         {"Delay"}},
        {"20", "0", "1.000", {"Delay 0 ms", "Gauge 20", "about 31.6 turns instead of 31"}, {}},
    };
    for (const Case& c : cases) {
        const std::string note = windingNote(calculated(c.gauge, c.delay, c.length));
        SCOPED_TRACE(std::string(c.gauge) + " at " + c.delay + " ms: " + note);
        // A case that lists nothing to say demands an empty note, not just one without the words
        // in not_says.
        if (c.says.empty()) {
            EXPECT_THAT(note, IsEmpty());
        }
        for (const char* part : c.says) {
            EXPECT_THAT(note, HasSubstr(part));
        }
        for (const char* part : c.not_says) {
            EXPECT_THAT(note, Not(HasSubstr(part)));
        }
    }
}

}  // namespace
}  // namespace keldravost
