#include "controller/controller.h"

#include "controller/carriage_rules.h"

#include <algorithm>

#include "calculator/machine_constants.h"
#include "calculator/speed_ramp.h"
#include "calculator/winding_note.h"

namespace keldravost {

namespace {

constexpr std::array<std::int16_t, 4> kWavePhases{1, 2, 4, 8};
constexpr std::array<std::int16_t, 4> kHiTorquePhases{3, 6, 12, 9};

// A port write that takes longer than this was held up, not merely slow: a parallel port's
// data write is one system call of about a microsecond.
constexpr ClockTime kHeldUpWrite = std::chrono::microseconds(20);

// How often a step held at a closed line gate looks again; the gate is closed only for the
// moment between a stop signal and the stop itself.
constexpr ClockTime kGateRetry = std::chrono::milliseconds(1);

// Counters that an endless wind (no turn target) or a jog held for days could run past the
// 32-bit range: they wrap as the machine's own registers would, without undefined behaviour.
std::int32_t wrappingAdd(std::int32_t value, std::int32_t delta) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(delta));
}

}  // namespace

Controller::Controller(Port& port, Clock& clock, Panel& panel)
    : port_(port), clock_(clock), panel_(panel) {}

void Controller::initialiseConstants() {
    MAX_STEPS = machine::MAX_STEPS;
    STEPANGLE = machine::STEPANGLE;
    STEPSPERREV = machine::STEPSPERREV;
    INCH_PER_STEP = machine::INCH_PER_STEP;
    DELAY_STEP = machine::DELAY_STEP;
}

void Controller::Option2_Click(std::int16_t index) {
    MOTOR_DATA.fill(0);
    const auto& phases = index == 0 ? kWavePhases : kHiTorquePhases;
    std::copy(phases.begin(), phases.end(), MOTOR_DATA.begin() + 1);
}

void Controller::CALCULATE_BUTTON_Click() {
    CoilEntries entries;
    for (const EntryField& field : kEntryFields) {
        entries[field.entry] = panel_.entryText(field.entry);
    }
    last_calculation_ = calculateCoil(entries);
    const CoilCalculation& calc = last_calculation_;

    if (calc.rewritten_gauge) {
        panel_.setEntryText(Entry::WIRE_GAUGE, *calc.rewritten_gauge);
    }
    if (calc.refusal) {
        // The box waits for the operator; the lines may still hold a coil byte (a "T" handled
        // earlier in this revolution writes nothing more until the next turn).
        if (lines_on_) {
            writePort(0);
            UPDATE_SCREEN_LEDS(0);
        }
        panel_.messageBox(calc.refusal->text, calc.refusal->title, MessageIcon::Information);
        // The operator may have looked at the box for minutes: the next step still gets its
        // full ramped wait.
        restartTimeReference();
        return;
    }

    const CoilResultTexts& r = calc.results;
    panel_.setResultText(Result::WIRE_DIA, r.WIRE_DIA);
    panel_.setResultText(Result::STEPR, r.STEPR);
    panel_.setResultText(Result::WINDSPERLAYER, r.WINDSPERLAYER);
    panel_.setResultText(Result::CAL_LAYERS, r.CAL_LAYERS);
    panel_.setEntryText(Entry::WINDINGS, calc.windings_text);
    panel_.setResultText(Result::STEPS, r.STEPS);
    panel_.setResultText(Result::CAL_FEET, r.CAL_FEET);
    panel_.setResultText(Result::RESISTANCE, r.RESISTANCE);
    panel_.setResultText(Result::MAXVOLTAGE, r.MAXVOLTAGE);
    panel_.setResultText(Result::CAL_DIA, r.CAL_DIA);

    SLIDESTEPS_PER_WIND = calc.targets.SLIDESTEPS_PER_WIND;
    STEP_RATIO = calc.targets.STEP_RATIO;
    MAX_SLIDESTEPS = calc.targets.MAX_SLIDESTEPS;
    TOTAL_WINDINGS = calc.targets.TOTAL_WINDINGS;
    MILLISECOND_DELAY = calc.targets.MILLISECOND_DELAY;

    panel_.showCoilDrawing(calc.drawing.top_twips, calc.drawing.height_twips);
    // Under 1 ms a step the loop writes as fast as the processor allows, where no stepper can
    // follow: the wind would report a finished coil the motors never wound. Only where no motor
    // turns (the simulated machine, a register file) may such a coil be wound, as a rehearsal.
    const bool too_fast_for_motors = calc.targets.MILLISECOND_DELAY < 1 && port_.turnsMotors();
    if (calc.can_build && too_fast_for_motors) {
        panel_.setEnabled(Control::BUILD_BUTTON, false);
        showCalculationNote(windingNote(calc));
    } else if (calc.can_build) {
        panel_.setEnabled(Control::BUILD_BUTTON, true);
        // Accepted, but the machine will not do quite what the entries say: tell the operator.
        const std::string note = windingNote(calc);
        if (!note.empty()) {
            showCalculationNote(note);
        } else if (calculation_note_shown_) {
            // The note spoke of an earlier calculation: panel 1 shows again what stood before.
            calculation_note_shown_ = false;
            if (status_before_note_.is_line) {
                panel_.showStatus(status_before_note_.line);
            } else {
                panel_.setStatusText(status_before_note_.text);
            }
        }
    } else {
        // A target of no turns would never be reached (the count is at least 1 after the first
        // revolution), so the machine would wind without end: the build command stays off, also
        // when an earlier calculation had switched it on.
        panel_.setEnabled(Control::BUILD_BUTTON, false);
        showCalculationNote(calc.nothing_to_wind);
    }
    CARRIAGE_LOOPSTEP = 0;
}

void Controller::forgetCalculation() {
    for (int index = 0; index < kResultCount; ++index) {
        panel_.setResultText(static_cast<Result>(index), "");
    }
    panel_.setEnabled(Control::BUILD_BUTTON, false);
    showCalculationNote(std::string(kNewEntriesNote));
}

void Controller::showCalculationNote(const std::string& note) {
    if (!calculation_note_shown_) {
        status_before_note_ = status_shown_;
    }
    calculation_note_shown_ = true;
    panel_.setStatusText(note);
}

void Controller::BUILD_BUTTON_Click() {
    COMMAND_STATE = CommandState::GETSTART;
    CARRIAGE_STATE = CarriageState::INITHOME;
    WINDER_STATE = WinderState::INITHOME;
    DISPLAY_STATE = DisplayState::INIT;

    setCalculationEnabled(false);

    if (loop_running_) {
        // Arrived at a yield of the running loop: the revolution in progress ends uncounted and
        // the loop starts its next turn afresh.
        revolution_abandoned_ = true;
        return;
    }
    if (stopRequested()) {
        return;
    }
    runLoop();
}

void Controller::runLoop() {
    loop_running_ = true;
    last_write_time_ = clock_.now();
    outside_cuts_seen_ = line_gate_.outsideCuts();
    while (!stopRequested()) {
        revolution_abandoned_ = false;
        revolution_cut_short_ = false;
        const bool began_idle = machineStandsStill();
        CONTROL_WINDER();
        if (stopRequested()) {
            break;
        }
        if (revolution_abandoned_) {
            continue;
        }
        UPDATE_DISPLAY(began_idle ? YieldPoint::LoopTurnBeganIdle : YieldPoint::LoopTurn);
        // Blocking is decided after the yield's events have run and the status shows the
        // current state: a turn that began idle wrote 0 (or nothing), so the lines are off, and
        // if the machine still stands still nothing will change until the operator acts. A
        // turn that ended a revolution never blocks; the next one switches the coils off.
        if (!began_idle) {
            continue;
        }
        if (machineStandsStill() && !stopRequested()) {
            panel_.waitForOperator();
            refreshStatus();
        }
        // An idle turn has no wait of its own, and the operator may have taken minutes over
        // it: the first step afterwards must not count that time as part of its wait.
        restartTimeReference();
    }
    loop_running_ = false;
}

void Controller::CONTROL_WINDER() {
    switch (WINDER_STATE) {
        case WinderState::INITHOME:
            switchCoilsOff();
            return;
        case WinderState::FORWARD: {
            STEPS_THIS_REV = 0;
            // The bound is taken once, before the first step; kept inside the counter's range.
            const std::int32_t steps = std::min<std::int32_t>(STEPSPERREV, INT16_MAX);
            for (STEP_COUNT = 0; STEP_COUNT < steps; ++STEP_COUNT) {
                const int entry = MAX_STEPS > 0 ? STEP_COUNT % MAX_STEPS + 1 : 0;
                DATAOUT = static_cast<std::int16_t>(phasePattern(entry) | (DATAOUT & 0xF0));
                CONTROL_CARRIAGE();
                // A revolution the machine's inputs stopped is not counted: they set the count
                // to the turns the motors made.
                if (stopRequested() || revolution_abandoned_ || revolution_cut_short_) {
                    return;
                }
            }
            REVCOUNT = wrappingAdd(REVCOUNT, 1);
            if (sensed_turn_pending_ != 0) {
                creditSensedTurn();
            }
            if (REVCOUNT == TOTAL_WINDINGS) {
                if (!judgeLastTurns()) {
                    return;  // the last turn failed its check: the inputs ended the coil
                }
                COMMAND_STATE = CommandState::GETSTART;
                CARRIAGE_STATE = CarriageState::PAUSE;
                WINDER_STATE = WinderState::INITHOME;
                DISPLAY_STATE = DisplayState::INIT;
            }
            return;
        }
        case WinderState::PAUSE:
            if (JOGMODE) {
                CONTROL_CARRIAGE();
            } else {
                switchCoilsOff();
            }
            return;
        case WinderState::EMPTY:
            return;
    }
}

void Controller::CONTROL_CARRIAGE() {
    UPDATE_DISPLAY(YieldPoint::WinderStep);
    if (stopRequested() || revolution_abandoned_) {
        return;
    }
    switch (CARRIAGE_STATE) {
        case CarriageState::FORWARD:
        case CarriageState::BACKWARD: {
            // Taken back if the step cannot be written, so that the wind pauses where the
            // motors stand.
            const std::int32_t slidecount = SLIDECOUNT;
            const std::int16_t loopstep = CARRIAGE_LOOPSTEP;
            const std::int16_t steps_this_rev = STEPS_THIS_REV;
            const CarriageState carriage = CARRIAGE_STATE;
            stepCarriage(carriage == CarriageState::FORWARD ? +1 : -1);
            if (!waitAndWrite() && outside_cut_found_) {
                SLIDECOUNT = slidecount;
                CARRIAGE_LOOPSTEP = loopstep;
                STEPS_THIS_REV = steps_this_rev;
                CARRIAGE_STATE = carriage;
                pauseForOutsideCut();
            }
            return;
        }
        case CarriageState::PAUSE:
            switchCoilsOff();
            return;
        case CarriageState::INITHOME:
        case CarriageState::EMPTY:
            return;
    }
}

void Controller::stepCarriage(int direction) {
    bool steps = JOGMODE;
    if (!JOGMODE) {
        // A ratio of 0 (a wire wider than the carriage moves in one winder step) makes every
        // winder step a step opportunity; the revolution still carries at most
        // SLIDESTEPS_PER_WIND carriage steps.
        if (STEP_RATIO == 0 || STEP_COUNT % STEP_RATIO == 0) {
            ++STEPS_THIS_REV;
            steps = STEPS_THIS_REV <= SLIDESTEPS_PER_WIND;
        }
    }
    if (!steps) {
        return;
    }
    // Whatever the phase held before (0 after a calculation), it ends in 1 to 4.
    CARRIAGE_LOOPSTEP = nextCarriagePhase(CARRIAGE_LOOPSTEP, direction);
    DATAOUT = static_cast<std::int16_t>((phasePattern(CARRIAGE_LOOPSTEP) * 16) | (DATAOUT & 0x0F));
    SLIDECOUNT = wrappingAdd(SLIDECOUNT, direction);
    if (!JOGMODE) {
        // The test follows the step that crossed the limit, and that step is still written.
        if (const auto turned = wayPastLayerEnd(direction, SLIDECOUNT, MAX_SLIDESTEPS)) {
            CARRIAGE_STATE = *turned;
            MYCOUNT = DELAY_STEP;
        }
    }
}

bool Controller::waitAndWrite() {
    for (;;) {
        // A negative base delay waits nothing.
        const std::int64_t wait_ms = std::max<std::int32_t>(RAMPUP(MILLISECOND_DELAY), 0);
        // The deadline counts from the previous write, so the work between steps is part of the
        // period rather than added to it.
        const ClockTime deadline = last_write_time_ + std::chrono::milliseconds(wait_ms);
        if (!clock_.sleepUntil(deadline)) {
            stop_requested_.store(true, std::memory_order_relaxed);
            return false;
        }
        if (!line_gate_.beginWrite()) {
            // The lines are being switched off for a stop (Ctrl+Z): the program stops in a
            // moment, and the gate opens when it continues.
            while (!line_gate_.beginWrite()) {
                if (!clock_.sleepUntil(clock_.now() + kGateRetry)) {
                    stop_requested_.store(true, std::memory_order_relaxed);
                    return false;
                }
            }
            line_gate_.endWrite();
            continue;  // the continuation is taken up below, once the gate lets a write through
        }
        const bool continued = tellPortOfContinuation();
        if (linesCutFromOutside()) {
            line_gate_.endWrite();
            outside_cut_found_ = true;
            return false;
        }
        if (!continued) {
            total_wait_ms_ += wait_ms;
            // From the real moment of the write: a late step is not followed by a catch-up
            // burst.
            last_write_time_ = clock_.now();
            // The step is due at the moment its wait ended: a back end that times its own
            // steps plays it then, the others write it now.
            writeStep(DATAOUT, last_write_time_);
            line_gate_.endWrite();
            paused_by_outside_cut_ = false;  // the operator went on
            // A write that was held up (the thread lost its processor inside the system call)
            // counts from when it really reached the lines, or the next period would come out
            // short.
            if (const ClockTime written = clock_.now(); written - last_write_time_ > kHeldUpWrite) {
                last_write_time_ = written;
            }
            UPDATE_SCREEN_LEDS(DATAOUT);
            if (inputs_.anyFitted()) {
                recordStep();
                checkMachineInputs();
            }
            return true;
        }
        line_gate_.endWrite();
        // The program was stopped (with the coils off, or frozen by SIGSTOP) and has continued
        // since the last step: as after "P" and "C", the step in hand waits the first wait of a
        // fresh ramp from now, rather than firing at once into a motor that stood.
        MYCOUNT = DELAY_STEP;
        UPDATE_SCREEN_LEDS(0);
        last_write_time_ = clock_.now();
    }
}

bool Controller::tellPortOfContinuation() {
    const std::uint64_t reopenings = line_gate_.reopenings();
    if (reopenings == reopenings_told_) {
        return false;
    }
    reopenings_told_ = reopenings;
    port_said_cut_ = port_.resumeAfterStop() || port_said_cut_;
    return true;
}

bool Controller::linesCutFromOutside() {
    bool cut = port_said_cut_;
    port_said_cut_ = false;
    if (const std::uint64_t cuts = line_gate_.outsideCuts(); cuts != outside_cuts_seen_) {
        outside_cuts_seen_ = cuts;
        cut = true;
    }
    // Lines that were off already lost nothing: the next step starts them as any step does.
    return cut && lines_on_;
}

void Controller::pauseForOutsideCut() {
    outside_cut_found_ = false;
    BUILD_BUTTON_KeyPress('P');
    switchCoilsOff();
    paused_by_outside_cut_ = true;
    panel_.messageBox(kOutsideCutText, kOutsideCutTitle, MessageIcon::Exclamation);
    // The operator may have looked at the box for minutes.
    restartTimeReference();
}

bool Controller::pausedByAnOutsideCut() const {
    return paused_by_outside_cut_;
}

void Controller::tellPortOfContinuationBeforeWrite() {
    if (line_gate_.reopenings() != reopenings_told_ && line_gate_.beginWrite()) {
        tellPortOfContinuation();
        line_gate_.endWrite();
    }
}

std::int32_t Controller::RAMPUP(std::int16_t sleep_ms) {
    const std::int32_t result = rampedDelayMilliseconds(sleep_ms, MYCOUNT);
    if (MYCOUNT != 0) {
        MYCOUNT = static_cast<std::int16_t>(MYCOUNT - 1);
    }
    return result;
}

void Controller::UPDATE_DISPLAY(YieldPoint point) {
    panel_.yieldToEvents(point);
    refreshStatus();
}

void Controller::refreshStatus() {
    switch (DISPLAY_STATE) {
        case DisplayState::HOMESTATUS:
        case DisplayState::WINDSTATUS:
        case DisplayState::INIT:
        case DisplayState::START:
            status_shown_.is_line = true;
            status_shown_.line = StatusLine{DISPLAY_STATE, SLIDECOUNT, REVCOUNT};
            calculation_note_shown_ = false;
            panel_.showStatus(status_shown_.line);
            return;
        case DisplayState::NOUPDATE:
        case DisplayState::EMPTY:
            return;
    }
}

void Controller::showFixedStatus(std::string text) {
    calculation_note_shown_ = false;
    status_shown_.is_line = false;
    status_shown_.text = std::move(text);
    panel_.setStatusText(status_shown_.text);
}

void Controller::UPDATE_SCREEN_LEDS(std::int16_t dataout) {
    panel_.setIndicators(static_cast<std::uint8_t>(dataout & 0xFF));
}

bool Controller::restorePausedWind(const WindPosition& position) {
    const bool armed =
        COMMAND_STATE == CommandState::GETSTART && WINDER_STATE == WinderState::INITHOME;
    const bool way = position.direction == CarriageState::FORWARD ||
                     position.direction == CarriageState::BACKWARD;
    // The carriage turns back one step beyond each end of its layer, so -1 and MAX + 1 are
    // places a wind reaches; a phase of 0 is a carriage that has not stepped since the
    // calculation.
    const bool reachable = position.REVCOUNT >= 0 && position.REVCOUNT < TOTAL_WINDINGS &&
                           position.SLIDECOUNT >= -1 && position.SLIDECOUNT <= MAX_SLIDESTEPS + 1 &&
                           position.CARRIAGE_LOOPSTEP >= 0 && position.CARRIAGE_LOOPSTEP <= 4;
    if (!armed || !way || !reachable) {
        return false;
    }
    JOGMODE = false;
    REVCOUNT = position.REVCOUNT;
    SLIDECOUNT = position.SLIDECOUNT;
    CARRIAGE_LOOPSTEP = position.CARRIAGE_LOOPSTEP;
    TEMP_CARRIAGE_STATE = position.direction;
    sensed.startWind();
    sensed.counts = position.sensed;
    COMMAND_STATE = CommandState::INITHOME;
    WINDER_STATE = WinderState::PAUSE;
    CARRIAGE_STATE = CarriageState::PAUSE;
    DISPLAY_STATE = DisplayState::WINDSTATUS;
    return true;
}

void Controller::requestStop() noexcept {
    stop_requested_.store(true, std::memory_order_relaxed);
    clock_.interrupt();
}

bool Controller::machineStandsStill() const {
    switch (WINDER_STATE) {
        case WinderState::INITHOME:
        case WinderState::EMPTY:
            return true;
        case WinderState::PAUSE:
            return !JOGMODE || (CARRIAGE_STATE != CarriageState::FORWARD &&
                                CARRIAGE_STATE != CarriageState::BACKWARD);
        case WinderState::FORWARD:
            return false;
    }
    return true;
}

void Controller::switchCoilsOff() {
    winder_standing_ = true;  // the form may be turned by hand from here
    DATAOUT = 0;
    writePort(0);
    UPDATE_SCREEN_LEDS(DATAOUT);
}

void Controller::setCalculationEnabled(bool enabled) {
    panel_.setEnabled(Control::CALCULATE_BUTTON, enabled);
    for (const EntryField& field : kEntryFields) {
        panel_.setEnabled(entryControl(field.entry), enabled);
    }
}

void Controller::writePort(std::int16_t value) {
    tellPortOfContinuationBeforeWrite();
    port_.out32(PORTADDRESS, value);
    countWrite(value);
}

void Controller::writeStep(std::int16_t value, ClockTime due) {
    port_.out32At(PORTADDRESS, value, due);
    countWrite(value);
}

void Controller::countWrite(std::int16_t value) {
    lines_on_ = (value & 0xFF) != 0;
    ++port_writes_;
}

void Controller::restartTimeReference() {
    last_write_time_ = std::max(last_write_time_, clock_.now());
}

std::int16_t Controller::phasePattern(int entry) const {
    if (entry < 1 || entry > 4) {
        return 0;
    }
    return MOTOR_DATA[static_cast<std::size_t>(entry)];
}

}  // namespace keldravost
