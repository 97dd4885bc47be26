#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calculator/coil_calculation.h"
#include "controller/sensed_wind.h"
#include "controller/states.h"

namespace keldravost {

// One record of the wind journal: which coil is being wound, where the wind stands after its
// last full revolution, and its log (when it started, its pauses, when it ended). The journal
// keeps the newest record; a program started after a power cut or a crash reads it to offer
// the rest of the coil.

enum class WindStage : std::uint8_t {
    Winding = 1,   // the winder was turning
    Paused = 2,    // paused with "P" (or restored as paused after an interruption)
    Finished = 3,  // the turn count reached its target
    Ended = 4,     // ended early by the operator ("T", or a new build command)
};

// A stage in which the coil is not done: what a later start offers to resume.
inline bool unfinished(WindStage stage) {
    return stage == WindStage::Winding || stage == WindStage::Paused;
}

enum class PauseCause : std::uint8_t {
    Operator = 1,      // "P"
    Interruption = 2,  // the program ended mid-wind (power cut, crash, close) and was resumed
    // The machine's inputs stopped it (SensedStopKind).
    MissedTurn = 3,      // a turn brought no pulse from the turn sensor
    MisplacedPulse = 4,  // the sensor's pulse came far out of its place
    WireBreak = 5,       // the wire switch said slack or broken
    EmergencyStop = 6,   // the emergency stop was pressed
    EventsLost = 7,      // the port lost the inputs' events
};

// The pause a stop of the machine's inputs makes in the wind's log.
PauseCause pauseCauseOf(SensedStopKind kind);

struct WindPause {
    std::int64_t start_unix_ms = 0;
    std::int64_t end_unix_ms = 0;  // 0 while the pause lasts
    std::int32_t at_turn = 0;      // turns done when it began
    PauseCause cause = PauseCause::Operator;
};

// How many pauses a record lists (the newest); pause_count counts them all.
inline constexpr std::size_t kRecordPauses = 16;
// The longest entry text or coil name a record holds, in bytes.
inline constexpr std::size_t kRecordTextBytes = 63;
// A record's encoded size: it fits, with room to spare, in one slot of the journal file.
inline constexpr std::size_t kRecordBytes = 1024;

struct WindRecord {
    std::uint64_t sequence = 0;  // rises with every record written; the newest whole one counts
    std::uint64_t wind_id = 0;   // one per wind; a resumed wind keeps its own

    WindStage stage = WindStage::Winding;

    // The coil.
    std::string coil_name;        // empty when the coil has no name
    CoilEntries entries;          // the entries as given to the calculation
    std::int16_t motor_mode = 0;  // 0 Wave, 1 Hi-Torque
    WindingTargets targets;       // what that calculation handed to the controller
    std::int32_t turns_per_layer = 0;
    std::int32_t layers = 0;

    // Where the wind stands, after its last full revolution.
    std::int32_t REVCOUNT = 0;           // revolutions wound
    std::int32_t SLIDECOUNT = 0;         // carriage position, carriage steps from home
    std::int16_t CARRIAGE_LOOPSTEP = 0;  // the carriage's phase, 1 to 4
    // The carriage's way: while winding its state, while paused the state the pause saved.
    CarriageState direction = CarriageState::EMPTY;
    // How the carriage left home when the wind began: its phase then (0 to 4) and the way of its
    // first step, from which the stepping rules give its phase at every place. Unknown in a
    // record of an earlier program, which did not keep it.
    bool carriage_home_known = false;
    std::int16_t carriage_home_phase = 0;
    CarriageState carriage_first_way = CarriageState::FORWARD;

    // When, in milliseconds since 1970 (UTC).
    std::int64_t started_unix_ms = 0;
    std::int64_t written_unix_ms = 0;
    std::int64_t ended_unix_ms = 0;  // 0 until finished or ended

    std::uint32_t pause_count = 0;  // every pause of this wind
    std::int64_t paused_ms = 0;     // the length of the pauses that are over
    std::vector<WindPause> pauses;  // the newest kRecordPauses, oldest first

    // What the machine's inputs said of the wind: which were fitted and what they counted. None
    // fitted and all zero in a record of a machine without them, and of an earlier program,
    // which left these bytes zero.
    bool turn_sensor_fitted = false;
    bool wire_switch_fitted = false;
    bool emergency_stop_fitted = false;
    SensedCounts sensed;
};

// Writes the record into exactly kRecordBytes, checksummed. Returns false (and leaves out
// nothing silently) when a text is longer than kRecordTextBytes or there are too many pauses.
bool encodeWindRecord(const WindRecord& record, std::span<std::uint8_t, kRecordBytes> out);

// Reads a record back. Empty when the bytes are not one whole record: another kind of data, a
// record torn by a power cut in the middle of its write, or a format this program does not
// know.
std::optional<WindRecord> decodeWindRecord(std::span<const std::uint8_t> bytes);

// True when the bytes begin as a journal record does, torn or not: a file whose slots all look
// like this, or are blank, is a journal.
bool looksLikeWindRecord(std::span<const std::uint8_t> bytes);

// CRC-32 (the polynomial of zip and PNG), for the record's checksum.
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace keldravost
