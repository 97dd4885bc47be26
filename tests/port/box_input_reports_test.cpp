// The step box's input reports as the program's back end reads them: each placed by the loop's
// writes that had reached the lines, whatever frames those writes became, and a report the wire
// lost, or one too many to keep, never silent.

#include "port/box/box_input_reports.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "box_protocol.h"

namespace keldravost {
namespace {

MachineInputSettings sensorOnly() {
    MachineInputSettings settings;
    settings.turn_sensor = {true, true};
    return settings;
}

std::array<std::uint8_t, 7> reportValues(std::uint8_t edge, std::uint8_t number,
                                         std::uint16_t played) {
    std::array<std::uint8_t, 7> values{};
    box_pack_input_report(edge, number, played, 0, values.data());
    return values;
}

// The loop's writes, each as the frames it became: none (a 0 after a 0), one, or more (a wait
// longer than one frame carries, in pieces).
struct Written {
    int frames;
};

TEST(BoxInputReports, AReportIsPlacedByTheWritesBeforeTheBoxsFirstUnplayedFrame) {
    const std::vector<Written> writes = {{1}, {1}, {0}, {3}, {1}, {0}, {0}, {1}};
    BoxInputReports reports(sensorOnly());
    std::vector<std::uint64_t> writes_before_frame;  // by frame number
    std::uint16_t sent = 0;
    for (std::size_t w = 0; w < writes.size(); ++w) {
        reports.wrote();
        for (int f = 0; f < writes[w].frames; ++f) {
            reports.frameSent(sent++);
            writes_before_frame.push_back(w);
        }
    }
    // Played p frames: the edge came before frame p, so after the writes before its own.
    for (std::uint16_t played = 0; played < sent; ++played) {
        EXPECT_EQ(reports.writesAt(played, sent), writes_before_frame[played]) << played;
    }
    EXPECT_EQ(reports.writesAt(sent, sent), writes.size()) << "every frame played";
}

TEST(BoxInputReports, AGapInTheNumbersOrAFullBufferIsToldAsEventsLost) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> numbers;  // of the reports as they came, the reply said 0
        std::vector<MachineInputEventKind> events;
    } cases[] = {
        {"in order",
         {0, 1, 2},
         {MachineInputEventKind::TurnPulse, MachineInputEventKind::TurnPulse,
          MachineInputEventKind::TurnPulse}},
        {"one lost on the wire",
         {0, 2},
         {MachineInputEventKind::TurnPulse, MachineInputEventKind::EventsLost,
          MachineInputEventKind::TurnPulse}},
        {"the first lost",
         {1},
         {MachineInputEventKind::EventsLost, MachineInputEventKind::TurnPulse}},
        {"numbers wrap", {62, 63, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoxInputReports reports(sensorOnly());
        const std::uint8_t next = c.numbers.front() == 62 ? 62 : 0;
        const std::array<std::uint8_t, 4> reply{BOX_INPUT_TURN_SENSOR, 0, 0, next};
        reports.reply(reply.data());
        for (const std::uint8_t number : c.numbers) {
            reports.report(reportValues(BOX_EDGE_TURN_PULSE, number, 0).data(), 0, ClockTime{0});
        }
        std::array<MachineInputEvent, kMachineInputEventBatch> taken{};
        const std::size_t count = reports.take(taken);
        if (c.events.empty()) {
            EXPECT_EQ(count, c.numbers.size());
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(taken[i].kind, MachineInputEventKind::TurnPulse);
            }
            continue;
        }
        ASSERT_EQ(count, c.events.size());
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(taken[i].kind, c.events[i]) << i;
        }
    }

    // More than the buffer holds before the loop takes any: its last place says so.
    BoxInputReports reports(sensorOnly());
    for (int i = 0; i < 200; ++i) {
        reports.report(
            reportValues(BOX_EDGE_TURN_PULSE, static_cast<std::uint8_t>(i & 0x3F), 0).data(), 0,
            ClockTime{0});
    }
    std::vector<MachineInputEvent> all;
    std::array<MachineInputEvent, kMachineInputEventBatch> batch{};
    while (const std::size_t n = reports.take(batch)) {
        all.insert(all.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(n));
    }
    ASSERT_FALSE(all.empty());
    EXPECT_LT(all.size(), 200u);
    EXPECT_EQ(all.back().kind, MachineInputEventKind::EventsLost);
}

}  // namespace
}  // namespace keldravost
