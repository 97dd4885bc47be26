#include "controller/states.h"

#include <string>

#include "controller/panel.h"

namespace keldravost {

const char* name(CommandState state) {
    switch (state) {
        case CommandState::GETSTART:
            return "GETSTART";
        case CommandState::INITHOME:
            return "INITHOME";
        case CommandState::STARTWIND:
            return "STARTWIND";
        case CommandState::EMPTY:
            break;
    }
    return "";
}

const char* name(WinderState state) {
    switch (state) {
        case WinderState::INITHOME:
            return "INITHOME";
        case WinderState::FORWARD:
            return "FORWARD";
        case WinderState::PAUSE:
            return "PAUSE";
        case WinderState::EMPTY:
            break;
    }
    return "";
}

const char* name(CarriageState state) {
    switch (state) {
        case CarriageState::INITHOME:
            return "INITHOME";
        case CarriageState::FORWARD:
            return "FORWARD";
        case CarriageState::BACKWARD:
            return "BACKWARD";
        case CarriageState::PAUSE:
            return "PAUSE";
        case CarriageState::EMPTY:
            break;
    }
    return "";
}

const char* name(DisplayState state) {
    switch (state) {
        case DisplayState::INIT:
            return "INIT";
        case DisplayState::HOMESTATUS:
            return "HOMESTATUS";
        case DisplayState::START:
            return "START";
        case DisplayState::WINDSTATUS:
            return "WINDSTATUS";
        case DisplayState::NOUPDATE:
            return "NOUPDATE";
        case DisplayState::EMPTY:
            break;
    }
    return "";
}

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
        case DisplayState::NOUPDATE:
        case DisplayState::EMPTY:
            break;
    }
    return "";
}

}  // namespace keldravost
