/*
 * Turns a device name, an errno value or one of the box's protocol codes into the English text a
 * user reads when something goes wrong. The functions keep no state and do no I/O: each builds a
 * new string from its arguments. Two private helpers turn the box's off reasons and frame errors
 * into short clauses, which the public functions set inside a full sentence. Where the firmware
 * itself is in doubt, the flash command closes the message.
 */
#include "port/box/box_texts.h"

#include <cerrno>
#include <cstring>

#include "box_protocol.h"

namespace keldravost {

namespace {

// Carries no capital and no trailing space: what a caller appends has to begin with its own space
// and verb.
std::string onDevice(const std::string& device) {
    return "the step box on " + device;
}

// Each result is a clause without capital or full stop, because the callers put it after a colon
// inside brackets.
std::string offReasonText(std::uint8_t reason) {
    switch (reason) {
        case BOX_OFF_WATCHDOG:
            return "this computer sent nothing for longer than its watchdog allows (the "
                   "program was stopped, or the computer was too busy)";
        case BOX_OFF_ALL_OFF:
            return "an all-off command";
        case BOX_OFF_BAD_FRAME:
            return "the link kept damaging its frames, or it was sent what it cannot play";
        case BOX_OFF_RESET:
            return "it was reset";
        case BOX_OFF_HUNG:
            return "its own program hung, and the chip's watchdog reset it";
        case BOX_OFF_WIRE_BREAK:
            return "the wire switch said the wire broke or went slack";
        case BOX_OFF_EMERGENCY_STOP:
            return "the emergency stop was opened";
        default:
            // A code without a case of its own is still reported by number. The uint8_t is
            // promoted to int, so 42 would read "reason 42" and not turn into a character.
            return "reason " + std::to_string(reason);
    }
}

// Like offReasonText, gives a bare clause for use inside brackets, here for the codes that refuse
// a frame; a code without a case keeps its number.
std::string frameErrorText(std::uint8_t code) {
    switch (code) {
        case BOX_ERROR_CHECK:
            return "wrong check";
        case BOX_ERROR_CUT_SHORT:
            return "frame cut short";
        case BOX_ERROR_UNKNOWN:
            return "unknown frame";
        case BOX_ERROR_QUEUE_FULL:
            return "queue full";
        case BOX_ERROR_HALTED:
            return "a step after the box had stopped";
        case BOX_ERROR_NO_MODE:
            return "a step before the output mode was named";
        case BOX_ERROR_PHASE:
            return "a phase change that is not one step forward or back";
        case BOX_ERROR_LOST:
            return "bytes lost on the way in";
        case BOX_ERROR_LINK_BAD:
            return "the link stayed bad";
        default:
            return "error " + std::to_string(code);
    }
}

}  // namespace

// The bracketed note after the command makes this text to read, not a string to hand to a shell.
// It ends without a full stop, so callers put it last in their message.
std::string boxFlashCommand(const std::string& device) {
    return "avrdude -p atmega328p -c arduino -P " + device +
           " -b 115200 -U flash:w:step_box.hex:i (the file is in build/default/firmware/, or "
           "/usr/share/keldravost/firmware/ when installed; an old Nano boot loader wants "
           "-b 57600)";
}

// error_number is the errno of the failed opening, which the caller must save before another call
// changes it. The causes a user can cure get their own advice, and the rest get the system's
// wording.
std::string boxOpenProblem(const std::string& device, int error_number) {
    // Starts with a space and a capital because it follows a finished sentence. It is added for a
    // missing and for a busy device, as a service that grabs the adapter can show up as either; a
    // permission error has another cause and goes without it.
    const std::string braille =
        " On some systems the braille display service (brltty) takes every USB serial adapter "
        "as it appears: if you use no braille display, remove it (sudo apt remove brltty) and "
        "plug the box in again.";
    switch (error_number) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device " + device +
                   ": is the step box plugged in? `keldravost probe` lists the serial devices "
                   "that could be one." +
                   braille;
        case EACCES:
        case EPERM:
            return "no permission to open " + device +
                   ": add yourself to the group that owns serial devices (sudo usermod -aG "
                   "dialout $USER), then log out and in again";
        case EBUSY:
        // A non-blocking lock that another process holds fails with this value, so it reads the
        // same as a busy device.
        case EWOULDBLOCK:
            return device +
                   " is in use by another program: a serial monitor, a second keldravost, or "
                   "the braille display service." +
                   braille;
        default:
            // The + copies strerror()'s text into the result at once, so a later strerror() call
            // cannot change the message.
            return "cannot open " + device + ": " + std::strerror(error_number);
    }
}

// Names both versions and advises reflashing whichever of the two is higher, since the box has to
// match the program in use.
std::string boxProtocolProblem(const std::string& device, int box_protocol) {
    return onDevice(device) + " speaks protocol " + std::to_string(box_protocol) +
           ", this program speaks " + std::to_string(BOX_PROTOCOL_VERSION) +
           ": reflash it with this program's firmware: " + boxFlashCommand(device);
}

std::string boxDeviceMissingProblem() {
    return "box: needs the step box's serial device, e.g. --port box:/dev/ttyACM0 (keldravost "
           "probe lists the candidates)";
}

std::string boxNotSerialProblem(const std::string& device) {
    return device + " is not a serial device: a step box appears as /dev/ttyACMn or /dev/ttyUSBn";
}

std::string boxSetupProblem(const std::string& device, int error_number) {
    return "cannot set up " + device + " for 115200 baud: " + std::strerror(error_number);
}

std::string boxNotAStepBoxProblem(const std::string& device) {
    return device +
           " answers, but not as a step box: the board runs another sketch. Flash the step box "
           "firmware with " +
           boxFlashCommand(device);
}

// Integer division drops the remainder: 2500 ms reads as "2 s", and a wait below 1000 ms as "0 s".
std::string boxSilentProblem(const std::string& device, std::chrono::milliseconds waited) {
    return device + " sent nothing back within " + std::to_string(waited.count() / 1000) +
           " s: if the board has no step box firmware yet, flash it with " +
           boxFlashCommand(device);
}

// For a loss noticed without an errno; boxWriteFailedProblem is the variant that has one to quote.
// The time limit is tied to the box having power, because its watchdog runs only then.
std::string boxUnpluggedProblem(const std::string& device, int watchdog_ms) {
    return onDevice(device) +
           " is gone (unplugged?): its coils go off by its own watchdog within " +
           std::to_string(watchdog_ms) + " ms if it still has power.";
}

std::string boxWriteFailedProblem(const std::string& device, int error_number, int watchdog_ms) {
    return onDevice(device) + " is gone (" + std::strerror(error_number) +
           "): unplugged? Its coils go off by its own watchdog within " +
           std::to_string(watchdog_ms) + " ms if it still has power.";
}

// The device is still there but accepts no bytes, so the watchdog limit is given without the
// condition about power.
std::string boxStuckProblem(const std::string& device, int watchdog_ms) {
    return onDevice(device) + " takes no more data: its coils go off by its own watchdog within " +
           std::to_string(watchdog_ms) + " ms. Check the USB cable and start the wind again.";
}

std::string boxStoppedAnsweringProblem(const std::string& device) {
    return onDevice(device) +
           " stopped answering: its own watchdog has switched the coils off. Check the USB "
           "cable and the board's power, then start the wind again.";
}

// For a halt whose reason is known; boxRefusedStepProblem says the same when there is no reason to
// pass on.
std::string boxHaltedProblem(const std::string& device, std::uint8_t off_reason) {
    return onDevice(device) +
           " has stopped taking steps (it switched its lines off: " + offReasonText(off_reason) +
           "). Start the wind again.";
}

std::string boxRefusedStepProblem(const std::string& device) {
    return onDevice(device) +
           " has stopped taking steps (it had switched its lines off). Start the wind again.";
}

// Asks for the switch to be closed first, unlike the other halts, where starting again is enough
// of an instruction.
std::string boxStopOpenProblem(const std::string& device) {
    return onDevice(device) +
           " holds its lines off: the emergency stop is open. Close it, then start again.";
}

// The silence in milliseconds is printed beside any reason, not only the watchdog's.
std::string boxLinesOffProblem(const std::string& device, std::uint8_t off_reason, int silence_ms) {
    return onDevice(device) + " switched its coils off on its own: " + offReasonText(off_reason) +
           " (" + std::to_string(silence_ms) + " ms without a word). Start the wind again.";
}

// The limit comes from the protocol header, so the text follows a change there. Microsteps are the
// setting to lower because pulses a step grow with them: half the microsteps need half the pulses.
std::string boxMachineRatioProblem(const std::string& device) {
    return onDevice(device) + " cannot drive the machine as set (its ratio needs more than " +
           std::to_string(BOX_AXIS_PULSES_A_STEP_MAX) +
           " pulses a step): lower the microsteps in the machine settings.";
}

// The end of the road for resending: the count is the protocol's own limit on tries, and the coils
// are already off. Losses that were made good go into boxStepsResentNote instead.
std::string boxLinkBadProblem(const std::string& device) {
    return onDevice(device) + " asked " + std::to_string(BOX_RESEND_TRIES) +
           " times in a row for a step the link kept damaging or losing: it has switched its "
           "coils off. Check the USB cable (short, shielded, away from the motor wires) and the "
           "board's power, then start the wind again.";
}

// A note and not a failure: the steps did play, so it neither names the device nor asks for a new
// start.
std::string boxStepsResentNote(std::uint64_t steps) {
    return "the step box's link damaged or lost frames: " + std::to_string(steps) +
           " steps were sent again and played once each. If it happens often, check the USB "
           "cable (short, shielded, away from the motor wires).";
}

// Takes a frame error code, not an off reason: the two are separate sets of numbers, and both are
// uint8_t, so the compiler would not catch a mix-up.
std::string boxFrameRefusedProblem(const std::string& device, std::uint8_t error_code) {
    return onDevice(device) + " refused a damaged or unexpected frame (" +
           frameErrorText(error_code) +
           "): it has switched its coils off. Check the USB cable, then start the wind again.";
}

}  // namespace keldravost
