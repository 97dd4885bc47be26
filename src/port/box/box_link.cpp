#include "port/box/box_link.h"

#include <algorithm>
#include <array>
#include <utility>

#include "port/box/box_texts.h"
#include "port/box/box_waits.h"
#include "port/box/serial_line.h"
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
// Steps a halt dropped are sent again at this pace, before the wind's own fresh ramp: slow
// enough for any winder motor to follow from rest.
constexpr milliseconds kReplayPace{100};
constexpr std::uint32_t kReplayTicks = static_cast<std::uint32_t>(kReplayPace / kTick);

constexpr CoilsOffCall allOffCall(int fd) {
    return CoilsOffCall{CoilsOffCall::Kind::Write, fd, 0, static_cast<std::uint8_t>(BOX_ALL_OFF)};
}

}  // namespace

BoxLink::BoxLink(std::string device, MachineSettings machine)
    : device_(std::move(device)), machine_(machine) {
    box_reader_reset(&reader_);
}

BoxLink::~BoxLink() {
    // The steps already sent are the wind's last (its final 0 among them): let them play.
    if (connected()) {
        const auto until =
            std::chrono::steady_clock::now() +
            std::max<nanoseconds>(timeline_.lastDue() - timeline_.boxNow(), nanoseconds(0)) +
            kBoxAnswerWait;
        noteEmergencyStop();
        while (timeline_.unplayed() > 0 && !failed_ && !halted_ &&
               std::chrono::steady_clock::now() < until) {
            waitForBox();
        }
        awaitLastPulses();
    }
    if (const int fd = fd_.load(); fd >= 0) {
        // Whatever the program wrote last, the lines end off and the queue empty.
        performCoilsOffCall(allOffCall(fd), fd);
        drainSerialLine(fd);
        closeLine();
    }
}

// STEP/DIR drivers get the pulses of the last step that moved spread over a wait like its own,
// also when the 0 after it came at once: the all-off at the end would cut those still to come,
// and the motors would end short of where the program's steps put them.
void BoxLink::awaitLastPulses() {
    if (machine_.mode != OutputMode::StepDir || failed_ || halted_) {
        return;
    }
    const ClockTime pulses_end = last_moving_due_ + last_moving_wait_;
    const auto until = std::chrono::steady_clock::now() +
                       std::min<nanoseconds>(pulses_end - timeline_.boxNow(), kBoxAnswerWait);
    while (timeline_.boxNow() < pulses_end && !failed_ &&
           std::chrono::steady_clock::now() < until) {
        pollFor(std::chrono::ceil<milliseconds>(pulses_end - timeline_.boxNow()));
        pump();
    }
}

bool BoxLink::ensureConnected() {
    if (!tried_) {
        tried_ = true;
        connect();
    }
    return connected();
}

bool BoxLink::connect() {
    std::string problem;
    const int fd = openSerialLine(device_, problem);
    if (fd < 0) {
        return fail(std::move(problem));
    }
    fd_.store(fd);
    // A guard process holding a copy of the descriptor switches the box off with the same one
    // byte after this program is gone.
    announcePortOpened(allOffCall(fd));
    return hello();
}

// --- the stepping loop's time ------------------------------------------------------------------

ClockTime BoxLink::now() {
    if (!connected()) {
        return StepTimeline::steadyNow();
    }
    return timeline_.loopNow();
}

bool BoxLink::sleepUntil(ClockTime deadline) {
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
            // Nothing plays and no credit comes back: wait as a plain clock does, the link
            // still kept alive.
            if (now() >= deadline) {
                break;
            }
            pollFor(std::clamp(std::chrono::ceil<milliseconds>(deadline - now()), milliseconds(1),
                               milliseconds(BOX_KEEPALIVE_MS)));
            continue;
        }
        const int unplayed = timeline_.unplayed();
        if (unplayed == 0) {
            break;  // the box stands idle: the step goes out as a start step at once
        }
        if (unplayed < identity_.queue_capacity &&
            (unplayed <= 1 || deadline - timeline_.playedDue() <= kBoxHorizon)) {
            break;
        }
        waitForBox();
    }
    timeline_.waitEndedAt(deadline);
    return true;
}

void BoxLink::interrupt() noexcept {
    interrupted_.store(true);
    wake_.wake();
}

// --- steps -------------------------------------------------------------------------------------

void BoxLink::step(std::uint8_t coils, ClockTime due) {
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
    if (replay_count_ > 0) {
        // The steps a halt the program did not ask for dropped, once the wind goes on.
        replayDropped();
        due = std::max(due, timeline_.lastDue() + kReplayPace);
    }
    if (coils == 0 && timeline_.lastCoils() == 0) {
        // The lines are off, or go off with the last byte sent: a 0 changes nothing there. A
        // paused machine writes one on every turn of its loop, hundreds a second; the box hears
        // from the program only as often as its watchdog needs.
        keepIdleLinkAlive();
        return;
    }
    // A wait longer than one frame carries goes out in pieces, each but the last repeating the
    // byte already on the lines.
    bool start = timeline_.unplayed() == 0;
    nanoseconds delay = start ? due - timeline_.boxNow() : due - timeline_.lastDue();
    delay = std::max(delay, nanoseconds(0));
    std::uint64_t ticks = static_cast<std::uint64_t>((delay + kTick / 2) / kTick);
    ClockTime piece_due = start ? due - delay : timeline_.lastDue();
    while (ticks > BOX_MAX_DELAY_TICKS) {
        piece_due += BOX_MAX_DELAY_TICKS * kTick;
        if (!sendStep(timeline_.lastCoils(), BOX_MAX_DELAY_TICKS, start, piece_due)) {
            return;
        }
        start = false;
        ticks -= BOX_MAX_DELAY_TICKS;
    }
    sendStep(coils, static_cast<std::uint32_t>(ticks), start, due);
}

// A plain write is on the lines when it returns, as on a parallel port. The program may wait
// for the operator next, sending nothing for minutes, which a box with steps still queued would
// take for a dead host: so the link is kept alive until they have played. A stop ends it at once.
void BoxLink::settle() {
    while (connected() && !halted_ && !interrupted_.load() && timeline_.unplayed() > 0) {
        noteEmergencyStop();
        waitForBox();
    }
}

// A box halted while the program stood is greeted again, and gets again the steps the halt
// dropped (at most the horizon's worth): the controller counted them as made, and a motor that
// skipped them would take the next phase as a step backwards. After a halt the program asked for
// (Ctrl+Z's all-off) they go out now, ahead of the wind's fresh ramp; after one it did not ask
// for (the box's own watchdog, or an all-off from the coil guard while the program was stopped)
// the wind pauses, and they go out only ahead of its next step, once the operator goes on.
bool BoxLink::resume() {
    if (!tried_ || !connected()) {
        return false;  // never connected: the first use says hello anyway
    }
    noteEmergencyStop();
    const bool halted_as_asked = halted_;
    pump();
    // Asked in any case: an uncatchable stop (SIGSTOP) sends no all-off, but the box's
    // host-silence check may have halted it meanwhile, and only its answer says so.
    if (!askStatus() || !halted_) {
        return false;
    }
    replay_count_ = timeline_.unplayedCoils(replay_);
    helloAgain();
    if (!halted_as_asked) {
        return true;
    }
    replayDropped();
    // The stepping loop's fresh ramp counts from the last of them.
    timeline_.waitEndedAt(timeline_.lastDue());
    return false;
}

void BoxLink::replayDropped() {
    const int count = replay_count_;
    replay_count_ = 0;
    for (int i = 0; i < count && !failed_; ++i) {
        sendStep(replay_[static_cast<std::size_t>(i)], kReplayTicks, i == 0,
                 timeline_.lastDue() + kReplayPace);
    }
}

std::int16_t BoxLink::status() {
    if (!ensureConnected()) {
        return kStatusUnreadable;
    }
    noteEmergencyStop();
    if (!askStatus()) {
        return kStatusUnreadable;
    }
    return identity_.no_machine ? kStatusUnpowered : kStatusPowered;
}

bool BoxLink::askStatus() {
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

void BoxLink::emergencyStop() noexcept {
    const int fd = fd_.load();
    if (fd >= 0) {
        performCoilsOffCall(allOffCall(fd), fd);
        // Set after the byte is on its way, so whatever the link sends on seeing it follows
        // the all-off on the wire.
        emergency_stopped_.store(true);
    }
}

bool BoxLink::fail(std::string problem) {
    if (!failed_) {
        failed_ = true;
        problem_ = std::move(problem);
    }
    return false;
}

// The first word of a halt is kept: the reports after it say less.
void BoxLink::noteHalted(std::string problem) {
    if (!halted_) {
        halted_ = true;
        halt_problem_ = std::move(problem);
    }
}

void BoxLink::noteEmergencyStop() {
    if (emergency_stopped_.exchange(false)) {
        noteHalted(boxHaltedProblem(device_, BOX_OFF_ALL_OFF));
    }
}

void BoxLink::helloAgain() {
    // An all-off written before this hello is ended by it; one written after it sets the flag
    // again and is seen at the next step.
    emergency_stopped_.store(false);
    const std::uint64_t replies_before = hello_replies_;
    const std::uint8_t version = BOX_PROTOCOL_VERSION;
    if (!sendFrame(BOX_HELLO, &version, 1)) {
        return;
    }
    if (awaitReply(hello_replies_, replies_before) && nameMachine()) {
        timeline_.restart();
    }
}

// Right after each hello: until then every line is an input, since the two kinds of machine
// read a low line in opposite ways.
bool BoxLink::nameMachine() {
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
    const std::uint8_t reversed = static_cast<std::uint8_t>((machine_.winder.reversed ? 1 : 0) |
                                                            (machine_.carriage.reversed ? 2 : 0));
    const std::uint8_t values[2] = {mode, reversed};
    if (!sent || !sendFrame(BOX_MACHINE, values, 2)) {
        return false;
    }
    return awaitReply(machine_replies_, replies_before);
}

// Waits the usual answer time for the count of replies to move on; false on failure.
bool BoxLink::awaitReply(const std::uint64_t& replies, std::uint64_t replies_before) {
    const auto until = std::chrono::steady_clock::now() + kBoxAnswerWait;
    while (replies == replies_before && !failed_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return fail(boxStoppedAnsweringProblem(device_));
        }
        pollFor(std::chrono::ceil<milliseconds>(until - now));
        pump();
    }
    return !failed_;
}

bool BoxLink::hello() {
    const auto until = std::chrono::steady_clock::now() + kBoxConnectWait;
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
        closeLine();
        if (bytes_seen_ > 0) {
            return fail(boxNotAStepBoxProblem(device_));
        }
        return fail(boxSilentProblem(device_, kBoxConnectWait));
    }
    if (identity_.protocol != BOX_PROTOCOL_VERSION) {
        closeLine();
        return fail(boxProtocolProblem(device_, identity_.protocol));
    }
    if (!nameMachine()) {
        return false;
    }
    timeline_.restart();
    return true;
}

void BoxLink::closeLine() {
    const int fd = fd_.exchange(-1);
    announcePortClosing(fd);
    closeSerialLine(fd);
}

bool BoxLink::sendStep(std::uint8_t coils, std::uint32_t ticks, bool start, ClockTime due) {
    while (timeline_.unplayed() >= identity_.queue_capacity && !failed_) {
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
    timeline_.sent(coils, due);
    if (coils != 0) {
        last_moving_due_ = due;
        last_moving_wait_ = static_cast<std::int64_t>(ticks) * kTick;
    }
    return true;
}

void BoxLink::requestStatus() {
    if (!status_asked_) {
        status_asked_ = true;
        status_asked_at_ = std::chrono::steady_clock::now();
        sendFrame(BOX_STATUS, nullptr, 0);
    }
}

bool BoxLink::sendFrame(std::uint8_t type, const std::uint8_t* values, std::uint8_t count) {
    std::uint8_t bytes[BOX_MAX_CHARS + 3];
    const std::uint8_t n = box_encode_frame(type, values, count, bytes);
    return writeAll(bytes, n);
}

bool BoxLink::writeAll(const std::uint8_t* bytes, std::size_t n) {
    const int fd = fd_.load();
    if (fd < 0) {
        return false;
    }
    const SerialWrite written = writeAllBytes(fd, bytes, n, kBoxAnswerWait);
    switch (written.outcome) {
        case SerialWrite::Outcome::Stuck:
            return fail(boxStuckProblem(device_, identity_.watchdog_ms));
        case SerialWrite::Outcome::Failed:
            return fail(
                boxWriteFailedProblem(device_, written.error_number, identity_.watchdog_ms));
        case SerialWrite::Outcome::Written:
            break;
    }
    last_sent_ = std::chrono::steady_clock::now();
    return true;
}

// Waits for a word from the box, at most until the next keep-alive is due, which is a status
// question: its answer also shows the box is still there, and a box that leaves it unanswered
// is given up.
void BoxLink::waitForBox() {
    // What arrived while the program stood (stopped, or its thread not running) first: an
    // answer waiting there is no silence.
    pump();
    const auto now = std::chrono::steady_clock::now();
    if (status_asked_ && now - status_asked_at_ > kBoxAnswerWait) {
        fail(boxStoppedAnsweringProblem(device_));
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

// Every wait of the link ends here, and none outlasts the keep-alive interval without a word to
// the box: a box with a line on or a step queued takes a longer silence for a dead host.
void BoxLink::pollFor(milliseconds wait) {
    keepLinkAlive();
    const auto keepalive_in = std::chrono::ceil<milliseconds>(
        last_sent_ + milliseconds(BOX_KEEPALIVE_MS) - std::chrono::steady_clock::now());
    wait =
        std::clamp(std::min(wait, keepalive_in), milliseconds(1), milliseconds(BOX_KEEPALIVE_MS));
    const auto asked_until = std::chrono::steady_clock::now() + wait;
    const SerialWait waited = waitForSerialLine(fd_.load(), wake_, wait);
    if (waited == SerialWait::TimedOut) {
        worst_wake_up_lateness_ =
            std::max(worst_wake_up_lateness_, std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - asked_until));
    }
    if (waited == SerialWait::HungUp) {
        fail(boxUnpluggedProblem(device_, identity_.watchdog_ms));
    }
}

// A status question also keeps the link alive, but one still unanswered is no word of this
// moment.
void BoxLink::keepLinkAlive() {
    if (!hello_seen_ || failed_) {
        return;
    }
    if (std::chrono::steady_clock::now() >= last_sent_ + milliseconds(BOX_KEEPALIVE_MS)) {
        const std::uint8_t keep_alive = BOX_KEEP_ALIVE;
        writeAll(&keep_alive, 1);
    }
}

// A word within half the box's watchdog time, and the box's reports read meanwhile.
void BoxLink::keepIdleLinkAlive() {
    pump();
    const milliseconds half_watchdog{std::max(identity_.watchdog_ms / 2, 1)};
    if (!failed_ && std::chrono::steady_clock::now() >= last_sent_ + half_watchdog) {
        const std::uint8_t keep_alive = BOX_KEEP_ALIVE;
        writeAll(&keep_alive, 1);
    }
}

// Reads what the box has said so far, without waiting.
void BoxLink::pump() {
    const int fd = fd_.load();
    if (fd < 0) {
        return;
    }
    std::uint8_t bytes[256];
    for (;;) {
        const std::size_t got = readArrivedBytes(fd, bytes, sizeof bytes);
        if (got == 0) {
            return;
        }
        bytes_seen_ += got;
        for (std::size_t i = 0; i < got; ++i) {
            feed(bytes[i]);
        }
    }
}

void BoxLink::feed(std::uint8_t byte) {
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
            identity_.queue_capacity = std::min<int>(box_unpack12(&v[3]), StepTimeline::kCapacity);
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
            timeline_.forgetCounts();
            return;
        case BOX_PLAYED:
            timeline_.played(box_unpack12(v));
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
            timeline_.played(box_unpack12(&v[2]));
            {
                const std::uint16_t late = box_unpack12(&v[6]);
                late_steps_ +=
                    static_cast<std::uint16_t>((late - late_reported_) & StepTimeline::kCountMask);
                late_reported_ = late;
            }
            status_asked_ = false;
            ++status_replies_;
            if ((v[0] & BOX_FLAG_HALTED) != 0 && hello_seen_) {
                noteHalted(boxHaltedProblem(device_, v[1]));
            }
            return;
        case BOX_ERROR:
            if (v[0] == BOX_ERROR_STRAY || !hello_seen_) {
                return;  // noise between frames, or the box's answer to a wrong version
            }
            if (v[0] == BOX_ERROR_MACHINE) {
                fail(boxMachineRatioProblem(device_));
                return;
            }
            if (v[0] == BOX_ERROR_HALTED) {
                // A step sent before the news of the halt had come: refused, never played.
                noteHalted(boxRefusedStepProblem(device_));
                return;
            }
            fail(boxFrameRefusedProblem(device_, v[0]));
            return;
        case BOX_LINES_OFF:
            noteHalted(boxLinesOffProblem(device_, v[0], box_unpack12(&v[1])));
            return;
        default:
            return;
    }
}

}  // namespace keldravost
