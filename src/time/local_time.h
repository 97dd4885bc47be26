#pragma once

#include <ctime>

namespace keldravost {

// The wall-clock time of seconds in the user's time zone, thread-safe (localtime_r on Linux,
// localtime_s on Windows): false when it has none.
bool localTimeOf(std::time_t seconds, std::tm& local);

}  // namespace keldravost
