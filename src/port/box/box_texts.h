#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace keldravost {

// What the operator is told about the step box, each text naming the device and the fix. Kept
// together so that the wording of one fault reads like that of the next.

// How to put the step box's firmware on the board at device.
std::string boxFlashCommand(const std::string& device);

// Why the box at device cannot be used: the device could not be opened (error_number from
// open(2) or flock(2)), or its firmware speaks another protocol.
std::string boxOpenProblem(const std::string& device, int error_number);
std::string boxProtocolProblem(const std::string& device, int box_protocol);

// Opening and greeting.
std::string boxDeviceMissingProblem();
std::string boxNotSerialProblem(const std::string& device);
std::string boxSetupProblem(const std::string& device, int error_number);
std::string boxNotAStepBoxProblem(const std::string& device);
std::string boxSilentProblem(const std::string& device, std::chrono::milliseconds waited);

// The link lost: watchdog_ms is how soon the box's own host-silence check switches it off.
std::string boxUnpluggedProblem(const std::string& device, int watchdog_ms);
std::string boxWriteFailedProblem(const std::string& device, int error_number, int watchdog_ms);
std::string boxStuckProblem(const std::string& device, int watchdog_ms);
std::string boxStoppedAnsweringProblem(const std::string& device);

// What the box said: it halted (off_reason, BOX_OFF_...), refused a step because it had,
// switched its lines off on its own, cannot drive the machine's ratio, or refused a frame
// (error_code, BOX_ERROR_...).
std::string boxHaltedProblem(const std::string& device, std::uint8_t off_reason);
std::string boxRefusedStepProblem(const std::string& device);
std::string boxStopOpenProblem(const std::string& device);
std::string boxLinesOffProblem(const std::string& device, std::uint8_t off_reason, int silence_ms);
std::string boxMachineRatioProblem(const std::string& device);
std::string boxFrameRefusedProblem(const std::string& device, std::uint8_t error_code);
// The box gave the link up: the step it asked for again never came intact.
std::string boxLinkBadProblem(const std::string& device);
// Steps the box asked for again, and got, after the wire damaged or lost them.
std::string boxStepsResentNote(std::uint64_t steps);

}  // namespace keldravost
