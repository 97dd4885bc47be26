#pragma once

// Frames for talking to the simulated box by hand, and the box's replies read back, with the
// protocol's own encoder and reader.

#include <cstdint>
#include <vector>

#include "box_protocol.h"

namespace keldravost::testing {

inline std::vector<std::uint8_t> frame(std::uint8_t type, std::vector<std::uint8_t> values = {}) {
    std::uint8_t out[BOX_MAX_CHARS + 3];
    const std::uint8_t n =
        box_encode_frame(type, values.data(), static_cast<std::uint8_t>(values.size()), out);
    return {out, out + n};
}

inline std::vector<std::uint8_t> helloFrame(std::uint8_t version = BOX_PROTOCOL_VERSION) {
    return frame(BOX_HELLO, {version});
}

// The frames that name the output mode (after a hello): for STEP/DIR each axis's ratio first.
struct AxisRatioFrame {
    std::uint32_t numerator;
    std::uint32_t denominator;
};
inline std::vector<std::uint8_t> machineFrames(std::uint8_t mode, AxisRatioFrame winder = {1, 1},
                                               AxisRatioFrame carriage = {1, 1},
                                               std::uint8_t reversed = 0) {
    std::vector<std::uint8_t> bytes;
    if (mode == BOX_MODE_STEP_DIR) {
        const AxisRatioFrame axes[2] = {winder, carriage};
        for (std::uint8_t axis = 0; axis < 2; ++axis) {
            std::vector<std::uint8_t> values(10);
            box_pack_axis(axis, axes[axis].numerator, axes[axis].denominator, values.data());
            const std::vector<std::uint8_t> one = frame(BOX_AXIS, values);
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
    }
    const std::vector<std::uint8_t> named = frame(BOX_MACHINE, {mode, reversed});
    bytes.insert(bytes.end(), named.begin(), named.end());
    return bytes;
}

// number: the steps sent since the hello, modulo 4096; the box takes them in that order only.
inline std::vector<std::uint8_t> stepFrame(std::uint16_t number, std::uint8_t coils,
                                           std::uint32_t delay_ticks, bool start = false) {
    std::vector<std::uint8_t> values(BOX_STEP_CHARS);
    box_pack_step(coils, delay_ticks, number, values.data());
    return frame(start ? BOX_STEP_START : BOX_STEP, values);
}

// Numbers a session's steps as a host does, from 0 at each hello.
class StepNumbers {
  public:
    std::vector<std::uint8_t> next(std::uint8_t coils, std::uint32_t delay_ticks,
                                   bool start = false) {
        return stepFrame(next_++, coils, delay_ticks, start);
    }
    void restart() { next_ = 0; }
    std::uint16_t sent() const { return next_; }

  private:
    std::uint16_t next_ = 0;
};

struct BoxMessage {
    std::uint8_t type = 0;  // a frame type, or 0 for a refused frame
    std::vector<std::uint8_t> values;
    std::uint8_t error_code = 0;  // for a refused frame
};

// The box's replies as they came, and what the tests ask of them.
class MessageLog {
  public:
    void add(const BoxMessage& message) { messages_.push_back(message); }
    // A refused frame from the box, or an error report.
    bool hasError() const {
        for (const BoxMessage& m : messages_) {
            if (m.type == BOX_ERROR || m.type == 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::uint8_t> errorCodes() const {
        std::vector<std::uint8_t> codes;
        for (const BoxMessage& m : messages_) {
            if (m.type == BOX_ERROR) {
                codes.push_back(m.values[0]);
            }
        }
        return codes;
    }
    const std::vector<BoxMessage>& all() const { return messages_; }
    const BoxMessage* last(std::uint8_t type) const {
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
            if (it->type == type) {
                return &*it;
            }
        }
        return nullptr;
    }

  private:
    std::vector<BoxMessage> messages_;
};

// Frames may arrive split over several reads: the reader keeps the one in progress.
class MessageReader {
  public:
    MessageReader() { box_reader_reset(&reader_); }
    std::vector<BoxMessage> read(const std::vector<std::uint8_t>& bytes);

  private:
    box_reader reader_;
};

inline std::vector<BoxMessage> MessageReader::read(const std::vector<std::uint8_t>& bytes) {
    box_reader& reader = reader_;
    std::vector<BoxMessage> messages;
    for (const std::uint8_t byte : bytes) {
        std::uint8_t code = 0;
        std::uint8_t detail = 0;
        switch (box_reader_feed(&reader, byte, &code, &detail)) {
            case BOX_READ_FRAME:
                messages.push_back({reader.type, {reader.values, reader.values + reader.count}, 0});
                break;
            case BOX_READ_ERROR:
                messages.push_back({0, {}, code});
                break;
            default:
                break;
        }
    }
    return messages;
}

}  // namespace keldravost::testing
