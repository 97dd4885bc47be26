// The step box's firmware on a simulated chip: what it puts on its eight lines, when, and what
// it refuses, with every pin change stamped with the chip's cycle count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "box/box_frames.h"
#include "box/dry_run_steps.h"
#include "box/simulated_box.h"

namespace keldravost::testing {
namespace {

constexpr std::uint64_t kMs = SimulatedBox::kCyclesPerSecond / 1000;
constexpr std::uint64_t kTick = SimulatedBox::kCyclesPerTick;

// Whether a report from the box says the wire damaged a frame (the box asks for it again).
bool isDamageReport(const BoxMessage& message) {
    if (message.type == 0) {
        return true;  // one of the box's own frames, damaged on the way back
    }
    if (message.type != BOX_ERROR) {
        return false;
    }
    switch (message.values[0]) {
        case BOX_ERROR_CHECK:
        case BOX_ERROR_CUT_SHORT:
        case BOX_ERROR_UNKNOWN:
        case BOX_ERROR_STRAY:
        case BOX_ERROR_LOST:
            return true;
        default:
            return false;
    }
}

// Reads the box's replies as they come and keeps the count of steps it has played; sends again
// the steps the box asks for, as the program does.
class Host {
  public:
    explicit Host(SimulatedBox& box) : box_(box) {}

    std::vector<BoxMessage> poll() {
        std::vector<BoxMessage> fresh = reader_.read(box_.takeReceived());
        for (const BoxMessage& message : fresh) {
            if (message.type == BOX_PLAYED) {
                played_ = box_unpack12(message.values.data());
            }
            if (message.type == BOX_RESEND) {
                resendFrom(box_unpack12(message.values.data()));
            }
            // A frame of the box's came damaged (a request among them, maybe): where does it
            // stand? Its answer shows any steps it has not taken.
            if (message.type == 0) {
                asked_with_sent_ = numbers_.sent();
                box_.send(frame(BOX_STATUS));
            }
            if (message.type == BOX_STATUS_REPLY && asked_with_sent_) {
                const auto taken = static_cast<std::uint16_t>(
                    (box_unpack12(&message.values[2]) + box_unpack12(&message.values[4])) & 0x0FFF);
                if (taken != *asked_with_sent_) {
                    resendFrom(taken);
                }
                asked_with_sent_.reset();
            }
            log_.add(message);
        }
        return fresh;
    }

    // The wire is told to damage frames: the box's reports of them are no failure.
    void expectDamage() { damage_expected_ = true; }

    void hello() {
        // A real box has started long before the program opens it.
        if (box_.cycle() < kMs) {
            box_.runUntil(kMs);
        }
        box_.send(helloFrame());
        box_.send(machineFrames(BOX_MODE_PHASES));
        numbers_.restart();
        box_.runUntilSent();
        box_.runFor(2 * kMs);
        poll();
    }

    // Sends the steps as a host would: the first as a start step, each later one with its delay
    // after the one before, never more unplayed than the queue holds and, given a horizon, none
    // before it is due within it (the program keeps 5 ms). Runs the box until every step has
    // played, or it halted.
    void play(const std::vector<Step>& steps, std::uint64_t horizon_cycles = 0) {
        std::size_t next = 0;
        std::uint64_t origin = 0;
        while (next < steps.size() || static_cast<std::uint16_t>(numbers_.sent() - played_) != 0) {
            while (next < steps.size() && static_cast<std::uint16_t>((numbers_.sent() - played_) &
                                                                     0x0FFF) < BOX_QUEUE_CAPACITY) {
                const std::uint64_t due =
                    origin + static_cast<std::uint64_t>(steps[next].due_us - steps[0].due_us) * 16;
                if (next > 0 && horizon_cycles != 0 && due > box_.cycle() + horizon_cycles) {
                    break;
                }
                const std::uint32_t delay =
                    next == 0 ? 250u
                              : static_cast<std::uint32_t>(
                                    (steps[next].due_us - steps[next - 1].due_us) / BOX_TICK_US);
                if (next == 0) {
                    origin = box_.cycle() + 250 * kTick;
                }
                box_.send(step(steps[next].coils, delay, next == 0));
                ++next;
            }
            box_.runFor(kMs / 4);
            // Queued steps may be far ahead (the start of a ramp): show the box we are here.
            if (box_.wireIdle() &&
                box_.cycle() - box_.delivered().back().cycle > BOX_KEEPALIVE_MS * kMs) {
                box_.send(BOX_KEEP_ALIVE);
            }
            poll();
            ASSERT_FALSE(box_.crashed());
            ASSERT_EQ(unexpectedErrors(), 0) << "the box refused a step";
            if (halted()) {
                return;
            }
            // A box that stopped playing fails the test rather than hanging it.
            ASSERT_LT(box_.cycle(),
                      origin +
                          static_cast<std::uint64_t>(steps.back().due_us - steps[0].due_us) * 16 +
                          2000 * kMs)
                << "the box stopped playing";
        }
    }

    // The next step frame of this session, numbered; kept in case the box asks for it again.
    std::vector<std::uint8_t> step(std::uint8_t coils, std::uint32_t delay_ticks,
                                   bool start = false) {
        const std::uint16_t number = numbers_.sent();
        std::vector<std::uint8_t> frame = numbers_.next(coils, delay_ticks, start);
        frames_[number] = frame;
        return frame;
    }

    bool hasError() const { return log_.hasError(); }
    int resendRequests() const { return resend_requests_; }
    bool halted() const {
        const auto codes = errorCodes();
        return std::find(codes.begin(), codes.end(), BOX_ERROR_LINK_BAD) != codes.end();
    }
    std::vector<std::uint8_t> errorCodes() const { return log_.errorCodes(); }
    const BoxMessage* last(std::uint8_t type) const { return log_.last(type); }
    std::uint16_t played() const { return played_; }

  private:
    // Errors the box reported that no damage on the wire explains.
    int unexpectedErrors() const {
        int count = 0;
        for (const BoxMessage& message : log_.all()) {
            if ((message.type == BOX_ERROR || message.type == 0) &&
                !(damage_expected_ &&
                  (isDamageReport(message) || message.values[0] == BOX_ERROR_LINK_BAD))) {
                ++count;
            }
        }
        return count;
    }

    void resendFrom(std::uint16_t number) {
        // The box sends each request twice: the second copy is the same request.
        if (last_resend_ && last_resend_->first == number &&
            box_.cycle() - last_resend_->second < BOX_RESEND_REPEAT_MS * kMs / 2) {
            return;
        }
        last_resend_ = std::pair{number, box_.cycle()};
        ++resend_requests_;
        for (std::uint16_t n = number; n != numbers_.sent();
             n = static_cast<std::uint16_t>((n + 1) & 0x0FFF)) {
            box_.send(frames_[n]);
        }
    }

    SimulatedBox& box_;
    MessageReader reader_;
    std::uint16_t played_ = 0;
    MessageLog log_;
    StepNumbers numbers_;
    std::map<std::uint16_t, std::vector<std::uint8_t>> frames_;
    bool damage_expected_ = false;
    int resend_requests_ = 0;
    std::optional<std::uint16_t> asked_with_sent_;  // a status question out, and the count then
    std::optional<std::pair<std::uint16_t, std::uint64_t>> last_resend_;  // from, at cycle
};

std::uint8_t statusFlags(SimulatedBox& box, Host& host) {
    box.send(frame(BOX_STATUS));
    box.runUntilSent();
    box.runFor(2 * kMs);
    host.poll();
    const BoxMessage* reply = host.last(BOX_STATUS_REPLY);
    return reply != nullptr ? reply->values[0] : 0xFF;
}

// Every change of the stream's byte on the box's lines, in order, none twice and none left out,
// each at its due time (from the first) within one tick. A write with no wait before it (the 0
// that ends a wind) follows its step as soon as the box can: it cannot share the moment.
void expectEveryChangeOnItsTick(const std::vector<Step>& stream, const SimulatedBox& box) {
    struct Change {
        Step step;
        bool no_wait;
    };
    std::vector<Change> changes;
    std::uint8_t lines = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream[i].coils != lines) {
            changes.push_back({stream[i], i > 0 && stream[i].due_us == stream[i - 1].due_us});
            lines = stream[i].coils;
        }
    }
    const std::vector<SimulatedBox::PinChange> seen = box.steps();
    ASSERT_EQ(seen.size(), changes.size());
    const std::int64_t origin_cycle = static_cast<std::int64_t>(seen[0].cycle);
    const std::int64_t origin_us = changes[0].step.due_us;
    std::int64_t worst = 0;
    std::size_t worst_at = 0;
    std::size_t timed = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].coils, changes[i].step.coils) << "step " << i;
        const std::int64_t commanded = (changes[i].step.due_us - origin_us) * 16;
        const std::int64_t error =
            static_cast<std::int64_t>(seen[i].cycle) - origin_cycle - commanded;
        if (changes[i].no_wait) {
            EXPECT_GE(error, 0) << "step " << i;
            EXPECT_LT(error, 50 * 16) << "step " << i << " lagged its step by over 50 us";
            continue;
        }
        ++timed;
        if (std::abs(error) > worst) {
            worst = std::abs(error);
            worst_at = i;
        }
    }
    EXPECT_GT(timed, seen.size() / 2);
    EXPECT_LT(worst, static_cast<std::int64_t>(kTick))
        << "worst error in cycles, step " << worst_at;
    EXPECT_EQ(box.coils(), 0);
}

TEST(StepBoxFirmware, EveryStepOfAWindChangesTheLinesAtItsDueTimeWithinOneTick) {
    for (const char* delay : {"1", "3"}) {
        SCOPED_TRACE(std::string("delay ") + delay);
        const std::vector<Step> stream = dryRunSteps(shortCoil(delay));
        ASSERT_GT(stream.size(), 500u);

        SimulatedBox box(stepBoxFirmwareElf());
        Host host(box);
        host.hello();
        host.play(stream);
        expectEveryChangeOnItsTick(stream, box);
    }
}

// A wire that damages, loses or repeats a step frame, either way, costs the wind nothing: the
// box refuses what came damaged, asks for the steps again from the one it waits for, passes over
// a repeat, and every step plays once, on its tick, although the host sends each only 5 ms
// ahead (as the program does). Each fault hits the 200th step frame, mid-wind at 1 ms a step.
TEST(StepBoxFirmware, AFrameTheWireDamagesLosesOrRepeatsPlaysOnceOnItsTick) {
    using Kind = LineFault::Kind;
    using Direction = SimulatedBox::Direction;
    struct Case {
        const char* what;
        Direction direction;
        LineFault fault;
        bool asks_again;  // the box must ask for the steps again
    };
    const std::vector<Case> cases = {
        {"a data bit turned over",
         Direction::HostToBox,
         {Kind::Damage, BOX_STEP, 200, 1, 2, 1, 0x04},
         true},
        {"a check bit turned over",
         Direction::HostToBox,
         {Kind::Damage, BOX_STEP, 200, 1, 9, 1, 0x01},
         true},
        {"the first byte turned into a command",
         Direction::HostToBox,
         {Kind::Damage, BOX_STEP, 200, 1, 0, 1, 0x80},
         true},
        {"the whole frame lost", Direction::HostToBox, {Kind::Drop, BOX_STEP, 200}, true},
        {"its last byte lost", Direction::HostToBox, {Kind::Drop, BOX_STEP, 200, 1, 9, 1}, true},
        {"the frame carried twice", Direction::HostToBox, {Kind::Repeat, BOX_STEP, 200}, false},
        {"three frames in a row damaged",
         Direction::HostToBox,
         {Kind::Damage, BOX_STEP, 200, 3, 4, 1, 0x10},
         true},
        {"the box's request damaged on its way back",
         Direction::BoxToHost,
         {Kind::Damage, BOX_RESEND, 0, 1, 1, 1, 0x01},
         true},
        {"a played report damaged on its way back",
         Direction::BoxToHost,
         {Kind::Damage, BOX_PLAYED, 100, 1, 3, 1, 0x01},
         false},
    };
    const std::vector<Step> stream = dryRunSteps(shortCoil("1"));
    ASSERT_GT(stream.size(), 400u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBox box(stepBoxFirmwareElf());
        Host host(box);
        host.hello();
        host.expectDamage();
        box.addFault(c.direction, c.fault);
        if (c.fault.frame_type == BOX_RESEND) {
            // Something for the box to ask for: one frame lost on the way in.
            box.addFault(Direction::HostToBox, {Kind::Drop, BOX_STEP, 200});
        }
        host.play(stream, 5 * kMs);
        EXPECT_FALSE(host.halted()) << "one bad moment of the wire halted the box";
        EXPECT_EQ(box.faultHits(c.direction), c.fault.frames) << "the fault never struck";
        EXPECT_EQ(host.resendRequests() > 0, c.asks_again);
        expectEveryChangeOnItsTick(stream, box);
    }
}

// Only a wire that stays bad stops the box: from the 200th step frame on every one is damaged,
// the steps asked for again as well, and the box gives up after its requests in a row, every
// line off, and says why. No damaged step ever reached the lines.
TEST(StepBoxFirmware, AWireThatStaysBadHaltsTheBoxWithItsLinesOff) {
    const std::vector<Step> stream = dryRunSteps(shortCoil("1"));
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    host.expectDamage();
    box.addFault(SimulatedBox::Direction::HostToBox,
                 {LineFault::Kind::Damage, BOX_STEP, 200, 100000, 3, 1, 0x08});
    host.play(stream, 5 * kMs);
    ASSERT_TRUE(host.halted()) << "a wire that damages every frame did not stop the box";
    box.runFor(5 * kMs);
    EXPECT_EQ(box.coils(), 0);
    EXPECT_EQ(host.resendRequests(), BOX_RESEND_TRIES);
    // The steps before the bad stretch (the start step and 200 more) played, in order, and then
    // the lines went off.
    std::vector<std::uint8_t> expected;
    std::uint8_t lines = 0;
    for (std::size_t i = 0; i <= 200; ++i) {
        if (stream[i].coils != lines) {
            expected.push_back(stream[i].coils);
            lines = stream[i].coils;
        }
    }
    std::vector<std::uint8_t> seen;
    for (const auto& change : box.steps()) {
        seen.push_back(change.coils);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 0);
    seen.pop_back();
    EXPECT_EQ(seen, expected);
    // Given up after its requests' spacing, not at the first bad frame, and well before the
    // host-silence watchdog would have.
    const std::uint64_t off_cycle = box.steps().back().cycle;
    std::uint64_t first_request = 0;
    for (const auto& byte : box.received()) {
        if (byte.byte == (BOX_FRAME_START | BOX_RESEND)) {
            first_request = byte.cycle;
            break;
        }
    }
    ASSERT_NE(first_request, 0u);
    // (The request's first byte leaves a little after the box's decision.)
    EXPECT_GE(off_cycle - first_request, (BOX_RESEND_TRIES * BOX_RESEND_REPEAT_MS - 1) * kMs);
    EXPECT_LT(off_cycle - first_request, BOX_WATCHDOG_MS * kMs);
    const BoxMessage* status = nullptr;
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_HALTED, BOX_FLAG_HALTED);
    status = host.last(BOX_STATUS_REPLY);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->values[1], BOX_OFF_BAD_FRAME);
}

// A host that writes a backlog at once sends bytes back to back for as long as it has them. The
// chip's receiver has each as its stop bit ends, so a start step at the end of a long stream is
// timed from when its frame came off the wire, not from when a slower reader got to it.
TEST(StepBoxFirmware, AStartStepAtTheEndOfALongStreamCountsFromWhenItsFrameCameOffTheWire) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    std::vector<std::uint8_t> stream(60, BOX_KEEP_ALIVE);
    const std::vector<std::uint8_t> start = host.step(0x33, 250, true);
    stream.insert(stream.end(), start.begin(), start.end());
    box.send(stream);
    box.runUntilSent();
    box.runFor(5 * kMs);
    ASSERT_EQ(box.steps().size(), 1u);
    const std::uint64_t frame_off_the_wire =
        box.delivered().back().cycle + SimulatedBox::cyclesPerByte();
    const std::int64_t after_its_wait = static_cast<std::int64_t>(box.steps().front().cycle) -
                                        static_cast<std::int64_t>(frame_off_the_wire + 250 * kTick);
    // The box reads its clock in whole ticks, once the byte has come through the receive
    // interrupt to its main loop (a few hundred cycles).
    EXPECT_GE(after_its_wait, -static_cast<std::int64_t>(kTick));
    EXPECT_LE(after_its_wait, static_cast<std::int64_t>(8 * kTick)) << "cycles late";
}

// A step whose frame comes near its time, or after it, plays at once; whether it reached the
// lines on its tick or after it, the step after it comes one whole wait later, never sooner: no
// catch-up for a late one. Every moment of the frame's arrival around the step's time is tried,
// eight cycles apart, since the box decides by its clock and plays a few hundred cycles later.
TEST(StepBoxFirmware, TheStepAfterOneThatCameNearItsTimeWaitsItsWholeWaitWithinATick) {
    // The second and third steps of their session.
    const std::vector<std::uint8_t> near = stepFrame(1, 0x66, 250);
    const std::vector<std::uint8_t> after = stepFrame(2, 0xCC, 250);
    const std::uint64_t frame_cycles = near.size() * SimulatedBox::cyclesPerByte();
    std::int64_t worst = 0;
    std::int64_t worst_at = 0;
    for (std::int64_t early = 2000; early >= -200; early -= 8) {
        SimulatedBox box(stepBoxFirmwareElf());
        Host host(box);
        host.hello();
        box.send(host.step(0x33, 250, true));
        while (box.steps().empty() && box.cycle() < 10 * kMs) {
            box.runFor(kTick);
        }
        ASSERT_EQ(box.steps().size(), 1u);
        const std::uint64_t near_due = box.steps().front().cycle + 250 * kTick;
        box.runUntil(static_cast<std::uint64_t>(static_cast<std::int64_t>(near_due) - early) -
                     frame_cycles);
        box.send(near);
        box.send(after);
        box.runUntilSent();
        box.runFor(250 * kTick + kMs);
        const auto steps = box.steps();
        ASSERT_EQ(steps.size(), 3u) << "frame " << early << " cycles before its step's time";
        const std::int64_t error = static_cast<std::int64_t>(steps[2].cycle - steps[1].cycle) -
                                   static_cast<std::int64_t>(250 * kTick);
        if (std::abs(error) > std::abs(worst)) {
            worst = error;
            worst_at = early;
        }
    }
    EXPECT_LE(std::abs(worst), static_cast<std::int64_t>(kTick))
        << "the step after one whose frame came " << worst_at << " cycles before its time came "
        << worst << " cycles off its wait";
}

TEST(StepBoxFirmware, TheTwoPortsOfOneStepChangeOneCycleApart) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    // 0xFF after 0 changes all eight lines: six on port D, two on port B.
    host.play({{0, 0xFF}, {1000, 0x00}});
    std::uint64_t port_d = 0;
    std::uint64_t port_b = 0;
    for (const auto& change : box.pinChanges()) {
        if (port_d == 0 && (change.coils & 0x3F) == 0x3F) {
            port_d = change.cycle;
        }
        if (port_b == 0 && (change.coils & 0xC0) == 0xC0) {
            port_b = change.cycle;
        }
    }
    ASSERT_NE(port_d, 0u);
    EXPECT_EQ(port_b, port_d + 1) << "data 6 and 7 follow the other six by one cycle";
}

TEST(StepBoxFirmware, LinesAreOffAtPowerUpAndAfterAReset) {
    SimulatedBox box(stepBoxFirmwareElf());
    box.runFor(5 * kMs);
    EXPECT_TRUE(box.pinChanges().empty()) << "no line may come on at power-up";
    EXPECT_EQ(box.coils(), 0);

    Host host(box);
    host.hello();
    const BoxMessage* hello = host.last(BOX_HELLO_REPLY);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->values[9], BOX_OFF_RESET);

    box.send(host.step(0x99, 10, true));
    box.runUntilSent();
    box.runFor(kMs);
    ASSERT_EQ(box.coils(), 0x99);
    box.reset();
    box.runFor(kMs);
    EXPECT_EQ(box.coils(), 0) << "the reset must switch the lines off";
}

TEST(StepBoxFirmware, AllOffActsAtOnceAheadOfTheQueueAndStepsStayRefused) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    box.send(host.step(0x33, 10, true));
    for (int i = 0; i < 20; ++i) {
        box.send(host.step(i % 2 != 0 ? 0x33 : 0x66, 250));
    }
    box.runUntilSent();
    box.runFor(2 * kMs);
    ASSERT_NE(box.coils(), 0);
    const std::size_t changes_before = box.pinChanges().size();

    // Cut into the middle of a frame, as a dying program's one-byte write may.
    std::vector<std::uint8_t> bytes = host.step(0x99, 250);
    bytes.resize(3);
    bytes.push_back(BOX_ALL_OFF);
    box.send(bytes);
    box.runUntilSent();
    const std::uint64_t all_off_sent = box.delivered().back().cycle;
    box.runFor(50 * kMs);
    EXPECT_EQ(box.coils(), 0);
    const auto& changes = box.pinChanges();
    ASSERT_GT(changes.size(), changes_before);
    const SimulatedBox::PinChange& off = changes.back();
    EXPECT_EQ(off.coils, 0);
    // The byte's own time on the wire, and then next to nothing (a step is a millisecond).
    EXPECT_LT(off.cycle - all_off_sent, SimulatedBox::cyclesPerByte() + 50 * 16u)
        << "all off took more than 50 us after its byte had arrived";

    // Steps written after the all-off (by a thread that had not yet heard) play nothing.
    box.send(host.step(0x11, 10, true));
    box.runUntilSent();
    box.runFor(5 * kMs);
    host.poll();
    EXPECT_EQ(box.coils(), 0);
    EXPECT_EQ(box.pinChanges().size(), changes.size());
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_HALTED, BOX_FLAG_HALTED);
    // The count tells the host which steps never reached the lines: only the played ones.
    const BoxMessage* status = host.last(BOX_STATUS_REPLY);
    ASSERT_NE(status, nullptr);
    const std::size_t played = box.steps().size() - 1;  // the last change is the all-off
    EXPECT_EQ(box_unpack12(&status->values[2]), played) << "dropped steps counted";
    EXPECT_LT(played, 21u) << "nothing was left queued to drop";

    // A new hello starts afresh.
    host.hello();
    box.send(host.step(0x11, 10, true));
    box.runUntilSent();
    box.runFor(kMs);
    EXPECT_EQ(box.coils(), 0x11);
}

TEST(StepBoxFirmware, WatchdogSwitchesTheLinesOffAfterHostSilenceAndSaysWhy) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    box.send(host.step(0x24, 10, true));
    box.runUntilSent();
    const std::uint64_t last_byte = box.delivered().back().cycle;

    // Keep-alives hold the lines on for as long as they come.
    for (int i = 0; i < 20; ++i) {
        box.runFor(BOX_KEEPALIVE_MS * kMs);
        box.send(BOX_KEEP_ALIVE);
    }
    box.runUntilSent();
    EXPECT_EQ(box.coils(), 0x24) << "keep-alives every 50 ms must not trip the watchdog";
    const std::uint64_t silent_from = box.delivered().back().cycle;
    ASSERT_GT(silent_from, last_byte);

    box.runFor(500 * kMs);
    EXPECT_EQ(box.coils(), 0);
    const SimulatedBox::PinChange& off = box.pinChanges().back();
    const std::uint64_t silence = off.cycle - silent_from;
    EXPECT_GE(silence, BOX_WATCHDOG_MS * kMs);
    EXPECT_LE(silence, (BOX_WATCHDOG_MS + 15) * kMs);

    // The first word from the host hears why.
    host.poll();
    EXPECT_EQ(host.last(BOX_LINES_OFF), nullptr) << "said before the host spoke";
    box.send(BOX_KEEP_ALIVE);
    box.runUntilSent();
    box.runFor(2 * kMs);
    host.poll();
    const BoxMessage* notice = host.last(BOX_LINES_OFF);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->values[0], BOX_OFF_WATCHDOG);
    const unsigned silence_ms = box_unpack12(&notice->values[1]);
    EXPECT_GE(silence_ms, static_cast<unsigned>(BOX_WATCHDOG_MS));
    EXPECT_LE(silence_ms, BOX_WATCHDOG_MS + 15u);
}

TEST(StepBoxFirmware, AnIdleBoxWithItsLinesOffNeedsNoKeepAlive) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    box.runFor(1000 * kMs);
    host.poll();
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_HALTED, 0) << "the watchdog tripped on nothing";
}

// A frame the wire damaged is refused, reported and never played; the box asks for the steps
// again from the one it waits for and holds its lines meanwhile, and the step sent again plays.
// A well-formed frame the box cannot take (a reply type) is no damage: it halts the box.
TEST(StepBoxFirmware, BadFramesAreRefusedReportedAndNeverPlayed) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint8_t error;
        bool halts;
    };
    // Step 1 of the session (step 0 is on the lines).
    std::vector<std::uint8_t> wrong_check = stepFrame(1, 0x81, 10);
    wrong_check[8] ^= 0x01;
    std::vector<std::uint8_t> damaged_data = stepFrame(1, 0x81, 10);
    damaged_data[1] ^= 0x02;
    std::vector<std::uint8_t> damaged_number = stepFrame(1, 0x81, 10);
    damaged_number[6] ^= 0x01;
    std::vector<std::uint8_t> cut_short = stepFrame(1, 0x81, 10);
    cut_short.resize(4);
    const std::vector<std::uint8_t> next = stepFrame(2, 0x42, 10);
    cut_short.insert(cut_short.end(), next.begin(), next.end());
    const std::vector<Case> cases = {
        {"wrong check", wrong_check, BOX_ERROR_CHECK, false},
        {"damaged data", damaged_data, BOX_ERROR_CHECK, false},
        {"damaged number", damaged_number, BOX_ERROR_CHECK, false},
        {"cut short by the next frame", cut_short, BOX_ERROR_CUT_SHORT, false},
        {"unknown type", frame(0x3A, {}), BOX_ERROR_UNKNOWN, false},
        {"a reply sent to the box", frame(BOX_PLAYED, {1, 0}), BOX_ERROR_UNKNOWN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedBox box(stepBoxFirmwareElf());
        Host host(box);
        host.hello();
        box.send(host.step(0x11, 10, true));
        box.runUntilSent();
        box.runFor(kMs);
        ASSERT_EQ(box.coils(), 0x11);
        box.send(c.bytes);
        box.runUntilSent();
        box.runFor(5 * kMs);
        const std::vector<BoxMessage> said = host.poll();
        for (const auto& change : box.pinChanges()) {
            EXPECT_NE(change.coils, 0x81);
            EXPECT_NE(change.coils, 0x42);
        }
        const auto codes = host.errorCodes();
        EXPECT_NE(std::find(codes.begin(), codes.end(), c.error), codes.end());
        const bool asked_again = std::any_of(said.begin(), said.end(), [](const BoxMessage& m) {
            return m.type == BOX_RESEND && box_unpack12(m.values.data()) == 1;
        });
        if (c.halts) {
            EXPECT_EQ(box.coils(), 0) << "a frame the box cannot take leaves the lines off";
            EXPECT_FALSE(asked_again);
            continue;
        }
        EXPECT_EQ(box.coils(), 0x11) << "a damaged frame must not stop the wind";
        EXPECT_TRUE(asked_again) << "the box did not ask for step 1 again";
        // The host sends step 1 again (the program sends everything from the number asked).
        box.send(stepFrame(1, 0x24, 250));
        box.send(stepFrame(2, 0x18, 250));
        box.runUntilSent();
        box.runFor(5 * kMs);
        EXPECT_EQ(box.coils(), 0x18);
        EXPECT_EQ(box.steps().size(), 3u);
    }
}

TEST(StepBoxFirmware, StrayBytesBetweenFramesAreReportedAndChangeNothing) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    box.send(host.step(0x11, 10, true));
    box.send({0x45, 0x07});
    box.send(host.step(0x12, 250));
    box.runUntilSent();
    box.runFor(3 * kMs);
    host.poll();
    EXPECT_EQ(box.coils(), 0x12);
    const auto codes = host.errorCodes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), BOX_ERROR_STRAY), 2);
}

TEST(StepBoxFirmware, AStepBeyondTheCreditsIsRefusedNotPlayedOverAnother) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    // Long delays keep every step queued; one more than the queue holds.
    for (int i = 0; i <= BOX_QUEUE_CAPACITY; ++i) {
        box.send(host.step(static_cast<std::uint8_t>(i + 1), 25000, i == 0));
    }
    box.runUntilSent();
    box.runFor(5 * kMs);
    host.poll();
    const auto codes = host.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), BOX_ERROR_QUEUE_FULL), codes.end());
    box.runFor(500 * kMs);
    EXPECT_TRUE(box.pinChanges().empty()) << "an overrun stream must not play";
}

TEST(StepBoxFirmware, TheCreditsKeepAFullQueueFromOverflowing) {
    // At delay 0 every step is due at once: the queue is full all the time.
    std::vector<Step> burst;
    for (int i = 0; i < 400; ++i) {
        burst.push_back({0, static_cast<std::uint8_t>(i % 2 == 0 ? 0x11 : 0x22)});
    }
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    host.play(burst);
    EXPECT_EQ(host.played(), 400);
    EXPECT_EQ(box.steps().size(), 400u);
}

TEST(StepBoxFirmware, HelloAgreesTheProtocolVersionAndRefusesAnother) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    box.runFor(kMs);
    box.send(helloFrame(BOX_PROTOCOL_VERSION + 1));
    box.runUntilSent();
    box.runFor(3 * kMs);
    host.poll();
    const BoxMessage* hello = host.last(BOX_HELLO_REPLY);
    ASSERT_NE(hello, nullptr);
    EXPECT_EQ(hello->values[2], BOX_PROTOCOL_VERSION);
    const auto codes = host.errorCodes();
    EXPECT_NE(std::find(codes.begin(), codes.end(), BOX_ERROR_VERSION), codes.end());
    box.send(host.step(0x11, 10, true));
    box.runUntilSent();
    box.runFor(kMs);
    EXPECT_EQ(box.coils(), 0) << "a box that speaks another version plays nothing";
}

TEST(StepBoxFirmware, StatusRepliesReadTheStatusLine) {
    SimulatedBox box(stepBoxFirmwareElf());
    Host host(box);
    host.hello();
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_NO_MACHINE, BOX_FLAG_NO_MACHINE);
    box.setStatusLine(false);
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_NO_MACHINE, 0);
    // Steps write the port the status line shares; a machine that pulls it low still reads so.
    host.play({{0, 0xC1}, {1000, 0x00}});
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_NO_MACHINE, 0);
    box.setStatusLine(true);
    EXPECT_EQ(statusFlags(box, host) & BOX_FLAG_NO_MACHINE, BOX_FLAG_NO_MACHINE);
}

}  // namespace
}  // namespace keldravost::testing

namespace keldravost::testing {
namespace {

// An idle box, however long it stood (the chip's 16-bit counter wraps every 262 ms, and past 2.4
// hours a difference of the box's 32-bit times would turn negative), takes the next step as after
// a short pause: a step timed from the last one, whose moment is long past, plays at once, and a
// start step after its own delay. Never a wrap late, never hours late.
TEST(StepBoxFirmware, AStepAfterHoursOfIdlePlaysAsAfterAShortPause) {
    constexpr std::uint64_t kHour = 3600 * SimulatedBox::kCyclesPerSecond;
    for (const std::uint64_t idle_cycles : {SimulatedBox::kCyclesPerSecond, 5 * kHour / 2}) {
        SCOPED_TRACE(std::to_string(idle_cycles / SimulatedBox::kCyclesPerSecond) + " s idle");
        SimulatedBox box(stepBoxFirmwareElf());
        Host host(box);
        host.hello();
        box.send(host.step(0x11, 10, true));
        box.send(host.step(0x00, 250));
        box.runUntilSent();
        box.runFor(5 * kMs);
        ASSERT_EQ(box.steps().size(), 2u);
        box.runFor(idle_cycles);
        ASSERT_FALSE(box.crashed());

        box.send(host.step(0x22, 250));
        box.runUntilSent();
        box.runFor(5 * kMs);
        ASSERT_EQ(box.steps().size(), 3u) << "the step after the idle did not play";
        const std::uint64_t arrived = box.delivered().back().cycle + SimulatedBox::cyclesPerByte();
        EXPECT_LT(box.steps().back().cycle - arrived, 50 * kTick)
            << "its moment was long past: at once";

        box.send(host.step(0x44, 250, true));
        box.runUntilSent();
        box.runFor(5 * kMs);
        ASSERT_EQ(box.steps().size(), 4u);
        const std::uint64_t start_arrived =
            box.delivered().back().cycle + SimulatedBox::cyclesPerByte();
        // From when the box has the frame: the simulated receiver hands a byte on a little
        // after its stop bit.
        const std::uint64_t waited = box.steps().back().cycle - start_arrived;
        EXPECT_GE(waited, 250 * kTick);
        EXPECT_LT(waited, 250 * kTick + SimulatedBox::cyclesPerByte())
            << "a start step waits its own delay from its arrival";
    }
}

}  // namespace
}  // namespace keldravost::testing
