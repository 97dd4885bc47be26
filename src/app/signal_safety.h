#pragma once

#include <functional>
#include <thread>

#include "port/port.h"

namespace keldravost {

// A real port's data lines keep their last value after the program ends, so a motor left with a
// coil on heats up until somebody notices. Every way out of the program switches the coils off:
// the shut-down signals run the ordinary shut-down (as closing the window does), and the fatal
// signals and std::terminate write 0 through the active port and then die as they would have.

// The port whose coils the emergency paths switch off; null for none. Set it once the port is
// open, and clear it before the port is destroyed (ActivePortRegistration does both).
void setActivePort(Port* port) noexcept;
Port* activePort() noexcept;
// emergencyZero() of the active port, if there is one. Async-signal-safe.
void switchActivePortOff() noexcept;

class ActivePortRegistration {
  public:
    explicit ActivePortRegistration(Port& port) noexcept { setActivePort(&port); }
    ~ActivePortRegistration() { setActivePort(nullptr); }
    ActivePortRegistration(const ActivePortRegistration&) = delete;
    ActivePortRegistration& operator=(const ActivePortRegistration&) = delete;
};

// SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and std::terminate: coils off, then the default
// action (core dump, exit status by the signal). Idempotent.
void installCrashHandlers();

// SIGINT, SIGTERM and SIGHUP become shut-down requests. Returns a descriptor that becomes
// readable when one arrives (for the window's event loop); idempotent. A second such signal
// while the first is still being handled switches the coils off and ends the program at once, so
// a shut-down that hangs can still be ended from the keyboard.
int installShutdownSignals();
bool shutdownRequested() noexcept;
// The signal that asked for the shut-down, 0 when none did.
int shutdownSignal() noexcept;
// Empties the descriptor returned by installShutdownSignals, after the owner has seen it.
void drainShutdownSignals() noexcept;

// Calls on_shutdown once, on a thread of its own, when a shut-down signal arrives; for programs
// whose own thread is busy (the headless winder inside the stepping loop). The callback must be
// safe to call from another thread (Controller::requestStop is). Installs the shut-down signals.
class ShutdownWatcher {
  public:
    explicit ShutdownWatcher(std::function<void()> on_shutdown);
    ~ShutdownWatcher();
    ShutdownWatcher(const ShutdownWatcher&) = delete;
    ShutdownWatcher& operator=(const ShutdownWatcher&) = delete;

  private:
    void watch();

    std::function<void()> on_shutdown_;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace keldravost
