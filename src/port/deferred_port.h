#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "port/legacy_ports.h"
#include "port/port_open_result.h"

namespace keldravost {

// A port opened on first use, so that a claim that sleeps for seconds (another driver holds the
// parallel port) happens on the engine thread, never freezing the window. One that cannot be
// opened swallows writes and reads as "no machine"; the connection check's status read tries
// again, since the operator may have fixed the cause.
class DeferredPort final : public Port {
  public:
    using Opener = std::function<PortOpenResult()>;

    explicit DeferredPort(Opener opener) : opener_(std::move(opener)) {}
    ~DeferredPort() override { live_.store(nullptr); }

    void out32(std::int16_t address, std::int16_t value) override {
        if (Port* port = ensureOpen(false)) {
            port->out32(address, value);
        }
    }

    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override {
        if (Port* port = ensureOpen(false)) {
            port->out32At(address, value, due);
        }
    }

    std::int16_t inp32(std::int16_t address) override {
        Port* port = ensureOpen(true);
        return port != nullptr ? port->inp32(address) : std::int16_t{kNoPortStatus};
    }

    bool resumeAfterStop() override { return port_ && port_->resumeAfterStop(); }

    void emergencyZero() noexcept override {
        if (Port* port = live_.load()) {
            port->emergencyZero();
        }
    }

    std::string connectionProblem(std::int16_t base_address) const override {
        return port_ ? port_->connectionProblem(base_address) : error_;
    }

    PortKind kind() const override { return port_ ? port_->kind() : PortKind::ParallelPort; }
    // Not yet opened: it may yet reach a machine. Tried and failed: its writes go nowhere.
    bool turnsMotors() const override { return port_ ? port_->turnsMotors() : !tried_; }

    // Not yet opened: nothing was played and nothing seen.
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override {
        return port_ ? port_->takeInputEvents(into) : 0;
    }
    MachineInputLevels inputLevels() override {
        return port_ ? port_->inputLevels() : MachineInputLevels{};
    }
    std::uint64_t stepsPlayed() const override {
        return port_ ? port_->stepsPlayed() : kEveryStepWritten;
    }

  private:
    Port* ensureOpen(bool retry) {
        if (!port_ && (!tried_ || retry)) {
            tried_ = true;
            PortOpenResult result = opener_();
            error_ = std::move(result.error);
            port_ = std::move(result.port);
            live_.store(port_.get());
        }
        return port_.get();
    }

    Opener opener_;
    std::unique_ptr<Port> port_;
    std::atomic<Port*> live_{nullptr};  // the same port, for a signal handler
    std::string error_;
    bool tried_ = false;
};

}  // namespace keldravost
