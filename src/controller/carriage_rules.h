#pragma once

#include <cstdint>
#include <optional>

#include "calculator/coil_calculation.h"
#include "controller/states.h"

namespace keldravost {

// The carriage's stepping rules, as the stepping loop follows them and as a record of where a
// wind stood is checked against them: one place, so that the two cannot disagree.

// The phase a step energises: 1 to 4 round, whatever the phase held before (0 after a
// calculation: a first step forward energises 1, a first step backward 4). direction is +1
// (forward) or -1 (backward).
std::int16_t nextCarriagePhase(std::int16_t phase, int direction);

// The way a winding carriage goes on after a step that took it to SLIDECOUNT: it turns back
// once past either end of its layer (so -1 and MAX_SLIDESTEPS + 1 are places it reaches, the
// step that crossed being written). Empty: it keeps its way.
std::optional<CarriageState> wayPastLayerEnd(int direction, std::int32_t SLIDECOUNT,
                                             std::int32_t MAX_SLIDESTEPS);

// The carriage steps one full winder revolution carries: one on each winder step that is a
// multiple of the step ratio (every step for a ratio of 0), at most SLIDESTEPS_PER_WIND.
std::int32_t carriageStepsPerRevolution(const WindingTargets& targets);

struct CarriagePlace {
    std::int32_t SLIDECOUNT = 0;
    CarriageState way = CarriageState::FORWARD;
    bool operator==(const CarriagePlace&) const = default;
};

// Where a winding carriage that left home (SLIDECOUNT 0) going first_way stands after steps
// carriage steps.
CarriagePlace carriageAfterSteps(std::int32_t MAX_SLIDESTEPS, std::int64_t steps,
                                 CarriageState first_way);

// The fewest carriage steps after which a carriage that left home going first_way can stand at
// place, when the operator may have paused it and gone on forward with "S" (a turn from
// backward to forward at any place) and pauses may have cost it steps. -1: never.
std::int64_t fewestCarriageStepsTo(std::int32_t MAX_SLIDESTEPS, CarriagePlace place,
                                   CarriageState first_way);

// The phase a carriage has at SLIDECOUNT when it had phase_at_home at home (0 to 4) and first
// stepped first_way: every step moves the phase round by one in its own direction, so the
// phase follows from the position alone. 0 only where it never stepped.
std::int16_t carriagePhaseAt(std::int16_t phase_at_home, CarriageState first_way,
                             std::int32_t SLIDECOUNT);

}  // namespace keldravost
