// The controller's side of the machine's inputs: every commanded turn checked against the turn
// sensor, the wire switch pausing the wind after its last full turn, the emergency stop ending its
// motion. Nothing here runs on a machine without inputs.

#include <algorithm>
#include <cstdlib>

#include "calculator/machine_constants.h"
#include "controller/controller.h"
#include "port/box/box_waits.h"

namespace keldravost {

namespace {

// How often the end of a wind looks again for the last turns' reports.
constexpr ClockTime kLastTurnPoll = std::chrono::milliseconds(1);

constexpr std::string_view kCheckAndGoOn =
    "; the winder may have slipped. Check the coil, then press C to go on or T to end.";

std::string turnFaultText(const TurnVerdict& verdict, std::int32_t tolerance_steps) {
    std::string seen;
    if (verdict.kind == TurnVerdict::Kind::Missed) {
        seen = "no pulse from the turn sensor";
    } else if (std::abs(verdict.off_by_steps) <= tolerance_steps) {
        seen = "a second pulse from the turn sensor in one turn";
    } else {
        seen = "a pulse from the turn sensor " + std::to_string(std::abs(verdict.off_by_steps)) +
               " steps " + (verdict.off_by_steps > 0 ? "late" : "early") + " (" +
               std::to_string(tolerance_steps) + " allowed)";
    }
    return "turn " + std::to_string(verdict.turn) + ": " + seen + std::string(kCheckAndGoOn);
}

}  // namespace

void Controller::setMachineInputs(const MachineInputSettings& inputs) {
    inputs_ = inputs;
    sensed.turn_sensor_fitted = inputs.turn_sensor.fitted;
    sensed.wire_switch_fitted = inputs.wire_switch.fitted;
    sensed.emergency_stop_fitted = inputs.emergency_stop.fitted;
}

void Controller::recordStep() {
    ++step_writes_;
    const bool winder_turns = WINDER_STATE == WinderState::FORWARD && !JOGMODE;
    if (!winder_turns) {
        // A jog: the form stands, and a pulse now is a hand turning it.
        winder_standing_ = true;
        turn_check_.stop();
    } else {
        if (winder_standing_) {
            winder_standing_ = false;
            started_at_write_ = step_writes_ - 1;
            winder_steps_ = 0;
            if (inputs_.turn_sensor.fitted) {
                turn_check_.start(inputs_.turn_tolerance_steps, REVCOUNT + 1);
                sensed_turn_pending_ = 0;  // a turn under way at a stop is wound again
            }
        }
        ++winder_steps_;
    }
    // The revolutions complete once this step is on the lines: the last step of a turn completes
    // it, before the loop counts it.
    const bool completes = winder_turns && STEP_COUNT + 1 >= STEPSPERREV;
    step_history_[step_writes_ % kStepHistory] =
        StepRecord{winder_steps_, REVCOUNT + (completes ? 1 : 0), SLIDECOUNT, CARRIAGE_LOOPSTEP,
                   CARRIAGE_STATE};
}

bool Controller::checkMachineInputs() {
    std::array<MachineInputEvent, kMachineInputEventBatch> events;
    const bool winding = COMMAND_STATE == CommandState::STARTWIND;
    for (;;) {
        const std::size_t count = port_.takeInputEvents(events);
        for (std::size_t i = 0; i < count && !revolution_cut_short_; ++i) {
            const MachineInputEvent& event = events[i];
            const bool known = event.steps_played <= step_writes_ &&
                               step_writes_ - event.steps_played < kStepHistory;
            switch (event.kind) {
                case MachineInputEventKind::TurnPulse:
                    if (!turn_check_.running() || event.steps_played <= started_at_write_) {
                        break;  // the form turned by hand, or before this start
                    }
                    if (!known) {
                        judgeTurn({TurnVerdict::Kind::Missed, REVCOUNT + 1, 0});
                        break;
                    }
                    judgeTurn(turn_check_.pulse(
                        step_history_[event.steps_played % kStepHistory].winder_steps));
                    break;
                case MachineInputEventKind::WireBreak:
                    if (winding && inputs_.wire_switch.fitted) {
                        pauseForWireBreak(event.steps_played);
                    }
                    break;
                case MachineInputEventKind::EmergencyStop:
                    if (inputs_.emergency_stop.fitted) {
                        endForEmergencyStop(event.steps_played);
                    }
                    break;
                case MachineInputEventKind::EventsLost:
                    if (winding) {
                        judgeTurn({TurnVerdict::Kind::Missed, REVCOUNT + 1, 0});
                    }
                    break;
                case MachineInputEventKind::WireRestored:
                case MachineInputEventKind::EmergencyStopReleased:
                    break;  // the levels say so whenever a start asks
            }
        }
        if (count < events.size() || revolution_cut_short_) {
            break;
        }
    }
    if (turn_check_.running() && !revolution_cut_short_) {
        const std::uint64_t played = std::min(port_.stepsPlayed(), step_writes_);
        if (played > started_at_write_ && step_writes_ - played < kStepHistory) {
            judgeTurn(turn_check_.played(step_history_[played % kStepHistory].winder_steps));
        }
    }
    return !revolution_cut_short_;
}

// The coil's last step is written, but a back end that plays its steps later than the loop
// writes them (the step box, up to its horizon behind) may not have played the last turn yet,
// and the report of that turn's pulse comes after it has: the wind is finished, and the journal
// told, only once every turn has been judged as every other was. The coils go off first, as the
// end switches them off anyway: the off byte plays right behind the last step, so the wait holds
// no current in the motors. Bounded by the most the box may run behind and its answer's wait.
bool Controller::judgeLastTurns() {
    if (!turn_check_.running() || port_.stepsPlayed() >= step_writes_) {
        return true;  // every step was on the lines when written, and judged then
    }
    switchCoilsOff();
    const ClockTime until = clock_.now() + kBoxLongestHorizon + kBoxAnswerWait;
    while (checkMachineInputs() && port_.stepsPlayed() < step_writes_) {
        const ClockTime now = clock_.now();
        if (now >= until || !clock_.sleepUntil(std::min(now + kLastTurnPoll, until))) {
            break;  // the box gone quiet, or the program stopping: the wind ends as it stands
        }
    }
    return !revolution_cut_short_;
}

void Controller::judgeTurn(const TurnVerdict& verdict) {
    switch (verdict.kind) {
        case TurnVerdict::Kind::Nothing:
            return;
        case TurnVerdict::Kind::Sensed:
            creditSensedTurn();
            sensed_turn_pending_ = verdict.turn;
            creditSensedTurn();
            return;
        case TurnVerdict::Kind::Missed:
        case TurnVerdict::Kind::Misplaced:
            ++sensed.counts.turns_missed;
            addSensedStop(verdict.kind == TurnVerdict::Kind::Missed
                              ? SensedStopKind::MissedTurn
                              : SensedStopKind::MisplacedPulse,
                          verdict.turn);
            pauseForTurnFault(verdict);
            return;
    }
}

void Controller::creditSensedTurn() {
    if (sensed_turn_pending_ != 0 && sensed_turn_pending_ <= REVCOUNT) {
        ++sensed.counts.turns_sensed;
        sensed_turn_pending_ = 0;
    }
}

void Controller::takeCountsBackTo(std::uint64_t steps_played) {
    const std::uint64_t played = std::min(steps_played, step_writes_);
    if (played == 0 || step_writes_ - played >= kStepHistory) {
        return;
    }
    const StepRecord& record = step_history_[played % kStepHistory];
    REVCOUNT = record.revcount;
    SLIDECOUNT = record.slidecount;
    CARRIAGE_LOOPSTEP = record.loopstep;
    CARRIAGE_STATE = record.carriage;
}

void Controller::addSensedStop(SensedStopKind kind, std::int32_t turn) {
    sensed.addStop(SensedStop{kind, turn, clock_.now()});
}

void Controller::pauseAfterInputs() {
    if (TOTAL_WINDINGS > 0 && REVCOUNT == TOTAL_WINDINGS) {
        // The stop came with the coil's last step: the coil is done, as the loop ends it. A
        // pause here would leave "C" a wind past its target that never ends.
        COMMAND_STATE = CommandState::GETSTART;
        CARRIAGE_STATE = CarriageState::PAUSE;
        WINDER_STATE = WinderState::INITHOME;
    } else {
        BUILD_BUTTON_KeyPress('P');
    }
    switchCoilsOff();
}

void Controller::pauseForTurnFault(const TurnVerdict& verdict) {
    takeCountsBackTo(port_.stepsPlayed());
    turn_check_.stop();
    pauseAfterInputs();
    revolution_cut_short_ = true;
    DISPLAY_STATE = DisplayState::NOUPDATE;
    showFixedStatus(turnFaultText(verdict, inputs_.turn_tolerance_steps));
    restartTimeReference();
}

void Controller::pauseForWireBreak(std::uint64_t steps_played) {
    takeCountsBackTo(steps_played);
    turn_check_.stop();
    ++sensed.counts.wire_breaks;
    addSensedStop(SensedStopKind::WireBreak, REVCOUNT);
    pauseAfterInputs();
    revolution_cut_short_ = true;
    DISPLAY_STATE = DisplayState::NOUPDATE;
    showFixedStatus("Wire broken after turn " + std::to_string(REVCOUNT) +
                    ": splice the wire, then press C (the soft start follows)");
    restartTimeReference();
}

void Controller::endForEmergencyStop(std::uint64_t steps_played) {
    const bool winding = COMMAND_STATE == CommandState::STARTWIND;
    takeCountsBackTo(steps_played);
    turn_check_.stop();
    if (winding) {
        ++sensed.counts.emergency_stops;
        addSensedStop(SensedStopKind::EmergencyStop, REVCOUNT);
        // As "T": the motion ends, the journal keeps the wind where it stood, with the way the
        // carriage was going, as a pause keeps it, for the resume.
        TEMP_CARRIAGE_STATE = CARRIAGE_STATE;
        BUILD_BUTTON_KeyPress('T');
    } else {
        BUILD_BUTTON_KeyPress('P');  // a jog stops as its own "P" stops it
    }
    switchCoilsOff();
    revolution_cut_short_ = true;
    DISPLAY_STATE = DisplayState::NOUPDATE;
    showFixedStatus(winding ? "Emergency stop after turn " + std::to_string(REVCOUNT) +
                                  ": the wind has ended, its place kept. Close the stop before "
                                  "the machine moves again."
                            : std::string(kEmergencyStopOpenText));
    restartTimeReference();
}

bool Controller::refusedByInputs(std::int16_t key) {
    if (!inputs_.emergency_stop.fitted && !inputs_.wire_switch.fitted) {
        return false;
    }
    const bool moves = key == 'R' || key == 'L' || key == 'S' || key == 'C';
    const bool winds = key == 'S' || key == 'C';
    if (!moves) {
        return false;
    }
    const MachineInputLevels levels = port_.inputLevels();
    if (inputs_.emergency_stop.fitted && levels.emergency_stop_open) {
        showFixedStatus(std::string(kEmergencyStopOpenText));
        return true;
    }
    if (winds && inputs_.wire_switch.fitted && levels.wire_broken) {
        showFixedStatus(std::string(kWireStillBrokenText));
        return true;
    }
    return false;
}

}  // namespace keldravost
