#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "port/box/box_identity.h"
#include "port/port.h"
#include "port/port_open_request.h"
#include "port/port_open_result.h"
#include "port/step_dir_machine.h"
#include "time/clock.h"

namespace keldravost {

class BoxLink;
class BoxClock;

// The USB step box (box:/dev/ttyACM0) as a Port: a board that plays each step from its own
// crystal-timed queue. It connects on first use or through connect(), off the window thread,
// since opening resets many boards and their boot loader runs for a second or two.
class BoxPort final : public Port {
  public:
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
    // The box's one-byte all-off: its queue is dropped and steps refused until the next hello,
    // so nothing a dying program's stepping thread still sends can play.
    void emergencyZero() noexcept override;
    // A box halted meanwhile (by the all-off, or by its host-silence check while the program
    // stood) is greeted again and first replays the steps the halt dropped; the stepping loop
    // then starts its ramp afresh.
    bool resumeAfterStop() override;
    std::string connectionProblem(std::int16_t base_address) const override;
    PortKind kind() const override { return PortKind::StepBox; }

    // The machine's inputs as the box reports them (its firmware filters the bounce and cuts its
    // own lines on a wire break or an emergency stop); steps_played counts this port's out32At
    // calls.
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override;
    MachineInputLevels inputLevels() override;
    std::uint64_t stepsPlayed() const override;

    Clock& clock();
    const BoxIdentity& identity() const;
    const MachineSettings& machine() const;
    // Asks for the status line and measures the round trip; false if the box did not answer.
    bool refreshStatus();
    // The steps the box has played more than one tick after their due time since this program
    // first greeted it, as of its latest status reply: a timing fault is never silent.
    std::uint64_t lateSteps() const;
    // How much later than asked the link's waits have woken at worst, or the step a wait was for
    // gone out after it (the stepping thread held up): a box left that long without a word takes
    // the program for dead, and a step held up beyond the horizon comes after its time.
    std::chrono::microseconds worstWakeUpLateness() const;
    // The furthest ahead of their time steps have gone out to the box since connecting (more
    // than the least horizon where the stepping thread woke late): a key acts within it and one
    // step.
    std::chrono::nanoseconds largestHorizon() const;
    // Step frames sent again because the box found one damaged or missing on the wire.
    std::uint64_t stepsResent() const;

  private:
    std::unique_ptr<BoxLink> link_;  // behind a pointer: the protocol header stays in port/
    std::unique_ptr<BoxClock> clock_;
};

// The back end's opener (box:DEVICE): the port and its clock; nothing is opened yet.
PortOpenResult openStepBox(std::string_view device, const PortOpenRequest& request);

}  // namespace keldravost
