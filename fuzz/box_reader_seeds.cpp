// Writes the seed inputs of the step box's frame reader fuzz target into the folder named on
// the command line: a well-formed frame of each type, and a short session as the program sends
// it, all made with the protocol's own encoder so that they follow the protocol as it changes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "box_protocol.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes frame(std::uint8_t type, const Bytes& values) {
    std::uint8_t out[BOX_MAX_CHARS + 3];
    const std::uint8_t n =
        box_encode_frame(type, values.data(), static_cast<std::uint8_t>(values.size()), out);
    return {out, out + n};
}

Bytes stepValues(std::uint8_t coils, std::uint32_t delay_ticks, std::uint16_t number = 0) {
    Bytes values(BOX_STEP_CHARS);
    box_pack_step(coils, delay_ticks, number, values.data());
    return values;
}

Bytes twelveBits(std::uint16_t number) {
    Bytes values(2);
    box_pack12(number, values.data());
    return values;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    const Bytes hello_reply = {BOX_FIRMWARE_MAJOR,      BOX_FIRMWARE_MINOR,
                               BOX_PROTOCOL_VERSION,    BOX_QUEUE_CAPACITY & 0x3F,
                               BOX_QUEUE_CAPACITY >> 6, BOX_TICK_US,
                               BOX_WATCHDOG_MS & 0x3F,  (BOX_WATCHDOG_MS >> 6) & 0x3F,
                               BOX_FLAG_NO_MACHINE,     BOX_OFF_RESET};
    const Bytes status_reply = {BOX_FLAG_LINES_ON, BOX_OFF_NONE, 12, 0, 3, 0, 0, 0};
    Bytes session = frame(BOX_HELLO, {BOX_PROTOCOL_VERSION});
    std::uint8_t type = BOX_STEP_START;  // the first step after the box stood idle
    std::uint16_t number = 0;
    for (const std::uint8_t coils : {0x11, 0x22, 0x44, 0x88}) {
        const Bytes step = frame(type, stepValues(coils, 750, number++));  // 3 ms
        session.insert(session.end(), step.begin(), step.end());
        type = BOX_STEP;
    }
    const Bytes status = frame(BOX_STATUS, {});
    session.insert(session.end(), status.begin(), status.end());
    // The all-off lands in the middle of the next step frame.
    const Bytes cut = frame(BOX_STEP, stepValues(0x11, 750, number));
    session.insert(session.end(), cut.begin(), cut.begin() + 3);
    session.push_back(BOX_ALL_OFF);

    const struct {
        const char* name;
        Bytes bytes;
    } seeds[] = {
        {"hello", frame(BOX_HELLO, {BOX_PROTOCOL_VERSION})},
        {"step", frame(BOX_STEP, stepValues(0x11, 250))},
        {"step_start_longest_delay", frame(BOX_STEP_START, stepValues(0xFF, BOX_MAX_DELAY_TICKS))},
        {"status", status},
        {"hello_reply", frame(BOX_HELLO_REPLY, hello_reply)},
        {"status_reply", frame(BOX_STATUS_REPLY, status_reply)},
        {"played", frame(BOX_PLAYED, twelveBits(4095))},
        {"error", frame(BOX_ERROR, {BOX_ERROR_CHECK, BOX_STEP})},
        {"lines_off", frame(BOX_LINES_OFF, {BOX_OFF_WATCHDOG, 0x0A, 0x03})},
        {"resend", frame(BOX_RESEND, twelveBits(4095))},
        {"session_ending_in_all_off", session},
    };
    for (const auto& seed : seeds) {
        std::ofstream out(folder / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (folder / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}
