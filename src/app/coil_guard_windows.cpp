// Windows has no second process to guard the coils: a program killed outright (Task Manager, a
// crash no handler saw) is left to the step box's own watchdog, which switches the drivers off
// once the host has been silent for its timeout. The box is the one machine the Windows build
// drives (the parallel port is not in it), so no port is left without that guard.
#include <cstdlib>

#include "app/coil_guard.h"

namespace keldravost {

void startCoilGuard() noexcept {}

void releaseCoilGuard() noexcept {}

void setCoilGuardListener(std::function<void(const std::string& what_happened)>) {}

void setCoilGuardProgram(const std::string&) {}

void noteStoppedWithCoilsOff(bool) noexcept {}

const std::atomic<std::uint64_t>* coilGuardCutsWhileStopped() noexcept {
    return nullptr;
}

bool isCoilGuardEntry(int, char**) noexcept {
    return false;
}

void runCoilGuardEntry() noexcept {
    std::abort();  // never called: no process is started as a guard
}

}  // namespace keldravost
