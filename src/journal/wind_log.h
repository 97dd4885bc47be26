#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/wind_record.h"

namespace keldravost {

// The log of the last wind, for a coil's datasheet or any other report: read from the wind
// journal, never changing it. No Qt; plain texts and numbers.
struct WindLog {
    WindRecord record;         // everything the journal holds: the coil, the times, the pauses
    bool running_now = false;  // another program is winding it at this moment
};

// The journal's last wind, or nothing when the journal is absent or holds none; a journal
// that cannot be read says why in problem (naming the file) and gives nothing.
std::optional<WindLog> readLastWindLog(const std::string& journal_path, std::string& problem);

// The log as lines a person reads, for example
//   Started      2026-12-21 14:05
//   Ended        2026-12-21 15:12 (finished)
//   Turns wound  1776 of 1776
//   Pauses       2, 0:04:10 in all
//   Paused       2026-12-21 14:30 for 0:04:00, at turn 640
//   Interrupted  2026-12-21 14:50 for 0:00:10, at turn 910 (the program had ended)
// and, where the machine's inputs counted, what they counted and each stop they made:
//   Sensed       turns checked 1775 of 1776, 1 missed, 1 wire break
//   Stopped      2026-12-21 14:55 for 0:01:00, at turn 1200 (no pulse from the turn sensor)
//   Wire broken  2026-12-21 15:02 for 0:03:30, at turn 1500 (the wire switch said slack or broken)
// Times are local; durations H:MM:SS.
std::vector<std::string> windLogLines(const WindRecord& record);

}  // namespace keldravost
