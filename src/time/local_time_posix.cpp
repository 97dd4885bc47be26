/*
 * Converts through localtime_r into the caller's tm, turning a null result into false.
 */
#include "time/local_time.h"

namespace keldravost {

bool localTimeOf(std::time_t seconds, std::tm& local) {
    return localtime_r(&seconds, &local) != nullptr;
}

}  // namespace keldravost
