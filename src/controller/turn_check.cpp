#include "controller/turn_check.h"

#include "calculator/machine_constants.h"

namespace keldravost {

namespace {

constexpr std::int64_t kStepsPerTurn = machine::STEPSPERREV;

// Floor division, for steps before the place.
std::int64_t floorDiv(std::int64_t value, std::int64_t by) {
    return value >= 0 ? value / by : -((-value + by - 1) / by);
}

}  // namespace

void TurnCheck::start(std::int32_t tolerance_steps, std::int32_t first_turn) {
    running_ = true;
    placed_ = false;
    place_ = 0;
    credited_ = 0;
    tolerance_ = tolerance_steps;
    first_turn_ = first_turn;
}

std::int32_t TurnCheck::turnOf(std::int64_t step) const {
    return first_turn_ + static_cast<std::int32_t>(floorDiv(step - 1, kStepsPerTurn));
}

std::int64_t TurnCheck::dueAt(std::int64_t window) const {
    return place_ + window * kStepsPerTurn;
}

TurnVerdict TurnCheck::pulse(std::int64_t step) {
    if (!running_) {
        return {};
    }
    if (!placed_) {
        placed_ = true;
        place_ = step;
        return {TurnVerdict::Kind::Sensed, turnOf(step), 0};
    }
    // The turn whose place is nearest to the pulse.
    const std::int64_t window = floorDiv(step - place_ + kStepsPerTurn / 2, kStepsPerTurn);
    const auto off = static_cast<std::int32_t>(step - dueAt(window));
    if (window <= credited_ || off > tolerance_ || off < -tolerance_) {
        // A second pulse for a turn that had its own, or one far from any turn's place.
        return {TurnVerdict::Kind::Misplaced, turnOf(step), off};
    }
    credited_ = window;
    return {TurnVerdict::Kind::Sensed, turnOf(dueAt(window)), 0};
}

TurnVerdict TurnCheck::played(std::int64_t step) const {
    if (!running_) {
        return {};
    }
    if (!placed_) {
        // A whole turn and the tolerance without any pulse: the form has not turned, or the
        // sensor sees nothing.
        if (step > kStepsPerTurn + tolerance_) {
            return {TurnVerdict::Kind::Missed, first_turn_, 0};
        }
        return {};
    }
    const std::int64_t due = dueAt(credited_ + 1);
    if (step > due + tolerance_) {
        return {TurnVerdict::Kind::Missed, turnOf(due), 0};
    }
    return {};
}

}  // namespace keldravost
