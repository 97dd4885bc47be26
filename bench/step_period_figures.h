// What the step timing harnesses share: the plain sleep a simple program would use, the wind's
// coil writes picked out of a port's record, and the figures of how far each step period is from
// its commanded wait. Header only: each *_bench.cpp is a program of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "time/clock.h"
#include "time/realtime_scheduling.h"
#include "window_harness.h"

namespace keldravost::bench {

// What a simple program does: sleep for the wait, then write. Same 1 µs timer slack as the
// engine gets, so what differs is only how the wait is kept.
class PlainSleepClock final : public Clock {
  public:
    ClockTime now() override { return steadyNow(); }
    bool sleepUntil(ClockTime deadline) override {
        thread_local bool slack_set = false;
        if (!slack_set) {
            tightenTimerSlack();
            slack_set = true;
        }
        if (interrupted_.load()) {
            return false;
        }
        const ClockTime wait = deadline - now();
        if (wait > ClockTime(0)) {
            std::this_thread::sleep_for(wait);
        }
        return !interrupted_.load();
    }
    void interrupt() noexcept override { interrupted_.store(true); }

  private:
    std::atomic<bool> interrupted_{false};
};

// The wind's steps: the writes of the coil bytes from `from` on, the zeros around them left out.
inline std::vector<StampedWrite> windSteps(const std::vector<StampedWrite>& writes,
                                           std::size_t count, ClockTime from) {
    std::vector<StampedWrite> steps;
    for (std::size_t i = 0; i < std::min(count, writes.size()); ++i) {
        if (writes[i].time >= from && writes[i].byte != 0) {
            steps.push_back(writes[i]);
        }
    }
    return steps;
}

inline double percentile(const std::vector<double>& sorted, double share) {
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(std::ceil(share * sorted.size())) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

// |period - commanded wait| over one wind or several, paired step by step with the same wind in
// virtual time.
struct PeriodFigures {
    bool paired = false;
    std::size_t periods = 0;
    double median_us = 0;
    double p99_us = 0;
    double worst_us = 0;
    double drift_percent = 0;
    // Periods shorter than their wait by more than the threshold: a late step made up for.
    std::size_t catch_up_bursts = 0;
};

// What the figures are made of; winds add up.
struct PeriodErrors {
    bool paired = true;
    std::vector<double> errors_us;  // |period - wait| of every period
    std::size_t catch_up_bursts = 0;
    ClockTime run{0};
    ClockTime commanded_run{0};

    // Adds a wind; one that differs from the virtual wind leaves the whole unpaired (said on
    // stderr).
    void add(const std::vector<StampedWrite>& steps, const std::vector<StampedWrite>& commanded,
             ClockTime catch_up_threshold) {
        if (steps.size() != commanded.size() || steps.size() < 2) {
            std::fprintf(stderr, "wound %zu steps, the virtual wind %zu\n", steps.size(),
                         commanded.size());
            paired = false;
            return;
        }
        for (std::size_t i = 1; i < steps.size(); ++i) {
            if (steps[i].byte != commanded[i].byte) {
                std::fprintf(stderr, "step %zu wrote %d, the virtual wind %d\n", i, steps[i].byte,
                             commanded[i].byte);
                paired = false;
                return;
            }
            const ClockTime error =
                (steps[i].time - steps[i - 1].time) - (commanded[i].time - commanded[i - 1].time);
            if (error < -catch_up_threshold) {
                ++catch_up_bursts;
            }
            errors_us.push_back(std::abs(std::chrono::duration<double, std::micro>(error).count()));
        }
        run += steps.back().time - steps.front().time;
        commanded_run += commanded.back().time - commanded.front().time;
    }

    PeriodFigures figures() const {
        PeriodFigures figures;
        if (!paired || errors_us.empty()) {
            return figures;
        }
        std::vector<double> sorted = errors_us;
        std::sort(sorted.begin(), sorted.end());
        figures.paired = true;
        figures.periods = sorted.size();
        figures.median_us = percentile(sorted, 0.5);
        figures.p99_us = percentile(sorted, 0.99);
        figures.worst_us = sorted.back();
        figures.drift_percent = 100.0 * seconds(run - commanded_run) / seconds(commanded_run);
        figures.catch_up_bursts = catch_up_bursts;
        return figures;
    }
};

inline PeriodFigures periodFigures(const std::vector<StampedWrite>& steps,
                                   const std::vector<StampedWrite>& commanded,
                                   ClockTime catch_up_threshold) {
    PeriodErrors errors;
    errors.add(steps, commanded, catch_up_threshold);
    return errors.figures();
}

}  // namespace keldravost::bench
