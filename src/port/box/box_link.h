#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "box_protocol.h"
#include "port/box/box_identity.h"
#include "port/box/box_input_reports.h"
#include "port/box/box_waits.h"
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
    // The furthest ahead of their time steps have gone out since connecting: a key's 0 follows
    // within it and one step.
    std::chrono::nanoseconds largestHorizon() const {
        return std::chrono::nanoseconds(largest_horizon_ns_.load());
    }
    // Step frames sent again because the wire damaged or lost one.
    std::uint64_t stepsResent() const { return steps_resent_; }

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

    // The machine's inputs, as the box reports them (BoxInputReports).
    void wrote() { inputs_.wrote(); }
    std::size_t takeInputEvents(std::span<MachineInputEvent> into);
    MachineInputLevels inputLevels();
    std::uint64_t stepsPlayed() const;

  private:
    bool connect();
    bool fail(std::string problem);
    void noteHalted(std::string problem);
    void noteEmergencyStop();
    void helloAgain();
    void replayDropped();
    bool nameMachine();
    bool learnLimits();
    std::size_t appendInputsFrame(std::uint8_t* frames, std::size_t n) const;
    bool goOnAfterInputCut();
    bool ask(const std::uint8_t* frames, std::size_t n, const std::uint64_t& replies);
    bool awaitReply(const std::uint64_t& replies, std::uint64_t replies_before);
    void resendFrom(std::uint16_t number);
    void checkReceivedCount(const std::uint8_t* status_values);
    bool hello();
    void closeLine();
    std::chrono::nanoseconds horizon() const;
    void noteWakeUpLateness(std::chrono::nanoseconds late);
    void noteHeldUp(std::chrono::nanoseconds held_up);
    bool timelineLetGo(ClockTime due) const;
    std::optional<ClockTime> heldLinesPieceDue(ClockTime deadline) const;
    bool sendStep(std::uint8_t coils, std::uint32_t ticks, bool start, ClockTime due);
    void requestStatus();
    void sendStatusQuestion(std::chrono::steady_clock::time_point sent_at);
    bool sendFrame(std::uint8_t type, const std::uint8_t* values, std::uint8_t count);
    bool writeAll(const std::uint8_t* bytes, std::size_t n);
    void checkTimeline();
    void waitForBox(std::chrono::milliseconds most = std::chrono::milliseconds(BOX_KEEPALIVE_MS));
    void pollFor(std::chrono::milliseconds wait);
    void keepLinkAlive();
    void keepIdleLinkAlive();
    std::chrono::milliseconds keepAliveInterval() const;
    void awaitLastPulses();
    void pump();
    void feed(std::uint8_t byte);
    void takeError(const std::uint8_t* values);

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
    bool hello_pending_ = false;  // a hello is on its way: steps of before it are not sent again
    // The question whose answer is awaited (hello, machine), sent again when the box asks.
    std::array<std::uint8_t, 4 * (BOX_MAX_CHARS + 3)> question_{};
    std::size_t question_size_ = 0;
    // Not until a wind's first step: before it every line stays an input.
    bool machine_named_ = false;
    // Every unplayed step's frame, by its number, in case the box asks for it again.
    static constexpr std::size_t kStepFrameBytes = BOX_STEP_CHARS + 3;
    std::array<std::array<std::uint8_t, kStepFrameBytes>, StepTimeline::kCapacity> step_frames_{};
    std::uint64_t steps_resent_ = 0;
    std::uint16_t last_resend_from_ = 0xFFFF;  // no such number: none asked yet
    std::chrono::steady_clock::time_point last_resend_at_{};

    StepTimeline timeline_;
    BoxInputReports inputs_;
    bool cut_event_taken_ = false;  // the loop has had the event of the box's own cut
    ClockTime last_moving_due_{0};  // the due time of the last step with a coil on
    std::chrono::nanoseconds last_moving_wait_{0};  // and its wait

    std::chrono::steady_clock::time_point last_sent_{};
    bool status_asked_ = false;
    std::chrono::steady_clock::time_point status_asked_at_{};
    std::chrono::steady_clock::time_point status_sent_at_{};  // the question's latest copy
    std::chrono::steady_clock::time_point status_answered_at_{};
    std::uint16_t status_sent_count_ = 0;  // steps sent before it
    std::uint64_t status_replies_ = 0;
    bool box_lines_on_ = false;        // as of its last status reply
    std::uint16_t late_reported_ = 0;  // the box's own count, modulo 4096, since its hello
    std::uint64_t late_steps_ = 0;     // since the first hello
    std::chrono::microseconds worst_wake_up_lateness_{0};
    std::chrono::steady_clock::time_point wait_ended_at_{};
    bool wait_just_ended_ = false;  // the next frame is the step that wait was for
    std::chrono::nanoseconds lateness_allowance_{0};  // beyond the least horizon, as last set
    std::chrono::steady_clock::time_point lateness_noted_at_{};
    // Read from any thread (a test's, the window's) while the stepping thread winds.
    std::atomic<std::int64_t> largest_horizon_ns_{std::chrono::nanoseconds(kBoxHorizon).count()};
};

}  // namespace keldravost
