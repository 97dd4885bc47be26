// The step box's frame reader, the very code its firmware runs on every byte from the USB link
// (firmware/box_protocol.h), fed with arbitrary bytes: a noisy cable, a program of another
// version, a stream cut anywhere. The reader never leaves its buffers (the sanitizers watch, and
// its counts are checked after every byte), never accepts a frame whose check characters are
// wrong (checked against a CRC written out here from its definition), takes the all-off byte as
// the all-off wherever it lands, and finds its place again: a good frame after any garbage is
// read, straight after it or after an all-off, and the same frame with a damaged check is not.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "box_protocol.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "frame reader fault at byte %zu: %s\n", at, what);
    std::abort();
}

// CRC-16 with polynomial 0x1021 and start 0xFFFF, from a table of the polynomial's remainders,
// so that it shares nothing with the reader's own bit-by-bit loop.
class ReferenceCrc {
  public:
    ReferenceCrc() {
        for (unsigned top = 0; top < 256; ++top) {
            unsigned crc = top << 8;
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
            }
            table_[top] = static_cast<std::uint16_t>(crc);
        }
        // The published check value of this CRC over "123456789".
        std::uint16_t crc = 0xFFFF;
        for (const char c : {'1', '2', '3', '4', '5', '6', '7', '8', '9'}) {
            crc = add(crc, static_cast<std::uint8_t>(c));
        }
        if (crc != 0x29B1) {
            fail("the reference CRC is not the CRC it should be", 0);
        }
    }

    std::uint16_t add(std::uint16_t crc, std::uint8_t byte) const {
        return static_cast<std::uint16_t>((crc << 8) ^ table_[((crc >> 8) ^ byte) & 0xFF]);
    }

    // The check a frame of type with these six-bit values carries: the low 12 bits.
    std::uint16_t frameCheck(std::uint8_t type, const std::uint8_t* values, int count) const {
        std::uint16_t crc = add(0xFFFF, type);
        for (int i = 0; i < count; ++i) {
            crc = add(crc, values[i]);
        }
        return static_cast<std::uint16_t>(crc & 0x0FFF);
    }

  private:
    std::array<std::uint16_t, 256> table_{};
};

const ReferenceCrc& referenceCrc() {
    static const ReferenceCrc crc;
    return crc;
}

constexpr std::array<std::uint8_t, 10> kFrameTypes = {
    BOX_HELLO,        BOX_STEP,   BOX_STEP_START, BOX_STATUS,    BOX_HELLO_REPLY,
    BOX_STATUS_REPLY, BOX_PLAYED, BOX_ERROR,      BOX_LINES_OFF, BOX_RESEND};

bool insideAFrame(const box_reader& reader) {
    return reader.expected >= 0 || reader.check_count > 0;
}

// One byte into the reader, with everything that must hold of any byte.
box_read_result feed(box_reader& reader, std::uint8_t byte, std::size_t at) {
    std::uint8_t code = 0xEE;
    std::uint8_t detail = 0xEE;
    const box_read_result result = box_reader_feed(&reader, byte, &code, &detail);
    if (reader.count > BOX_MAX_CHARS || reader.check_count > 2 || reader.expected < -1 ||
        reader.expected > BOX_MAX_CHARS || reader.count + reader.expected > BOX_MAX_CHARS) {
        fail("the reader's counts leave its buffers", at);
    }
    if (byte < BOX_CHAR) {
        // A command byte acts alone, inside a frame too.
        if (result != BOX_READ_SINGLE || detail != byte) {
            fail("a one-byte command was not read as itself", at);
        }
        if (byte == BOX_ALL_OFF && insideAFrame(reader)) {
            fail("the all-off left a frame open", at);
        }
        return result;
    }
    if (result == BOX_READ_SINGLE) {
        fail("a frame byte was read as a one-byte command", at);
    }
    if (result == BOX_READ_ERROR && code != BOX_ERROR_CHECK && code != BOX_ERROR_CUT_SHORT &&
        code != BOX_ERROR_UNKNOWN && code != BOX_ERROR_STRAY) {
        fail("a refusal with an error code the reader does not give", at);
    }
    if (result == BOX_READ_FRAME) {
        if (box_frame_chars(reader.type) != reader.count) {
            fail("a frame accepted with the wrong number of characters", at);
        }
    }
    return result;
}

// The frame bytes since the last frame start, one-byte commands left out: what the reader
// has taken into the frame it reports.
class FrameSoFar {
  public:
    void add(std::uint8_t byte) {
        if ((byte & BOX_FRAME_START) != 0) {
            bytes_.clear();
        }
        if (byte >= BOX_CHAR) {
            bytes_.push_back(byte);
        }
    }
    // The frame the reader just accepted is these bytes, and their check is right.
    void expectAccepted(const box_reader& reader, std::size_t at) const {
        const std::size_t n = bytes_.size();
        if (n != static_cast<std::size_t>(reader.count) + 3 ||
            bytes_[0] != (BOX_FRAME_START | reader.type)) {
            fail("an accepted frame is not the bytes that came", at);
        }
        for (std::size_t i = 0; i < std::size_t{reader.count}; ++i) {
            if (bytes_[1 + i] != (BOX_CHAR | reader.values[i])) {
                fail("an accepted frame's values are not the characters that came", at);
            }
        }
        const unsigned received = (bytes_[n - 2] & 0x3Fu) | ((bytes_[n - 1] & 0x3Fu) << 6);
        if (received != referenceCrc().frameCheck(reader.type, reader.values, reader.count)) {
            fail("a frame was accepted with a wrong check", at);
        }
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

// A frame of one of the protocol's types, from the input's own bytes.
std::vector<std::uint8_t> goodFrame(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t type = kFrameTypes[size == 0 ? 0 : data[0] % kFrameTypes.size()];
    std::uint8_t values[BOX_MAX_CHARS] = {};
    for (int i = 0; i < box_frame_chars(type); ++i) {
        values[i] = size == 0 ? 0 : static_cast<std::uint8_t>(data[(i + 1) % size] & 0x3F);
    }
    std::uint8_t out[BOX_MAX_CHARS + 3];
    const std::uint8_t n =
        box_encode_frame(type, values, static_cast<std::uint8_t>(box_frame_chars(type)), out);
    return {out, out + n};
}

// Feeds frame after whatever state the reader is in; true if its last byte, and only that,
// completes it as this very frame.
bool readsAsItself(box_reader reader, const std::vector<std::uint8_t>& frame, std::size_t at) {
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        const box_read_result result = feed(reader, frame[i], at);
        // Only the start may refuse what it cuts short.
        if (result == BOX_READ_FRAME || (result == BOX_READ_ERROR && i != 0)) {
            return false;
        }
    }
    if (feed(reader, frame.back(), at) != BOX_READ_FRAME) {
        return false;
    }
    const std::size_t count = frame.size() - 3;
    if (reader.type != (frame[0] & 0x7F) || std::size_t{reader.count} != count) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if ((BOX_CHAR | reader.values[i]) != frame[1 + i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    box_reader reader{};
    box_reader_reset(&reader);
    FrameSoFar so_far;
    for (std::size_t at = 0; at < size; ++at) {
        const box_read_result result = feed(reader, data[at], at);
        so_far.add(data[at]);
        if (result == BOX_READ_FRAME) {
            so_far.expectAccepted(reader, at);
        }
    }

    // Resynchronising: by the next frame's start, or by an all-off first.
    const std::vector<std::uint8_t> frame = goodFrame(data, size);
    if (!readsAsItself(reader, frame, size)) {
        fail("a good frame after this input was not read", size);
    }
    box_reader after_all_off = reader;
    feed(after_all_off, BOX_ALL_OFF, size);
    if (!readsAsItself(after_all_off, frame, size)) {
        fail("a good frame after this input and an all-off was not read", size);
    }
    // The same frame with its check damaged (a bit of the last character) is refused.
    std::vector<std::uint8_t> damaged = frame;
    damaged.back() ^= static_cast<std::uint8_t>(1u << (size % 6));
    box_reader refusing = reader;
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        if (feed(refusing, damaged[i], size) == BOX_READ_FRAME) {
            fail("a frame with a damaged check was accepted", size);
        }
    }
    return 0;
}
