#include "port/tracing_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

namespace keldravost {

namespace {

constexpr std::string_view kCsvHeader = "time_us,data\n";

// Identifiers: '!' for the whole byte, 'a' to 'h' for data lines D0 to D7.
constexpr char kByteId = '!';
constexpr char kLineIds[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

constexpr std::string_view kVcdHeader =
    "$version keldravost coil trace $end\n"
    "$comment the eight data lines of the port: D0-D3 winder coils, D4-D7 carriage coils $end\n"
    "$timescale 1 us $end\n"
    "$scope module machine $end\n"
    "$var wire 8 ! coils [7:0] $end\n"
    "$var wire 1 a winder_coil0 $end\n"
    "$var wire 1 b winder_coil1 $end\n"
    "$var wire 1 c winder_coil2 $end\n"
    "$var wire 1 d winder_coil3 $end\n"
    "$var wire 1 e carriage_coil0 $end\n"
    "$var wire 1 f carriage_coil1 $end\n"
    "$var wire 1 g carriage_coil2 $end\n"
    "$var wire 1 h carriage_coil3 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

char* put(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

char* putNumber(char* at, std::int64_t number) {
    // Room is guaranteed by the caller's reservation, so the result cannot fail.
    return std::to_chars(at, at + 20, number).ptr;
}

char* putTime(char* at, std::int64_t time_us) {
    *at++ = '#';
    at = putNumber(at, time_us);
    *at++ = '\n';
    return at;
}

char* putByte(char* at, std::uint8_t byte) {
    *at++ = 'b';
    for (int line = 7; line >= 0; --line) {
        *at++ = (byte >> line) & 1 ? '1' : '0';
    }
    *at++ = ' ';
    *at++ = kByteId;
    *at++ = '\n';
    return at;
}

char* putLine(char* at, std::uint8_t byte, int line) {
    *at++ = (byte >> line) & 1 ? '1' : '0';
    *at++ = kLineIds[line];
    *at++ = '\n';
    return at;
}

}  // namespace

TraceOpenResult TracingPort::open(const std::string& file_base, Port& inner, Clock& clock) {
    TraceOpenResult result;
    if (file_base.empty()) {
        result.error =
            "the trace file name is empty (give a name such as run, which writes run.csv and "
            "run.vcd)";
        return result;
    }
    std::unique_ptr<TracingPort> port(new TracingPort(inner, clock));
    result.error = openOutput(port->csv_, file_base + ".csv");
    if (result.error.empty()) {
        result.error = openOutput(port->vcd_, file_base + ".vcd");
    }
    if (result.error.empty()) {
        port->csv_.used = put(port->csv_.buffer.data(), kCsvHeader) - port->csv_.buffer.data();
        port->vcd_.used = put(port->vcd_.buffer.data(), kVcdHeader) - port->vcd_.buffer.data();
        result.port = std::move(port);
    }
    return result;
}

TraceOpenResult TracingPort::open(const std::string& file_base, std::unique_ptr<Port> inner,
                                  Clock& clock) {
    TraceOpenResult result = open(file_base, *inner, clock);
    if (result.port) {
        result.port->owned_ = std::move(inner);
    } else {
        result.untraced = std::move(inner);
    }
    return result;
}

TracingPort::TracingPort(Port& inner, Clock& clock)
    : inner_(&inner), clock_(clock), origin_(clock.now()) {}

std::string TracingPort::openOutput(Output& output, const std::string& path) {
    output.path = path;
    output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output.fd < 0) {
        return "cannot write trace file " + path + ": " + std::strerror(errno) +
               " (choose a folder that exists and that you may write to)";
    }
    return {};
}

TracingPort::~TracingPort() {
    flush();
    for (Output* output : {&csv_, &vcd_}) {
        if (output->fd >= 0) {
            ::close(output->fd);
        }
    }
}

void TracingPort::out32(std::int16_t address, std::int16_t value) {
    inner_->out32(address, value);
    record(clock_.now(), value);
}

void TracingPort::out32At(std::int16_t address, std::int16_t value, ClockTime due) {
    inner_->out32At(address, value, due);
    // The step's due time: on a back end that times its own steps, the moment it reaches the
    // lines; elsewhere the moment of the write.
    record(due, value);
}

void TracingPort::record(ClockTime when, std::int16_t value) {
    const std::int64_t time_us =
        std::chrono::floor<std::chrono::microseconds>(when - origin_).count();
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    recordCsv(time_us, byte);
    recordVcd(time_us, byte);
}

std::int16_t TracingPort::inp32(std::int16_t address) {
    return inner_->inp32(address);
}

void TracingPort::emergencyZero() noexcept {
    inner_->emergencyZero();
}

void TracingPort::recordCsv(std::int64_t time_us, std::uint8_t byte) {
    char* at = room(csv_);
    const char* start = at;
    at = putNumber(at, time_us);
    *at++ = ',';
    at = putNumber(at, byte);
    *at++ = '\n';
    csv_.used += static_cast<std::size_t>(at - start);
}

void TracingPort::recordVcd(std::int64_t time_us, std::uint8_t byte) {
    if (vcd_started_ && byte == vcd_byte_) {
        return;
    }
    // A dump's times never go back: a write before the origin, or after the origin was moved
    // forward, shows at the latest time already written.
    time_us = std::max(time_us, vcd_time_us_);
    char* at = room(vcd_);
    const char* start = at;
    if (!vcd_started_) {
        at = putTime(at, time_us);
        at = put(at, "$dumpvars\n");
        at = putByte(at, byte);
        for (int line = 0; line < 8; ++line) {
            at = putLine(at, byte, line);
        }
        at = put(at, "$end\n");
        vcd_started_ = true;
    } else {
        if (time_us > vcd_time_us_) {
            at = putTime(at, time_us);
        }
        at = putByte(at, byte);
        const std::uint8_t changed = byte ^ vcd_byte_;
        for (int line = 0; line < 8; ++line) {
            if ((changed >> line) & 1) {
                at = putLine(at, byte, line);
            }
        }
    }
    vcd_time_us_ = time_us;
    vcd_byte_ = byte;
    vcd_.used += static_cast<std::size_t>(at - start);
}

char* TracingPort::room(Output& output) {
    if (output.used + kMaxRecordBytes > output.buffer.size()) {
        writeOut(output);
    }
    return output.buffer.data() + output.used;
}

bool TracingPort::writeOut(Output& output) {
    std::size_t done = 0;
    while (output.fd >= 0 && done < output.used) {
        const ssize_t written = ::write(output.fd, output.buffer.data() + done, output.used - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (error_.empty()) {
                error_ = "cannot write trace file " + output.path + ": " +
                         std::strerror(written < 0 ? errno : ENOSPC) +
                         " (free some disk space; the rest of the trace is lost)";
            }
            ::close(output.fd);
            output.fd = -1;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    output.used = 0;
    return output.fd >= 0;
}

bool TracingPort::flush() {
    writeOut(csv_);
    writeOut(vcd_);
    return error_.empty();
}

}  // namespace keldravost
