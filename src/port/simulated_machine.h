#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "port/coil_phase_decoder.h"
#include "port/legacy_ports.h"
#include "port/port.h"
#include "port/status_line_inputs.h"

namespace keldravost {

// What the simulated machine saw its two motors do, decoded from the coil bytes alone.
struct DecodedMotion {
    std::int64_t winder_steps = 0;           // net full steps of the winder, forward positive
    std::int64_t carriage_steps = 0;         // net full steps of the carriage, forward positive
    std::int64_t winder_skipped_phases = 0;  // transitions a real motor could miss or reverse
    std::int64_t carriage_skipped_phases = 0;
    std::int64_t winder_reenergisings = 0;  // coils switched on again after all were off
    std::int64_t carriage_reenergisings = 0;
    std::int64_t carriage_steps_forward = 0;  // full steps of the carriage each way
    std::int64_t carriage_steps_backward = 0;
};

// A winding machine behind a parallel port, for people without one and for tests: the data
// register holds the last byte written, the status register says powered (bit 6 low) or not
// (bit 6 high), and a decoder turns the byte stream into motion. It is a witness, not a copy of
// the controller: it knows nothing but the bytes.
//
// It sits on whichever port the program chose, so addresses are not checked.
//
// Forward is the direction of rising phase numbers (1, 2, 3, 4, 1 ...): the way the winder always
// turns and the way the carriage moves while its position count rises. The first energising of a
// motor counts as one forward step, as the program counts its first step from an unknown phase.
// With inputs fitted (fitInputs) it is also the machine's mechanics, as far as its inputs see
// them: a coil form that follows the winder's phase lines step by step, a magnet on the form
// passing a hall sensor once a turn, a tension arm on the wire, and an emergency stop; and the
// faults a test injects into them. The turn sensor and the wire switch appear on the status
// register as a parallel port's lines (legacy_ports.h), read after every step's write and
// debounced as PpdevPort reads them; the emergency stop is modelled as the step box has it, the
// machine itself holding the lines off while it is open.
class SimulatedMachine final : public Port {
  public:
    // A rotor needs this long after a step's write to reach its new detent: a reading just after
    // a write still sees the form where the step before put it.
    static constexpr ClockTime kRotorTravel = std::chrono::microseconds(250);
    // A bouncing sensor's contact flips this often while it bounces.
    static constexpr ClockTime kBounceFlip = std::chrono::microseconds(40);

    // Status register values. Bit 6 is the only bit the program reads: low means a powered
    // machine is attached. The other bits read as an idle printer port would show them.
    static constexpr std::uint8_t kStatusPowered = 0x3F;
    static constexpr std::uint8_t kStatusUnpowered = kStatusPowered | kNoMachineStatusBit;

    explicit SimulatedMachine(bool powered = true);

    // Not thread-safe against itself; emergencyZero() may interrupt it from anywhere.
    void out32(std::int16_t address, std::int16_t value) override;
    std::int16_t inp32(std::int16_t address) override;
    // Clears the data register only; the decoder sees the coils off at the next write.
    void emergencyZero() noexcept override;
    PortKind kind() const override { return PortKind::SimulatedMachine; }
    bool turnsMotors() const override { return false; }

    std::uint8_t dataRegister() const { return data_.load(std::memory_order_relaxed); }
    const DecodedMotion& motion() const { return motion_; }
    // Calls of out32, zeros included; emergencyZero() is not counted.
    std::int64_t writes() const { return writes_; }

    // --- The machine's inputs and their faults ------------------------------------------------
    // Fits the inputs as settings say, timed by clock (which must outlive the machine). The magnet
    // covers magnet_steps of the form's 48 detents a turn from magnet_step on (counted from the
    // form's first step): a 15-degree magnet holds the sensor active for two steps' time, a few
    // milliseconds at the faster delays, as long as the form stands before it at slow ones.
    void fitInputs(Clock& clock, const MachineInputSettings& inputs, int magnet_step = 7,
                   int magnet_steps = 2);
    // The same on a steady clock of its own, which reads the time the loop's real clock reads:
    // for the simulated machine chosen as a port (--port sim), winding at the real pace.
    void fitInputsOnRealTime(const MachineInputSettings& inputs);
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override;
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override;
    // Read afresh, as a key asks while the machine stands.
    MachineInputLevels inputLevels() override;

    // The faults, each from the form's (or the motor's) turn given on, turns counted from 1:
    // the belt slips `steps` motor steps in the middle of the turn (the form stays behind by as
    // many), the form stalls there and moves no more, the wire breaks there (the tension arm's
    // switch goes active), the sensor's contact bounces for `chatter` at each edge.
    void slipAtTurn(std::int64_t turn, int steps);
    void stallAtTurn(std::int64_t turn);
    void breakWireAtTurn(std::int64_t turn);
    void spliceWire();  // the operator mended it: the switch goes inactive again
    void bounceSensor(ClockTime chatter) { chatter_ = chatter; }
    // Noise on the sensor's line (a motor cable run beside it): it reads active for one step
    // at form step 30 of the turn, far from the magnet.
    void glitchSensorAtTurn(std::int64_t turn) { glitch_turn_ = turn; }
    // The stop is pressed once the motor has made `winder_steps` steps in all (at the write that
    // makes it), mid-ramp if the test likes; released by releaseEmergencyStop.
    void pressEmergencyStopAtStep(std::int64_t winder_steps) { stop_at_step_ = winder_steps; }
    void releaseEmergencyStop();

    std::int64_t formSteps() const { return form_steps_; }     // steps the form really turned
    std::int64_t motorSteps() const { return motor_steps_; }   // steps the winder's coils made
    std::uint64_t stepWrites() const { return step_writes_; }  // out32At calls
    // Writes with a coil on that reached the lines after the wire broke or the stop opened: the
    // latency of the program's reaction, in steps.
    std::int64_t stepsAfterBreak() const { return steps_after_break_; }
    // When the wire switch's line went active, and when a write first switched the coils off
    // after it (0 until then): the latency in time.
    ClockTime brokeAt() const { return broke_at_; }
    ClockTime linesOffAfterBreakAt() const { return lines_off_after_break_at_; }

  private:
    void formFollows(std::int64_t motor_steps, ClockTime at);
    bool sensorLevelActive(ClockTime at) const;
    std::uint8_t statusAt(ClockTime at) const;
    ClockTime now() const;

    bool powered_;
    // Atomic so that an emergency stop from a signal handler or another thread is a clean store.
    std::atomic<std::uint8_t> data_ = 0;
    std::uint8_t decoded_byte_ = 0;  // the last byte the decoders were fed
    std::int64_t writes_ = 0;
    DecodedMotion motion_;
    CoilPhaseDecoder winder_;    // low nibble
    CoilPhaseDecoder carriage_;  // high nibble

    // The mechanics behind the inputs, with nothing fitted untouched.
    Clock* clock_ = nullptr;
    std::unique_ptr<Clock> own_clock_;
    MachineInputSettings settings_;
    StatusLineInputs inputs_;
    int magnet_step_ = 7;
    int magnet_steps_ = 2;
    std::int64_t motor_steps_ = 0;   // forward steps the winder's coils made
    std::int64_t form_steps_ = 0;    // steps the form followed
    std::uint64_t step_writes_ = 0;  // out32At calls, as a port counts steps played
    bool at_magnet_ = false;      // the form stands (or is moving to stand) with its magnet there
    bool was_at_magnet_ = false;  // the sensor's settled state before its last change
    ClockTime edge_at_{0};        // when the sensor's settled state last changed (after travel)
    ClockTime moved_at_{0};       // the write that made the form's last move
    ClockTime chatter_{0};
    std::int64_t slip_turn_ = 0;
    int slip_steps_ = 0;
    int slip_left_ = 0;
    std::int64_t stall_turn_ = 0;
    std::int64_t glitch_turn_ = 0;
    std::int64_t break_turn_ = 0;
    bool wire_broken_ = false;
    ClockTime broke_at_{0};
    ClockTime lines_off_after_break_at_{0};
    std::int64_t stop_at_step_ = 0;
    bool stop_open_ = false;
    std::int64_t steps_after_break_ = 0;
};

}  // namespace keldravost
