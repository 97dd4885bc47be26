#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "box/simulated_box.h"

namespace keldravost::testing {

// A pseudo-terminal in raw mode, as a USB serial adapter presents itself: the program opens
// path(), the far side reads and writes master(). Throws std::runtime_error without one.
class RawPseudoTerminal {
  public:
    RawPseudoTerminal();
    ~RawPseudoTerminal();
    RawPseudoTerminal(const RawPseudoTerminal&) = delete;
    RawPseudoTerminal& operator=(const RawPseudoTerminal&) = delete;

    int master() const { return master_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    int keep_ = -1;  // the terminal's side, so that it outlives the program's closing it
    std::string path_;
};

// The simulated step box behind a pseudo-terminal, run on a thread of its own in step with the
// wall clock, so that the program talks to it exactly as to a board's /dev/ttyACM0. If the
// computer falls behind, the simulated time slips rather than racing to catch up, as a real
// box's time never runs ahead of the host's.
class PtyBox {
  public:
    // A USB serial bridge's hold on the box's replies: a byte waits at least `latency`, and the
    // bridge sends what it holds once every `flush` (an Uno's 16U2 about 4 ms, an FT232R 16 ms by
    // default), both in the chip's time. None by default: each byte at once.
    struct ReplyHold {
        std::chrono::microseconds latency{0};
        std::chrono::microseconds flush{0};
    };

    // The firmware with a 2 s watchdog unless told otherwise: a test machine under load may hold
    // the program up for longer than a real box's 200 ms.
    explicit PtyBox(const std::string& firmware_elf = patientStepBoxFirmwareElf());
    // The same with its status line as given (low: a powered machine), and before_start run
    // with the terminal's path before the box's thread starts: a child forked there that goes
    // on without exec (the window program) inherits no lock of that thread's, the memory
    // allocator's among them, that it could wait for for ever.
    PtyBox(const std::string& firmware_elf, bool status_line_high,
           const std::function<void(const std::string& terminal)>& before_start);
    // The box behind a bridge that holds its replies back.
    PtyBox(const std::string& firmware_elf, ReplyHold hold);
    ~PtyBox();
    PtyBox(const PtyBox&) = delete;
    PtyBox& operator=(const PtyBox&) = delete;

    // The terminal the program opens (a /dev/pts/N path).
    const std::string& terminal() const { return pty_.path(); }

    std::uint64_t cycle() const;
    // The chip's cycle at this moment of the wall clock: what cycle() reaches once the
    // simulation has caught up (a loaded computer leaves it up to 20 ms behind). A change of the
    // lines at a later cycle comes after this moment.
    std::uint64_t cycleNow() const;
    std::uint8_t coils() const;
    std::vector<SimulatedBox::PinChange> pinChanges() const;
    // The changes with those a few cycles apart merged into one (one per step).
    std::vector<SimulatedBox::PinChange> steps() const;
    // The bytes the wire has carried to the box, each at the cycle it began.
    std::vector<SimulatedBox::Received> delivered() const;

    // Bytes onto the box's wire as from the host, past the terminal: a test's question to the
    // box once the program that held the terminal is gone.
    void sendFromHost(const std::vector<std::uint8_t>& bytes);

    // Every byte the box has sent, in order (the program reads them as well).
    std::vector<std::uint8_t> sent() const;

    // The status line (DB-25 pin 10) as the machine sets it: high when nothing pulls it low (no
    // powered machine, as at the start), low when a powered machine answers.
    void setStatusLine(bool high);

    // A bad wire between the program and the box, on request (SimulatedBox::addFault).
    void addFault(SimulatedBox::Direction direction, const LineFault& fault);
    int faultHits(SimulatedBox::Direction direction) const;
    // The lines the chip has driven at any moment so far.
    std::uint8_t drivenEver() const;

    // The winder behind the lines, its sensor, switches and faults (SimulatedBox::attachMachine),
    // and what it did so far.
    void attachMachine(const BoxMachineSetup& setup);
    struct MachineSeen {
        std::int64_t motor_steps = 0;
        std::int64_t form_steps = 0;
        int sensor_pulses = 0;
    };
    MachineSeen machineSeen() const;
    void setInputLine(BoxInput input, bool high);
    std::vector<SimulatedBox::InputChange> inputChanges() const;

    // A frozen box neither runs nor reads: a board whose USB link has stalled.
    void freeze(bool frozen) { frozen_.store(frozen); }

    // The chip runs on by this many cycles at once, as fast as it can, and keeps the wall clock's
    // pace from there: a long idle time in a moment, with every counter of the chip wrapping on
    // the way as it would. Nothing crosses the wire meanwhile.
    void skip(std::uint64_t cycles);

    // How many of the chip's cycles the simulation has fallen behind the wall clock in all, while
    // not frozen: 0 for a run that kept a real chip's pace throughout.
    std::uint64_t slippedCycles() const { return slipped_.load(); }
    // The longest the simulation's thread has gone between two looks at the terminal (a loaded
    // computer's doing): bytes the program wrote meanwhile reached the chip that much late.
    std::chrono::microseconds worstReadGap() const {
        return std::chrono::microseconds(worst_read_gap_us_.load());
    }

  private:
    void run();
    void passReplies();
    std::uint64_t wallCycles() const;

    RawPseudoTerminal pty_;
    SimulatedBox box_;
    mutable std::mutex mutex_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> frozen_{false};
    std::atomic<std::uint64_t> slipped_{0};
    std::atomic<std::uint64_t> skipped_{0};
    std::atomic<std::uint64_t> behind_{0};
    std::atomic<std::int64_t> worst_read_gap_us_{
        0};  // the run's cycles behind the wall clock for good
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    ReplyHold hold_;
    std::vector<SimulatedBox::Received> held_;  // replies the bridge has not sent yet
    std::uint64_t next_flush_ = 0;
    std::thread thread_;
};

}  // namespace keldravost::testing
