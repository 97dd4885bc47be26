#include "box/pty_box.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <utility>

namespace keldravost::testing {

RawPseudoTerminal::RawPseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        // A constructor that throws gets no destructor call, so the descriptor is closed here.
        if (master_ >= 0) {
            close(master_);
        }
        throw std::runtime_error("no pseudo-terminal");
    }
    path_ = ptsname(master_);
    keep_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(keep_, &raw);
    // Without raw mode the terminal would echo the box's replies back to it and treat some byte
    // values as control characters.
    cfmakeraw(&raw);
    tcsetattr(keep_, TCSANOW, &raw);
}

RawPseudoTerminal::~RawPseudoTerminal() {
    close(keep_);
    close(master_);
}

PtyBox::PtyBox(const std::string& firmware_elf) : PtyBox(firmware_elf, true, {}) {}

PtyBox::PtyBox(const std::string& firmware_elf, bool status_line_high,
               const std::function<void(const std::string& terminal)>& before_start)
    : box_(firmware_elf) {
    box_.setStatusLine(status_line_high);
    // run() reads the master with the mutex held; a blocking read would stall the chip and each
    // caller waiting for the lock.
    fcntl(pty_.master(), F_SETFL, fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    if (before_start) {
        before_start(pty_.path());
    }
    thread_ = std::thread([this] { run(); });
}

PtyBox::PtyBox(const std::string& firmware_elf, ReplyHold hold) : box_(firmware_elf), hold_(hold) {
    box_.setStatusLine(true);
    fcntl(pty_.master(), F_SETFL, fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

PtyBox::~PtyBox() {
    stop_.store(true);
    thread_.join();
}

std::uint64_t PtyBox::cycle() const {
    std::lock_guard lock(mutex_);
    return box_.cycle();
}

std::uint8_t PtyBox::coils() const {
    std::lock_guard lock(mutex_);
    return box_.coils();
}

std::vector<SimulatedBox::PinChange> PtyBox::pinChanges() const {
    std::lock_guard lock(mutex_);
    return box_.pinChanges();
}

std::vector<SimulatedBox::PinChange> PtyBox::steps() const {
    std::lock_guard lock(mutex_);
    return box_.steps();
}

std::vector<SimulatedBox::Received> PtyBox::delivered() const {
    std::lock_guard lock(mutex_);
    return box_.delivered();
}

std::vector<std::uint8_t> PtyBox::sent() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> bytes;
    for (const SimulatedBox::Received& received : box_.received()) {
        bytes.push_back(received.byte);
    }
    return bytes;
}

void PtyBox::sendFromHost(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    box_.send(bytes);
}

void PtyBox::addFault(SimulatedBox::Direction direction, const LineFault& fault) {
    std::lock_guard lock(mutex_);
    box_.addFault(direction, fault);
}

int PtyBox::faultHits(SimulatedBox::Direction direction) const {
    std::lock_guard lock(mutex_);
    return box_.faultHits(direction);
}

std::uint8_t PtyBox::drivenEver() const {
    std::lock_guard lock(mutex_);
    return box_.drivenEver();
}

void PtyBox::setStatusLine(bool high) {
    std::lock_guard lock(mutex_);
    box_.setStatusLine(high);
}

void PtyBox::attachMachine(const BoxMachineSetup& setup) {
    std::lock_guard lock(mutex_);
    box_.attachMachine(setup);
}

PtyBox::MachineSeen PtyBox::machineSeen() const {
    std::lock_guard lock(mutex_);
    const BoxMachine* machine = box_.machine();
    if (machine == nullptr) {
        return {};
    }
    return {machine->motorSteps(), machine->formSteps(), machine->sensorPulses()};
}

void PtyBox::setInputLine(BoxInput input, bool high) {
    std::lock_guard lock(mutex_);
    box_.setInputLine(input, high);
}

std::vector<SimulatedBox::InputChange> PtyBox::inputChanges() const {
    std::lock_guard lock(mutex_);
    return box_.inputChanges();
}

void PtyBox::skip(std::uint64_t cycles) {
    std::lock_guard lock(mutex_);
    box_.runUntil(box_.cycle() + cycles);
    // The wall-clock target rises by the same amount, otherwise run() would hold the chip still
    // until real time had caught up.
    skipped_.fetch_add(cycles);
}

std::uint64_t PtyBox::wallCycles() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    return static_cast<std::uint64_t>(elapsed) * SimulatedBox::kCyclesPerSecond / 1'000'000'000;
}

std::uint64_t PtyBox::cycleNow() const {
    return wallCycles() + skipped_.load() - behind_.load();
}

void PtyBox::run() {
    constexpr std::uint64_t kSliceCycles = SimulatedBox::kCyclesPerSecond / 2000;  // 0.5 ms
    constexpr std::uint64_t kMaxLagCycles = SimulatedBox::kCyclesPerSecond / 50;   // 20 ms
    // Cycles the chip is behind the wall clock for good: time it stood frozen, and time the
    // simulation could not keep up with (counted apart, as a run that was not at pace). The chip
    // starts now, at its cycle 0.
    std::uint64_t behind = wallCycles();
    std::chrono::steady_clock::time_point last_read_at{};
    behind_.store(behind);
    std::vector<std::uint8_t> input(512);
    // What the program wrote, each batch with the cycle of the wall-clock moment it came. A
    // loaded computer leaves the simulated chip up to kMaxLagCycles behind the clock; a real chip
    // is never behind, so a byte must not reach it before its own time has come to the moment
    // the byte was written: a command given once the program had waited out the box's work
    // (the all-off after the last STEP pulses) would otherwise cut that work short.
    std::deque<std::pair<std::uint64_t, std::vector<std::uint8_t>>> arrived;
    while (!stop_.load()) {
        const std::uint64_t wall_cycles = wallCycles();
        if (frozen_.load()) {
            behind = wall_cycles + skipped_.load() - cycle();
            behind_.store(behind);
            usleep(500);
            continue;
        }
        std::uint64_t target = wall_cycles + skipped_.load() - behind;
        bool ran = false;
        {
            std::lock_guard lock(mutex_);
            if (target > box_.cycle() + kMaxLagCycles) {
                const std::uint64_t slip = target - box_.cycle() - kMaxLagCycles;
                behind += slip;
                behind_.store(behind);
                slipped_.fetch_add(slip);
                target = box_.cycle() + kMaxLagCycles;
            }
            // Bytes the program wrote while this thread stood reach the chip only now, later
            // than a wire would carry them: how long it stood is kept.
            const auto read_at = std::chrono::steady_clock::now();
            if (last_read_at != std::chrono::steady_clock::time_point{}) {
                const auto gap =
                    std::chrono::duration_cast<std::chrono::microseconds>(read_at - last_read_at)
                        .count();
                worst_read_gap_us_.store(std::max<std::int64_t>(worst_read_gap_us_.load(), gap));
            }
            last_read_at = read_at;
            const ssize_t got = read(pty_.master(), input.data(), input.size());
            if (got > 0) {
                arrived.emplace_back(target,
                                     std::vector<std::uint8_t>(input.begin(), input.begin() + got));
            }
            if (box_.cycle() < target) {
                std::uint64_t until = std::min(target, box_.cycle() + kSliceCycles);
                if (!arrived.empty()) {
                    until = std::min(until, std::max(arrived.front().first, box_.cycle()));
                }
                box_.runUntil(until);
                ran = true;
            }
            while (!arrived.empty() && arrived.front().first <= box_.cycle()) {
                box_.send(arrived.front().second);
                arrived.pop_front();
            }
            passReplies();
        }
        if (!ran) {
            usleep(200);
        }
    }
}

// The box's replies to the terminal, at once or as the bridge lets them through. Under the lock.
void PtyBox::passReplies() {
    const std::vector<std::uint8_t> output = box_.takeReceived();
    if (hold_.flush.count() == 0 && hold_.latency.count() == 0) {
        if (!output.empty()) {
            [[maybe_unused]] const ssize_t written =
                write(pty_.master(), output.data(), output.size());
        }
        return;
    }
    for (const std::uint8_t byte : output) {
        held_.push_back({box_.cycle(), byte});
    }
    constexpr std::uint64_t kCyclesPerUs = SimulatedBox::kCyclesPerSecond / 1'000'000;
    const auto flush = static_cast<std::uint64_t>(hold_.flush.count()) * kCyclesPerUs;
    const auto latency = static_cast<std::uint64_t>(hold_.latency.count()) * kCyclesPerUs;
    const std::uint64_t now = box_.cycle();
    if (now < next_flush_) {
        return;
    }
    next_flush_ = flush == 0 ? now : now - now % flush + flush;
    std::vector<std::uint8_t> due;
    std::size_t taken = 0;
    while (taken < held_.size() && held_[taken].cycle + latency <= now) {
        due.push_back(held_[taken++].byte);
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!due.empty()) {
        [[maybe_unused]] const ssize_t written = write(pty_.master(), due.data(), due.size());
    }
}

}  // namespace keldravost::testing
