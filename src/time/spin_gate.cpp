/*
 * Scores how spun waits ended and counts off the sleeping runs between them.
 */
#include "time/spin_gate.h"

#include <algorithm>

namespace keldravost {

void SpinGate::waitEnded(ClockTime lateness) {
    if (!spinning()) {
        if (--sleep_run_left_ == 0) {
            // The stopping score, left in place, could stop the spin again at once.
            score_ = 0;
            spin_run_ = 0;
        }
        return;
    }
    const bool lost = lateness > kLostLateness;
    // Three losses running from 0 give 3, 6, 9 and stop the spin.
    score_ = std::max(0.0, score_ + (lost ? kLostStepWeight : -kOnTimeStepWeight));
    if (score_ >= kStopScore) {
        sleep_run_left_ = next_sleep_run_;
        next_sleep_run_ = std::min(next_sleep_run_ * 2, kLongestSleepRun);
        ++stops_;
        return;
    }
    if (++spin_run_ >= kSpinRunThatPays) {
        next_sleep_run_ = std::max(next_sleep_run_ / 2, kFirstSleepRun);
        spin_run_ = 0;
    }
}

}  // namespace keldravost
