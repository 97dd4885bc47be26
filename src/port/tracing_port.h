#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

class TracingPort;

struct TraceOpenResult {
    std::unique_ptr<TracingPort> port;  // set when error is empty
    std::string error;                  // names the file and the fix
};

// What every trace file is capped at unless told otherwise: a wind at 1 ms steps writes about
// 120 MB an hour, one at delay 0 gigabytes a minute, which would fill a disk in minutes.
inline constexpr std::uint64_t kDefaultTraceLimitBytes = 500'000'000;

struct TraceOptions {
    // Neither file grows past this; tracing stops (the winding goes on) before it would.
    std::uint64_t limit_bytes = kDefaultTraceLimitBytes;
    // Files a trace must never be, such as the register file the traced port writes into.
    std::vector<std::string> never_these;
    // Called once, on the thread that writes to the port, when tracing stops early: a file
    // could not be written (a full disk) or the size limit was reached. The text names every
    // file and says what it holds.
    std::function<void(const std::string& what_happened)> on_stop;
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
// Both files are opened (or made) and checked before either is emptied, so a trace that is
// refused leaves an old trace as it was and makes nothing. A trace file is an ordinary file, or
// /dev/null (or /dev/full, the full disk of tests); a FIFO, directory, socket, terminal or any
// other device is refused unopened (opening a serial line resets the board behind it), and so
// is any of never_these.
//
// The origin is the clock's time at opening until setOrigin() moves it. A fixed buffer per file
// keeps a step free of allocation and system calls; it is written out when full, once a second,
// at every 0 (the machine may stand still for long), on flush(), at the end and on a fatal
// signal (flushTraceForSignal()), so a crash loses about a second at most. A failed write (a
// full disk) stops tracing, each file cut back to its last whole line, and on_stop says so.
// Status reads and the emergency stop pass straight through unrecorded.
class TracingPort final : public Port {
  public:
    static TraceOpenResult open(const std::string& file_base, Port& inner, Clock& clock,
                                TraceOptions options = {});

    ~TracingPort() override;
    TracingPort(const TracingPort&) = delete;
    TracingPort& operator=(const TracingPort&) = delete;

    void out32(std::int16_t address, std::int16_t value) override;
    void out32At(std::int16_t address, std::int16_t value, ClockTime due) override;
    std::int16_t inp32(std::int16_t address) override;
    void emergencyZero() noexcept override;
    bool resumeAfterStop() override { return inner_->resumeAfterStop(); }
    std::string connectionProblem(std::int16_t base_address) const override {
        return inner_->connectionProblem(base_address);
    }
    PortKind kind() const override { return inner_->kind(); }
    bool turnsMotors() const override { return inner_->turnsMotors(); }
    std::size_t takeInputEvents(std::span<MachineInputEvent> into) override {
        return inner_->takeInputEvents(into);
    }
    MachineInputLevels inputLevels() override { return inner_->inputLevels(); }
    std::uint64_t stepsPlayed() const override { return inner_->stepsPlayed(); }

    void setOrigin(ClockTime origin) { origin_ = origin; }

    // A remark about the wind for the Value Change Dump (a $comment, which viewers show and skip),
    // such as what a step box said of its own timing; written out at once. The CSV file has no
    // place for one and stays plain "time_us,data" lines. Nothing once tracing has stopped.
    void comment(std::string_view text);

    // Writes out what is buffered. False once a write to either file has failed; error() then
    // names the files and says what they hold.
    bool flush();
    const std::string& error() const { return error_; }

    Port& inner() { return *inner_; }

    // For a fatal signal's handler: writes the buffers of the trace being recorded with plain
    // write(2) calls, nothing else. Async-signal-safe; does nothing when no trace is open or
    // the recorder is itself writing at that moment.
    static void flushTraceForSignal() noexcept;

  private:
    // Room for the longest record of one write with plenty to spare, so that a write never needs
    // more than one check of the free space.
    static constexpr std::size_t kMaxRecordBytes = 256;
    static constexpr std::size_t kBufferBytes = 32 * 1024;

    struct Output {
        std::string path;
        int fd = -1;
        bool regular = true;  // false for a device, which is neither emptied nor cut back
        dev_t device = 0;     // which file it is, so that the two are never one
        ino_t inode = 0;
        std::array<char, kBufferBytes> buffer;
        // Filled part of the buffer; published with release so a signal handler on another
        // thread writes only whole records.
        std::atomic<std::size_t> used{0};
        std::uint64_t written = 0;  // bytes in the file
        std::string failure;        // why a write failed, empty while it has not
    };

    TracingPort(Port& inner, Clock& clock, TraceOptions options);
    static std::string openOutputs(TracingPort& port, const std::string& file_base);
    bool writeOut(Output& output);
    char* room(Output& output);  // kMaxRecordBytes free at the end of the buffer, or null
    void append(Output& output, const char* start, const char* end);
    void record(ClockTime when, std::int16_t value);
    void recordCsv(std::int64_t time_us, std::uint8_t byte);
    void recordVcd(std::int64_t time_us, std::uint8_t byte);
    void stop();  // tracing ends: a write failed (error_) or the limit was reached (stop_note_)
    void writeBuffersUnlessBusy() noexcept;
    void closeOutputs();  // and no longer the trace a fatal signal writes out

    Port* inner_;
    Clock& clock_;
    ClockTime origin_;
    TraceOptions options_;
    Output csv_;
    Output vcd_;
    bool vcd_started_ = false;  // the first write dumps every wire, later ones only changes
    std::int64_t vcd_time_us_ = 0;
    std::uint8_t vcd_byte_ = 0;
    ClockTime last_flush_;
    bool stopped_ = false;
    std::int64_t last_time_us_ = 0;
    std::atomic<bool> busy_{false};  // a write of the buffers is under way
    std::string error_;
    std::string stop_note_;  // what on_stop is told when the size limit ends tracing
};

}  // namespace keldravost
