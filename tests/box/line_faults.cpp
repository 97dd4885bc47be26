/*
 * Tracks each byte's place in its frame from the bytes as sent, and lets the fault at the head of
 * the queue alter, lose or repeat those in its range. A start byte picks whether its frame is hit;
 * the frame's last byte settles the count.
 */
#include "box/line_faults.h"

namespace keldravost::testing {

void FaultyWire::startFrame(std::uint8_t type) {
    const int chars = box_frame_chars(type);
    position_ = 0;
    length_ = chars < 0 ? 1 : chars + 3;
    repeated_.clear();
    hitting_ = false;
    // Just the front fault is looked at, so one queued behind it for another frame type waits
    // until the front one is used up.
    if (faults_.empty() || faults_.front().frame_type != type) {
        return;
    }
    if (faults_.front().pass_first > 0) {
        --faults_.front().pass_first;
        return;
    }
    hitting_ = true;
}

FaultyWire::Passed FaultyWire::pass(std::uint8_t byte) {
    Passed passed;
    passed.byte = byte;
    if ((byte & BOX_FRAME_START) != 0) {
        startFrame(static_cast<std::uint8_t>(byte & 0x7F));
    } else if ((byte & BOX_CHAR) != 0 && position_ >= 0 && position_ + 1 < length_) {
        ++position_;
    } else {
        position_ = -1;  // a one-byte command, or noise between frames
        hitting_ = false;
        return passed;
    }
    if (!hitting_) {
        return passed;
    }
    const LineFault& fault = faults_.front();
    const int from = fault.first_byte;
    // With first_byte 1 and bytes 2, positions 1 and 2 are hit.
    const int to = fault.bytes == 0xFF ? length_ : from + fault.bytes;
    if (position_ >= from && position_ < to) {
        switch (fault.kind) {
            case LineFault::Kind::Damage:
                passed.byte = static_cast<std::uint8_t>(byte ^ fault.flip);
                break;
            case LineFault::Kind::Drop:
                passed.delivered = false;
                break;
            case LineFault::Kind::Repeat:
                repeated_.push_back(byte);
                break;
        }
    }
    // A frame cut short never gets here, so it uses up none of the fault's frames and its stored
    // repeats are dropped.
    if (position_ + 1 == length_) {
        passed.again = std::move(repeated_);
        repeated_.clear();
        hitting_ = false;
        ++hits_;
        if (--faults_.front().frames == 0) {
            faults_.pop_front();
        }
    }
    return passed;
}

}  // namespace keldravost::testing
