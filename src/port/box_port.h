#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/port.h"
#include "port/port_open_request.h"
#include "port/port_open_result.h"
#include "port/step_dir_machine.h"
#include "time/clock.h"

namespace keldravost {

// What a step box said about itself when it was connected, and the link's round trip.
struct BoxIdentity {
    int firmware_major = 0;
    int firmware_minor = 0;
    int protocol = 0;
    int queue_capacity = 0;
    int tick_us = 0;
    int watchdog_ms = 0;
    bool no_machine = true;  // the status line reads high
    int off_reason = 0;      // why its lines were off before this program spoke to it
    OutputMode output_mode = OutputMode::Phases;  // what the box says its lines drive
    BoxPulseLimits pulse_limits;                  // STEP/DIR pulse rates it keeps
    std::chrono::microseconds round_trip{0};
};

// The USB step box (box:/dev/ttyACM0): a microcontroller board that plays each step from its
// own crystal-timed queue. Raw serial through termios: the emergency stop must stay one write(2)
// of one byte on a plain descriptor, which a library's buffered port object does not promise.
//
// The box times the steps, so its back end is also the clock the stepping loop waits on
// (clock()): a wait ends as soon as the step may be sent, a bounded horizon before it is due
// (a few milliseconds or two steps, whichever is longer, and never more unplayed steps than the
// box's queue holds), and the time the loop reads is the box's timeline, so each step goes out
// with exactly the due time the dry run gives it. While waiting it keeps the box's watchdog fed.
//
// It connects on first use (opening the device resets many boards, whose boot loader then runs
// for a second or two), on the thread that steps, or at once through connect(). A failure at
// connect or later (the box stops answering, or switches its lines off by itself) ends every
// later wait and is said by connectionProblem(), naming the device and the fix.
class BoxPort final : public Port {
  public:
    // The steps a wait may run ahead of the box in time, at least.
    static constexpr std::chrono::milliseconds kHorizon{5};
    // How long connecting waits for the box's answer: a board's boot loader runs first.
    static constexpr std::chrono::milliseconds kConnectWait{3000};
    // How long a box may leave a question unanswered before it counts as gone.
    static constexpr std::chrono::milliseconds kAnswerWait{1000};

    // machine: what the lines drive, named to the box after every hello.
    explicit BoxPort(std::string device, MachineSettings machine = {});
    ~BoxPort() override;
    BoxPort(const BoxPort&) = delete;
    BoxPort& operator=(const BoxPort&) = delete;

    // Opens the device and agrees the protocol; false with connectionProblem() set on failure.
    bool connect();

    void out32(std::int16_t address, std::int16_t value) override;
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override;
    // The status line as a status register: bit 6 high when no powered machine pulls it low.
    std::int16_t inp32(std::int16_t address) override;
    // The box's one-byte all-off command: every line off at once, its queue dropped, and steps
    // refused until the next hello (so that nothing a dying program's stepping thread still
    // sends can play). The back end notes it; resumeAfterStop() ends it with a new hello.
    void emergencyZero() noexcept override;
    // After a stop the program continued from: a box halted meanwhile (by the all-off above, or
    // by its watchdog while the program stood) is greeted again, with a fresh queue, credits and
    // timeline, and first gets again the steps the halt dropped unplayed; the stepping loop then
    // starts its ramp afresh.
    void resumeAfterStop() override;
    std::string connectionProblem(std::int16_t base_address) const override;
    PortKind kind() const override { return PortKind::StepBox; }

    Clock& clock();
    const std::string& device() const { return device_; }
    const BoxIdentity& identity() const { return identity_; }
    const MachineSettings& machine() const { return machine_; }
    // Asks for the status line and measures the round trip; false if the box did not answer.
    bool refreshStatus();
    // The steps the box has played more than one tick after their due time since this program
    // first greeted it (the program sent them too late, or the box missed a moment), as of its
    // latest status reply: a timing fault is never silent.
    std::uint64_t lateSteps() const;
    // How much later than asked the link's waits have woken at worst: a computer so busy that
    // this program's thread did not run for a while. A box left that long without a word takes
    // the program for dead.
    std::chrono::microseconds worstWakeUpLateness() const;

    // The descriptor the emergency stop writes to (-1 while not connected), for a guard process
    // that must switch the coils off after this one is gone: one byte 0 on it does it.
    int emergencyDescriptor() const noexcept { return fd_.load(); }

  private:
    class Link;
    class BoxClock;
    std::string device_;
    MachineSettings machine_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> emergency_stopped_{false};  // emergencyZero() wrote the all-off byte
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::unique_ptr<Link> link_;
    std::unique_ptr<BoxClock> clock_;
    BoxIdentity identity_;
};

// The back end's opener (box:DEVICE): the port and its clock; nothing is opened yet.
PortOpenResult openStepBox(std::string_view device, const PortOpenRequest& request);

// The text that tells how to put the step box's firmware on the board at device.
std::string boxFlashCommand(const std::string& device);

// Why the box at device cannot be used, naming it and the fix: the device could not be opened
// (error_number from open(2) or flock(2)), or its firmware speaks another protocol.
std::string boxOpenProblem(const std::string& device, int error_number);
std::string boxProtocolProblem(const std::string& device, int box_protocol);

}  // namespace keldravost
