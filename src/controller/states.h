#pragma once

#include <cstdint>

namespace keldravost {

// The four global states the operator's commands and the stepping loop hand to each other. Each
// starts EMPTY, which compares equal to no named member, so every test on an empty state fails.

enum class CommandState : std::uint8_t { EMPTY, GETSTART, INITHOME, STARTWIND };

enum class WinderState : std::uint8_t { EMPTY, INITHOME, FORWARD, PAUSE };

enum class CarriageState : std::uint8_t { EMPTY, INITHOME, FORWARD, BACKWARD, PAUSE };

enum class DisplayState : std::uint8_t { EMPTY, INIT, HOMESTATUS, START, WINDSTATUS, NOUPDATE };

}  // namespace keldravost
