#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "box_protocol.h"

namespace keldravost::testing {

// What a bad wire does to the frames of one type: turns bits over (noise), loses bytes (a loose
// contact, a receiver that missed a start bit) or carries them twice (a USB bridge's retry). The
// bytes still take their time on the wire; a repeat takes its own time after the original.
struct LineFault {
    enum class Kind { Damage, Drop, Repeat };
    Kind kind = Kind::Damage;
    std::uint8_t frame_type = BOX_STEP;  // the frames it hits
    int pass_first = 0;                  // frames of that type let through before the first hit
    int frames = 1;                      // frames hit one after another (a link that stays bad)
    std::uint8_t first_byte = 0;         // the first byte of a frame it hits (0: its start byte)
    std::uint8_t bytes = 0xFF;           // bytes hit from there on (0xFF: to the frame's end)
    std::uint8_t flip = 0x01;            // the bits a damage turns over
};

// One direction of the wire with the faults asked of it, taken in turn. It follows the frames
// by the bytes as they were sent, so a damaged first byte does not lose it its place.
class FaultyWire {
  public:
    void add(const LineFault& fault) { faults_.push_back(fault); }
    bool idle() const { return faults_.empty(); }
    // Frames hit so far.
    int hits() const { return hits_; }

    struct Passed {
        bool delivered = true;            // false: lost on the way
        std::uint8_t byte = 0;            // as it arrives
        std::vector<std::uint8_t> again;  // bytes to carry again right after this one
    };
    Passed pass(std::uint8_t byte);

  private:
    void startFrame(std::uint8_t type);

    std::deque<LineFault> faults_;
    int position_ = -1;  // of this byte in its frame; -1 outside any
    int length_ = 0;
    bool hitting_ = false;
    std::vector<std::uint8_t> repeated_;
    int hits_ = 0;
};

}  // namespace keldravost::testing
