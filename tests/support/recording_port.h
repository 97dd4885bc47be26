#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

// A port that remembers every data-register write: its address, its byte, and, when given a
// clock, the clock's time at that moment (time zero without one). Given an inner port it passes
// every call on to it, so a test can watch what reaches a real back end or the simulated machine;
// without one it reads a powered machine (status bit 6 low).
//
// The engine winds on a thread of its own while its test reads what was written, so the record
// is guarded and read back as copies. on_write, when set, runs on the writing thread after each
// write (outside the guard, so it may read the port) with the number of writes so far.
class RecordingPort final : public Port {
  public:
    struct Write {
        std::int16_t address;
        std::uint8_t value;
        ClockTime time;
    };

    RecordingPort() = default;
    explicit RecordingPort(Clock& clock) : clock_(&clock) {}
    explicit RecordingPort(Port& inner) : inner_(&inner) {}

    std::function<void(std::size_t)> on_write;

    void out32(std::int16_t address, std::int16_t value) override {
        const std::size_t count = record(address, value);
        if (inner_ != nullptr) {
            inner_->out32(address, value);
        }
        afterWrite(count);
    }
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override {
        const std::size_t count = record(address, value);
        if (inner_ != nullptr) {
            inner_->out32At(address, value, due);
        }
        afterWrite(count);
    }
    std::int16_t inp32(std::int16_t address) override {
        return inner_ != nullptr ? inner_->inp32(address) : std::int16_t{0x3F};
    }
    void emergencyZero() noexcept override {
        if (inner_ != nullptr) {
            inner_->emergencyZero();
        }
    }
    bool resumeAfterStop() override {
        ++resumes_;
        const bool cut = halted_by_itself_.exchange(false);
        return (inner_ != nullptr && inner_->resumeAfterStop()) || cut;
    }
    // As a step box whose own watchdog switched its lines off while the program stood: the next
    // continuation answers so.
    void haltByItself() { halted_by_itself_.store(true); }
    // How often the controller told the port that the program continued after a stop.
    int resumes() const { return resumes_.load(); }
    std::atomic<bool> halted_by_itself_{false};
    PortKind kind() const override {
        return inner_ != nullptr ? inner_->kind() : PortKind::ParallelPort;
    }
    // On its own it only records: no motor turns, unless a test says it stands for one.
    bool turnsMotors() const override {
        return inner_ != nullptr ? inner_->turnsMotors() : stands_for_motors;
    }
    bool stands_for_motors = false;

    std::vector<Write> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // The data bytes written from index from on.
    std::vector<std::uint8_t> bytes(std::size_t from = 0) const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> out;
        for (std::size_t i = from; i < writes_.size(); ++i) {
            out.push_back(writes_[i].value);
        }
        return out;
    }

    // Milliseconds between successive writes from index from on, the first counted from start.
    std::vector<std::int64_t> gapsMs(std::size_t from, ClockTime start) const {
        std::lock_guard lock(mutex_);
        std::vector<std::int64_t> out;
        ClockTime previous = start;
        for (std::size_t i = from; i < writes_.size(); ++i) {
            out.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(writes_[i].time - previous)
                    .count());
            previous = writes_[i].time;
        }
        return out;
    }

  private:
    std::size_t record(std::int16_t address, std::int16_t value) {
        const ClockTime time = clock_ != nullptr ? clock_->now() : ClockTime{0};
        std::lock_guard lock(mutex_);
        writes_.push_back({address, static_cast<std::uint8_t>(value & 0xFF), time});
        return writes_.size();
    }
    void afterWrite(std::size_t count) {
        if (on_write) {
            on_write(count);
        }
    }

    Clock* clock_ = nullptr;
    Port* inner_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Write> writes_;
    std::atomic<int> resumes_{0};
};

}  // namespace keldravost
