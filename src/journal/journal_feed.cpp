#include "journal/journal_feed.h"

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
    progress_.operator_pauses = 0;
    progress_.stage = WindStage::Paused;
    progress_.coil = coil_;
    active_ = true;
    observe(controller, true);
    unsent_ = true;
    offer();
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
        progress_.operator_pauses = 0;
        progress_.stage = WindStage::Winding;
        progress_.coil = coil_;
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

    WindStage stage = WindStage::Winding;
    if (command == CommandState::INITHOME) {
        stage = WindStage::Paused;
    } else if (command != CommandState::STARTWIND) {
        // Back to jogging: the coil was finished, or the operator ended it ("T", a build).
        stage = controller.REVCOUNT == controller.TOTAL_WINDINGS ? WindStage::Finished
                                                                 : WindStage::Ended;
        active_ = false;
    }
    if (stage != progress_.stage) {
        if (stage == WindStage::Paused && progress_.stage == WindStage::Winding) {
            ++progress_.operator_pauses;
            // A "P" inside a turn stops the machine only when that turn is done.
            progress_.last_pause_turn = controller.REVCOUNT + (between_revolutions ? 0 : 1);
        }
        progress_.stage = stage;
        unsent_ = true;
    }
    const std::int16_t mode = motorModeOf(controller);
    if (mode != progress_.motor_mode) {
        progress_.motor_mode = mode;
        unsent_ = true;
    }
    if (stage == WindStage::Finished || stage == WindStage::Ended) {
        if (progress_.REVCOUNT != controller.REVCOUNT) {
            progress_.REVCOUNT = controller.REVCOUNT;
            unsent_ = true;
        }
    } else if (between_revolutions) {
        // Where the next revolution starts from: the carriage's way is its state while winding
        // and the one the pause saved while paused.
        const CarriageState direction = stage == WindStage::Winding
                                            ? controller.CARRIAGE_STATE
                                            : controller.TEMP_CARRIAGE_STATE;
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
    offer();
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
