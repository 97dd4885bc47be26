/*
 * Forwards a Port's calls to one BoxLink, which does the talking to the box, and hands out a
 * BoxClock built on that same link. Timed writes are queued on the link with their due time, while
 * a plain write also waits until it has played. The opener builds the port and its result without
 * touching the device.
 */
#include "port/box/box_port.h"

#include "port/box/box_clock.h"
#include "port/box/box_link.h"
#include "port/box/box_texts.h"

namespace keldravost {

// The raw box and clock pointers are taken before std::move empties box, and they are valid only
// as long as the port lives.
PortOpenResult openStepBox(std::string_view device, const PortOpenRequest& request) {
    if (device.empty()) {
        return portNotOpened(boxDeviceMissingProblem());
    }
    auto box = std::make_unique<BoxPort>(std::string(device), request.machine);
    PortOpenResult result;
    result.box = box.get();
    result.clock = &box->clock();
    result.port = std::move(box);
    result.description = "step box " + std::string(device);
    if (request.machine.mode == OutputMode::StepDir) {
        // Said where the port is shown: the box cannot tell which machine is wired to it.
        result.description += ", STEP/DIR drivers";
    }
    return result;
}

// link_ is declared before clock_, so it exists when the clock is bound to it and is destroyed
// after the clock.
BoxPort::BoxPort(std::string device, MachineSettings machine)
    : link_(std::make_unique<BoxLink>(std::move(device), machine)),
      clock_(std::make_unique<BoxClock>(*link_)) {}

// Defaulted here, where BoxLink and BoxClock are complete types: the header only declares them,
// and unique_ptr cannot delete an incomplete type.
BoxPort::~BoxPort() = default;

bool BoxPort::connect() {
    return link_->ensureConnected();
}

// A plain write is no step of the loop's: only out32At calls count as the steps the box's input
// reports are placed by.
void BoxPort::out32(std::int16_t, std::int16_t value) {
    link_->step(static_cast<std::uint8_t>(value & 0xFF), link_->now());
    link_->settle();
}

// Unlike out32 this does not settle, so further steps can be queued behind it.
void BoxPort::out32At(std::int16_t, std::int16_t value, ClockTime due) {
    link_->wrote();
    link_->step(static_cast<std::uint8_t>(value & 0xFF), due);
}

std::size_t BoxPort::takeInputEvents(std::span<MachineInputEvent> into) {
    return link_->takeInputEvents(into);
}

MachineInputLevels BoxPort::inputLevels() {
    return link_->inputLevels();
}

std::uint64_t BoxPort::stepsPlayed() const {
    return link_->stepsPlayed();
}

std::int16_t BoxPort::inp32(std::int16_t) {
    return link_->status();
}

// Must stay a bare call without locks or allocation, since a signal handler may be what runs it.
void BoxPort::emergencyZero() noexcept {
    link_->emergencyStop();
}

bool BoxPort::resumeAfterStop() {
    return link_->resume();
}

std::string BoxPort::connectionProblem(std::int16_t) const {
    return link_->problem();
}

Clock& BoxPort::clock() {
    return *clock_;
}

const BoxIdentity& BoxPort::identity() const {
    return link_->identity();
}

const MachineSettings& BoxPort::machine() const {
    return link_->machine();
}

std::uint64_t BoxPort::lateSteps() const {
    return link_->lateSteps();
}

std::chrono::microseconds BoxPort::worstWakeUpLateness() const {
    return link_->worstWakeUpLateness();
}

std::chrono::nanoseconds BoxPort::largestHorizon() const {
    return link_->largestHorizon();
}

std::uint64_t BoxPort::stepsResent() const {
    return link_->stepsResent();
}

// ensureConnected() connects on its first call only, so repeated refreshes do not retry a failed
// opening, and no question is sent without a link.
bool BoxPort::refreshStatus() {
    return link_->ensureConnected() && link_->askStatus();
}

}  // namespace keldravost
