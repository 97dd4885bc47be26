#include "calculator/wind_estimate.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

#include "calculator/machine_constants.h"
#include "calculator/speed_ramp.h"

namespace keldravost {

// A plain wind from home spends the base delay on each of its TOTAL_WINDINGS x 48 winder steps,
// plus, for every soft start (the start itself and each reversal of the carriage), the extra of
// the ramp's longer waits until the ramp has run out or the next ramp begins. The reversals fall
// at fixed carriage-step counts, so they are found by arithmetic instead of by stepping: the
// estimate runs on every calculation and must not take a wind's worth of steps to answer.
//
// The stepping loop is the reference; the tests compare both over many targets.

namespace {

constexpr std::int64_t kStepsPerRevolution = machine::STEPSPERREV;
constexpr int kRampSteps = machine::DELAY_STEP;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return b > kMax - a ? kMax : a + b;
}

class WindTimeModel {
  public:
    explicit WindTimeModel(const WindingTargets& t) : targets_(t) {
        base_ms_ = std::max<std::int32_t>(t.MILLISECOND_DELAY, 0);
        for (int k = 0; k < kRampSteps; ++k) {
            const std::int32_t wait = std::max<std::int32_t>(
                rampedDelayMilliseconds(t.MILLISECOND_DELAY,
                                        static_cast<std::int16_t>(kRampSteps - k)),
                0);
            extra_prefix_ms_[static_cast<std::size_t>(k) + 1] =
                extra_prefix_ms_[static_cast<std::size_t>(k)] + (wait - base_ms_);
        }
        // The winder steps of a revolution on which the carriage steps: the first
        // SLIDESTEPS_PER_WIND of the step opportunities (every STEP_RATIO-th step; every step
        // for a ratio of 0).
        for (std::int64_t s = 0; s < kStepsPerRevolution; ++s) {
            const bool opportunity = t.STEP_RATIO == 0 || s % t.STEP_RATIO == 0;
            if (opportunity && static_cast<std::int64_t>(carriage_steps_per_rev_) <
                                   std::max<std::int32_t>(t.SLIDESTEPS_PER_WIND, 0)) {
                positions_[carriage_steps_per_rev_++] = static_cast<std::int16_t>(s);
            }
        }
        total_steps_ = static_cast<std::int64_t>(t.TOTAL_WINDINGS) * kStepsPerRevolution;
    }

    std::int64_t totalMilliseconds() const {
        std::int64_t total = total_steps_ * base_ms_;
        const std::int64_t m = carriage_steps_per_rev_;
        if (m == 0) {
            return saturatingAdd(total, rampExtra(0, total_steps_));
        }
        const std::int64_t carriage_steps = static_cast<std::int64_t>(targets_.TOTAL_WINDINGS) * m;
        const std::int64_t max = targets_.MAX_SLIDESTEPS;

        // Carriage-step indices (from 0) of the steps that cross a layer's end. The first layer
        // starts at home and ends past MAX_SLIDESTEPS; the way back ends at -1; from then on
        // every layer is the same length.
        const std::int64_t first_leg = std::max<std::int64_t>(1, max + 1);
        const std::int64_t second_leg = first_leg + 1;
        const std::int64_t later_leg = std::max<std::int64_t>(1, max + 2);

        std::int64_t ramp_start = 0;  // winder step where the current soft start began
        std::int64_t crossing = first_leg - 1;
        std::int64_t reversal = 1;
        // The extra of a soft start depends only on where in the revolution it begins, which
        // repeats every `period` reversals; whole periods in the middle are added in one go.
        const std::int64_t period = m / std::gcd(later_leg % m == 0 ? m : later_leg % m, m);
        std::int64_t period_started_at = -1;
        std::int64_t total_at_period_start = 0;
        while (crossing < carriage_steps) {
            const std::int64_t at = winderStepOf(crossing, m);
            total = saturatingAdd(total, rampExtra(ramp_start, at));
            ramp_start = at;
            if (reversal == 2) {
                period_started_at = reversal;
                total_at_period_start = total;
            } else if (period_started_at > 0 && reversal == period_started_at + period) {
                const std::int64_t period_extra = total - total_at_period_start;
                const std::int64_t left = (carriage_steps - 1 - crossing) / later_leg;
                // Keep a period in hand, so that the last soft starts, which the end of the
                // wind may cut short, are worked out one by one.
                const std::int64_t skip = left > period ? (left - period) / period : 0;
                if (skip > 0) {
                    total = period_extra > 0 && skip > (kMax - total) / period_extra
                                ? kMax
                                : total + skip * period_extra;
                    crossing += skip * period * later_leg;
                    ramp_start = winderStepOf(crossing, m);
                }
                period_started_at = -1;
            }
            crossing += reversal == 1 ? second_leg : later_leg;
            ++reversal;
        }
        return saturatingAdd(total, rampExtra(ramp_start, total_steps_));
    }

  private:
    std::int64_t winderStepOf(std::int64_t carriage_step, std::int64_t m) const {
        return carriage_step / m * kStepsPerRevolution +
               positions_[static_cast<std::size_t>(carriage_step % m)];
    }

    // The extra over the base delay of a soft start at winder step `from` that lasts until the
    // next one begins at `until` (or the wind ends there).
    std::int64_t rampExtra(std::int64_t from, std::int64_t until) const {
        const std::int64_t steps = std::clamp<std::int64_t>(until - from, 0, kRampSteps);
        return extra_prefix_ms_[static_cast<std::size_t>(steps)];
    }

    const WindingTargets& targets_;
    std::int64_t base_ms_ = 0;
    std::array<std::int64_t, kRampSteps + 1> extra_prefix_ms_{};
    std::array<std::int16_t, kStepsPerRevolution> positions_{};
    std::size_t carriage_steps_per_rev_ = 0;
    std::int64_t total_steps_ = 0;
};

}  // namespace

std::int64_t softStartExtraMilliseconds(std::int16_t base_ms, std::int16_t ramp_steps_left) {
    const std::int64_t base = std::max<std::int16_t>(base_ms, 0);
    std::int64_t extra = 0;
    for (std::int16_t left = ramp_steps_left; left > 0; --left) {
        extra += std::max<std::int32_t>(rampedDelayMilliseconds(base_ms, left), 0) - base;
    }
    return extra;
}

std::int64_t estimateWindMilliseconds(const WindingTargets& targets) {
    // With no turn target the wind never ends by itself.
    if (targets.TOTAL_WINDINGS <= 0) {
        return 0;
    }
    return WindTimeModel(targets).totalMilliseconds();
}

}  // namespace keldravost
