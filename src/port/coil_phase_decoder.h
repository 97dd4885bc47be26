#pragma once

#include <array>
#include <cstdint>

namespace keldravost {

// Follows one four-coil stepper motor from the patterns on its four data lines, knowing nothing
// of the program that writes them. Both motor modes at once, since the operator may change the
// mode between any two steps: Wave (1, 2, 4, 8) and Hi-Torque (3, 6, 12, 9, half a step past the
// Wave phase of its number) make a pattern a rotor position in half steps modulo 8, and the
// distance between two says what a real rotor would do: nothing, a full step either way, or
// something it could follow wrongly (half a step, two, or a pattern such as 5 that is no phase).
// Forward is the direction of rising phase numbers, 1 -> 2 -> 3 -> 4 -> 1.
class CoilPhaseDecoder {
  public:
    struct Change {
        std::int8_t steps = 0;     // full steps taken, forward positive
        bool skipped = false;      // a transition a real motor could miss or take backwards
        bool reenergised = false;  // the coils came on again after all were off
    };

    // The four coil lines of the motor, in the low four bits of nibble. Cheap enough for every
    // step: two table look-ups and no allocation.
    Change feed(std::uint8_t nibble) {
        nibble &= 0x0F;
        Change change;
        if (nibble == lines_) {
            return change;  // the lines did not change, nor did the rotor
        }
        const bool was_off = lines_ == 0;
        lines_ = nibble;
        if (nibble == 0) {
            return change;  // switched off; the rotor stays near its last detent
        }
        change.reenergised = was_off && position_ != kNeverEnergised;

        const std::int8_t position = kHalfStepPosition[nibble];
        if (position == kNoPosition) {
            change.skipped = true;
            position_ = kUnknown;
            return change;
        }
        if (position_ == kNeverEnergised) {
            // The first energising pulls the rotor onto the new phase; a program that starts from
            // an unknown phase counts that as its first step, and so does this witness.
            change.steps = 1;
        } else if (position_ != kUnknown) {
            switch ((position - position_ + 8) % 8) {
                case 0:
                    break;
                case 2:
                    change.steps = 1;
                    break;
                case 6:
                    change.steps = -1;
                    break;
                default:
                    change.skipped = true;
                    break;
            }
        }
        // From an unknown position (after a pattern that held the rotor nowhere) the new phase is
        // simply where the rotor is now; the skip was counted when the position was lost.
        position_ = position;
        return change;
    }

    // Called when the lines go to 0 without passing through feed(), as an emergency stop does.
    void switchedOff() { lines_ = 0; }

  private:
    static constexpr std::int8_t kNoPosition = -1;
    static constexpr std::int8_t kNeverEnergised = -2;
    static constexpr std::int8_t kUnknown = -3;

    // Rotor position in half steps for each coil pattern: Wave phase n at 2(n-1), Hi-Torque
    // phase n half a step further.
    static constexpr std::array<std::int8_t, 16> kHalfStepPosition = {
        kNoPosition,  // 0: off, handled before the look-up
        0,            // 1: Wave 1
        2,            // 2: Wave 2
        1,            // 3: Hi-Torque 1
        4,            // 4: Wave 3
        kNoPosition,  // 5: opposite coils
        3,            // 6: Hi-Torque 2
        kNoPosition,  // 7
        6,            // 8: Wave 4
        7,            // 9: Hi-Torque 4
        kNoPosition,  // 10: opposite coils
        kNoPosition,  // 11
        5,            // 12: Hi-Torque 3
        kNoPosition,  // 13
        kNoPosition,  // 14
        kNoPosition,  // 15
    };

    std::uint8_t lines_ = 0;
    std::int8_t position_ = kNeverEnergised;
};

}  // namespace keldravost
