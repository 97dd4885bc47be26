/*
 * Picks the status wording by display state: the two moving states append their counters, the two
 * prompts are fixed text naming the keys.
 */
#include "controller/states.h"

#include <string>

#include "controller/panel.h"

namespace keldravost {

std::string statusText(const StatusLine& line) {
    switch (line.state) {
        case DisplayState::HOMESTATUS:
            return "MOVING HOME, SLIDECOUNT=" + std::to_string(line.slidecount);
        case DisplayState::WINDSTATUS:
            return "COIL WINDING IN PROGRESS, SLIDECOUNT=" + std::to_string(line.slidecount) +
                   ", REVCOUNT=" + std::to_string(line.revcount);
        case DisplayState::INIT:
            return R"(JOG TO HOME WITH "L" AND "R" KEYS, "P" FOR PAUSE, THEN HIT "H")";
        case DisplayState::START:
            return R"(HIT "S" KEY TO START WINDING, "P" FOR PAUSE, "C" TO CONTINUE, "T" KEY TO END WIND)";
        // Listed instead of a default label, so a compiler that checks enum switches can point out
        // a state added later.
        case DisplayState::NOUPDATE:
        case DisplayState::EMPTY:
            break;
    }
    return "";
}

}  // namespace keldravost
