#include "calculator/winding_note.h"

#include <cstdio>

#include "calculator/machine_constants.h"

namespace keldravost {

std::string motorRateNote(const WindingTargets& t) {
    if (t.MILLISECOND_DELAY >= 1) {
        return {};
    }
    // Accepted, but the loop then steps as fast as the processor allows: millions of steps a
    // second, where a stepper manages a few hundred.
    char text[120];
    std::snprintf(text, sizeof text,
                  "Delay %d ms: the motors cannot step at that rate; enter 1 ms or more to wind.",
                  static_cast<int>(t.MILLISECOND_DELAY));
    return text;
}

std::string windingNote(const CoilCalculation& calc) {
    const WindingTargets& t = calc.targets;
    std::string note;
    auto add = [&note](const std::string& sentence) {
        if (!sentence.empty()) {
            note += note.empty() ? sentence : " " + sentence;
        }
    };
    char text[240];
    add(motorRateNote(t));
    if (t.SLIDESTEPS_PER_WIND > machine::STEPSPERREV && t.MAX_SLIDESTEPS > 0) {
        // A turn has only machine::STEPSPERREV winder steps for the carriage to step on, so it
        // moves that many steps a turn instead of a wire's width, and a layer takes more turns.
        const double short_percent =
            100.0 * (1.0 - static_cast<double>(machine::STEPSPERREV) / t.SLIDESTEPS_PER_WIND);
        const double turns_a_layer = static_cast<double>(t.MAX_SLIDESTEPS) / machine::STEPSPERREV;
        std::snprintf(text, sizeof text,
                      "Gauge %s needs %d carriage steps a turn, more than the winder's %d: "
                      "each turn is laid %.0f%% short, and a layer takes about %.1f turns "
                      "instead of %d.",
                      calc.rewritten_gauge.value_or("").c_str(),
                      static_cast<int>(t.SLIDESTEPS_PER_WIND),
                      static_cast<int>(machine::STEPSPERREV), short_percent, turns_a_layer,
                      static_cast<int>(calc.turns_per_layer));
        add(text);
    }
    return note;
}

}  // namespace keldravost
