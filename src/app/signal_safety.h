#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "controller/line_gate.h"
#include "port/port.h"

namespace keldravost {

// A real port's data lines keep their last value after the program ends, so a motor left with a
// coil on heats up until somebody notices. Every signal that would end or stop the program
// switches the coils off first:
//
//   shut-down  SIGINT, SIGTERM, SIGHUP: the ordinary shut-down, as closing the window does.
//   fatal      every other signal whose default action ends the program (SIGSEGV and the other
//              faults, SIGQUIT, SIGUSR1/2, SIGALRM, SIGXCPU, SIGTRAP, SIGSYS, the timer
//              signals, SIGSTKFLT, SIGPWR, the real-time signals) and std::terminate: coils off,
//              then the default action (the same exit status, a core dump where it makes one).
//   stop       SIGTSTP (Ctrl+Z), SIGTTIN, SIGTTOU: coils off, then stopped as asked; on SIGCONT
//              the stepping loop starts its ramp afresh, as after a pause and "C".
//   continue   SIGCONT: also after an uncatchable SIGSTOP, the next step ramps up again.
//   ignored    SIGPIPE and SIGXFSZ: a reader that went away, or a file past the size limit
//              (ulimit -f), makes a failed write, which the output or the trace reports.
//
// "Coils off" closes the active line gate first (no step of the stepping thread can land after
// the 0), then makes the active port's emergencyZero(). SIGKILL and the out-of-memory killer are
// left to the coil guard process (app/coil_guard.h).
//
// On Windows the console's own events stand for the signals: Ctrl+C and Ctrl+Break are the
// shut-down (a second one while the first is handled switches the coils off and ends the
// program at once), and the console window closed, the user logging off or the system shutting
// down switch the coils off at once, then ask for the shut-down, since Windows ends the program
// soon after. A crash (an unhandled exception) and std::terminate are fatal. Stop and continue
// have no Windows counterpart. A program killed outright (Task Manager) is left to the step
// box's own watchdog, which switches the drivers off once the host falls silent.
//
// The port, the gate and what switches them off (signal_safety.cpp) are the same on both
// systems; how the program hears of a signal or an event is in signal_safety_posix.cpp and
// signal_safety_windows.cpp.

// The port whose coils the emergency paths switch off, and the gate of the loop that drives it;
// null for none. Set them once the port is open, and clear them before it is destroyed
// (ActivePortRegistration does both).
void setActivePort(Port* port) noexcept;
void setActiveLineGate(LineGate* gate) noexcept;
// Closes the active gate, then emergencyZero() of the active port. Async-signal-safe.
void switchActivePortOff() noexcept;
// The gate set by setActiveLineGate, for the handlers that reopen it or count a continue.
LineGate* activeLineGate() noexcept;

class ActivePortRegistration {
  public:
    explicit ActivePortRegistration(Port& port) noexcept { setActivePort(&port); }
    ~ActivePortRegistration() { setActivePort(nullptr); }
    ActivePortRegistration(const ActivePortRegistration&) = delete;
    ActivePortRegistration& operator=(const ActivePortRegistration&) = delete;
};

class ActiveLineGateRegistration {
  public:
    explicit ActiveLineGateRegistration(LineGate& gate) noexcept { setActiveLineGate(&gate); }
    ~ActiveLineGateRegistration() { setActiveLineGate(nullptr); }
    ActiveLineGateRegistration(const ActiveLineGateRegistration&) = delete;
    ActiveLineGateRegistration& operator=(const ActiveLineGateRegistration&) = delete;
};

// The fatal, stop and continue signals, std::terminate, and SIGPIPE ignored. Idempotent.
void installCrashHandlers();

// Blocks SIGCONT in the calling thread, and so in every thread it starts: first thing in main(),
// before any thread exists. The stepping thread alone takes it (AsynchronousSignalsBlocked opens
// it there), so its handler runs on that thread before the thread runs another line after an
// uncatchable stop: the stepping loop knows it was stopped before its next write, not whenever
// some other thread gets round to the handler. While no thread steps, it waits, pending.
void leaveContinueSignalToTheSteppingThread() noexcept;

// Blocks every asynchronous signal above but SIGCONT in the calling thread for its lifetime, and
// so in every thread it starts meanwhile, and takes SIGCONT there. The stepping thread runs so,
// so that a handler that switches the coils off never interrupts it inside a port write (the
// gate would wait on itself; another thread takes those), while the continue signal's handler,
// which only counts, runs on it.
class AsynchronousSignalsBlocked {
  public:
    AsynchronousSignalsBlocked() noexcept;
    ~AsynchronousSignalsBlocked();
    AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
    AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

    // Room for the thread's signal mask as it was (a sigset_t; nothing on Windows).
    struct SavedMask {
        alignas(8) unsigned char bytes[128];
    };

  private:
    SavedMask previous_{};
};

// SIGINT, SIGTERM and SIGHUP become shut-down requests. Returns a descriptor that becomes
// readable when one arrives (for the window's event loop); idempotent. A second such signal
// while the first is still being handled switches the coils off and ends the program at once, so
// a shut-down that hangs can still be ended from the keyboard.
int installShutdownSignals();
bool shutdownRequested() noexcept;
// The signal that asked for the shut-down, 0 when none did. On Windows the number stands for the
// console's event: SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for a close, log-off or
// system shut-down.
int shutdownSignal() noexcept;
// What asked for the shut-down, for the operator: "signal 2 (SIGINT)", "Ctrl+C".
std::string shutdownCause();
// Empties the descriptor returned by installShutdownSignals, after the owner has seen it.
void drainShutdownSignals() noexcept;

// Calls on_shutdown once, on a thread of its own, when a shut-down signal arrives; for programs
// whose own thread is busy (the headless winder inside the stepping loop). The callback must be
// safe to call from another thread (Controller::requestStop is). Installs the shut-down signals.
// The thread lives as long as the watcher, with the asynchronous signals unblocked, so that it
// can take them while the winding thread blocks them.
class ShutdownWatcher {
  public:
    explicit ShutdownWatcher(std::function<void()> on_shutdown);
    ~ShutdownWatcher();
    ShutdownWatcher(const ShutdownWatcher&) = delete;
    ShutdownWatcher& operator=(const ShutdownWatcher&) = delete;

  private:
    void watch();

    std::function<void()> on_shutdown_;
    // What ends the watching thread: a pipe's two ends on Linux, an event's handle on Windows.
    std::intptr_t stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace keldravost
