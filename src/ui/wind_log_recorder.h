#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldravost {

// What the window sees of the last wind, frame by frame, for the datasheet: when it started,
// when it ended, how often it was paused, how many turns it got. The window sees the engine's
// published state some thirty times a second, so a pause shorter than a frame may go unseen.
struct SeenWind {
    std::string start;  // local date and time the wind started, "2026-12-21 14:05:12"
    std::string end;    // when it ended; empty while it is still running
    int pauses = 0;     // times the operator paused it ("P")
    std::int32_t turns_done = 0;
    std::int32_t turns_target = 0;
    // What the machine's inputs counted of it, "turns checked 412 of 412"; empty without inputs.
    std::string sensed;
};

// The wind as the datasheet's lines: "Started  2026-12-21 14:05:12", "Ended  ...", "Pauses  1",
// "Turns done  60 of 1760", and where the machine's inputs counted "Sensed  turns checked 60 of
// 60"; a label and its value apart by two spaces, as the journal's are.
std::vector<std::string> seenWindLines(const SeenWind& wind);

class WindLogRecorder {
  public:
    // One frame: winding is COMMAND_STATE STARTWIND; now is the local time as the sheet shows it;
    // sensed what the machine's inputs have counted of the wind (empty without inputs).
    void observe(bool winding, std::int32_t revcount, std::int32_t total_windings,
                 const std::string& now, const std::string& sensed = {});

    // The wind in progress or the last one; none before the first.
    const std::optional<SeenWind>& last() const { return log_; }

  private:
    std::optional<SeenWind> log_;
    bool was_winding_ = false;
    bool stopped_short_ = false;  // left winding before its target: a pause, unless homed anew
};

}  // namespace keldravost
