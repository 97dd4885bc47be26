#include "port/tracing_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#include "port/file_in_folder.h"
#include "port/file_system.h"
#include "port/file_without_devices.h"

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

namespace {

// The trace being recorded, for a fatal signal's handler.
std::atomic<TracingPort*> g_recording{nullptr};

bool traceMayBe(const struct stat& info) {
    return S_ISREG(info.st_mode) || isByteSink(info);
}

std::string cannotWrite(const std::string& path, const std::string& why) {
    return "cannot write trace file " + path + ": " + why;
}

// An existing file is emptied for a trace only when it holds one: a mistyped name must not wipe
// the operator's table of contacts. A trace begins with its header's first line, or with part
// of it when a run ended while writing it. Empty when the file at fd is a trace.
std::string notATrace(int fd, const std::string& path, std::string_view header) {
    const std::string_view first_line = header.substr(0, header.find('\n') + 1);
    std::string begins(first_line.size(), '\0');
    const std::int64_t got = readAt(fd, begins.data(), begins.size(), 0);
    if (got < 0) {
        return cannotWrite(path, std::string("it cannot be read to see whether it is a trace (") +
                                     std::strerror(errno) +
                                     "); it was left as it is (choose another trace name)");
    }
    begins.resize(static_cast<std::size_t>(got));
    if (first_line.substr(0, begins.size()) != begins) {
        return cannotWrite(path, "it holds something other than a trace (a trace begins \"" +
                                     std::string(first_line.substr(0, first_line.size() - 1)) +
                                     "\"); it was left as it is (choose another trace name, or "
                                     "remove the file)");
    }
    return {};
}

std::string secondsText(std::int64_t time_us) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(time_us) / 1e6);
    return text;
}

std::string failureText(int error_number) {
    std::string text = std::strerror(error_number);
    if (isDiskFull(error_number)) {
        text += ": the disk is full";
    } else if (error_number == EFBIG) {
        text += ": the file size limit was reached";
    }
    return text;
}

}  // namespace

TraceOpenResult TracingPort::open(const std::string& file_base, Port& inner, Clock& clock,
                                  TraceOptions options) {
    TraceOpenResult result;
    if (file_base.empty()) {
        result.error =
            "the trace file name is empty (give a name such as run, which writes run.csv and "
            "run.vcd)";
        return result;
    }
    keepFileSizeLimitFromKilling();
    std::unique_ptr<TracingPort> port(new TracingPort(inner, clock, std::move(options)));
    result.error = openOutputs(*port, file_base);
    if (!result.error.empty()) {
        return result;
    }
    port->append(port->csv_, kCsvHeader.data(), kCsvHeader.data() + kCsvHeader.size());
    port->append(port->vcd_, kVcdHeader.data(), kVcdHeader.data() + kVcdHeader.size());
    g_recording.store(port.get(), std::memory_order_release);
    result.port = std::move(port);
    return result;
}

TracingPort::TracingPort(Port& inner, Clock& clock, TraceOptions options)
    : inner_(&inner),
      clock_(clock),
      origin_(clock.now()),
      options_(std::move(options)),
      last_flush_(origin_) {}

std::string TracingPort::openOutputs(TracingPort& port, const std::string& file_base) {
    Output* const outputs[] = {&port.csv_, &port.vcd_};
    bool created[] = {false, false};
    std::string problem;
    for (std::size_t i = 0; i < 2 && problem.empty(); ++i) {
        Output& output = *outputs[i];
        output.path = file_base + (i == 0 ? ".csv" : ".vcd");
        // Made only where nothing is (never through a dangling link); an existing file is opened
        // as it is and emptied only once both files are known to be usable.
        int fd = createNewFile(output.path, false);
        created[i] = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            // Looked at before it is opened, and the inode looked at is what is opened: opening
            // a serial line resets the board behind it (the step box's own line included).
            const OpenedWithoutDevices existing =
                openWithoutDevices(output.path, O_RDWR | kOpenNeverWaits, traceMayBe);
            if (existing.error == ENOENT) {
                problem = cannotWrite(output.path,
                                      "it is a symlink to a file that does not exist (choose "
                                      "another trace name)");
                break;
            }
            if (existing.error == ELOOP) {
                problem = cannotWrite(output.path,
                                      "it is a symlink that leads round in a loop (choose "
                                      "another trace name)");
                break;
            }
            if (existing.error == 0 && !existing.accepted()) {
                problem =
                    cannotWrite(output.path, std::string("it is ") + notAFileText(existing.info) +
                                                 " (choose another trace name)");
                break;
            }
            fd = existing.fd;
            errno = existing.error;
        }
        if (fd < 0) {
            problem = cannotWrite(output.path,
                                  std::string(std::strerror(errno)) +
                                      " (choose a folder that exists and that you may write to)");
            break;
        }
        output.fd = fd;
        writesMayWait(fd);
        struct stat opened {};
        if (lookAtOpenFile(fd, opened) != 0 || !traceMayBe(opened)) {
            problem = cannotWrite(output.path, "it is not a file (choose another trace name)");
            break;
        }
        output.regular = S_ISREG(opened.st_mode);
        output.device = opened.st_dev;
        output.inode = opened.st_ino;
        if (i == 1 && output.regular && port.csv_.regular && output.device == port.csv_.device &&
            output.inode == port.csv_.inode) {
            problem = cannotWrite(output.path, "it is the same file as " + port.csv_.path +
                                                   " (a link?); the two must be files of their "
                                                   "own (choose another trace name)");
        }
        for (const std::string& forbidden : port.options_.never_these) {
            struct stat other {};
            if (lookAtFile(forbidden, other) == 0 && other.st_dev == opened.st_dev &&
                other.st_ino == opened.st_ino) {
                problem = cannotWrite(output.path, "it is " + forbidden +
                                                       ", which the port writes into; a trace is "
                                                       "never the register file (choose another "
                                                       "trace name)");
            }
        }
        // Last, so that a more telling refusal above (the register file, one file twice) wins.
        if (problem.empty() && !created[i] && output.regular && opened.st_size > 0) {
            problem = notATrace(fd, output.path, i == 0 ? kCsvHeader : kVcdHeader);
        }
    }
    for (std::size_t i = 0; i < 2 && problem.empty(); ++i) {
        if (outputs[i]->regular && cutFile(outputs[i]->fd, 0) != 0) {
            problem = cannotWrite(outputs[i]->path, std::strerror(errno));
        }
    }
    if (!problem.empty()) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (outputs[i]->fd >= 0) {
                ::close(outputs[i]->fd);
                outputs[i]->fd = -1;
            }
            if (created[i]) {
                // Only the file this open made: whatever took its name since is not ours.
                struct stat made {};
                made.st_dev = outputs[i]->device;
                made.st_ino = outputs[i]->inode;
                removeIfStill(outputs[i]->path, made);
            }
        }
    }
    return problem;
}

TracingPort::~TracingPort() {
    flush();
    closeOutputs();
}

void TracingPort::closeOutputs() {
    // Out of a fatal signal's reach first, then closed, so its handler never writes to a
    // descriptor that is closed (or already reused for another file).
    TracingPort* self = this;
    g_recording.compare_exchange_strong(self, nullptr);
    for (Output* output : {&csv_, &vcd_}) {
        if (output->fd >= 0) {
            ::close(output->fd);
            output->fd = -1;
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
    if (stopped_) {
        return;
    }
    const ClockTime now = clock_.now();
    const std::int64_t time_us =
        std::chrono::floor<std::chrono::microseconds>(when - origin_).count();
    last_time_us_ = time_us;
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    recordCsv(time_us, byte);
    recordVcd(time_us, byte);
    // Coils off may begin a long stand-still with nothing else written; and a second is the
    // most a crash may take.
    if (byte == 0 || now - last_flush_ >= std::chrono::seconds(1)) {
        last_flush_ = now;
        flush();
    }
}

std::int16_t TracingPort::inp32(std::int16_t address) {
    return inner_->inp32(address);
}

void TracingPort::emergencyZero() noexcept {
    inner_->emergencyZero();
}

void TracingPort::append(Output& output, const char* start, const char* end) {
    const std::size_t used = output.used.load(std::memory_order_relaxed);
    std::copy(start, end, output.buffer.data() + used);
    output.used.store(used + static_cast<std::size_t>(end - start), std::memory_order_release);
}

void TracingPort::recordCsv(std::int64_t time_us, std::uint8_t byte) {
    char* at = room(csv_);
    if (at == nullptr) {
        return;
    }
    char* const start = at;
    at = putNumber(at, time_us);
    *at++ = ',';
    at = putNumber(at, byte);
    *at++ = '\n';
    csv_.used.store(
        csv_.used.load(std::memory_order_relaxed) + static_cast<std::size_t>(at - start),
        std::memory_order_release);
}

void TracingPort::recordVcd(std::int64_t time_us, std::uint8_t byte) {
    if (vcd_started_ && byte == vcd_byte_) {
        return;
    }
    // A dump's times never go back: a write before the origin, or after the origin was moved
    // forward, shows at the latest time already written.
    time_us = std::max(time_us, vcd_time_us_);
    char* at = room(vcd_);
    if (at == nullptr) {
        return;
    }
    char* const start = at;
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
    vcd_.used.store(
        vcd_.used.load(std::memory_order_relaxed) + static_cast<std::size_t>(at - start),
        std::memory_order_release);
}

char* TracingPort::room(Output& output) {
    if (stopped_) {
        return nullptr;
    }
    const std::size_t used = output.used.load(std::memory_order_relaxed);
    // Two records of room under the limit: one for this record, one for the dump's closing
    // comment.
    if (output.written + used + 2 * kMaxRecordBytes > options_.limit_bytes) {
        stop_note_ = "the trace stopped at its size limit of " +
                     std::to_string(options_.limit_bytes / 1'000'000) + " MB a file (" +
                     std::to_string(options_.limit_bytes) +
                     " bytes; set it with --trace-limit) at " + secondsText(last_time_us_) + ": " +
                     csv_.path + " and " + vcd_.path +
                     " hold every write up to then, and the winding goes on without a trace";
        stop();
        return nullptr;
    }
    if (used + kMaxRecordBytes > output.buffer.size() && !writeOut(output)) {
        stop();
        return nullptr;
    }
    return output.buffer.data() + output.used.load(std::memory_order_relaxed);
}

bool TracingPort::writeOut(Output& output) {
    if (output.fd < 0 || !output.failure.empty()) {
        output.used.store(0, std::memory_order_release);
        return output.failure.empty();
    }
    if (busy_.exchange(true, std::memory_order_acquire)) {
        return true;  // a fatal signal's handler is writing, and the program is ending
    }
    const std::size_t used = output.used.load(std::memory_order_relaxed);
    std::size_t done = 0;
    while (done < used) {
        const ssize_t written = ::write(output.fd, output.buffer.data() + done, used - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            output.failure = failureText(written < 0 ? errno : ENOSPC);
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (output.failure.empty()) {
        output.written += done;
    } else if (output.regular) {
        // A line cut in half reads as another number: the file ends at its last whole line.
        const char* const begin = output.buffer.data();
        const auto last_newline =
            std::find(std::reverse_iterator(begin + done), std::reverse_iterator(begin), '\n');
        const auto whole = static_cast<std::size_t>(std::reverse_iterator(begin) - last_newline);
        output.written += whole;
        [[maybe_unused]] const int cut =
            cutFile(output.fd, static_cast<std::int64_t>(output.written));
    }
    output.used.store(0, std::memory_order_release);
    busy_.store(false, std::memory_order_release);
    return output.failure.empty();
}

void TracingPort::comment(std::string_view text) {
    if (stopped_ || vcd_.fd < 0 || !flush()) {
        return;
    }
    const std::string line = "$comment " + std::string(text) + " $end\n";
    if (vcd_.written + line.size() + kMaxRecordBytes > options_.limit_bytes ||
        line.size() > vcd_.buffer.size()) {
        return;  // the size limit keeps its room for the closing comment
    }
    append(vcd_, line.data(), line.data() + line.size());
    flush();
}

bool TracingPort::flush() {
    if (!stopped_) {
        const bool csv_written = writeOut(csv_);
        const bool vcd_written = writeOut(vcd_);
        if (!csv_written || !vcd_written) {
            stop();
        }
    }
    return error_.empty();
}

void TracingPort::stop() {
    stopped_ = true;
    // The other file ends at the same write, so the two tell the same story.
    for (Output* output : {&csv_, &vcd_}) {
        writeOut(*output);
    }
    const bool failed = !csv_.failure.empty() || !vcd_.failure.empty();
    if (failed) {
        // One file to a line: the operator needs to know which of them is whole.
        error_ = "the trace stopped at " + secondsText(last_time_us_) + "; the winding goes on.";
        for (const Output* output : {&csv_, &vcd_}) {
            error_ += output->failure.empty()
                          ? "\n  " + output->path + " holds every write up to then."
                          : "\n  " + output->path + " could not be written (" + output->failure +
                                "); what was written before is kept, up to its last whole line.";
        }
        error_ += "\nFree some disk space before tracing again.";
    } else if (vcd_.fd >= 0) {
        constexpr std::string_view kStopped = "$comment trace stopped at its size limit $end\n";
        [[maybe_unused]] const ssize_t noted = ::write(vcd_.fd, kStopped.data(), kStopped.size());
    }
    closeOutputs();
    if (options_.on_stop) {
        options_.on_stop(failed ? error_ : stop_note_);
    }
}

void TracingPort::flushTraceForSignal() noexcept {
    if (TracingPort* recording = g_recording.load(std::memory_order_acquire)) {
        recording->writeBuffersUnlessBusy();
    }
}

void TracingPort::writeBuffersUnlessBusy() noexcept {
    // Left set: the program is ending, and nothing may write these buffers again.
    if (busy_.exchange(true, std::memory_order_acquire)) {
        return;
    }
    for (Output* output : {&csv_, &vcd_}) {
        const int fd = output->fd;
        const std::size_t used = output->used.load(std::memory_order_acquire);
        std::size_t done = 0;
        while (fd >= 0 && done < used) {
            const ssize_t written = ::write(fd, output->buffer.data() + done, used - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            done += static_cast<std::size_t>(written);
        }
    }
}

}  // namespace keldravost
