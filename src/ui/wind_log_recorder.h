#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ui/coil_datasheet.h"

namespace keldravost {

// What the window sees of the last wind, frame by frame, for the datasheet: when it started,
// when it ended, how often it was paused, how many turns it got. The window sees the engine's
// published state some thirty times a second, so a pause shorter than a frame may go unseen.
class WindLogRecorder {
  public:
    // One frame: winding is COMMAND_STATE STARTWIND; now is the local time as the sheet shows it.
    void observe(bool winding, std::int32_t revcount, std::int32_t total_windings,
                 const std::string& now);

    // The wind in progress or the last one; none before the first.
    const std::optional<WindLog>& last() const { return log_; }

  private:
    std::optional<WindLog> log_;
    bool was_winding_ = false;
    bool stopped_short_ = false;  // left winding before its target: a pause, unless homed anew
};

}  // namespace keldravost
