// A journal record survives encoding whole, and any damage to it is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "journal/wind_record.h"
#include "support/entries_with.h"

namespace keldravost {
namespace {

// The record behind most tests here. Its encoded bytes are also kept as files, so changing any
// value makes the kept files disagree and fails the tests that read them. A negative count, times
// too large for 32 bits and a pause still open are there to catch fields stored too narrow or
// without their sign.
WindRecord pausedRecord() {
    WindRecord r;
    r.sequence = 77;
    // Its eight bytes all differ, so a swapped or dropped byte changes the number.
    r.wind_id = 0x0123456789ABCDEFULL;
    r.stage = WindStage::Paused;
    r.coil_name = "relay coil, 12 V";
    r.entries = entriesWith({{Entry::WINDINGS, "1776"}});
    r.motor_mode = 1;
    r.targets = WindingTargets{17, 2, 1496, 1776, 3};
    r.turns_per_layer = 88;
    r.layers = 20;
    r.REVCOUNT = 813;
    r.SLIDECOUNT = -1;
    r.CARRIAGE_LOOPSTEP = 4;
    r.direction = CarriageState::BACKWARD;
    r.started_unix_ms = 1'800'000'000'123;
    r.written_unix_ms = 1'800'000'900'456;
    r.pause_count = 3;
    // The two closed pauses last 60,000 and 1,000 ms; the third has no end yet and adds nothing.
    r.paused_ms = 61'000;
    r.pauses = {{1'800'000'100'000, 1'800'000'160'000, 200, PauseCause::Operator},
                {1'800'000'500'000, 1'800'000'501'000, 600, PauseCause::Interruption},
                {1'800'000'900'000, 0, 813, PauseCause::Operator}};
    return r;
}

void expectSame(const WindRecord& a, const WindRecord& b) {
    EXPECT_EQ(a.sequence, b.sequence);
    EXPECT_EQ(a.wind_id, b.wind_id);
    EXPECT_EQ(a.stage, b.stage);
    EXPECT_EQ(a.coil_name, b.coil_name);
    for (const EntryField& field : kEntryFields) {
        EXPECT_EQ(a.entries[field.entry], b.entries[field.entry]) << field.name;
    }
    EXPECT_EQ(a.motor_mode, b.motor_mode);
    EXPECT_EQ(a.targets.SLIDESTEPS_PER_WIND, b.targets.SLIDESTEPS_PER_WIND);
    EXPECT_EQ(a.targets.STEP_RATIO, b.targets.STEP_RATIO);
    EXPECT_EQ(a.targets.MAX_SLIDESTEPS, b.targets.MAX_SLIDESTEPS);
    EXPECT_EQ(a.targets.TOTAL_WINDINGS, b.targets.TOTAL_WINDINGS);
    EXPECT_EQ(a.targets.MILLISECOND_DELAY, b.targets.MILLISECOND_DELAY);
    EXPECT_EQ(a.turns_per_layer, b.turns_per_layer);
    EXPECT_EQ(a.layers, b.layers);
    EXPECT_EQ(a.REVCOUNT, b.REVCOUNT);
    EXPECT_EQ(a.SLIDECOUNT, b.SLIDECOUNT);
    EXPECT_EQ(a.CARRIAGE_LOOPSTEP, b.CARRIAGE_LOOPSTEP);
    EXPECT_EQ(a.direction, b.direction);
    EXPECT_EQ(a.started_unix_ms, b.started_unix_ms);
    EXPECT_EQ(a.written_unix_ms, b.written_unix_ms);
    EXPECT_EQ(a.ended_unix_ms, b.ended_unix_ms);
    EXPECT_EQ(a.pause_count, b.pause_count);
    EXPECT_EQ(a.paused_ms, b.paused_ms);
    ASSERT_EQ(a.pauses.size(), b.pauses.size());
    for (std::size_t i = 0; i < a.pauses.size(); ++i) {
        EXPECT_EQ(a.pauses[i].start_unix_ms, b.pauses[i].start_unix_ms);
        EXPECT_EQ(a.pauses[i].end_unix_ms, b.pauses[i].end_unix_ms);
        EXPECT_EQ(a.pauses[i].at_turn, b.pauses[i].at_turn);
        EXPECT_EQ(a.pauses[i].cause, b.pauses[i].cause);
    }
    EXPECT_EQ(a.turn_sensor_fitted, b.turn_sensor_fitted);
    EXPECT_EQ(a.wire_switch_fitted, b.wire_switch_fitted);
    EXPECT_EQ(a.emergency_stop_fitted, b.emergency_stop_fitted);
    EXPECT_EQ(a.sensed, b.sensed);
}

// A wind on a machine with inputs: what they counted, and a stop of each kind in its log.
WindRecord sensedRecord() {
    WindRecord r = pausedRecord();
    r.turn_sensor_fitted = true;
    r.emergency_stop_fitted = true;  // and no wire switch
    r.sensed = {810, 3, 0, 2};
    r.pause_count = 5;
    r.pauses = {{1'800'000'100'000, 1'800'000'160'000, 200, PauseCause::MissedTurn},
                {1'800'000'200'000, 1'800'000'201'000, 300, PauseCause::MisplacedPulse},
                {1'800'000'300'000, 1'800'000'301'000, 400, PauseCause::WireBreak},
                {1'800'000'400'000, 1'800'000'401'000, 500, PauseCause::EventsLost},
                {1'800'000'900'000, 0, 813, PauseCause::EmergencyStop}};
    return r;
}

TEST(WindRecord, ComesBackAsItWentIn) {
    WindRecord finished;
    finished.stage = WindStage::Finished;
    finished.entries = CoilEntries{};  // every entry empty
    finished.ended_unix_ms = 5;
    finished.direction = CarriageState::FORWARD;
    WindRecord full = pausedRecord();
    full.pauses.clear();
    for (std::size_t i = 0; i < kRecordPauses; ++i) {
        full.pauses.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(i + 1),
                               static_cast<std::int32_t>(i), PauseCause::Operator});
    }
    full.coil_name = std::string(kRecordTextBytes, 'x');
    for (const EntryField& field : kEntryFields) {
        full.entries[field.entry] =
            std::string(kRecordTextBytes, static_cast<char>('a' + entryIndex(field.entry)));
    }
    full.REVCOUNT = INT32_MAX - 1;
    full.SLIDECOUNT = INT32_MIN;

    for (const WindRecord& record : {pausedRecord(), finished, full, sensedRecord()}) {
        std::array<std::uint8_t, kRecordBytes> bytes{};
        ASSERT_TRUE(encodeWindRecord(record, bytes));
        const auto back = decodeWindRecord(bytes);
        ASSERT_TRUE(back.has_value());
        expectSame(record, *back);
    }
}

// Each entry has a text of its own, so that a record that left one out or wrote one in another's
// place would come back different.
TEST(WindRecord, HoldsEveryEntryOfTheTable) {
    WindRecord record = pausedRecord();
    for (const EntryField& field : kEntryFields) {
        // The name and suffix together must fit in kRecordTextBytes, or encoding refuses the
        // record and the test stops before it compares anything.
        record.entries[field.entry] = std::string(field.name) + " as typed";
    }
    std::array<std::uint8_t, kRecordBytes> bytes{};
    ASSERT_TRUE(encodeWindRecord(record, bytes));
    const auto back = decodeWindRecord(bytes);
    ASSERT_TRUE(back.has_value());
    for (const EntryField& field : kEntryFields) {
        EXPECT_EQ(back->entries[field.entry], record.entries[field.entry])
            << "HACKING.md, \"Adding an entry field\": the journal record does not hold "
            << field.name << "; give it a new record format";
    }
}

// KELDRAVOST_TEST_DATA is the test data folder, set when the test is built. Format 1 gives
// wind_record_format1.bin in its journal folder.
std::string recordFile(int format) {
    return std::string(KELDRAVOST_TEST_DATA) + "/journal/wind_record_format" +
           std::to_string(format) + ".bin";
}

// A file that cannot be opened comes back as an empty vector, not as an error; the byte-for-byte
// test uses this to notice a format with no kept bytes. Binary mode keeps the bytes from being
// translated as text.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A journal is the operator's file: one that an earlier program wrote (this record, as the
// program of the first format wrote pausedRecord()) reads as it did, whatever entries came later.
TEST(WindRecord, AJournalOfTheFirstFormatStillReads) {
    const std::vector<std::uint8_t> old = fileBytes(recordFile(1));
    // The old record has today's size, so a new format has to keep kRecordBytes as it is or this
    // fails.
    ASSERT_EQ(old.size(), kRecordBytes);
    const auto back = decodeWindRecord(old);
    ASSERT_TRUE(back.has_value());
    expectSame(pausedRecord(), *back);
}

// The same wind is written as the same bytes, so that a journal never changes for nothing; the
// bytes of each format are kept beside the test, and a new format's first run writes its own
// for a look before they are kept.
TEST(WindRecord, TheSameWindIsWrittenByteForByteAsBefore) {
    std::array<std::uint8_t, kRecordBytes> bytes{};
    ASSERT_TRUE(encodeWindRecord(pausedRecord(), bytes));
    // The format number lies in bytes 8 and 9, low byte first: 2 and 0 give 2, while 1 and 1 would
    // give 257.
    const int format = bytes[8] | (bytes[9] << 8);
    const std::vector<std::uint8_t> kept = fileBytes(recordFile(format));
    if (kept.empty()) {
        // Null when the variable is not set, and then /tmp is used.
        const char* tmp = std::getenv("TEST_TMPDIR");
        const std::string written = std::string(tmp != nullptr ? tmp : "/tmp") +
                                    "/wind_record_format" + std::to_string(format) + ".bin";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the message below sends someone to look at it.
        std::ofstream(written, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // FAIL also leaves the test, so the comparison is not made against an empty file. Failing
        // on the first run makes keeping the bytes a deliberate step.
        FAIL() << "HACKING.md, \"Adding an entry field\": record format " << format
               << " has no bytes kept yet; look at " << written << " and copy it to "
               << recordFile(format);
    }
    // Giving both ends makes std::equal compare the lengths too, so a kept file that is too short
    // fails and is not read past its end.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), kept.begin(), kept.end()))
        << "the record of format " << format << " is written differently from "
        << recordFile(format);
}

// Each record goes over one limit by exactly one. Encoding has to refuse it, because a text or
// pause list cut to fit would read back as a different wind.
TEST(WindRecord, RefusesWhatItCannotHoldWhole) {
    WindRecord long_entry = pausedRecord();
    long_entry.entries[Entry::CORE_DIA] = std::string(kRecordTextBytes + 1, '1');
    WindRecord long_name = pausedRecord();
    long_name.coil_name = std::string(kRecordTextBytes + 1, 'n');
    WindRecord many_pauses = pausedRecord();
    many_pauses.pauses.resize(kRecordPauses + 1);
    for (const WindRecord& record : {long_entry, long_name, many_pauses}) {
        std::array<std::uint8_t, kRecordBytes> bytes{};
        EXPECT_FALSE(encodeWindRecord(record, bytes));
    }
}

// A power cut in the middle of a write leaves some of the record old and some new; whichever
// byte differs, the checksum sees it.
TEST(WindRecord, AnyChangedByteMakesItUnreadable) {
    std::array<std::uint8_t, kRecordBytes> good{};
    ASSERT_TRUE(encodeWindRecord(pausedRecord(), good));
    // Spread from the first byte to the last, with byte 9, the high byte of the format number,
    // among them.
    for (std::size_t at :
         {std::size_t{0}, std::size_t{9}, std::size_t{20}, std::size_t{33}, std::size_t{100},
          std::size_t{500}, kRecordBytes - 5, kRecordBytes - 1}) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            // A fresh copy each time, so exactly one byte differs from the good record.
            auto bytes = good;
            // XOR with a value other than 0 is sure to change the byte: the lowest bit, the
            // highest bit or all eight.
            bytes[at] ^= flip;
            EXPECT_FALSE(decodeWindRecord(bytes).has_value()) << "byte " << at;
        }
    }
    // Torn at a sector boundary: the first half new, the second half zeros.
    auto torn = good;
    std::fill(torn.begin() + 512, torn.end(), 0);
    EXPECT_FALSE(decodeWindRecord(torn).has_value());
    // The beginning is intact, so it is still recognized as a wind record although it cannot be
    // decoded: a damaged journal can be told from a file of another kind.
    EXPECT_TRUE(looksLikeWindRecord(torn));
    // Too short a piece is refused even though its 100 bytes are undamaged.
    EXPECT_FALSE(decodeWindRecord(std::span<const std::uint8_t>(good.data(), 100)).has_value());
}

TEST(WindRecord, ChecksumIsTheUsualCrc32) {
    const std::string text = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    // The published check value of CRC-32 for these nine digits. Another polynomial, bit order or
    // final inversion gives a different number, and records already on disk would stop reading.
    EXPECT_EQ(crc32(bytes), 0xCBF43926U);
}

}  // namespace
}  // namespace keldravost
