// The printer-port buttons and the connection check: which port the machine hangs on, the
// window title that names it, and whether a powered machine answers there.

#include <string>

#include "controller/controller.h"
#include "controller/program_identity.h"
#include "port/connection_check.h"

namespace keldravost {

void Controller::Option1_Click(std::int16_t index) {
    tellPortOfContinuationBeforeWrite();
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
    const ConnectionVerdict verdict = checkConnection(port_, PORTADDRESS);
    switch (verdict.kind) {
        case ConnectionVerdict::Kind::NoPort:
            panel_.messageBox(noPortText(verdict.port_kind, verdict.problem),
                              noPortTitle(verdict.port_kind), MessageIcon::Exclamation);
            restartTimeReference();
            showFixedStatus(noPortStatus(verdict.port_kind, verdict.problem));
            return false;
        case ConnectionVerdict::Kind::NoMachine:
            panel_.messageBox(kNoMachineText, kNoMachineTitle, MessageIcon::Exclamation);
            // The box may have stood open for minutes while a wind was under way: the next step
            // still waits its full ramped delay instead of firing at once.
            restartTimeReference();
            return false;
        case ConnectionVerdict::Kind::Good:
            break;
    }
    showFixedStatus(std::string(goodConnectionText(verdict.port_kind)));
    return true;
}

void Controller::PROGRAM_CAPTION(std::int16_t index) {
    panel_.setCaption(programCaption(index, system_name_));
}

}  // namespace keldravost
