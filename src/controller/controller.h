#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "calculator/coil_calculation.h"
#include "controller/line_gate.h"
#include "controller/panel.h"
#include "controller/sensed_wind.h"
#include "controller/states.h"
#include "controller/turn_check.h"
#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

// Where a wind stood after a full revolution, as the wind journal kept it: enough to go on
// from there as if the operator had paused it with "P".
struct WindPosition {
    std::int32_t REVCOUNT = 0;           // revolutions wound
    std::int32_t SLIDECOUNT = 0;         // carriage position, carriage steps from home
    std::int16_t CARRIAGE_LOOPSTEP = 0;  // the carriage phase last energised, 1 to 4
    CarriageState direction = CarriageState::FORWARD;  // the carriage's way, kept for "C"
    SensedCounts sensed;  // what the machine's inputs had counted of the wind until then
};

// The controller of the winding machine: the machine constants, the motion variables, the four
// global states, the phase table, and one operation per operator event. The field names are the
// machine's own and carry their widths; units are in the comments.
//
// One thread owns a controller. The stepping loop runs inside the first build command and yields
// to the panel at its two yield points, where the panel applies the operator's events by calling
// the operations below; nothing else touches the fields while the loop runs. requestStop() is
// the one operation that may be called from another thread.
// Status panel 1 once a coil's entries were put in from its file.
inline constexpr std::string_view kNewEntriesNote =
    "Coil opened: press CALCULATE to work it out, then BUILD COIL.";

// The box of a wind paused because its lines were switched off by something the program did not
// ask for.
inline constexpr std::string_view kOutsideCutTitle = "WIND PAUSED";
inline constexpr std::string_view kOutsideCutText =
    "The coils were switched off while the program was stopped (by its coil guard, or by the "
    "step box's own watchdog), so the motors lost their holding current and may have lost their "
    "place. The wind is paused: check the wire and the carriage, then press C to go on with a "
    "soft start, or T to end the wind.";

// Status panel 1 when a key would move the machine while its emergency stop is open, or start
// the winder while the wire switch still says the wire is broken.
inline constexpr std::string_view kEmergencyStopOpenText =
    "The emergency stop is open: close it before the machine moves.";
inline constexpr std::string_view kWireStillBrokenText =
    "The wire is still slack or broken: splice it, then press C (the soft start follows)";

class Controller {
  public:
    Controller(Port& port, Clock& clock, Panel& panel);

    // --- Machine constants (set by initialiseConstants) ---------------------------------------
    std::int32_t MAX_STEPS = 0;    // entries in one phase sequence
    float STEPANGLE = 0;           // degrees per full step of either motor
    std::int32_t STEPSPERREV = 0;  // winder steps per revolution
    float INCH_PER_STEP = 0;       // carriage travel per carriage step, inches
    std::int16_t DELAY_STEP = 0;   // length of the speed ramp, steps

    // --- Phase table of the chosen motor mode, entries 1 to 4 (entry 0 unused) ----------------
    std::array<std::int16_t, 5> MOTOR_DATA{};

    // --- Motion variables ---------------------------------------------------------------------
    bool JOGMODE = false;
    std::int32_t SLIDECOUNT = 0;         // carriage position, carriage steps from home
    std::int32_t REVCOUNT = 0;           // winder revolutions since the last homing
    std::int16_t STEP_RATIO = 0;         // carriage steps only on winder steps that are multiples
    std::int32_t MAX_SLIDESTEPS = 0;     // carriage steps in one layer
    std::int16_t PORTADDRESS = 0;        // base I/O address of the chosen port
    std::int16_t DATAOUT = 0;            // the byte last composed for the data register
    std::int16_t MILLISECOND_DELAY = 0;  // base wait per winder step, milliseconds
    std::int16_t CARRIAGE_LOOPSTEP = 0;  // the carriage's phase, 1 to 4; 0 after a calculation
    std::int16_t STEPS_THIS_REV = 0;     // carriage step opportunities in this revolution
    CarriageState TEMP_CARRIAGE_STATE = CarriageState::EMPTY;  // direction saved by a pause
    std::int16_t STEP_COUNT = 0;  // winder step within the revolution, 0 to 47
    std::int16_t MYCOUNT = 0;     // steps left in the speed ramp

    // --- Global states and targets shared by all of the window's code --------------------------
    CommandState COMMAND_STATE = CommandState::EMPTY;
    WinderState WINDER_STATE = WinderState::EMPTY;
    CarriageState CARRIAGE_STATE = CarriageState::EMPTY;
    DisplayState DISPLAY_STATE = DisplayState::EMPTY;
    std::int32_t TOTAL_WINDINGS = 0;       // revolutions after which winding stops
    std::int32_t SLIDESTEPS_PER_WIND = 0;  // carriage steps per winder revolution

    // --- What the machine's inputs said of the wind under way (all zero with none fitted) ------
    SensedWind sensed;

    // Which of the machine's inputs are fitted and the turn sensor's tolerance (the machine
    // settings). With none fitted the loop writes exactly what it always has.
    void setMachineInputs(const MachineInputSettings& inputs);

    // --- Operator events ----------------------------------------------------------------------
    void initialiseConstants();
    void Option2_Click(std::int16_t index);  // motor mode: 0 Wave, 1 Hi-Torque
    void Option1_Click(std::int16_t index);  // printer port: 0 LPT1, 1 LPT2, 2 LPT3
    bool VALID_CONNECTION();
    void PROGRAM_CAPTION(std::int16_t index);  // the window title for printer port index
    void CALCULATE_BUTTON_Click();
    // Other entries were put in (a coil opened from its file): the results shown are another
    // coil's, so they are cleared and BUILD COIL stays off until the next calculation, with a
    // note that says so. The targets stay, unreachable without a build command.
    void forgetCalculation();
    // The build command. The first one runs the stepping loop and returns only when the loop
    // ends (requestStop); a later one, arriving at a yield, re-arms and returns.
    void BUILD_BUTTON_Click();
    void BUILD_BUTTON_KeyPress(std::int16_t key_ascii);

    // Takes up a wind that a power cut, a crash or a close interrupted, once the same coil has
    // been calculated and the build command has armed the machine. The machine is left as "P"
    // leaves a wind: command state INITHOME, winder and carriage PAUSE (so the next loop turn
    // writes 0 and the coils stay off), the carriage's way saved in TEMP_CARRIAGE_STATE, and
    // the turn count, the carriage position and its phase as they were after the last full
    // revolution. "C" then goes on in the saved way with a fresh ramp, "S" goes on forward, "T"
    // ends it. The motors were unpowered meanwhile, so the phases they hold are the ones last
    // written, unless one slipped: the operator checks before "C".
    // Returns false and changes nothing when the machine is not armed, or the position is not
    // one a wind of the calculated coil reaches before its last turn.
    bool restorePausedWind(const WindPosition& position);

    // Shut-down: the loop gets no further step, a wait in progress ends at once (through the
    // clock), and BUILD_BUTTON_Click returns. Any thread.
    void requestStop() noexcept;
    bool stopRequested() const noexcept { return stop_requested_.load(std::memory_order_relaxed); }

    // --- The loop's routines ------------------------------------------------------------------
    void CONTROL_WINDER();
    void CONTROL_CARRIAGE();
    std::int32_t RAMPUP(std::int16_t sleep_ms);  // milliseconds to wait now
    void UPDATE_DISPLAY(YieldPoint point);
    void UPDATE_SCREEN_LEDS(std::int16_t dataout);

    // True when a loop turn in these states moves nothing: the winder idle or empty, or paused
    // with no jog under way.
    bool machineStandsStill() const;

    bool loopRunning() const { return loop_running_; }

    // DATAOUT = 0, 0 written to the data register at PORTADDRESS (counted with the loop's
    // writes) and the indicators painted off: the loop's idle turns, "P" and "H", and shut-down's
    // first step after the loop has returned.
    void switchCoilsOff();

    // The system name shown in the caption (getVersion's answer), supplied by the program.
    void setSystemName(std::string system_name) { system_name_ = std::move(system_name); }

    // --- What the loop has done, for the progress display and the summaries --------------------
    std::int64_t portWrites() const { return port_writes_; }
    std::int64_t totalWaitMilliseconds() const { return total_wait_ms_; }

    // The gate a signal handler closes to switch the coils off with no step landing after its 0.
    LineGate& lineGate() { return line_gate_; }

    // The wind stands paused because its lines were switched off by something the program did
    // not ask (the step box's watchdog, the coil guard while the program was stopped), and the
    // operator has not gone on since.
    bool pausedByAnOutsideCut() const;

    // The last calculation, for the estimates the window shows beside the results.
    const CoilCalculation& lastCalculation() const { return last_calculation_; }

  private:
    void runLoop();
    void refreshStatus();                    // the second half of UPDATE_DISPLAY
    void showFixedStatus(std::string text);  // panel 1 set to a message of the connection check
    void stepCarriage(int direction);        // +1 FORWARD, -1 BACKWARD
    // False when the step was not written: a stop was requested, or the lines were found cut
    // from outside (outside_cut_found_).
    bool waitAndWrite();
    // Before a step's write: the lines were switched off meanwhile by somebody else while this
    // controller had a coil on.
    bool linesCutFromOutside();
    // As the operator's "P" at the step that could not be written, with the coils off and a box
    // that says why.
    void pauseForOutsideCut();
    // The program was stopped and has continued since the port last heard of it (the gate's
    // reopenings have moved on): tells the port, so that a back end with a state of its own (the
    // step box) takes it up afresh before the next write; true when it did. Only with the line
    // gate held: a shut-down or fatal signal's gate stays closed, so nothing here can undo its
    // emergency stop.
    bool tellPortOfContinuation();
    // The same for a write outside a step (the coils switched off, a port chosen), which takes
    // the gate for the telling only, and leaves the telling to a later write while it is closed.
    void tellPortOfContinuationBeforeWrite();
    void writePort(std::int16_t value);
    // A step's write, due at the end of its wait (a back end that times its own steps plays it
    // then).
    void writeStep(std::int16_t value, ClockTime due);
    void countWrite(std::int16_t value);
    // CALCULATE and the entries: off while a build command holds the machine, on again
    // after "T".
    void setCalculationEnabled(bool enabled);
    void restartTimeReference();
    void showCalculationNote(const std::string& note);
    std::int16_t phasePattern(int entry) const;

    // --- The machine's inputs (machine_sensing.cpp) -------------------------------------------
    // After a step's write: what it was, for an edge the port places at that step later.
    void recordStep();
    // After a step's write: the edges the port tells and the turns the winder has played. False
    // when they stopped the machine (revolution_cut_short_).
    bool checkMachineInputs();
    // The coil's last step written: the turns still to play judged before the wind ends. False
    // when the inputs stopped the machine.
    bool judgeLastTurns();
    void judgeTurn(const TurnVerdict& verdict);
    // A turn whose pulse came counts as checked once it is wound: the operator never reads more
    // turns checked than turns wound, and a turn a stop gives up is wound and checked again.
    void creditSensedTurn();
    // As "P" with the coils off, or the coil's end if the counts taken back reach its target.
    void pauseAfterInputs();
    void pauseForTurnFault(const TurnVerdict& verdict);
    void pauseForWireBreak(std::uint64_t steps_played);
    void endForEmergencyStop(std::uint64_t steps_played);
    // The counts of the last full turn the lines had played by a step, for a stop the box made
    // itself some steps before the loop heard of it.
    void takeCountsBackTo(std::uint64_t steps_played);
    void addSensedStop(SensedStopKind kind, std::int32_t turn);
    // A key that would move a motor while the emergency stop is open, or start the winder while
    // the wire switch still says broken: refused, saying why.
    bool refusedByInputs(std::int16_t key);

    Port& port_;
    Clock& clock_;
    Panel& panel_;
    std::string system_name_;
    CoilCalculation last_calculation_;

    // What panel 1 shows (from this controller), so that a calculation's note ("Nothing to
    // wind", a delay no motor can follow) can be taken back by the next calculation without one.
    struct ShownStatus {
        bool is_line = false;
        StatusLine line;
        std::string text;
    };
    ShownStatus status_shown_;
    ShownStatus status_before_note_;
    bool calculation_note_shown_ = false;  // panel 1 shows a note of the last calculation

    LineGate line_gate_;
    std::uint64_t reopenings_told_ = 0;    // the gate's reopenings when the port last heard of them
    std::uint64_t outside_cuts_seen_ = 0;  // the gate's outside cuts when last looked at
    bool port_said_cut_ = false;           // the port's answer to the last continuation
    bool outside_cut_found_ = false;       // the step in hand met cut lines
    bool paused_by_outside_cut_ = false;   // pausedByAnOutsideCut, until the wind goes on
    bool lines_on_ = false;                // the last byte this controller wrote had a coil on

    bool loop_running_ = false;
    bool revolution_abandoned_ = false;  // a second build command ended the revolution
    bool revolution_cut_short_ = false;  // the machine's inputs stopped it: it is not counted

    // What each recent step write was, by its number (steps_played), so that an edge the port
    // tells later is placed at the step it came at. A fixed ring: nothing allocated per step.
    struct StepRecord {
        std::int64_t winder_steps = 0;  // winder steps since the winder last started
        std::int32_t revcount = 0;      // REVCOUNT when it was written
        std::int32_t slidecount = 0;
        std::int16_t loopstep = 0;
        CarriageState carriage = CarriageState::EMPTY;
    };
    static constexpr std::size_t kStepHistory = 1024;
    std::array<StepRecord, kStepHistory> step_history_{};
    std::uint64_t step_writes_ = 0;       // out32At calls, as the port counts steps played
    std::uint64_t started_at_write_ = 0;  // step writes before the winder last started
    std::int64_t winder_steps_ = 0;       // winder steps since then
    bool winder_standing_ = true;         // the coils went off or the winder stood since
    MachineInputSettings inputs_;
    TurnCheck turn_check_;
    // The newest turn counted as sensed: a turn cut short after its pulse was counted (a break,
    // a stop) is wound again, and counted again then, so its first count is taken back.
    std::int32_t sensed_turn_pending_ = 0;  // the turn under way that had its pulse, or 0
    std::atomic<bool> stop_requested_{false};
    ClockTime last_write_time_{0};
    std::int64_t port_writes_ = 0;
    std::int64_t total_wait_ms_ = 0;
};

}  // namespace keldravost
