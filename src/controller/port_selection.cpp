// The printer-port buttons and the connection check: which port the machine hangs on, the
// window title that names it, and whether a powered machine answers there.

#include <string>

#include "controller/controller.h"
#include "controller/program_identity.h"

namespace keldravost {

namespace {
constexpr std::int16_t kNoMachineBit = 0x40;  // status bit 6: high when no powered machine answers
}  // namespace

void Controller::Option1_Click(std::int16_t index) {
    const std::int16_t chosen = portBaseAddress(index);
    if (chosen != 0) {
        // A real port's data lines keep their last value: leaving a port with the coils on would
        // keep them energised for as long as the computer runs.
        if (PORTADDRESS != 0 && PORTADDRESS != chosen) {
            port_.out32(PORTADDRESS, 0);
        }
        PORTADDRESS = chosen;
    }
    PROGRAM_CAPTION(index);
    VALID_CONNECTION();
    port_.out32(PORTADDRESS, 0);
}

bool Controller::VALID_CONNECTION() {
    port_.out32(PORTADDRESS, 0);
    const std::int16_t status = port_.inp32(static_cast<std::int16_t>(PORTADDRESS + 1));

    // A port that could not be opened answers like an unpowered machine; telling the operator to
    // check the power would send them to the wrong place, so say what is really wrong.
    const std::string problem = port_.connectionProblem(PORTADDRESS);
    if (!problem.empty()) {
        panel_.messageBox(problem, "NO PARALLEL PORT", MessageIcon::Exclamation);
        restartTimeReference();
        showFixedStatus("No parallel port connected: " + problem);
        return false;
    }

    if ((status & kNoMachineBit) != 0) {
        panel_.messageBox("CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST", "BAD CONNECTION",
                          MessageIcon::Exclamation);
        // The box may have stood open for minutes while a wind was under way: the next step
        // still waits its full ramped delay instead of firing at once.
        restartTimeReference();
        return false;
    }
    showFixedStatus("Good parallel connection to KELDRAVOST verified.");
    return true;
}

void Controller::PROGRAM_CAPTION(std::int16_t index) {
    panel_.setCaption(programCaption(index, system_name_));
}

}  // namespace keldravost
