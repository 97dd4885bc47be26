#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "time/clock.h"

namespace keldravost {

// What the machine's inputs said of a wind, as the controller keeps it and everything around it
// reads it: the additions row ("turns checked 412 of 412"), wind's summary, the journal (which
// keeps the counts, so that a resumed wind goes on counting), the datasheet's wind log and the
// resume offer. A machine with no input fitted keeps it all zero and nothing shows it.

// Why the inputs stopped the machine: one event of the wind's log each.
enum class SensedStopKind : std::uint8_t {
    MissedTurn = 1,      // a commanded turn brought no pulse from the turn sensor (stall, slip)
    MisplacedPulse = 2,  // the sensor's pulse came far out of its place in the turn
    WireBreak = 3,       // the wire switch went active: paused after the last full turn
    EmergencyStop = 4,   // the emergency stop opened: the wind's motion ended, the journal kept
    EventsLost = 5,      // the port lost input events: what the machine did is not known
};

struct SensedStop {
    SensedStopKind kind = SensedStopKind::MissedTurn;
    // The turn the operator is told of: for a missed or misplaced pulse the commanded turn that
    // failed its check ("turn 412: no pulse"), for a break or a stop the last full turn before
    // it ("Wire broken after turn 412").
    std::int32_t turn = 0;
    ClockTime at{0};  // the loop's clock when the controller stopped the machine for it
};

// The counts of one wind. A resumed wind takes them up from the journal.
struct SensedCounts {
    std::int32_t turns_sensed = 0;     // commanded turns whose pulse came within its window
    std::int32_t turns_missed = 0;     // commanded turns with no pulse, or one out of place
    std::int32_t wire_breaks = 0;      // times the wire switch went active while winding
    std::int32_t emergency_stops = 0;  // times the emergency stop opened during the wind

    bool operator==(const SensedCounts&) const = default;
};

// The stops the controller keeps of a wind: the newest, oldest first. Fixed, so that keeping one
// allocates nothing on the stepping thread.
inline constexpr std::size_t kSensedStopsKept = 16;

struct SensedWind {
    // Which inputs this machine has (the machine settings); only those are shown and counted.
    bool turn_sensor_fitted = false;
    bool wire_switch_fitted = false;
    bool emergency_stop_fitted = false;

    SensedCounts counts;

    // Every stop of this wind counted in stop_count; the newest kSensedStopsKept in the ring,
    // the oldest of them at index (stop_count - kept()) % kSensedStopsKept.
    std::array<SensedStop, kSensedStopsKept> stops{};
    std::uint32_t stop_count = 0;

    bool anyFitted() const {
        return turn_sensor_fitted || wire_switch_fitted || emergency_stop_fitted;
    }
    std::size_t kept() const {
        return stop_count < kSensedStopsKept ? stop_count : kSensedStopsKept;
    }
    // The i-th kept stop, oldest first (i < kept()).
    const SensedStop& keptStop(std::size_t i) const {
        return stops[(stop_count - kept() + i) % kSensedStopsKept];
    }
    void addStop(const SensedStop& stop) {
        stops[stop_count % kSensedStopsKept] = stop;
        ++stop_count;
    }
    // A new wind: its counts and stops from nothing, the fitted inputs kept.
    void startWind() {
        counts = {};
        stop_count = 0;
    }
};

// What the inputs counted, in a few words for the operator: "turns checked 412 of 412" with a
// turn sensor (turns_wound the turns the program wound), then what differs (", 2 missed",
// ", 1 wire break", ", 1 emergency stop"). Empty when there is nothing to tell: no turn sensor
// and no break or stop.
std::string turnsCheckedText(bool turn_sensor_fitted, const SensedCounts& counts,
                             std::int32_t turns_wound);

}  // namespace keldravost
