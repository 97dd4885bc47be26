#include "controller/carriage_rules.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <vector>

#include "calculator/machine_constants.h"

namespace keldravost {

namespace {

constexpr std::int16_t kPhases = 4;

int stepDirection(CarriageState way) {
    return way == CarriageState::BACKWARD ? -1 : +1;
}

// One winding step from place, as the stepping loop makes it.
CarriagePlace stepped(CarriagePlace place, std::int32_t MAX_SLIDESTEPS) {
    const int direction = stepDirection(place.way);
    place.SLIDECOUNT += direction;
    if (const auto turned = wayPastLayerEnd(direction, place.SLIDECOUNT, MAX_SLIDESTEPS)) {
        place.way = *turned;
    }
    return place;
}

}  // namespace

std::int16_t nextCarriagePhase(std::int16_t phase, int direction) {
    const int next = phase + direction;
    if (next < 1 || next > kPhases) {
        return direction > 0 ? 1 : kPhases;
    }
    return static_cast<std::int16_t>(next);
}

std::optional<CarriageState> wayPastLayerEnd(int direction, std::int32_t SLIDECOUNT,
                                             std::int32_t MAX_SLIDESTEPS) {
    if (direction > 0 && SLIDECOUNT > MAX_SLIDESTEPS) {
        return CarriageState::BACKWARD;
    }
    if (direction < 0 && SLIDECOUNT < 0) {
        return CarriageState::FORWARD;
    }
    return std::nullopt;
}

std::int32_t carriageStepsPerRevolution(const WindingTargets& targets) {
    const std::int32_t winder_steps =
        std::min<std::int32_t>(machine::STEPSPERREV, std::numeric_limits<std::int16_t>::max());
    // The loop asks "STEP_COUNT % STEP_RATIO == 0", which a negative ratio answers as its size.
    const std::int32_t ratio = std::abs(static_cast<std::int32_t>(targets.STEP_RATIO));
    const std::int32_t chances = ratio == 0 ? winder_steps : (winder_steps + ratio - 1) / ratio;
    return std::clamp<std::int32_t>(targets.SLIDESTEPS_PER_WIND, 0, chances);
}

CarriagePlace carriageAfterSteps(std::int32_t MAX_SLIDESTEPS, std::int64_t steps,
                                 CarriageState first_way) {
    // Out along the layer and back, and one step beyond each end: the carriage is where it
    // started, going the same way, after every 2 * (MAX_SLIDESTEPS + 2) steps.
    const std::int64_t round_trip = 2 * (static_cast<std::int64_t>(MAX_SLIDESTEPS) + 2);
    CarriagePlace place{0, first_way};
    for (std::int64_t step = 0; step < steps % round_trip; ++step) {
        place = stepped(place, MAX_SLIDESTEPS);
    }
    return place;
}

std::int64_t fewestCarriageStepsTo(std::int32_t MAX_SLIDESTEPS, CarriagePlace place,
                                   CarriageState first_way) {
    // Every place the carriage can be, each way: a step costs one, a turn forward at a pause
    // nothing; the fewest steps to each, breadth first.
    const std::int32_t places = MAX_SLIDESTEPS + 3;  // -1 to MAX_SLIDESTEPS + 1
    if (place.SLIDECOUNT < -1 || place.SLIDECOUNT > MAX_SLIDESTEPS + 1 ||
        (place.way != CarriageState::FORWARD && place.way != CarriageState::BACKWARD)) {
        return -1;
    }
    const auto index = [](CarriagePlace p) {
        return static_cast<std::size_t>(p.SLIDECOUNT + 1) * 2 +
               (p.way == CarriageState::BACKWARD ? 1 : 0);
    };
    std::vector<std::int64_t> fewest(static_cast<std::size_t>(places) * 2, -1);
    std::deque<CarriagePlace> next;
    const CarriagePlace home{0, first_way};
    fewest[index(home)] = 0;
    next.push_back(home);
    while (!next.empty()) {
        const CarriagePlace at = next.front();
        next.pop_front();
        const std::int64_t cost = fewest[index(at)];
        if (at.way == CarriageState::BACKWARD) {
            const CarriagePlace turned{at.SLIDECOUNT, CarriageState::FORWARD};
            if (fewest[index(turned)] < 0 || fewest[index(turned)] > cost) {
                fewest[index(turned)] = cost;
                next.push_front(turned);
            }
        }
        const CarriagePlace on = stepped(at, MAX_SLIDESTEPS);
        // "S" at the far end sends the carriage one more step out before it turns: a place
        // beyond the layer's ends, which no record is restored to.
        if (on.SLIDECOUNT < -1 || on.SLIDECOUNT > MAX_SLIDESTEPS + 1) {
            continue;
        }
        if (fewest[index(on)] < 0 || fewest[index(on)] > cost + 1) {
            fewest[index(on)] = cost + 1;
            next.push_back(on);
        }
    }
    return fewest[index(place)];
}

std::int16_t carriagePhaseAt(std::int16_t phase_at_home, CarriageState first_way,
                             std::int32_t SLIDECOUNT) {
    // A carriage that never stepped keeps 0; its first step makes 0 act as the phase one
    // before 1 going forward (4), or one after 4 going backward (1).
    std::int16_t home = phase_at_home;
    if (home == 0) {
        home = first_way == CarriageState::BACKWARD ? 1 : kPhases;
    }
    const std::int64_t round =
        ((home - 1 + static_cast<std::int64_t>(SLIDECOUNT)) % kPhases + kPhases) % kPhases;
    return static_cast<std::int16_t>(round + 1);
}

}  // namespace keldravost
