/*
 * Turns a WindRecord into a fixed block of kRecordBytes for the wind journal and back again.
 * Encoding clears the block, writes the magic, the format number, the numbers, the texts and the
 * pauses in order through Writer, and seals it with a checksum in the last four bytes. Decoding
 * checks size, magic and checksum first, then reads the same fields in the same order through
 * Reader and refuses codes outside their ranges. The two functions agree on the layout only
 * through their matching order of calls, so a change in one needs the same change in the other.
 */
#include "journal/wind_record.h"

#include <algorithm>
#include <cstring>

namespace keldravost {

namespace {

// The record begins with these bytes and a format number; the last four bytes are the CRC-32
// of everything before them. Numbers are little-endian, texts a length byte and their bytes.
constexpr std::array<std::uint8_t, 8> kMagic{'K', 'L', 'D', 'V', 'J', 'R', 'N', 'L'};

// The layout is a file format, so it does not follow kEntryFields: a journal an earlier program
// wrote must still read, and the same wind must always be written as the same bytes. A format
// names the entry texts it holds after the coil's name, in their order in the record. A new
// entry field is a new format (HACKING.md, "Adding an entry field"): a row below with the next
// number and every entry; the rows before it stay, so that their records still read, and an
// entry an older record does not hold reads as its first-start text.
struct RecordFormat {
    std::uint16_t number;
    std::span<const Entry> entries;
};

constexpr std::array kFormat1Entries{Entry::CORE_DIA, Entry::LENGTH, Entry::WIRE_GAUGE,
                                     Entry::WINDINGS, Entry::DELAY};
// The newest format goes last, because kWrittenFormat takes the last row. Numbers must differ,
// since recordFormat stops at the first match.
constexpr std::array kRecordFormats{RecordFormat{1, kFormat1Entries}};
constexpr const RecordFormat& kWrittenFormat = kRecordFormats.back();

// Equal sizes and a count of one for every field together rule out a missing, a doubled and a
// foreign entry. A list with LENGTH twice and no DELAY has the right size but fails the count. The
// static_assert below runs it at compile time.
constexpr bool holdsEveryEntryOnce(const RecordFormat& format) {
    if (format.entries.size() != kEntryFields.size()) {
        return false;
    }
    for (const EntryField& field : kEntryFields) {
        if (std::count(format.entries.begin(), format.entries.end(), field.entry) != 1) {
            return false;
        }
    }
    return true;
}
static_assert(holdsEveryEntryOnce(kWrittenFormat),
              "HACKING.md, \"Adding an entry field\": the journal record's newest format must "
              "hold every entry once; add a format to kRecordFormats");

// What comes before the texts, each text with its length byte, each listed pause, the CRC.
constexpr std::size_t kHeadBytes = 104;
constexpr std::size_t kTextSlotBytes = 1 + kRecordTextBytes;
constexpr std::size_t kPauseBytes = 24;
// After the pauses, in what format 1 left zero: the inputs fitted (a byte and three spare), and
// the four counts.
constexpr std::size_t kSensedBytes = 4 + 4 * 4;
// For format 1 the sum is 104 + 6 * 64 + 16 * 24 + 20 + 4 = 896, so 128 bytes before the checksum
// stay zero. Writer and Reader check no bounds themselves; this sum is what keeps them inside the
// block, and kHeadBytes must be changed by hand with any number added to the head.
static_assert(kHeadBytes + (1 + kWrittenFormat.entries.size()) * kTextSlotBytes +
                      kRecordPauses * kPauseBytes + kSensedBytes + 4 <=
                  kRecordBytes,
              "a journal record holds every text, pause and count in kRecordBytes");

const RecordFormat* recordFormat(std::uint16_t number) {
    for (const RecordFormat& format : kRecordFormats) {
        if (format.number == number) {
            return &format;
        }
    }
    return nullptr;
}

// Fills the block from front to back: at_ is the offset of the next byte, and a call that writes
// moves it past what it wrote.
class Writer {
  public:
    explicit Writer(std::span<std::uint8_t, kRecordBytes> out) : out_(out) {}

    template <typename T>
    void number(T value) {
        // Widening extends the sign, and the loop keeps just the low sizeof(T) bytes, so a
        // negative number is stored in two's complement: an int16_t of -2 becomes FE FF whatever
        // the machine's own byte order.
        auto bits = static_cast<std::uint64_t>(value);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            out_[at_++] = static_cast<std::uint8_t>(bits & 0xFF);
            bits >>= 8;
        }
    }
    // Refuses a text that is too long rather than cutting it, and does so before anything is
    // written. A six-byte name takes a length byte of 6, its six bytes and 57 zeros.
    bool text(const std::string& value) {
        if (value.size() > kRecordTextBytes) {
            return false;
        }
        number<std::uint8_t>(static_cast<std::uint8_t>(value.size()));
        std::copy(value.begin(), value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
        // A fixed width, so every field has the same place in every record.
        std::fill_n(out_.begin() + static_cast<std::ptrdiff_t>(at_ + value.size()),
                    kRecordTextBytes - value.size(), 0);
        at_ += kRecordTextBytes;
        return true;
    }
    void bytes(std::span<const std::uint8_t> value) {
        std::copy(value.begin(), value.end(), out_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ += value.size();
    }

  private:
    std::span<std::uint8_t, kRecordBytes> out_;
    std::size_t at_ = 0;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

    // The bytes are gathered unsigned and then narrowed to T, which brings back the sign: FE FF
    // gives 0xFFFE, and that as int16_t is -2.
    template <typename T>
    T number() {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bits |= static_cast<std::uint64_t>(in_[at_++]) << (8 * i);
        }
        return static_cast<T>(bits);
    }
    std::optional<std::string> text() {
        const auto length = number<std::uint8_t>();
        // A length over the slot's width would take in bytes of the next field, so the text is
        // refused.
        if (length > kRecordTextBytes) {
            return std::nullopt;
        }
        std::string value(reinterpret_cast<const char*>(in_.data() + at_), length);
        // Steps over the whole slot, whatever the length, to land on the next field.
        at_ += kRecordTextBytes;
        return value;
    }

  private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

std::uint8_t carriageCode(CarriageState state) {
    return static_cast<std::uint8_t>(state);
}

// The inputs fitted, in a byte after the pauses that format 1 left zero.
constexpr std::uint8_t kTurnSensorFitted = 0x01;
constexpr std::uint8_t kWireSwitchFitted = 0x02;
constexpr std::uint8_t kEmergencyStopFitted = 0x04;

std::uint8_t inputsFittedCode(const WindRecord& record) {
    return static_cast<std::uint8_t>((record.turn_sensor_fitted ? kTurnSensorFitted : 0) |
                                     (record.wire_switch_fitted ? kWireSwitchFitted : 0) |
                                     (record.emergency_stop_fitted ? kEmergencyStopFitted : 0));
}

// The bounds are the first and last enumerators, so a cause added after EventsLost must move the
// upper one, or records that list it will not decode. 0 is refused.
bool knownPauseCause(std::uint8_t cause) {
    return cause >= static_cast<std::uint8_t>(PauseCause::Operator) &&
           cause <= static_cast<std::uint8_t>(PauseCause::EventsLost);
}

// The code is unsigned, so only the upper end needs a check. PAUSE must stay the highest value of
// CarriageState, or a higher state would be written by encodeWindRecord and refused here.
std::optional<CarriageState> carriageFromCode(std::uint8_t code) {
    if (code > static_cast<std::uint8_t>(CarriageState::PAUSE)) {
        return std::nullopt;
    }
    return static_cast<CarriageState>(code);
}

// Where the carriage left home, in what was a spare field of format 1 (0 there: not known):
// a flag, the way of the first step, the phase.
constexpr std::int16_t kHomeKnown = 0x20;
constexpr std::int16_t kHomeFirstBackward = 0x10;
constexpr std::int16_t kHomePhaseBits = 0x0F;

// The flag keeps a known phase 0 with a forward first step (0x20) apart from not known (0). Phase
// 3 with a backward first step gives 0x20 | 0x10 | 3 = 0x33.
std::int16_t carriageHomeCode(const WindRecord& record) {
    if (!record.carriage_home_known) {
        return 0;
    }
    return static_cast<std::int16_t>(
        kHomeKnown |
        (record.carriage_first_way == CarriageState::BACKWARD ? kHomeFirstBackward : 0) |
        (record.carriage_home_phase & kHomePhaseBits));
}

// Code 0 gives not known, phase 0 and FORWARD, the same as a new WindRecord's defaults, so records
// from before the field need no case of their own.
void readCarriageHome(std::int16_t code, WindRecord& record) {
    record.carriage_home_known = (code & kHomeKnown) != 0;
    record.carriage_home_phase = static_cast<std::int16_t>(code & kHomePhaseBits);
    record.carriage_first_way =
        (code & kHomeFirstBackward) != 0 ? CarriageState::BACKWARD : CarriageState::FORWARD;
}

}  // namespace

PauseCause pauseCauseOf(SensedStopKind kind) {
    switch (kind) {
        case SensedStopKind::MissedTurn:
            return PauseCause::MissedTurn;
        case SensedStopKind::MisplacedPulse:
            return PauseCause::MisplacedPulse;
        case SensedStopKind::WireBreak:
            return PauseCause::WireBreak;
        case SensedStopKind::EmergencyStop:
            return PauseCause::EmergencyStop;
        case SensedStopKind::EventsLost:
            break;
    }
    return PauseCause::EventsLost;
}

// Works a byte at a time: the table holds the result of eight shift steps for each byte value,
// with the polynomial in its bit-reversed form, and is built once, on the first call. An empty
// span gives 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::uint8_t byte : bytes) {
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFU;
}

// On false the block is not a record: with too many pauses it is untouched, with a text too long
// it is cleared and partly written, without a checksum. The caller must check the result before
// using the block.
bool encodeWindRecord(const WindRecord& record, std::span<std::uint8_t, kRecordBytes> out) {
    if (record.pauses.size() > kRecordPauses) {
        return false;
    }
    // Clears the gap between the counts and the checksum too, so the same record gives the same
    // bytes whatever the block held before.
    std::fill(out.begin(), out.end(), 0);
    Writer w(out);
    w.bytes(kMagic);
    w.number<std::uint16_t>(kWrittenFormat.number);
    w.number<std::uint16_t>(0);
    w.number<std::uint64_t>(record.sequence);
    w.number<std::uint64_t>(record.wind_id);
    w.number<std::uint8_t>(static_cast<std::uint8_t>(record.stage));
    w.number<std::uint8_t>(static_cast<std::uint8_t>(record.motor_mode));
    w.number<std::uint8_t>(carriageCode(record.direction));
    w.number<std::uint8_t>(static_cast<std::uint8_t>(record.pauses.size()));
    w.number<std::int32_t>(record.REVCOUNT);
    w.number<std::int32_t>(record.SLIDECOUNT);
    w.number<std::int16_t>(record.CARRIAGE_LOOPSTEP);
    w.number<std::int16_t>(record.targets.STEP_RATIO);
    w.number<std::int16_t>(record.targets.MILLISECOND_DELAY);
    w.number<std::int16_t>(carriageHomeCode(record));
    w.number<std::int32_t>(record.targets.SLIDESTEPS_PER_WIND);
    w.number<std::int32_t>(record.targets.MAX_SLIDESTEPS);
    w.number<std::int32_t>(record.targets.TOTAL_WINDINGS);
    w.number<std::int32_t>(record.turns_per_layer);
    w.number<std::int32_t>(record.layers);
    w.number<std::int64_t>(record.started_unix_ms);
    w.number<std::int64_t>(record.written_unix_ms);
    w.number<std::int64_t>(record.ended_unix_ms);
    w.number<std::uint32_t>(record.pause_count);
    w.number<std::int64_t>(record.paused_ms);
    if (!w.text(record.coil_name)) {
        return false;
    }
    for (const Entry entry : kWrittenFormat.entries) {
        if (!w.text(record.entries[entry])) {
            return false;
        }
    }
    // All sixteen places are written, the unused ones from a default WindPause, so that the inputs
    // and counts after them keep their offset.
    for (std::size_t i = 0; i < kRecordPauses; ++i) {
        const WindPause pause = i < record.pauses.size() ? record.pauses[i] : WindPause{};
        w.number<std::int64_t>(pause.start_unix_ms);
        w.number<std::int64_t>(pause.end_unix_ms);
        w.number<std::int32_t>(pause.at_turn);
        w.number<std::uint8_t>(static_cast<std::uint8_t>(pause.cause));
        w.number<std::uint8_t>(0);
        w.number<std::uint16_t>(0);
    }
    w.number<std::uint8_t>(inputsFittedCode(record));
    w.number<std::uint8_t>(0);
    w.number<std::uint16_t>(0);
    w.number<std::int32_t>(record.sensed.turns_sensed);
    w.number<std::int32_t>(record.sensed.turns_missed);
    w.number<std::int32_t>(record.sensed.wire_breaks);
    w.number<std::int32_t>(record.sensed.emergency_stops);
    const std::size_t body = kRecordBytes - 4;
    const std::uint32_t checksum = crc32(std::span<const std::uint8_t>(out.data(), body));
    for (std::size_t i = 0; i < 4; ++i) {
        out[body + i] = static_cast<std::uint8_t>((checksum >> (8 * i)) & 0xFF);
    }
    return true;
}

bool looksLikeWindRecord(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

std::optional<WindRecord> decodeWindRecord(std::span<const std::uint8_t> bytes) {
    // A longer span is accepted, and only its first kRecordBytes count. The size must be checked
    // before the checksum is read and before Reader, which has no end check, runs.
    if (bytes.size() < kRecordBytes || !looksLikeWindRecord(bytes)) {
        return std::nullopt;
    }
    const std::size_t body = kRecordBytes - 4;
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        stored |= static_cast<std::uint32_t>(bytes[body + i]) << (8 * i);
    }
    if (stored != crc32(bytes.first(body))) {
        return std::nullopt;
    }
    Reader r(bytes.first(kRecordBytes));
    for (std::size_t i = 0; i < kMagic.size(); ++i) {
        r.number<std::uint8_t>();
    }
    const RecordFormat* format = recordFormat(r.number<std::uint16_t>());
    if (format == nullptr) {
        return std::nullopt;
    }
    r.number<std::uint16_t>();
    WindRecord record;
    record.sequence = r.number<std::uint64_t>();
    record.wind_id = r.number<std::uint64_t>();
    const auto stage = r.number<std::uint8_t>();
    // Even with a matching checksum a stage outside the enumeration is refused, as the cast would
    // otherwise give a value with no enumerator. Stage 0 is refused as well, because Winding is 1.
    if (stage < static_cast<std::uint8_t>(WindStage::Winding) ||
        stage > static_cast<std::uint8_t>(WindStage::Ended)) {
        return std::nullopt;
    }
    record.stage = static_cast<WindStage>(stage);
    record.motor_mode = r.number<std::uint8_t>();
    const auto direction = carriageFromCode(r.number<std::uint8_t>());
    const auto listed = r.number<std::uint8_t>();
    if (!direction || listed > kRecordPauses || record.motor_mode > 1) {
        return std::nullopt;
    }
    record.direction = *direction;
    record.REVCOUNT = r.number<std::int32_t>();
    record.SLIDECOUNT = r.number<std::int32_t>();
    record.CARRIAGE_LOOPSTEP = r.number<std::int16_t>();
    record.targets.STEP_RATIO = r.number<std::int16_t>();
    record.targets.MILLISECOND_DELAY = r.number<std::int16_t>();
    readCarriageHome(r.number<std::int16_t>(), record);
    record.targets.SLIDESTEPS_PER_WIND = r.number<std::int32_t>();
    record.targets.MAX_SLIDESTEPS = r.number<std::int32_t>();
    record.targets.TOTAL_WINDINGS = r.number<std::int32_t>();
    record.turns_per_layer = r.number<std::int32_t>();
    record.layers = r.number<std::int32_t>();
    record.started_unix_ms = r.number<std::int64_t>();
    record.written_unix_ms = r.number<std::int64_t>();
    record.ended_unix_ms = r.number<std::int64_t>();
    record.pause_count = r.number<std::uint32_t>();
    record.paused_ms = r.number<std::int64_t>();
    auto name = r.text();
    if (!name) {
        return std::nullopt;
    }
    record.coil_name = std::move(*name);
    record.entries = defaultEntries();
    for (const Entry entry : format->entries) {
        auto value = r.text();
        if (!value) {
            return std::nullopt;
        }
        record.entries[entry] = std::move(*value);
    }
    for (std::size_t i = 0; i < kRecordPauses; ++i) {
        WindPause pause;
        pause.start_unix_ms = r.number<std::int64_t>();
        pause.end_unix_ms = r.number<std::int64_t>();
        pause.at_turn = r.number<std::int32_t>();
        const auto cause = r.number<std::uint8_t>();
        r.number<std::uint8_t>();
        r.number<std::uint16_t>();
        // Unused places are read to move the offset on, but neither checked nor kept.
        if (i < listed) {
            if (!knownPauseCause(cause)) {
                return std::nullopt;
            }
            pause.cause = static_cast<PauseCause>(cause);
            record.pauses.push_back(pause);
        }
    }
    const auto fitted = r.number<std::uint8_t>();
    r.number<std::uint8_t>();
    r.number<std::uint16_t>();
    // A bit with no input of its own refuses the record, so a new input's bit must be added to
    // this mask as well as to inputsFittedCode.
    if ((fitted & ~(kTurnSensorFitted | kWireSwitchFitted | kEmergencyStopFitted)) != 0) {
        return std::nullopt;
    }
    record.turn_sensor_fitted = (fitted & kTurnSensorFitted) != 0;
    record.wire_switch_fitted = (fitted & kWireSwitchFitted) != 0;
    record.emergency_stop_fitted = (fitted & kEmergencyStopFitted) != 0;
    record.sensed.turns_sensed = r.number<std::int32_t>();
    record.sensed.turns_missed = r.number<std::int32_t>();
    record.sensed.wire_breaks = r.number<std::int32_t>();
    record.sensed.emergency_stops = r.number<std::int32_t>();
    return record;
}

}  // namespace keldravost
