#include "port/box_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "box_protocol.h"
#include "port/coils_off_call.h"

namespace keldravost {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int16_t kStatusPowered = 0x3F;    // bit 6 low: a powered machine answers
constexpr std::int16_t kStatusUnpowered = 0x7F;  // bit 6 high, as an idle port reads
constexpr std::int16_t kStatusUnreadable = 0xFF;
constexpr nanoseconds kTick = std::chrono::microseconds(BOX_TICK_US);
constexpr milliseconds kHelloRepeat{400};
constexpr std::uint16_t kCountMask = 0x0FFF;
// Steps a halt dropped are sent again at this pace, before the wind's own fresh ramp: slow
// enough for any winder motor to follow from rest.
constexpr milliseconds kReplayPace{100};
constexpr std::uint32_t kReplayTicks = static_cast<std::uint32_t>(kReplayPace / kTick);

ClockTime steadyNow() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

PortOpenResult openStepBox(std::string_view device, const PortOpenRequest& request) {
    if (device.empty()) {
        return portNotOpened(
            "box: needs the step box's serial device, e.g. --port box:/dev/ttyACM0 (keldravost "
            "probe lists the candidates)");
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

std::string boxFlashCommand(const std::string& device) {
    return "avrdude -p atmega328p -c arduino -P " + device +
           " -b 115200 -U flash:w:step_box.hex:i (the file is in build/default/firmware/, or "
           "/usr/share/keldravost/firmware/ when installed; an old Nano boot loader wants "
           "-b 57600)";
}

std::string boxOpenProblem(const std::string& device, int error_number) {
    const std::string braille =
        " On some systems the braille display service (brltty) takes every USB serial adapter "
        "as it appears: if you use no braille display, remove it (sudo apt remove brltty) and "
        "plug the box in again.";
    switch (error_number) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device " + device +
                   ": is the step box plugged in? `keldravost probe` lists the serial devices "
                   "that could be one." +
                   braille;
        case EACCES:
        case EPERM:
            return "no permission to open " + device +
                   ": add yourself to the group that owns serial devices (sudo usermod -aG "
                   "dialout $USER), then log out and in again";
        case EBUSY:
        case EWOULDBLOCK:
            return device +
                   " is in use by another program: a serial monitor, a second keldravost, or "
                   "the braille display service." +
                   braille;
        default:
            return "cannot open " + device + ": " + std::strerror(error_number);
    }
}

std::string boxProtocolProblem(const std::string& device, int box_protocol) {
    return "the step box on " + device + " speaks protocol " + std::to_string(box_protocol) +
           ", this program speaks " + std::to_string(BOX_PROTOCOL_VERSION) +
           ": reflash it with this program's firmware: " + boxFlashCommand(device);
}

// The serial link and everything the program knows about the box's queue. Used by the thread
// that steps (and, once that has ended, by the one that shuts down); only the emergency stop
// and interrupt() come from elsewhere.
//
// A halted box (its lines switched off by the all-off command, its watchdog or a lines-off
// notice, steps refused until the next hello) is not yet a failure: the program may have been
// stopped and continued, and then resume() says hello again. A step with a coil on for a box
// still halted is: the box switched itself off while the program ran, and the wind ends with
// what it said.
class BoxPort::Link {
  public:
    Link(const std::string& device, const MachineSettings& machine, std::atomic<int>& fd,
         std::atomic<bool>& emergency_stopped, BoxIdentity& identity)
        : device_(device),
          machine_(machine),
          fd_(fd),
          emergency_stopped_(emergency_stopped),
          identity_(identity) {
        box_reader_reset(&reader_);
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~Link() {
        // The steps already sent are the wind's last (its final 0 among them): let them play.
        if (connected()) {
            const auto until = std::chrono::steady_clock::now() +
                               std::max<nanoseconds>(last_due_ - boxNow(), nanoseconds(0)) +
                               kAnswerWait;
            noteEmergencyStop();
            while (unplayedSteps() > 0 && !failed_ && !halted_ &&
                   std::chrono::steady_clock::now() < until) {
                waitForBox();
            }
        }
        const int fd = fd_.exchange(-1);
        if (fd >= 0) {
            // Whatever the program wrote last, the lines end off and the queue empty.
            const std::uint8_t all_off = BOX_ALL_OFF;
            [[maybe_unused]] const ssize_t written = ::write(fd, &all_off, 1);
            tcdrain(fd);
            announcePortClosing(fd);
            close(fd);
        }
        if (wake_fd_ >= 0) {
            close(wake_fd_);
        }
    }

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool connected() const { return fd_.load() >= 0 && !failed_; }
    bool failed() const { return failed_; }
    const std::string& problem() const { return problem_; }
    std::uint64_t lateSteps() const { return late_steps_; }
    std::chrono::microseconds worstWakeUpLateness() const { return worst_wake_up_lateness_; }

    bool ensureConnected() {
        if (!tried_) {
            tried_ = true;
            connect();
        }
        return connected();
    }

    bool connect() {
        const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return fail(boxOpenProblem(device_, errno));
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error_number = errno;
            close(fd);
            return fail(boxOpenProblem(device_, error_number));
        }
        termios settings{};
        if (tcgetattr(fd, &settings) != 0) {
            close(fd);
            return fail(device_ +
                        " is not a serial device: a step box appears as /dev/ttyACMn "
                        "or /dev/ttyUSBn");
        }
        ioctl(fd, TIOCEXCL);
        cfmakeraw(&settings);
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &settings) != 0) {
            const int error_number = errno;
            close(fd);
            return fail("cannot set up " + device_ +
                        " for 115200 baud: " + std::strerror(error_number));
        }
        tcflush(fd, TCIOFLUSH);
        fd_.store(fd);
        // A guard process holding a copy of the descriptor switches the box off with the same
        // one byte after this program is gone.
        announcePortOpened(
            CoilsOffCall{CoilsOffCall::Kind::Write, fd, 0, static_cast<std::uint8_t>(BOX_ALL_OFF)});
        return hello();
    }

    // --- the stepping loop's time --------------------------------------------------------------

    // The box's timeline: the due time of the step it played last, plus the time since it said
    // so; never before the due time of the step sent last.
    ClockTime now() {
        if (!connected()) {
            return steadyNow();
        }
        return std::max(cursor_, boxNow());
    }

    // Where the box's timeline stands now, as far as its last report tells.
    ClockTime boxNow() const { return played_due_ + (steadyNow() - played_at_); }

    bool sleepUntil(ClockTime deadline) {
        if (!ensureConnected()) {
            return false;
        }
        for (;;) {
            if (interrupted_.load()) {
                return false;
            }
            noteEmergencyStop();
            pump();
            if (failed_) {
                return false;
            }
            if (halted_) {
                // Nothing plays and no credit comes back: wait as a plain clock does (the link
                // is still kept alive, as in every wait).
                if (now() >= deadline) {
                    break;
                }
                pollFor(std::clamp(std::chrono::ceil<milliseconds>(deadline - now()),
                                   milliseconds(1), milliseconds(BOX_KEEPALIVE_MS)));
                continue;
            }
            const int unplayed = unplayedSteps();
            if (unplayed == 0) {
                break;  // the box stands idle: the step goes out as a start step at once
            }
            if (unplayed < identity_.queue_capacity &&
                (unplayed <= 1 || deadline - played_due_ <= kHorizon)) {
                break;
            }
            waitForBox();
        }
        cursor_ = std::max(cursor_, deadline);
        return true;
    }

    void interrupt() noexcept {
        interrupted_.store(true);
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    }

    // --- steps ---------------------------------------------------------------------------------

    void step(std::uint8_t coils, ClockTime due) {
        if (!ensureConnected()) {
            return;
        }
        noteEmergencyStop();
        if (halted_) {
            // Its lines are off already; a coil to switch on is a step it would refuse.
            if (coils != 0) {
                fail(halt_problem_);
            }
            return;
        }
        // A wait longer than one frame carries goes out in pieces; the pieces before the last
        // repeat the byte already on the lines, which changes nothing there.
        bool start = unplayedSteps() == 0;
        nanoseconds delay = start ? due - boxNow() : due - last_due_;
        delay = std::max(delay, nanoseconds(0));
        std::uint64_t ticks = static_cast<std::uint64_t>((delay + kTick / 2) / kTick);
        ClockTime piece_due = start ? due - delay : last_due_;
        while (ticks > BOX_MAX_DELAY_TICKS) {
            piece_due += BOX_MAX_DELAY_TICKS * kTick;
            if (!sendStep(last_coils_, BOX_MAX_DELAY_TICKS, start, piece_due)) {
                return;
            }
            start = false;
            ticks -= BOX_MAX_DELAY_TICKS;
        }
        sendStep(coils, static_cast<std::uint32_t>(ticks), start, due);
    }

    // A plain write (the coils switched off for a pause, a homing, the end of a wind) is on the
    // lines when it returns, as on a parallel port: the steps queued before it play first, and
    // meanwhile the link is kept alive. The program may wait for the operator next, sending
    // nothing for minutes, and a box with steps still queued would take that silence for a dead
    // host. A stop (shut-down, the emergency stop, a failure) ends the wait at once.
    void settle() {
        while (connected() && !halted_ && !interrupted_.load() && unplayedSteps() > 0) {
            noteEmergencyStop();
            waitForBox();
        }
    }

    // The program continued after a stop: a box that its all-off or its watchdog halted
    // meanwhile gets a new hello, and the stepping loop a fresh queue, credits and timeline. The
    // steps the halt dropped from the box's queue (at most the horizon's worth) go out again
    // first: the controller counted them as made, and a motor that skipped them would take the
    // next phase as a step backwards. A box that merely played its queue out while the program
    // stood takes the next step as it is. A box that does not answer is a failure as at any
    // other time.
    void resume() {
        if (!tried_ || !connected()) {
            return;  // never connected: the first use says hello anyway
        }
        noteEmergencyStop();
        pump();
        // Asked in any case: the answer says whether the box is halted (an uncatchable stop,
        // SIGSTOP, sends no all-off, but the box's watchdog may have switched it off while the
        // program stood) and how many of the steps sent really played.
        if (!askStatus() || !halted_) {
            return;
        }
        std::array<std::uint8_t, BOX_QUEUE_CAPACITY> dropped{};
        const int dropped_count = unplayedSteps();
        for (int i = 0; i < dropped_count; ++i) {
            dropped[static_cast<std::size_t>(i)] = coils_sent_[(played_ + i) % coils_sent_.size()];
        }
        helloAgain();
        for (int i = 0; i < dropped_count && !failed_; ++i) {
            sendStep(dropped[static_cast<std::size_t>(i)], kReplayTicks, i == 0,
                     last_due_ + kReplayPace);
        }
        // The stepping loop's fresh ramp counts from the last of them.
        cursor_ = std::max(cursor_, last_due_);
    }

    std::int16_t status() {
        if (!ensureConnected()) {
            return kStatusUnreadable;
        }
        noteEmergencyStop();
        if (!askStatus()) {
            return kStatusUnreadable;
        }
        return identity_.no_machine ? kStatusUnpowered : kStatusPowered;
    }

    bool askStatus() {
        if (!connected()) {
            return false;
        }
        const auto asked = std::chrono::steady_clock::now();
        const std::uint64_t replies_before = status_replies_;
        requestStatus();
        while (status_replies_ == replies_before && !failed_) {
            waitForBox();
        }
        if (failed_) {
            return false;
        }
        identity_.round_trip = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - asked);
        return true;
    }

  private:
    int unplayedSteps() const { return static_cast<int>((sent_ - played_) & kCountMask); }

    bool fail(std::string problem) {
        if (!failed_) {
            failed_ = true;
            problem_ = std::move(problem);
        }
        return false;
    }

    // The box takes no steps until the next hello; problem is what to say if the wind cannot
    // go on. The first word of a halt is kept: the reports after it say less.
    void noteHalted(std::string problem) {
        if (!halted_) {
            halted_ = true;
            halt_problem_ = std::move(problem);
        }
    }

    // This program's own emergency stop (a signal handler's all-off byte) has halted the box.
    void noteEmergencyStop() {
        if (emergency_stopped_.exchange(false)) {
            noteHalted(haltedProblem(BOX_OFF_ALL_OFF));
        }
    }

    // A new session with a box that is already connected: one hello, answered within the
    // usual wait.
    void helloAgain() {
        // An all-off written before this hello is ended by it; one written after it sets the
        // flag again and is seen at the next step.
        emergency_stopped_.store(false);
        const std::uint64_t replies_before = hello_replies_;
        const std::uint8_t version = BOX_PROTOCOL_VERSION;
        if (!sendFrame(BOX_HELLO, &version, 1)) {
            return;
        }
        const auto until = std::chrono::steady_clock::now() + kAnswerWait;
        while (hello_replies_ == replies_before && !failed_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                fail(stoppedAnsweringProblem());
                return;
            }
            pollFor(std::chrono::ceil<milliseconds>(until - now));
            pump();
        }
        if (!failed_ && nameMachine()) {
            startTimeline();
        }
    }

    // Tells the box what its lines drive, right after each hello: until then every line is an
    // input, since the two kinds of machine read a low line in opposite ways.
    bool nameMachine() {
        const std::uint64_t replies_before = machine_replies_;
        bool sent = true;
        if (machine_.mode == OutputMode::StepDir) {
            const std::array<PulseRatio, 2> ratios{winderPulseRatio(machine_.winder),
                                                   carriagePulseRatio(machine_.carriage)};
            for (std::uint8_t axis = 0; axis < 2; ++axis) {
                std::uint8_t values[10];
                box_pack_axis(axis, ratios[axis].numerator, ratios[axis].denominator, values);
                sent = sent && sendFrame(BOX_AXIS, values, 10);
            }
        }
        const std::uint8_t mode =
            machine_.mode == OutputMode::StepDir ? BOX_MODE_STEP_DIR : BOX_MODE_PHASES;
        const std::uint8_t reversed = static_cast<std::uint8_t>(
            (machine_.winder.reversed ? 1 : 0) | (machine_.carriage.reversed ? 2 : 0));
        const std::uint8_t values[2] = {mode, reversed};
        if (!sent || !sendFrame(BOX_MACHINE, values, 2)) {
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + kAnswerWait;
        while (machine_replies_ == replies_before && !failed_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                fail(stoppedAnsweringProblem());
                return false;
            }
            pollFor(std::chrono::ceil<milliseconds>(until - now));
            pump();
        }
        return !failed_;
    }

    // The box's timeline begins again with an empty queue, and never runs back: the due times
    // the loop and the trace see only grow.
    void startTimeline() {
        const ClockTime now = steadyNow();
        const ClockTime start = std::max({now, cursor_, last_due_});
        played_due_ = start;
        played_at_ = now;
        cursor_ = start;
        last_due_ = start;
    }

    bool hello() {
        const auto until = std::chrono::steady_clock::now() + kConnectWait;
        auto next_hello = std::chrono::steady_clock::now();
        while (!hello_seen_ && !failed_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= until) {
                break;
            }
            if (now >= next_hello) {
                const std::uint8_t version = BOX_PROTOCOL_VERSION;
                sendFrame(BOX_HELLO, &version, 1);
                next_hello = now + kHelloRepeat;
            }
            pollFor(std::min(std::chrono::duration_cast<milliseconds>(next_hello - now),
                             std::chrono::duration_cast<milliseconds>(until - now)));
            pump();
        }
        if (failed_) {
            return false;
        }
        if (!hello_seen_) {
            const int fd = fd_.exchange(-1);
            announcePortClosing(fd);
            close(fd);
            if (bytes_seen_ > 0) {
                return fail(device_ +
                            " answers, but not as a step box: the board runs another sketch. "
                            "Flash the step box firmware with " +
                            boxFlashCommand(device_));
            }
            return fail(device_ + " sent nothing back within " +
                        std::to_string(kConnectWait.count() / 1000) +
                        " s: if the board has no step box firmware yet, flash it with " +
                        boxFlashCommand(device_));
        }
        if (identity_.protocol != BOX_PROTOCOL_VERSION) {
            const int fd = fd_.exchange(-1);
            announcePortClosing(fd);
            close(fd);
            return fail(boxProtocolProblem(device_, identity_.protocol));
        }
        if (!nameMachine()) {
            return false;
        }
        startTimeline();
        return true;
    }

    bool sendStep(std::uint8_t coils, std::uint32_t ticks, bool start, ClockTime due) {
        while (unplayedSteps() >= identity_.queue_capacity && !failed_) {
            waitForBox();
        }
        if (failed_) {
            return false;
        }
        std::uint8_t values[5];
        box_pack_step(coils, ticks, values);
        if (!sendFrame(start ? BOX_STEP_START : BOX_STEP, values, 5)) {
            return false;
        }
        dues_[sent_ % dues_.size()] = due;
        coils_sent_[sent_ % coils_sent_.size()] = coils;
        sent_ = static_cast<std::uint16_t>((sent_ + 1) & kCountMask);
        last_due_ = due;
        last_coils_ = coils;
        return true;
    }

    void requestStatus() {
        if (!status_asked_) {
            status_asked_ = true;
            status_asked_at_ = std::chrono::steady_clock::now();
            sendFrame(BOX_STATUS, nullptr, 0);
        }
    }

    bool sendFrame(std::uint8_t type, const std::uint8_t* values, std::uint8_t count) {
        std::uint8_t bytes[BOX_MAX_CHARS + 3];
        const std::uint8_t n = box_encode_frame(type, values, count, bytes);
        return writeAll(bytes, n);
    }

    bool writeAll(const std::uint8_t* bytes, std::size_t n) {
        const int fd = fd_.load();
        if (fd < 0) {
            return false;
        }
        while (n > 0) {
            const ssize_t written = ::write(fd, bytes, n);
            if (written > 0) {
                bytes += written;
                n -= static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && errno == EAGAIN) {
                pollfd out{fd, POLLOUT, 0};
                if (poll(&out, 1, static_cast<int>(kAnswerWait.count())) <= 0) {
                    return fail("the step box on " + device_ +
                                " takes no more data: its coils go off by its own watchdog "
                                "within " +
                                std::to_string(identity_.watchdog_ms) +
                                " ms. Check the USB cable and start the wind again.");
                }
                continue;
            }
            return fail("the step box on " + device_ + " is gone (" + std::strerror(errno) +
                        "): unplugged? Its coils go off by its own watchdog within " +
                        std::to_string(identity_.watchdog_ms) + " ms if it still has power.");
        }
        last_sent_ = std::chrono::steady_clock::now();
        return true;
    }

    // Waits for the box to say something, at most until the next keep-alive is due; sends the
    // keep-alive (a status question, whose answer also shows the box is still there) and gives
    // up on a box that leaves one unanswered.
    void waitForBox() {
        // What arrived while the program stood (stopped, or its thread not running) first: an
        // answer waiting there is no silence.
        pump();
        const auto now = std::chrono::steady_clock::now();
        if (status_asked_ && now - status_asked_at_ > kAnswerWait) {
            fail(stoppedAnsweringProblem());
            return;
        }
        const auto keepalive_at = last_sent_ + milliseconds(BOX_KEEPALIVE_MS);
        if (now >= keepalive_at) {
            requestStatus();
        }
        const auto wait = std::clamp(std::chrono::duration_cast<milliseconds>(keepalive_at - now),
                                     milliseconds(1), milliseconds(BOX_KEEPALIVE_MS));
        pollFor(wait);
        pump();
    }

    // Every wait of the link ends here, and none is longer than the keep-alive interval without
    // a word to the box, whatever the program is waiting for: a box with a line on or a step
    // queued takes a longer silence for a dead host and switches its coils off.
    void pollFor(milliseconds wait) {
        keepLinkAlive();
        const auto keepalive_in = std::chrono::ceil<milliseconds>(
            last_sent_ + milliseconds(BOX_KEEPALIVE_MS) - std::chrono::steady_clock::now());
        wait = std::clamp(std::min(wait, keepalive_in), milliseconds(1),
                          milliseconds(BOX_KEEPALIVE_MS));
        std::array<pollfd, 2> watched{{{fd_.load(), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
        const auto asked_until = std::chrono::steady_clock::now() + wait;
        const int ready = poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
        if (ready == 0) {
            worst_wake_up_lateness_ = std::max(
                worst_wake_up_lateness_, std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - asked_until));
        }
        if (ready > 0 && (watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
        }
        if (ready > 0 && (watched[0].revents & (POLLHUP | POLLERR)) != 0) {
            fail("the step box on " + device_ +
                 " is gone (unplugged?): its coils go off by its own watchdog within " +
                 std::to_string(identity_.watchdog_ms) + " ms if it still has power.");
        }
    }

    // The one-byte keep-alive, once the interval since the last word is over. A status question
    // does the same and more (waitForBox()), but one still unanswered is no word of this moment.
    void keepLinkAlive() {
        if (!hello_seen_ || failed_) {
            return;
        }
        if (std::chrono::steady_clock::now() >= last_sent_ + milliseconds(BOX_KEEPALIVE_MS)) {
            const std::uint8_t keep_alive = BOX_KEEP_ALIVE;
            writeAll(&keep_alive, 1);
        }
    }

    // Reads what the box has said so far, without waiting.
    void pump() {
        const int fd = fd_.load();
        if (fd < 0) {
            return;
        }
        std::uint8_t bytes[256];
        for (;;) {
            const ssize_t got = ::read(fd, bytes, sizeof bytes);
            if (got <= 0) {
                return;
            }
            bytes_seen_ += static_cast<std::uint64_t>(got);
            for (ssize_t i = 0; i < got; ++i) {
                feed(bytes[i]);
            }
        }
    }

    void feed(std::uint8_t byte) {
        std::uint8_t code = 0;
        std::uint8_t detail = 0;
        if (box_reader_feed(&reader_, byte, &code, &detail) != BOX_READ_FRAME) {
            return;  // noise or a damaged report: the next one carries the same counts
        }
        const std::uint8_t* v = reader_.values;
        switch (reader_.type) {
            case BOX_HELLO_REPLY:
                identity_.firmware_major = v[0];
                identity_.firmware_minor = v[1];
                identity_.protocol = v[2];
                identity_.queue_capacity =
                    std::min<int>(box_unpack12(&v[3]), static_cast<int>(dues_.size()));
                identity_.tick_us = v[5];
                identity_.watchdog_ms = box_unpack12(&v[6]);
                identity_.no_machine = (v[8] & BOX_FLAG_NO_MACHINE) != 0;
                if (hello_replies_ == 0) {
                    identity_.off_reason = v[9];  // from before this program spoke to it
                }
                ++hello_replies_;
                hello_seen_ = true;
                late_reported_ = 0;  // the box counts afresh from each hello
                halted_ = (v[8] & BOX_FLAG_HALTED) != 0;
                if (!halted_) {
                    halt_problem_.clear();
                }
                sent_ = 0;
                played_ = 0;
                return;
            case BOX_PLAYED:
                played(box_unpack12(v));
                return;
            case BOX_MACHINE_REPLY:
                identity_.output_mode =
                    v[0] == BOX_MODE_STEP_DIR ? OutputMode::StepDir : OutputMode::Phases;
                identity_.pulse_limits.one_axis_per_s = box_unpack12(&v[1]) * 100u;
                identity_.pulse_limits.both_axes_per_s = box_unpack12(&v[3]) * 100u;
                ++machine_replies_;
                return;
            case BOX_STATUS_REPLY:
                identity_.no_machine = (v[0] & BOX_FLAG_NO_MACHINE) != 0;
                played(box_unpack12(&v[2]));
                {
                    const std::uint16_t late = box_unpack12(&v[6]);
                    late_steps_ += static_cast<std::uint16_t>((late - late_reported_) & kCountMask);
                    late_reported_ = late;
                }
                status_asked_ = false;
                ++status_replies_;
                if ((v[0] & BOX_FLAG_HALTED) != 0 && hello_seen_) {
                    noteHalted(haltedProblem(v[1]));
                }
                return;
            case BOX_ERROR:
                if (v[0] == BOX_ERROR_STRAY || !hello_seen_) {
                    return;  // noise between frames, or the box's answer to a wrong version
                }
                if (v[0] == BOX_ERROR_MACHINE) {
                    fail("the step box on " + device_ +
                         " cannot drive the machine as set (its ratio needs more than " +
                         std::to_string(BOX_AXIS_PULSES_A_STEP_MAX) +
                         " pulses a step): lower the microsteps in the machine settings.");
                    return;
                }
                if (v[0] == BOX_ERROR_HALTED) {
                    // A step sent before the news of the halt had come: refused, never played.
                    noteHalted("the step box on " + device_ +
                               " has stopped taking steps (it had switched its lines off). "
                               "Start the wind again.");
                    return;
                }
                fail("the step box on " + device_ + " refused a damaged or unexpected frame (" +
                     errorText(v[0]) +
                     "): it has switched its coils off. Check the USB cable, then start the "
                     "wind again.");
                return;
            case BOX_LINES_OFF:
                noteHalted("the step box on " + device_ + " switched its coils off on its own: " +
                           offReasonText(v[0]) + " (" + std::to_string(box_unpack12(&v[1])) +
                           " ms without a word). Start the wind again.");
                return;
            default:
                return;
        }
    }

    void played(std::uint16_t count) {
        if (count == played_) {
            return;
        }
        played_ = count;
        const std::uint16_t last = static_cast<std::uint16_t>((count - 1) & kCountMask);
        const ClockTime timeline_before = boxNow();
        played_due_ = dues_[last % dues_.size()];
        played_at_ = steadyNow();
        // While steps are queued the timeline follows the box's word, which keeps it in step
        // with the delays those steps carry. A box that has played everything waits for a start
        // step, timed from its arrival, and its timeline runs on from where it stood: a report
        // read late (nothing reads the link while the machine stands idle, homed or paused, so
        // the word about the last step before the wait comes in only with the operator's next
        // key) would otherwise put the box that far in the past, and the next step that many
        // seconds late.
        if (unplayedSteps() == 0 && timeline_before > played_due_) {
            played_at_ -= timeline_before - played_due_;
        }
    }

    std::string stoppedAnsweringProblem() const {
        return "the step box on " + device_ +
               " stopped answering: its own watchdog has switched the coils off. Check the USB "
               "cable and the board's power, then start the wind again.";
    }

    std::string haltedProblem(std::uint8_t off_reason) const {
        return "the step box on " + device_ +
               " has stopped taking steps (it switched its lines off: " +
               offReasonText(off_reason) + "). Start the wind again.";
    }

    static std::string offReasonText(std::uint8_t reason) {
        switch (reason) {
            case BOX_OFF_WATCHDOG:
                return "this computer sent nothing for longer than its watchdog allows (the "
                       "program was stopped, or the computer was too busy)";
            case BOX_OFF_ALL_OFF:
                return "an all-off command";
            case BOX_OFF_BAD_FRAME:
                return "it refused a damaged frame";
            case BOX_OFF_RESET:
                return "it was reset";
            case BOX_OFF_HUNG:
                return "its own program hung, and the chip's watchdog reset it";
            default:
                return "reason " + std::to_string(reason);
        }
    }

    static std::string errorText(std::uint8_t code) {
        switch (code) {
            case BOX_ERROR_CHECK:
                return "wrong check";
            case BOX_ERROR_CUT_SHORT:
                return "frame cut short";
            case BOX_ERROR_UNKNOWN:
                return "unknown frame";
            case BOX_ERROR_QUEUE_FULL:
                return "queue full";
            case BOX_ERROR_HALTED:
                return "a step after the box had stopped";
            case BOX_ERROR_NO_MODE:
                return "a step before the output mode was named";
            case BOX_ERROR_PHASE:
                return "a phase change that is not one step forward or back";
            case BOX_ERROR_LOST:
                return "bytes lost on the way in";
            default:
                return "error " + std::to_string(code);
        }
    }

    const std::string& device_;
    const MachineSettings& machine_;
    std::atomic<int>& fd_;
    std::atomic<bool>& emergency_stopped_;
    BoxIdentity& identity_;
    int wake_fd_ = -1;
    std::atomic<bool> interrupted_{false};
    bool tried_ = false;
    bool failed_ = false;
    std::string problem_;
    box_reader reader_{};
    bool hello_seen_ = false;
    std::uint64_t hello_replies_ = 0;
    std::uint64_t machine_replies_ = 0;
    bool halted_ = false;       // the box refuses steps until the next hello
    std::string halt_problem_;  // what it said about that
    std::uint64_t bytes_seen_ = 0;

    // Steps: counted modulo 4096 as the box counts them; the due time and coil byte of each
    // unplayed one.
    std::array<ClockTime, BOX_QUEUE_CAPACITY> dues_{};
    std::array<std::uint8_t, BOX_QUEUE_CAPACITY> coils_sent_{};
    std::uint16_t sent_ = 0;
    std::uint16_t played_ = 0;
    ClockTime played_due_{0};  // due time of the step the box played last
    ClockTime played_at_{0};   // when it said so
    ClockTime cursor_{0};      // the deadline of the wait that ended last
    ClockTime last_due_{0};
    std::uint8_t last_coils_ = 0;

    std::chrono::steady_clock::time_point last_sent_{};
    bool status_asked_ = false;
    std::chrono::steady_clock::time_point status_asked_at_{};
    std::uint64_t status_replies_ = 0;
    std::uint16_t late_reported_ = 0;  // the box's own count, modulo 4096, since its hello
    std::uint64_t late_steps_ = 0;     // since the first hello
    std::chrono::microseconds worst_wake_up_lateness_{0};
};

class BoxPort::BoxClock final : public Clock {
  public:
    explicit BoxClock(Link& link) : link_(link) {}
    ClockTime now() override { return link_.now(); }
    bool sleepUntil(ClockTime deadline) override { return link_.sleepUntil(deadline); }
    void interrupt() noexcept override { link_.interrupt(); }

  private:
    Link& link_;
};

BoxPort::BoxPort(std::string device, MachineSettings machine)
    : device_(std::move(device)),
      machine_(machine),
      link_(std::make_unique<Link>(device_, machine_, fd_, emergency_stopped_, identity_)),
      clock_(std::make_unique<BoxClock>(*link_)) {}

BoxPort::~BoxPort() = default;

bool BoxPort::connect() {
    return link_->ensureConnected();
}

void BoxPort::out32(std::int16_t address, std::int16_t value) {
    out32At(address, value, link_->now());
    link_->settle();
}

void BoxPort::out32At(std::int16_t, std::int16_t value, ClockTime due) {
    link_->step(static_cast<std::uint8_t>(value & 0xFF), due);
}

std::int16_t BoxPort::inp32(std::int16_t) {
    return link_->status();
}

void BoxPort::emergencyZero() noexcept {
    const int fd = fd_.load();
    if (fd >= 0) {
        performCoilsOffCall(CoilsOffCall{CoilsOffCall::Kind::Write, fd, 0, BOX_ALL_OFF}, fd);
        // Set after the byte is on its way, so whatever the link sends on seeing it follows
        // the all-off on the wire.
        emergency_stopped_.store(true);
    }
}

void BoxPort::resumeAfterStop() {
    link_->resume();
}

std::string BoxPort::connectionProblem(std::int16_t) const {
    return link_->problem();
}

Clock& BoxPort::clock() {
    return *clock_;
}

std::uint64_t BoxPort::lateSteps() const {
    return link_->lateSteps();
}

std::chrono::microseconds BoxPort::worstWakeUpLateness() const {
    return link_->worstWakeUpLateness();
}

bool BoxPort::refreshStatus() {
    return link_->ensureConnected() && link_->askStatus();
}

}  // namespace keldravost
