// When the clock's waits may spin before their deadlines: on while the steps come out on time,
// off soon once the spin's steps keep coming out late, and back on once they could be on time
// again.
#include "time/spin_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace keldravost {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr ClockTime kOnTime = microseconds(1);
constexpr ClockTime kLate = milliseconds(4);  // what a spin on a crowded machine brings

struct GatedWaits {
    std::int64_t spinning_waits = 0;
    std::int64_t stops = 0;
};

// waits waits, each lost with the given chance (while the gate lets it spin; a sleeping wait's
// own lateness is shown too, and must not count).
GatedWaits windWith(SpinGate& gate, double lost_share, std::int64_t waits, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution lost(lost_share);
    GatedWaits run;
    const std::int64_t stops_before = gate.stops();
    for (std::int64_t i = 0; i < waits; ++i) {
        run.spinning_waits += gate.spinning() ? 1 : 0;
        gate.waitEnded(lost(random) ? kLate : kOnTime);
    }
    run.stops = gate.stops() - stops_before;
    return run;
}

TEST(SpinGate, SpinsOnAQuietMachineAndStopsSoonOnACrowdedOne) {
    struct Case {
        const char* what;
        double lost_share;
        double least_spinning_share;
        double most_spinning_share;
        std::int64_t most_stops;
    };
    // A quiet machine: a wake-up more than half a millisecond late one time in a thousand. The
    // machine as others use it: one in two hundred, where the spin still wins the other 199.
    // Crowded: one in five, where the spin has to stop, and be tried only now and then, so that
    // its lost steps stay far below one in a hundred.
    const Case cases[] = {
        {"quiet", 0.001, 0.999, 1.0, 0},
        {"in use", 0.005, 0.97, 1.0, 3},
        {"crowded", 0.2, 0.0, 0.005, 20},
        {"every step late", 1.0, 0.0, 0.001, 20},
    };
    for (const Case& c : cases) {
        SpinGate gate;
        const std::int64_t waits = 200000;
        const GatedWaits run = windWith(gate, c.lost_share, waits, 4711);
        const double spinning_share = static_cast<double>(run.spinning_waits) / waits;
        EXPECT_GE(spinning_share, c.least_spinning_share) << c.what;
        EXPECT_LE(spinning_share, c.most_spinning_share) << c.what;
        EXPECT_LE(run.stops, c.most_stops) << c.what;
    }
}

TEST(SpinGate, AFewLateStepsInARowDoNotStopTheSpinButARunOfThemDoes) {
    // A stall of the virtual machine makes a step late, or two; that says nothing of the spin.
    // Three in a row (or three within ten) do.
    for (const auto& [late_in_a_row, stops] : {std::pair{2, false}, {3, true}}) {
        SpinGate gate;
        windWith(gate, 0, 100, 1);
        for (int i = 0; i < late_in_a_row; ++i) {
            gate.waitEnded(kLate);
        }
        EXPECT_EQ(gate.spinning(), !stops) << late_in_a_row;
    }
    SpinGate spread;
    for (int i = 0; i < 3; ++i) {
        spread.waitEnded(kLate);
        for (int j = 0; j < 3; ++j) {
            spread.waitEnded(kOnTime);
        }
    }
    EXPECT_FALSE(spread.spinning());
}

TEST(SpinGate, ALateStepIsOneLaterThanASpinCouldHelp) {
    for (const auto& [lateness, counts] : {std::pair{SpinGate::kLostLateness, false},
                                           {SpinGate::kLostLateness + microseconds(1), true},
                                           {ClockTime(0), false},
                                           {-microseconds(100), false}}) {
        SpinGate gate;
        for (int i = 0; i < 10; ++i) {
            gate.waitEnded(lateness);
        }
        EXPECT_EQ(gate.spinning(), !counts) << lateness.count();
    }
}

TEST(SpinGate, TheSpinComesBackOnceTheMachineIsQuietAgain) {
    SpinGate gate;
    // Crowded long enough for the sleeping runs to reach their longest.
    windWith(gate, 0.3, 200000, 7);
    ASSERT_GE(gate.stops(), 4);
    // Then quiet: within the longest sleeping run the spin is back, and it stays.
    const GatedWaits settling = windWith(gate, 0, SpinGate::kLongestSleepRun, 8);
    EXPECT_GT(settling.spinning_waits, 0);
    const GatedWaits quiet = windWith(gate, 0.001, 100000, 9);
    EXPECT_EQ(quiet.stops, 0);
    EXPECT_EQ(quiet.spinning_waits, 100000);
}

TEST(SpinGate, ASpinThatHoldsShortensTheNextSleepingRun) {
    // Each stop soon after the spin came back doubles the sleeping run; a spin that then holds
    // for a long while earns a shorter one, so that a passing build costs the steps little.
    SpinGate gate;
    // Bounded, so that a gate that never stops (or never comes back) fails instead of hanging.
    const auto stopAndCountSleep = [&gate] {
        for (int i = 0; i < 100 && gate.spinning(); ++i) {
            gate.waitEnded(kLate);
        }
        std::int64_t sleeping = 0;
        while (!gate.spinning() && sleeping <= 2 * SpinGate::kLongestSleepRun) {
            gate.waitEnded(kOnTime);
            ++sleeping;
        }
        return sleeping;
    };
    EXPECT_EQ(stopAndCountSleep(), SpinGate::kFirstSleepRun);
    EXPECT_EQ(stopAndCountSleep(), 2 * SpinGate::kFirstSleepRun);
    EXPECT_EQ(stopAndCountSleep(), 4 * SpinGate::kFirstSleepRun);
    windWith(gate, 0, SpinGate::kSpinRunThatPays, 3);
    EXPECT_EQ(stopAndCountSleep(), 4 * SpinGate::kFirstSleepRun);
    windWith(gate, 0, 3 * SpinGate::kSpinRunThatPays, 3);
    EXPECT_EQ(stopAndCountSleep(), SpinGate::kFirstSleepRun);
}

}  // namespace
}  // namespace keldravost
