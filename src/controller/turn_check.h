#pragma once

#include <cstdint>

namespace keldravost {

// What the turn check made of a pulse, or of the winder having turned on without one.
struct TurnVerdict {
    enum class Kind : std::uint8_t {
        Nothing,    // no turn's check was settled by it
        Sensed,     // a commanded turn brought its pulse, in its place
        Missed,     // a commanded turn went by without a pulse: the winder stalled or slipped
        Misplaced,  // a pulse came far out of its place in the turn, or a second one in a turn
    };
    Kind kind = Kind::Nothing;
    std::int32_t turn = 0;          // the commanded turn the verdict is about, counted from 1
    std::int32_t off_by_steps = 0;  // Misplaced: steps from the pulse's place, late positive
};

// Every commanded turn of the winder checked against the turn sensor, in winder steps counted
// from the moment the winder started turning (1 is its first step). The first pulse sets the
// sensor's place in the turn; from then on the pulse of each following turn is due one turn
// (48 steps) after the last one's place and must come within the tolerance either side, once.
//
// Started afresh each time the winder starts from standing: while the coils were off the form
// may have been turned by hand, and after a slip its place has moved.
class TurnCheck {
  public:
    // first_turn: the commanded turn the winder's first step belongs to.
    void start(std::int32_t tolerance_steps, std::int32_t first_turn);
    void stop() { running_ = false; }
    bool running() const { return running_; }

    // A pulse came with the winder at `step`.
    TurnVerdict pulse(std::int64_t step);
    // The winder has turned `step` steps and every pulse up to there was told: a turn whose
    // window has closed without its pulse is missed.
    TurnVerdict played(std::int64_t step) const;

  private:
    std::int32_t turnOf(std::int64_t step) const;
    std::int64_t dueAt(std::int64_t window) const;  // the centre of a later turn's window

    bool running_ = false;
    bool placed_ = false;         // the first pulse has set the place
    std::int64_t place_ = 0;      // the step of that first pulse
    std::int64_t credited_ = 0;   // the last window (turns after the first) that had its pulse
    std::int32_t tolerance_ = 0;  // steps either side
    std::int32_t first_turn_ = 1;
};

}  // namespace keldravost
