#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "box/box_machine.h"
#include "box/line_faults.h"

struct avr_t;
struct avr_irq_t;
struct avr_uart_t;

namespace keldravost::testing {

// The step box's firmware on a simulated ATmega328P at 16 MHz. Bytes handed to send() reach the
// chip's UART one after another at the link's pace (ten bit times each), as from a real wire, and
// the chip's receiver hands each to the firmware as its stop bit ends, however long the stream;
// every byte the box sends and every change of a line's level is recorded with its cycle count.
//
// A line's level is what the driver at its far end sees: the pin's output while the chip drives
// it, else what the wiring's resistor holds it at. A reset makes every pin an input, as on the
// chip.
class SimulatedBox {
  public:
    // The resistors on the eight lines: pull-downs on every phase line; for STEP/DIR drivers
    // pull-downs on STEP and DIR and a pull-up on ENABLE (D8, line 6), so the drivers stay off.
    enum class Wiring { PhaseLines, StepDirDrivers };
    static constexpr std::uint8_t kStepDirEnableLine = 0x40;

    static constexpr std::uint64_t kCyclesPerSecond = 16'000'000;
    static constexpr std::uint64_t kCyclesPerTick = 64;  // the firmware's 4 us timer tick
    static std::uint64_t cyclesPerByte();                // one byte's time on the wire

    struct PinChange {
        std::uint64_t cycle;
        std::uint8_t coils;  // the eight data lines after the change
    };
    struct Received {
        std::uint64_t cycle;
        std::uint8_t byte;
    };

    explicit SimulatedBox(const std::string& firmware_elf, Wiring wiring = Wiring::PhaseLines);
    ~SimulatedBox();
    SimulatedBox(const SimulatedBox&) = delete;
    SimulatedBox& operator=(const SimulatedBox&) = delete;

    // Queues bytes for the wire; they start at once if the wire is idle.
    void send(const std::vector<std::uint8_t>& bytes);
    void send(std::uint8_t byte) { send(std::vector<std::uint8_t>{byte}); }
    bool wireIdle() const { return wire_.empty() && repeats_.empty() && !byte_on_wire_; }

    // Runs the chip until its cycle count reaches cycle (or it stops).
    void runUntil(std::uint64_t cycle);
    void runFor(std::uint64_t cycles) { runUntil(cycle() + cycles); }
    // Runs until the wire has carried every queued byte.
    void runUntilSent();

    std::uint64_t cycle() const;
    bool crashed() const;

    // The data lines as they stand, and every change since the start (one entry per pin change;
    // the two ports' changes of one step are separate entries a cycle or two apart).
    std::uint8_t coils() const { return coils_; }
    // The lines the chip drives now (the others are inputs).
    std::uint8_t driven() const { return driven_; }
    const std::vector<PinChange>& pinChanges() const { return pin_changes_; }
    // The changes with those a few cycles apart merged into one (one per step).
    std::vector<PinChange> steps(std::uint64_t merge_cycles = 8) const;

    // Bytes the wire carried to the box, each at the cycle its start bit began.
    const std::vector<Received>& delivered() const { return delivered_; }

    // Bytes the box sent, in order.
    const std::vector<Received>& received() const { return received_; }
    // Takes the bytes received since the last call.
    std::vector<std::uint8_t> takeReceived();

    // The status line (DB-25 pin 10): high when nothing pulls it low (no powered machine).
    void setStatusLine(bool high);

    // A bad wire, on request: the faults hit the frames as they cross, host to box or back.
    enum class Direction { HostToBox, BoxToHost };
    void addFault(Direction direction, const LineFault& fault);
    // Frames the faults have hit so far in that direction.
    int faultHits(Direction direction) const;
    // The lines the chip has driven at any moment since it started (or was reset).
    std::uint8_t drivenEver() const { return driven_ever_; }

    // The reset button: the chip restarts its firmware; the recordings go on.
    void reset();

    // How long each run of an interrupt vector took, in cycles from the chip's jump to the vector
    // to its return, recorded from the call of watchInterrupt on (the bench's measure of the
    // firmware's interrupts; an interrupt another one interrupts counts that one's time too).
    void watchInterrupt(std::uint8_t vector);
    std::vector<std::uint64_t> interruptCycles(std::uint8_t vector) const;

    // The machine's inputs (turn sensor D11, wire switch A1, emergency stop A0): a line's level
    // as the wiring sets it, from now. Unwired, each reads high (the chip's pull-up).
    void setInputLine(BoxInput input, bool high);
    struct InputChange {
        std::uint64_t cycle;
        BoxInput input;
        bool high;
    };
    // Every change of an input's line, at the cycle the chip saw it.
    const std::vector<InputChange>& inputChanges() const { return input_changes_; }

    // The winder behind the lines, with its sensor and switches and the faults of its setup:
    // from now on it follows the lines and works the inputs.
    void attachMachine(const BoxMachineSetup& setup);
    const BoxMachine* machine() const { return machine_.get(); }

    // Calls the function when the chip reaches the cycle (the machine's delayed happenings).
    void at(std::uint64_t cycle, std::function<void()> call);

  private:
    static void onPortWrite(avr_irq_t* irq, std::uint32_t value, void* param);
    static void onDirection(avr_irq_t* irq, std::uint32_t value, void* param);
    void updateLevels();
    void paceTheUartByItsFrame();
    static void onUartOut(avr_irq_t* irq, std::uint32_t value, void* param);
    static std::uint64_t onWireByte(avr_t* avr, std::uint64_t when, void* param);
    void startNextByte();
    void passToReceiver(std::uint8_t byte, std::uint64_t ready_at);
    void passWaitingByte();
    static std::uint64_t onPending(avr_t* avr, std::uint64_t when, void* param);
    void armPending();

    struct PortHook {
        SimulatedBox* box;
        char port;
    };
    std::array<PortHook, 2> port_hooks_{};  // the notify parameters of ports B and D
    std::uint8_t port_b_ = 0;               // the registers as last written
    std::uint8_t port_d_ = 0;
    std::uint8_t ddr_b_ = 0;
    std::uint8_t ddr_d_ = 0;
    std::uint8_t pulled_up_ = 0;  // lines the wiring holds high
    std::uint8_t driven_ = 0;
    std::uint8_t driven_ever_ = 0;
    FaultyWire to_box_faults_;
    FaultyWire to_host_faults_;
    std::deque<std::uint8_t> repeats_;  // bytes the wire carries again, ahead of the rest

    avr_t* avr_ = nullptr;
    avr_irq_t* uart_in_ = nullptr;
    avr_uart_t* uart_ = nullptr;
    avr_irq_t* status_pin_ = nullptr;
    std::deque<std::uint8_t> wire_;
    bool byte_on_wire_ = false;
    bool held_off_ = false;  // the simulated UART's buffer is full
    std::uint8_t coils_ = 0;
    std::vector<PinChange> pin_changes_;
    std::vector<Received> received_;
    std::vector<Received> delivered_;
    std::size_t received_taken_ = 0;
    // What drives each port's input pins from outside (a mask and the levels), kept whole: the
    // simulator takes each word for the whole port.
    std::uint8_t external_b_mask_ = 0;
    std::uint8_t external_b_value_ = 0;
    std::uint8_t external_c_mask_ = 0;
    std::uint8_t external_c_value_ = 0;
    std::vector<InputChange> input_changes_;
    struct WaitingByte {
        std::uint8_t byte;
        std::uint64_t ready_at;  // its stop bit
    };
    std::optional<WaitingByte> waiting_byte_;  // off the wire, not yet in the receiver
    std::unique_ptr<BoxMachine> machine_;
    std::multimap<std::uint64_t, std::function<void()>> pending_;
    struct InterruptWatch {
        SimulatedBox* box = nullptr;
        std::uint8_t vector = 0;
        std::uint64_t entered = 0;
        std::vector<std::uint64_t> cycles;
    };
    std::deque<InterruptWatch> interrupt_watches_;  // a deque: the simulator keeps their addresses
};

// Where the build put the firmware's ELF file, and the same firmware with a 2 s watchdog.
std::string stepBoxFirmwareElf();
std::string patientStepBoxFirmwareElf();
std::uint64_t patientStepBoxWatchdogMs();

}  // namespace keldravost::testing
