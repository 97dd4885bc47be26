#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

class TracingPort;

struct TraceOpenResult {
    std::unique_ptr<TracingPort> port;  // set when error is empty
    std::string error;                  // names the file and the fix
    std::unique_ptr<Port> untraced;     // an owned port handed in, given back when opening failed
};

// Records every write to the data register of another port, in order, while passing it on:
//
//   FILE.csv  "time_us,data", then one line per write: whole microseconds since the origin
//             (rounded down), the byte in decimal.
//   FILE.vcd  a Value Change Dump (timescale 1 us) with the byte as the 8-bit wire `coils` and
//             each data line as a wire of its own, winder_coil0..3 for D0..D3 and
//             carriage_coil0..3 for D4..D7, for a waveform viewer. A write that changes nothing is
//             not a change and has no entry; times before the origin show at 0.
//
// The origin is the clock's time at opening until setOrigin() moves it. Lines go through a
// fixed buffer per file, written out when full, on flush() and when the port is destroyed, so a
// step costs no allocation and no system call of its own. Status reads and the emergency stop
// pass straight through and are not recorded (an emergency stop may come from a signal handler,
// which must not touch the buffers).
class TracingPort final : public Port {
  public:
    static TraceOpenResult open(const std::string& file_base, Port& inner, Clock& clock);
    static TraceOpenResult open(const std::string& file_base, std::unique_ptr<Port> inner,
                                Clock& clock);

    ~TracingPort() override;
    TracingPort(const TracingPort&) = delete;
    TracingPort& operator=(const TracingPort&) = delete;

    void out32(std::int16_t address, std::int16_t value) override;
    std::int16_t inp32(std::int16_t address) override;
    void emergencyZero() noexcept override;
    std::string connectionProblem(std::int16_t base_address) const override {
        return inner_->connectionProblem(base_address);
    }

    void setOrigin(ClockTime origin) { origin_ = origin; }

    // Writes out what is buffered. False once any write to either file has failed; error() then
    // says which and why, and the rest of that file is dropped.
    bool flush();
    const std::string& error() const { return error_; }

    Port& inner() { return *inner_; }

  private:
    // Room for the longest record of one write with plenty to spare, so that a write never needs
    // more than one check of the free space.
    static constexpr std::size_t kMaxRecordBytes = 256;
    static constexpr std::size_t kBufferBytes = 32 * 1024;

    struct Output {
        std::string path;
        int fd = -1;
        std::array<char, kBufferBytes> buffer;
        std::size_t used = 0;
    };

    TracingPort(Port& inner, Clock& clock);
    static std::string openOutput(Output& output, const std::string& path);
    bool writeOut(Output& output);
    char* room(Output& output);  // kMaxRecordBytes free at the end of the buffer
    void recordCsv(std::int64_t time_us, std::uint8_t byte);
    void recordVcd(std::int64_t time_us, std::uint8_t byte);

    std::unique_ptr<Port> owned_;
    Port* inner_;
    Clock& clock_;
    ClockTime origin_;
    Output csv_;
    Output vcd_;
    bool vcd_started_ = false;  // the first write dumps every wire, later ones only changes
    std::int64_t vcd_time_us_ = 0;
    std::uint8_t vcd_byte_ = 0;
    std::string error_;
};

}  // namespace keldravost
