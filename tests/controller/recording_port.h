#pragma once

#include <cstdint>
#include <vector>

#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

// A port that remembers every data-register write with the clock's time at that moment.
class RecordingPort final : public Port {
  public:
    struct Write {
        std::int16_t address;
        std::uint8_t value;
        ClockTime time;
    };

    explicit RecordingPort(Clock& clock) : clock_(clock) {}

    std::vector<Write> writes;

    void out32(std::int16_t address, std::int16_t value) override {
        writes.push_back({address, static_cast<std::uint8_t>(value & 0xFF), clock_.now()});
    }
    std::int16_t inp32(std::int16_t) override { return 0x3F; }
    void emergencyZero() noexcept override {}

    std::vector<std::uint8_t> bytes(std::size_t from = 0) const {
        std::vector<std::uint8_t> out;
        for (std::size_t i = from; i < writes.size(); ++i) {
            out.push_back(writes[i].value);
        }
        return out;
    }

    // Milliseconds between successive writes from index from on, the first counted from start.
    std::vector<std::int64_t> gapsMs(std::size_t from, ClockTime start) const {
        std::vector<std::int64_t> out;
        ClockTime previous = start;
        for (std::size_t i = from; i < writes.size(); ++i) {
            out.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(writes[i].time - previous)
                    .count());
            previous = writes[i].time;
        }
        return out;
    }

  private:
    Clock& clock_;
};

}  // namespace keldravost
