#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "box_protocol.h"
#include "port/box/box_identity.h"
#include "port/box/serial_line.h"
#include "port/box/step_timeline.h"
#include "port/step_dir_machine.h"
#include "time/clock.h"

namespace keldravost {

// The session with one step box: hello, the machine named, frames out, reports in, keep-alive.
// Used by the stepping thread (then the shutting-down one); only emergencyStop() and interrupt()
// come from elsewhere. A halted box is no failure yet, since the program may have been stopped
// and continued (resume() greets it again); a coil to switch on while it is halted is one.
class BoxLink {
  public:
    BoxLink(std::string device, MachineSettings machine);
    ~BoxLink();
    BoxLink(const BoxLink&) = delete;
    BoxLink& operator=(const BoxLink&) = delete;

    const MachineSettings& machine() const { return machine_; }
    const BoxIdentity& identity() const { return identity_; }
    bool connected() const { return fd_.load() >= 0 && !failed_; }
    const std::string& problem() const { return problem_; }
    std::uint64_t lateSteps() const { return late_steps_; }
    std::chrono::microseconds worstWakeUpLateness() const { return worst_wake_up_lateness_; }

    // Connects on the first call only; whether the link is up.
    bool ensureConnected();

    // The clock the stepping loop waits on.
    ClockTime now();
    bool sleepUntil(ClockTime deadline);
    void interrupt() noexcept;

    void step(std::uint8_t coils, ClockTime due);
    // Returns once the steps queued have played, keeping the link alive meanwhile.
    void settle();
    // True when the box had halted itself meanwhile (see BoxLink::resume).
    bool resume();
    std::int16_t status();
    bool askStatus();

    // The all-off byte on the line, from a signal handler or any thread. Async-signal-safe.
    void emergencyStop() noexcept;

  private:
    bool connect();
    bool fail(std::string problem);
    void noteHalted(std::string problem);
    void noteEmergencyStop();
    void helloAgain();
    void replayDropped();
    bool nameMachine();
    bool awaitReply(const std::uint64_t& replies, std::uint64_t replies_before);
    bool hello();
    void closeLine();
    bool sendStep(std::uint8_t coils, std::uint32_t ticks, bool start, ClockTime due);
    void requestStatus();
    bool sendFrame(std::uint8_t type, const std::uint8_t* values, std::uint8_t count);
    bool writeAll(const std::uint8_t* bytes, std::size_t n);
    void waitForBox();
    void pollFor(std::chrono::milliseconds wait);
    void keepLinkAlive();
    void keepIdleLinkAlive();
    void awaitLastPulses();
    void pump();
    void feed(std::uint8_t byte);

    std::string device_;
    MachineSettings machine_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> emergency_stopped_{false};  // emergencyStop() wrote the all-off byte
    static_assert(std::atomic<bool>::is_always_lock_free);
    BoxIdentity identity_;
    SerialWake wake_;
    std::atomic<bool> interrupted_{false};
    bool tried_ = false;
    bool failed_ = false;
    std::string problem_;
    box_reader reader_{};
    bool hello_seen_ = false;
    std::uint64_t hello_replies_ = 0;
    std::uint64_t machine_replies_ = 0;
    bool halted_ = false;  // the box refuses steps until the next hello
    // Steps a halt dropped, still to be played again ahead of the next step.
    std::array<std::uint8_t, StepTimeline::kCapacity> replay_{};
    int replay_count_ = 0;
    std::string halt_problem_;  // what it said about that
    std::uint64_t bytes_seen_ = 0;

    StepTimeline timeline_;
    ClockTime last_moving_due_{0};                  // the due time of the last step with a coil on
    std::chrono::nanoseconds last_moving_wait_{0};  // and its wait

    std::chrono::steady_clock::time_point last_sent_{};
    bool status_asked_ = false;
    std::chrono::steady_clock::time_point status_asked_at_{};
    std::uint64_t status_replies_ = 0;
    std::uint16_t late_reported_ = 0;  // the box's own count, modulo 4096, since its hello
    std::uint64_t late_steps_ = 0;     // since the first hello
    std::chrono::microseconds worst_wake_up_lateness_{0};
};

}  // namespace keldravost
