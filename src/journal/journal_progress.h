#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "calculator/coil_calculation.h"
#include "controller/states.h"
#include "journal/wind_record.h"

namespace keldravost {

// A text of at most kRecordTextBytes held in place, so that handing it over allocates nothing.
struct FixedText {
    std::uint8_t size = 0;
    std::array<char, kRecordTextBytes> bytes{};

    // False (and the text left empty) when it does not fit.
    bool assign(std::string_view text);
    std::string_view view() const { return {bytes.data(), size}; }
};

// The coil being wound, as the journal records it.
struct JournalCoil {
    bool fits = false;  // every text fitted; a coil that does not is not journaled
    FixedText name;
    std::array<FixedText, kEntryCount> entries;  // indexed by Entry
    WindingTargets targets;
    std::int32_t turns_per_layer = 0;
    std::int32_t layers = 0;
};

// How the wind stands, as the stepping thread hands it to the journal: fixed size, copied
// whole, nothing to allocate or free.
struct JournalProgress {
    // Rises with every wind that starts; 0 before the first.
    std::uint32_t wind_number = 0;
    // This wind is the journal's own unfinished wind, restored after an interruption.
    bool continues_journal = false;
    WindStage stage = WindStage::Winding;
    std::uint32_t pauses = 0;  // pauses of this wind so far ("P", or the inputs' stops)
    // Each pause's turn (turns wound when the machine stood) and cause, pause n at
    // (n - 1) % kRecordPauses, so that pauses between two records of the journal keep theirs:
    // more than that many between two records is more than a record lists anyway.
    struct PauseNote {
        std::int32_t at_turn = 0;
        PauseCause cause = PauseCause::Operator;
    };
    std::array<PauseNote, kRecordPauses> pause_notes{};
    std::int16_t motor_mode = 0;

    // After the last full revolution.
    std::int32_t REVCOUNT = 0;
    std::int32_t SLIDECOUNT = 0;
    std::int16_t CARRIAGE_LOOPSTEP = 0;
    CarriageState direction = CarriageState::EMPTY;
    // When the wind began at home: the carriage's phase and the way it then set off.
    std::int16_t home_phase = 0;
    CarriageState first_way = CarriageState::FORWARD;

    JournalCoil coil;

    // What the machine's inputs said of the wind (none fitted on a machine without them).
    bool turn_sensor_fitted = false;
    bool wire_switch_fitted = false;
    bool emergency_stop_fitted = false;
    SensedCounts sensed;
};

}  // namespace keldravost
