#include "port/box/box_link.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "port/box/box_texts.h"
#include "port/box/box_waits.h"
#include "port/box/serial_line.h"
#include "port/coils_off_call.h"
#include "port/port.h"

namespace keldravost {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::int16_t kStatusPowered = 0x3F;    // bit 6 low: a powered machine answers
constexpr std::int16_t kStatusUnpowered = 0x7F;  // bit 6 high, as an idle port reads
constexpr std::int16_t kStatusUnreadable = 0xFF;
constexpr nanoseconds kTick = std::chrono::microseconds(BOX_TICK_US);
constexpr nanoseconds kLongestFrameWait = static_cast<std::int64_t>(BOX_MAX_DELAY_TICKS) * kTick;
constexpr milliseconds kHelloRepeat{400};
// Steps a halt dropped are sent again at this pace, before the wind's own fresh ramp: slow
// enough for any winder motor to follow from rest.
constexpr milliseconds kReplayPace{100};
constexpr std::uint32_t kReplayTicks = static_cast<std::uint32_t>(kReplayPace / kTick);
// A question (hello, machine, status) whose answer has not come by then is asked again: the
// wire may have damaged either.
constexpr milliseconds kAskAgain{2 * BOX_KEEPALIVE_MS};

constexpr CoilsOffCall allOffCall(int fd) {
    return CoilsOffCall{CoilsOffCall::Kind::Write, fd, 0, static_cast<std::uint8_t>(BOX_ALL_OFF)};
}

}  // namespace

BoxLink::BoxLink(std::string device, MachineSettings machine)
    : device_(std::move(device)), machine_(machine), inputs_(machine.inputs) {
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
    // The box says its drivers are off once the last pulse is out. Until the pulses should be
    // out it is not asked: a long last step would otherwise be a question every millisecond.
    const ClockTime pulses_end = last_moving_due_ + last_moving_wait_;
    const auto pulses_out = std::chrono::steady_clock::now() +
                            std::max<nanoseconds>(pulses_end - timeline_.boxNow(), nanoseconds(0));
    const auto until = pulses_out + kBoxAnswerWait;
    while (!failed_ && !halted_ && std::chrono::steady_clock::now() < pulses_out) {
        pollFor(std::chrono::ceil<milliseconds>(pulses_out - std::chrono::steady_clock::now()));
        pump();
    }
    while (!failed_ && !halted_ && std::chrono::steady_clock::now() < until && askStatus() &&
           box_lines_on_) {
        pollFor(milliseconds(1));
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
    bool waited = false;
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
        // Queued by time, not by steps: the step goes out once it falls due within the horizon
        // on the box's timeline, so the box holds no more than that beyond what a parallel port
        // has written, and a key's 0 follows as soon, however long the ramp's waits are.
        const nanoseconds horizon = this->horizon();
        const bool credit_left = timeline_.unplayed() < identity_.queue_capacity;
        const std::optional<ClockTime> piece_due = heldLinesPieceDue(deadline);
        const nanoseconds ahead = piece_due.value_or(deadline) - timeline_.boxNow();
        if (credit_left && ahead <= horizon && piece_due) {
            if (!sendStep(timeline_.lastCoils(), BOX_MAX_DELAY_TICKS, false, *piece_due)) {
                return false;
            }
            continue;
        }
        if (credit_left && ahead <= horizon) {
            if (waited) {
                // Woken later than the horizon meant (the thread lost its processor): the next
                // steps go out that much earlier for a while.
                noteWakeUpLateness(horizon - ahead);
            }
            if (horizon.count() > largest_horizon_ns_.load()) {
                largest_horizon_ns_.store(horizon.count());
            }
            wait_ended_at_ = std::chrono::steady_clock::now();
            wait_just_ended_ = true;
            break;
        }
        checkTimeline();
        waitForBox(credit_left ? std::chrono::ceil<milliseconds>(ahead - horizon)
                               : milliseconds(BOX_KEEPALIVE_MS));
        waited = true;
    }
    timeline_.waitEndedAt(deadline);
    return true;
}

// The horizon in force: the least the frame's way needs beside a stepping thread that wakes a
// little late, and more where its wake-ups have come later than that of late (a loaded computer
// without real-time priority), so that the box's timing stays exact; a key's 0 then follows
// later, within the horizon in force. The allowance fades as the wake-ups come on time again.
nanoseconds BoxLink::horizon() const {
    const nanoseconds faded =
        (std::chrono::steady_clock::now() - lateness_noted_at_) / kBoxLatenessFadeRatio;
    const nanoseconds allowance = std::max(lateness_allowance_ - faded, nanoseconds(0));
    return std::min<nanoseconds>(kBoxHorizon + allowance, kBoxLongestHorizon);
}

void BoxLink::noteHeldUp(nanoseconds held_up) {
    worst_wake_up_lateness_ = std::max(
        worst_wake_up_lateness_, std::chrono::duration_cast<std::chrono::microseconds>(held_up));
    noteWakeUpLateness(held_up);
}

void BoxLink::noteWakeUpLateness(nanoseconds late) {
    const auto now = std::chrono::steady_clock::now();
    const nanoseconds allowance = horizon() - kBoxHorizon;
    if (late > allowance) {
        lateness_allowance_ = late;
        lateness_noted_at_ = now;
    }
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
    if (halted_ && coils != 0 && inputs_.cutByInput() && !goOnAfterInputCut()) {
        return;
    }
    if (halted_) {
        // Its lines are off already; a coil to switch on is a step it would refuse.
        if (coils != 0) {
            fail(halt_problem_);
        }
        return;
    }
    if (!machine_named_) {
        // Every line is an input, held off by the board's resistors: off already. The first
        // step that switches a coil on is a wind's, and names the machine first; nothing is
        // queued then, so the timeline stands and the step keeps the due time it was given.
        if (coils == 0) {
            keepIdleLinkAlive();
            return;
        }
        if (!nameMachine()) {
            return;
        }
    }
    if (replay_count_ > 0 && coils != 0) {
        // The steps a halt the program did not ask for dropped, once the wind goes on: not
        // ahead of the 0 of the pause that halt makes, nor of the wind's end, which would switch
        // coils on again after the cut.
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
    // Each step is timed on the box's crystal from the one before, never from when a report
    // came. Only the first after a hello starts the box's timeline afresh, timed from its
    // arrival, or one after the box has let its timeline go. A step sent after its time is no
    // start step: the box plays it as it comes, and counts it late.
    bool start = timeline_.startsAfresh() || timelineLetGo(due);
    // A wait longer than one frame carries goes out in pieces, each but the last repeating the
    // byte already on the lines.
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

// A box whose queue runs dry counts the next step's wait from the last one's due time only as far
// back as one frame's wait reaches (16.8 s); a step due later than that after the last one, with
// the last one's piece not sent in time, starts a new timeline.
bool BoxLink::timelineLetGo(ClockTime due) const {
    const ClockTime longest_reach = timeline_.lastDue() + kLongestFrameWait;
    return timeline_.unplayed() == 0 && due > longest_reach &&
           timeline_.boxNow() + kBoxTransit > longest_reach;
}

// A wait longer than one frame carries, with a coil on (a long step): the byte on the lines goes
// out again as each frame's longest wait falls due, within the horizon as any step, so that the
// box's timeline runs on to the step and the step plays on it. The due time of the next such
// piece, if one is needed before the deadline.
std::optional<ClockTime> BoxLink::heldLinesPieceDue(ClockTime deadline) const {
    if (!machine_named_ || timeline_.startsAfresh() || timeline_.lastCoils() == 0 ||
        deadline - timeline_.lastDue() <= kLongestFrameWait) {
        return std::nullopt;
    }
    return timeline_.lastDue() + kLongestFrameWait;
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

// The box cut its lines itself (a wire break, an emergency stop). Until the loop has had that
// event, the steps it still writes are dropped, as the box drops them: the loop pauses or ends
// the wind on it and takes its counts back to what the motors did. A coil it writes after that
// goes on from there (the operator's C, a new start): a new hello, and none of the steps the cut
// dropped sent again. True when the link is ready for the step.
bool BoxLink::goOnAfterInputCut() {
    if (!cut_event_taken_) {
        return false;
    }
    cut_event_taken_ = false;
    replay_count_ = 0;
    helloAgain();
    return !halted_ && !failed_;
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

std::size_t BoxLink::takeInputEvents(std::span<MachineInputEvent> into) {
    if (!inputs_.anyFitted()) {
        return 0;
    }
    pump();
    const std::size_t taken = inputs_.take(into);
    for (std::size_t i = 0; i < taken; ++i) {
        if (into[i].kind == MachineInputEventKind::WireBreak ||
            into[i].kind == MachineInputEventKind::EmergencyStop) {
            cut_event_taken_ = true;
        }
    }
    return taken;
}

MachineInputLevels BoxLink::inputLevels() {
    if (!inputs_.anyFitted() || !ensureConnected()) {
        return {};
    }
    pump();
    return inputs_.levels();
}

std::uint64_t BoxLink::stepsPlayed() const {
    if (!inputs_.anyFitted()) {
        return Port::kEveryStepWritten;
    }
    return inputs_.writesAt(timeline_.playedCount(), timeline_.sentCount());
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
    const std::uint8_t version = BOX_PROTOCOL_VERSION;
    std::uint8_t hello[BOX_MAX_CHARS + 3];
    const std::uint8_t n = box_encode_frame(BOX_HELLO, &version, 1, hello);
    hello_pending_ = true;
    // A question follows the hello in any case: its answer comes after every reply to a hello
    // asked more than once, so none of those can reset the counts once steps go out.
    if (ask(hello, n, hello_replies_) && (machine_named_ ? nameMachine() : learnLimits())) {
        timeline_.restart();
    }
}

// Right after each hello: until then every line is an input, since the two kinds of machine
// read a low line in opposite ways.
bool BoxLink::nameMachine() {
    std::array<std::uint8_t, std::tuple_size_v<decltype(question_)>> frames{};
    std::size_t n = 0;
    if (machine_.mode == OutputMode::StepDir) {
        const std::array<PulseRatio, 2> ratios{winderPulseRatio(machine_.winder),
                                               carriagePulseRatio(machine_.carriage)};
        for (std::uint8_t axis = 0; axis < 2; ++axis) {
            std::uint8_t values[10];
            box_pack_axis(axis, ratios[axis].numerator, ratios[axis].denominator, values);
            n += box_encode_frame(BOX_AXIS, values, 10, &frames[n]);
        }
    }
    const std::uint8_t mode =
        machine_.mode == OutputMode::StepDir ? BOX_MODE_STEP_DIR : BOX_MODE_PHASES;
    const std::uint8_t reversed = static_cast<std::uint8_t>((machine_.winder.reversed ? 1 : 0) |
                                                            (machine_.carriage.reversed ? 2 : 0));
    const std::uint8_t values[2] = {mode, reversed};
    n += box_encode_frame(BOX_MACHINE, values, 2, &frames[n]);
    n = appendInputsFrame(frames.data(), n);
    machine_named_ = ask(frames.data(), n, machine_replies_);
    return machine_named_;
}

// After the machine frame, which drops whatever the box had: which inputs are fitted, and how
// each is wired. A machine with none sends nothing more, as before there were inputs.
std::size_t BoxLink::appendInputsFrame(std::uint8_t* frames, std::size_t n) const {
    if (inputs_.anyFitted()) {
        n += inputs_.inputsFrame(&frames[n]);
    }
    return n;
}

// At connect: the box gives every line back to the board's resistors (whatever a program before
// this one left named) and says the pulse rates it keeps, so that a wind can be refused before a
// line moves and a probe drives none.
bool BoxLink::learnLimits() {
    const std::uint8_t values[2] = {BOX_MODE_NONE, 0};
    std::uint8_t frames[2 * (BOX_MAX_CHARS + 3)];
    std::size_t n = box_encode_frame(BOX_MACHINE, values, 2, frames);
    n = appendInputsFrame(frames, n);
    return ask(frames, n, machine_replies_);
}

// Sends the question's frames and waits for the count of its replies to move on, asking again
// when the box says a frame came damaged, or when the answer is overdue; false on failure.
bool BoxLink::ask(const std::uint8_t* frames, std::size_t n, const std::uint64_t& replies) {
    const std::uint64_t replies_before = replies;
    std::copy_n(frames, n, question_.begin());
    question_size_ = n;
    const bool answered = writeAll(frames, n) && awaitReply(replies, replies_before);
    question_size_ = 0;
    return answered;
}

// Waits the usual answer time for the count of replies to move on; false on failure.
bool BoxLink::awaitReply(const std::uint64_t& replies, std::uint64_t replies_before) {
    const auto until = std::chrono::steady_clock::now() + kBoxAnswerWait;
    auto ask_again_at = std::chrono::steady_clock::now() + kAskAgain;
    while (replies == replies_before && !failed_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return fail(boxStoppedAnsweringProblem(device_));
        }
        if (now >= ask_again_at && question_size_ > 0) {
            writeAll(question_.data(), question_size_);
            ask_again_at = now + kAskAgain;
        }
        pollFor(std::chrono::ceil<milliseconds>(std::min(until, ask_again_at) - now));
        pump();
    }
    return !failed_;
}

// The box asks for every step from number on (one came damaged, or not at all): each is sent
// again, in order, after the question in hand if any. A number this side has no unplayed step
// for (a request from before the last hello) asks for nothing.
void BoxLink::resendFrom(std::uint16_t number) {
    if (question_size_ > 0) {
        writeAll(question_.data(), question_size_);
    }
    if (status_asked_) {
        sendStatusQuestion(std::chrono::steady_clock::now());
    }
    if (!hello_seen_ || hello_pending_ || halted_ || failed_) {
        return;
    }
    const std::uint16_t sent = timeline_.sentCount();
    const int count = (sent - number) & StepTimeline::kCountMask;
    if (count == 0 || count > timeline_.unplayed()) {
        return;
    }
    for (std::uint16_t n = number; n != sent && !failed_;
         n = static_cast<std::uint16_t>((n + 1) & StepTimeline::kCountMask)) {
        const auto& frame = step_frames_[n % step_frames_.size()];
        writeAll(frame.data(), frame.size());
        ++steps_resent_;
    }
}

// A status reply counts the steps the box has taken (played and queued). Fewer than were sent
// before the question means frames were lost and the box's own request for them was too.
void BoxLink::checkReceivedCount(const std::uint8_t* status_values) {
    const auto taken = static_cast<std::uint16_t>(
        (box_unpack12(&status_values[2]) + box_unpack12(&status_values[4])) &
        StepTimeline::kCountMask);
    if (taken != status_sent_count_ && (status_values[0] & BOX_FLAG_HALTED) == 0) {
        resendFrom(taken);
    }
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
            question_size_ = box_encode_frame(BOX_HELLO, &version, 1, question_.data());
            hello_pending_ = true;
            writeAll(question_.data(), question_size_);
            next_hello = now + kHelloRepeat;
        }
        pollFor(std::min(std::chrono::duration_cast<milliseconds>(next_hello - now),
                         std::chrono::duration_cast<milliseconds>(until - now)));
        pump();
    }
    question_size_ = 0;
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
    if (!learnLimits()) {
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
    const std::uint16_t number = timeline_.sentCount();
    std::uint8_t values[BOX_STEP_CHARS];
    box_pack_step(coils, ticks, number, values);
    auto& frame = step_frames_[number % step_frames_.size()];
    box_encode_frame(start ? BOX_STEP_START : BOX_STEP, values, BOX_STEP_CHARS, frame.data());
    if (!writeAll(frame.data(), frame.size())) {
        return false;
    }
    inputs_.frameSent(number);
    const ClockTime sent_at = StepTimeline::steadyNow();
    if (std::exchange(wait_just_ended_, false)) {
        // The thread may lose its processor between its wait and the step's write as well.
        noteHeldUp(std::chrono::steady_clock::now() - wait_ended_at_);
    }
    // A start step sets the box's timeline where it plays. Any other too late for its time plays
    // as it arrives, and the box's timeline goes on from there; one with no wait of its own (the
    // 0 right after a step) leaves the timeline as it is.
    const nanoseconds late = timeline_.boxAt(sent_at) + kBoxTransit - due;
    if (start) {
        timeline_.startedAt(due, sent_at + kBoxTransit + static_cast<std::int64_t>(ticks) * kTick);
    } else if (ticks > 0 && late > nanoseconds(0)) {
        timeline_.fellBehind(late);
    }
    timeline_.sent(coils, due, sent_at);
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
        sendStatusQuestion(status_asked_at_);
    }
}

// Each copy of the status question notes when it went and how many steps were sent before it,
// which its answer's count of steps taken is held against.
void BoxLink::sendStatusQuestion(std::chrono::steady_clock::time_point sent_at) {
    status_sent_at_ = sent_at;
    status_sent_count_ = timeline_.sentCount();
    sendFrame(BOX_STATUS, nullptr, 0);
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

// While steps are queued a status reply now and then shows whether the box's crystal runs
// slower than the machine's clock; steps would otherwise go out ever earlier, beyond the horizon.
void BoxLink::checkTimeline() {
    if (timeline_.unplayed() > 0 &&
        std::chrono::steady_clock::now() - status_answered_at_ >= kBoxTimelineCheck) {
        requestStatus();
    }
}

// Waits for a word from the box, at most until the next keep-alive is due (or most, if sooner),
// which is a status question: its answer also shows the box is still there, and a box that
// leaves it unanswered is given up.
void BoxLink::waitForBox(milliseconds most) {
    // What arrived while the program stood (stopped, or its thread not running) first: an
    // answer waiting there is no silence.
    pump();
    const auto now = std::chrono::steady_clock::now();
    if (status_asked_ && now - status_asked_at_ > kBoxAnswerWait) {
        fail(boxStoppedAnsweringProblem(device_));
        return;
    }
    if (status_asked_ && now - status_sent_at_ > kAskAgain) {
        // The question or its answer may have been damaged on the wire.
        sendStatusQuestion(now);
    }
    const auto keepalive_at = last_sent_ + keepAliveInterval();
    if (now >= keepalive_at) {
        requestStatus();
    }
    const auto wait =
        std::clamp(std::min(std::chrono::duration_cast<milliseconds>(keepalive_at - now), most),
                   milliseconds(1), milliseconds(BOX_KEEPALIVE_MS));
    pollFor(wait);
    pump();
}

// Every wait of the link ends here, and none outlasts the keep-alive interval without a word to
// the box: a box with a line on or a step queued takes a longer silence for a dead host.
void BoxLink::pollFor(milliseconds wait) {
    keepLinkAlive();
    const auto keepalive_in = std::chrono::ceil<milliseconds>(last_sent_ + keepAliveInterval() -
                                                              std::chrono::steady_clock::now());
    wait =
        std::clamp(std::min(wait, keepalive_in), milliseconds(1), milliseconds(BOX_KEEPALIVE_MS));
    const auto asked_until = std::chrono::steady_clock::now() + wait;
    const SerialWait waited = waitForSerialLine(fd_.load(), wake_, wait);
    if (waited == SerialWait::TimedOut) {
        noteHeldUp(std::chrono::steady_clock::now() - asked_until);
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
    if (std::chrono::steady_clock::now() >= last_sent_ + keepAliveInterval()) {
        const std::uint8_t keep_alive = BOX_KEEP_ALIVE;
        writeAll(&keep_alive, 1);
    }
}

// The box watches the host's silence only while a line is on or a step is queued: then a word
// every BOX_KEEPALIVE_MS. With its lines off and nothing queued (a pause, a machine waiting for
// the operator) one within half its watchdog time is all it needs: it shows the program is
// there, and the answer that the box is.
milliseconds BoxLink::keepAliveInterval() const {
    if (timeline_.unplayed() == 0 && timeline_.lastCoils() == 0) {
        return std::max(milliseconds(identity_.watchdog_ms / 2), milliseconds(BOX_KEEPALIVE_MS));
    }
    return milliseconds(BOX_KEEPALIVE_MS);
}

// A 0 that goes out as no frame: the box's reports read, and a word when one is due.
void BoxLink::keepIdleLinkAlive() {
    pump();
    keepLinkAlive();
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
    const box_read_result read = box_reader_feed(&reader_, byte, &code, &detail);
    if (read == BOX_READ_ERROR && hello_seen_ && !failed_) {
        // A damaged report: the next carries the same counts, but a request for steps again
        // would be lost with it. The status reply says what the box has taken.
        requestStatus();
    }
    if (read != BOX_READ_FRAME) {
        return;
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
            hello_pending_ = false;
            late_reported_ = 0;  // the box counts afresh from each hello
            halted_ = (v[8] & BOX_FLAG_HALTED) != 0;
            if (!halted_) {
                halt_problem_.clear();
            } else if ((v[8] & BOX_FLAG_STOP_OPEN) != 0) {
                halt_problem_ = boxStopOpenProblem(device_);
            }
            inputs_.flags(v[8]);
            inputs_.helloed();
            timeline_.forgetCounts();
            return;
        case BOX_PLAYED:
            timeline_.played(box_unpack12(v));
            return;
        case BOX_MACHINE_REPLY:
            identity_.mode_named = v[0] != BOX_MODE_NONE;
            identity_.output_mode =
                v[0] == BOX_MODE_STEP_DIR ? OutputMode::StepDir : OutputMode::Phases;
            identity_.pulse_limits.one_axis_per_s = box_unpack12(&v[1]) * 100u;
            identity_.pulse_limits.both_axes_per_s = box_unpack12(&v[3]) * 100u;
            ++machine_replies_;
            return;
        case BOX_STATUS_REPLY:
            identity_.no_machine = (v[0] & BOX_FLAG_NO_MACHINE) != 0;
            box_lines_on_ = (v[0] & BOX_FLAG_LINES_ON) != 0;
            inputs_.flags(v[0]);
            timeline_.stillQueued(box_unpack12(&v[2]), box_unpack12(&v[4]));
            status_answered_at_ = std::chrono::steady_clock::now();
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
            checkReceivedCount(v);
            return;
        case BOX_INPUT_REPORT:
            inputs_.report(v, timeline_.sentCount(), now());
            return;
        case BOX_INPUTS_REPLY:
            inputs_.reply(v);
            return;
        case BOX_RESEND: {
            // The box sends each request twice in a row: the second copy is the same request.
            const std::uint16_t from = box_unpack12(v);
            const auto now = std::chrono::steady_clock::now();
            if (from != last_resend_from_ ||
                now - last_resend_at_ >= milliseconds(BOX_RESEND_REPEAT_MS) / 2) {
                last_resend_from_ = from;
                last_resend_at_ = now;
                resendFrom(from);
            }
            return;
        }
        case BOX_ERROR:
            takeError(v);
            return;
        case BOX_LINES_OFF:
            noteHalted(boxLinesOffProblem(device_, v[0], box_unpack12(&v[1])));
            return;
        default:
            return;
    }
}

// What the box refused, and why.
void BoxLink::takeError(const std::uint8_t* v) {
    if (!hello_seen_) {
        return;  // the box's answer to a wrong version, or noise before the hello
    }
    switch (v[0]) {
        case BOX_ERROR_STRAY:
        case BOX_ERROR_CHECK:
        case BOX_ERROR_CUT_SHORT:
        case BOX_ERROR_UNKNOWN:
        case BOX_ERROR_LOST:
            // The wire damaged a frame: the box asks for it again (a reply type sent to
            // it would halt it, and its status says so).
            return;
        case BOX_ERROR_LINK_BAD:
            fail(boxLinkBadProblem(device_));
            return;
        default:
            break;
    }
    if (v[0] == BOX_ERROR_MACHINE) {
        fail(boxMachineRatioProblem(device_));
        return;
    }
    if (v[0] == BOX_ERROR_STOPPED) {
        // A step sent while the emergency stop was open: refused, never played.
        noteHalted(boxStopOpenProblem(device_));
        return;
    }
    if (v[0] == BOX_ERROR_HALTED) {
        // A step sent before the news of the halt had come: refused, never played.
        noteHalted(boxRefusedStepProblem(device_));
        return;
    }
    fail(boxFrameRefusedProblem(device_, v[0]));
}

}  // namespace keldravost
