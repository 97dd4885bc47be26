#pragma once

#include <chrono>
#include <cstdint>

#include "time/clock.h"

namespace keldravost {

// Whether a wait may spin the last stretch before its deadline, judged by how the waits that
// spun came out.
//
// On a quiet machine, or with real-time priority, the spin makes each step exact. Without that
// priority, on a machine whose processors are all busy, it turns against the steps: a thread
// that keeps its processor spinning before every deadline is served late by the scheduler when
// its next sleep ends, later than a thread that only sleeps would be (measured beside 15 busy
// loops on 15 cores: a fifth of the steps more than half a millisecond late, against one in two
// hundred sleeping), and a short spin fares no better than a long one. Then the waits sleep
// right up to the deadline instead, as a plain absolute sleep does, and after a while try the
// spin again, since the load may have gone.
//
// A step counts as lost when it came out more than kLostLateness after its deadline, further off
// than any spin could have helped. The judgement is a running score (a cumulative sum test
// between one lost step in two hundred, which sleeping waits see on a loaded machine, and one in
// ten): each lost step raises it by kLostStepWeight, each step on time lowers it by
// kOnTimeStepWeight, never below 0. A score of kStopScore, three lost steps within ten (a stall of
// the whole machine makes one step late, not three), stops the spin, for kFirstSleepRun waits at
// first, twice as long each time the spin is stopped again soon after it was tried, up to
// kLongestSleepRun; a spin that holds for kSpinRunThatPays waits halves the next sleeping run
// again.
class SpinGate {
  public:
    static constexpr ClockTime kLostLateness = std::chrono::microseconds(500);
    static constexpr double kLostStepWeight = 3.0;    // ln(0.10 / 0.005)
    static constexpr double kOnTimeStepWeight = 0.1;  // ln(0.995 / 0.90)
    static constexpr double kStopScore = 8.0;
    static constexpr std::int64_t kFirstSleepRun = 2048;
    static constexpr std::int64_t kLongestSleepRun = 16384;
    static constexpr std::int64_t kSpinRunThatPays = 4096;

    // Whether the next wait may spin.
    bool spinning() const { return sleep_run_left_ == 0; }

    // A wait that slept has ended, this late after its deadline (negative or 0 if on time).
    void waitEnded(ClockTime lateness);

    // How many times the spin has been stopped so far.
    std::int64_t stops() const { return stops_; }

  private:
    double score_ = 0;
    std::int64_t sleep_run_left_ = 0;
    std::int64_t next_sleep_run_ = kFirstSleepRun;
    std::int64_t spin_run_ = 0;
    std::int64_t stops_ = 0;
};

}  // namespace keldravost
