#include "journal/journal_feed.h"

#include <algorithm>
#include <optional>

#include "controller/controller.h"
#include "journal/journal_writer.h"

namespace keldravost {

namespace {

std::int16_t motorModeOf(const Controller& controller) {
    // The phase table says which mode was chosen last: Wave energises one coil at a time.
    return controller.MOTOR_DATA[1] == 1 ? 0 : 1;
}

}  // namespace

void JournalFeed::coilCalculated(const CoilEntries& entries, const CoilCalculation& calculation,
                                 std::string_view coil_name) {
    JournalCoil coil;
    coil.fits = coil.name.assign(coil_name);
    for (const EntryField& field : kEntryFields) {
        coil.fits = coil.fits && coil.entries[entryIndex(field.entry)].assign(entries[field.entry]);
    }
    coil.targets = calculation.targets;
    coil.turns_per_layer = calculation.turns_per_layer;
    coil.layers = calculation.layers;
    coil_ = coil;
}

void JournalFeed::windRestored(const Controller& controller) {
    ++progress_.wind_number;
    progress_.continues_journal = true;
    progress_.pauses = 0;
    progress_.stage = WindStage::Paused;
    progress_.coil = coil_;
    takeInputs(controller.sensed);
    active_ = true;
    observe(controller, true);
    unsent_ = true;
    offer();
}

void JournalFeed::takeInputs(const SensedWind& sensed) {
    progress_.turn_sensor_fitted = sensed.turn_sensor_fitted;
    progress_.wire_switch_fitted = sensed.wire_switch_fitted;
    progress_.emergency_stop_fitted = sensed.emergency_stop_fitted;
    progress_.sensed = sensed.counts;
    stops_seen_ = sensed.stop_count;  // the stops before this wind are not its own
}

void JournalFeed::notePause(PauseCause cause, std::int32_t at_turn) {
    progress_.pause_notes[progress_.pauses % kRecordPauses] = {at_turn, cause};
    ++progress_.pauses;
    unsent_ = true;
}

std::optional<PauseCause> JournalFeed::noteInputStops(const Controller& controller) {
    const SensedWind& sensed = controller.sensed;
    if (sensed.stop_count < stops_seen_) {
        stops_seen_ = sensed.stop_count;  // the controller began its count afresh
    }
    const std::uint32_t unseen = sensed.stop_count - stops_seen_;
    if (unseen == 0) {
        return std::nullopt;
    }
    const std::size_t kept = sensed.kept();
    const std::size_t first = kept - std::min<std::size_t>(unseen, kept);
    for (std::size_t i = first; i < kept; ++i) {
        // The machine stood at once, at the last full turn: no turn under way is counted.
        notePause(pauseCauseOf(sensed.keptStop(i).kind), controller.REVCOUNT);
    }
    stops_seen_ = sensed.stop_count;
    return pauseCauseOf(sensed.keptStop(kept - 1).kind);
}

void JournalFeed::observe(const Controller& controller, bool between_revolutions) {
    const CommandState command = controller.COMMAND_STATE;
    if (!active_) {
        // A wind starts when winding starts; homing and jogging before it are not part of it.
        if (command != CommandState::STARTWIND) {
            offer();  // the end of the last wind, should its first offer have been refused
            return;
        }
        active_ = true;
        ++progress_.wind_number;
        progress_.continues_journal = false;
        progress_.pauses = 0;
        progress_.stage = WindStage::Winding;
        progress_.coil = coil_;
        takeInputs(controller.sensed);
        // Where it starts from, even when "S" arrived inside a jog's step: a wind interrupted
        // before its first full revolution must not be offered at an earlier wind's position.
        progress_.REVCOUNT = controller.REVCOUNT;
        progress_.SLIDECOUNT = controller.SLIDECOUNT;
        progress_.CARRIAGE_LOOPSTEP = controller.CARRIAGE_LOOPSTEP;
        progress_.direction = controller.CARRIAGE_STATE;
        progress_.home_phase = controller.CARRIAGE_LOOPSTEP;
        progress_.first_way = controller.CARRIAGE_STATE;
        unsent_ = true;
    }

    const std::optional<PauseCause> input_stop = noteInputStops(controller);
    WindStage stage = WindStage::Winding;
    if (command == CommandState::INITHOME) {
        stage = WindStage::Paused;
    } else if (command != CommandState::STARTWIND) {
        // Back to jogging: the coil was finished, or the operator ended it ("T", a build), or
        // the emergency stop did, which leaves the wind to be resumed once the stop is closed.
        stage = input_stop == PauseCause::EmergencyStop            ? WindStage::Paused
                : controller.REVCOUNT == controller.TOTAL_WINDINGS ? WindStage::Finished
                                                                   : WindStage::Ended;
        active_ = false;
    }
    if (stage != progress_.stage) {
        if (stage == WindStage::Paused && progress_.stage == WindStage::Winding && !input_stop) {
            // A "P" inside a turn stops the machine only when that turn is done.
            notePause(PauseCause::Operator, controller.REVCOUNT + (between_revolutions ? 0 : 1));
        }
        progress_.stage = stage;
        unsent_ = true;
    }
    if (controller.sensed.counts != progress_.sensed) {
        progress_.sensed = controller.sensed.counts;
        unsent_ = true;
    }
    const std::int16_t mode = motorModeOf(controller);
    if (mode != progress_.motor_mode) {
        progress_.motor_mode = mode;
        unsent_ = true;
    }
    notePosition(controller, stage, between_revolutions);
    offer();
}

void JournalFeed::notePosition(const Controller& controller, WindStage stage,
                               bool between_revolutions) {
    if (stage == WindStage::Finished || stage == WindStage::Ended) {
        if (progress_.REVCOUNT != controller.REVCOUNT) {
            progress_.REVCOUNT = controller.REVCOUNT;
            unsent_ = true;
        }
        return;
    }
    if (!between_revolutions) {
        return;
    }
    // Where the next revolution starts from: the carriage's way is its state while winding
    // and the one the pause saved while paused.
    const CarriageState direction =
        stage == WindStage::Winding ? controller.CARRIAGE_STATE : controller.TEMP_CARRIAGE_STATE;
    if (progress_.REVCOUNT != controller.REVCOUNT ||
        progress_.SLIDECOUNT != controller.SLIDECOUNT ||
        progress_.CARRIAGE_LOOPSTEP != controller.CARRIAGE_LOOPSTEP ||
        progress_.direction != direction) {
        progress_.REVCOUNT = controller.REVCOUNT;
        progress_.SLIDECOUNT = controller.SLIDECOUNT;
        progress_.CARRIAGE_LOOPSTEP = controller.CARRIAGE_LOOPSTEP;
        progress_.direction = direction;
        unsent_ = true;
    }
}

void JournalFeed::settle() {
    if (unsent_) {
        writer_.offerWaiting(progress_);
        unsent_ = false;
    }
}

void JournalFeed::offer() {
    if (unsent_ && writer_.offer(progress_)) {
        unsent_ = false;
    }
}

}  // namespace keldravost
