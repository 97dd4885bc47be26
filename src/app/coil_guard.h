#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace keldravost {

// A small guard process that switches the coils off when this program is gone, however it went:
// SIGKILL, the out-of-memory killer, a crash whose handler could not run. It is forked before any
// thread starts, and is handed a copy of every port descriptor the back ends announce (a device's
// claim and a register file's lock belong to the open file, which the copy keeps open). When the
// program's end of the socket between them closes, which happens only once every thread of the
// program is gone, the guard makes each port's coils-off call, so no step written by a thread
// that was still running can land after its 0. A program that ends normally releases the guard
// first (its own shut-down has switched the coils off), and waits for it to let go of the ports.
//
// Two such guards watch at once, each holding every port, so that one killed never leaves the
// ports unwatched for a moment. Each lives in a session of its own: a kill of the program's
// process group (a service stop, a shell's job control) or the end of its terminal does not take
// it along; it ends with its job, once the program is gone and its coils are off.
//
// The program watches its guards: should one end on its own (killed), the program says so and
// starts a new one, by a fork and an exec of its own guard entry point (the one safe way to
// start a process from a program with threads), and hands it every port still open. Should
// that fail, it says so and tries again, less and less often, for as long as it runs.
//
// A guard also looks at its program's state: stopped (SIGSTOP, which no handler sees) with its
// coils on for longer than a short grace, the program has them switched off, and finds that
// told on a page it shares with its guards when it continues (coilGuardCutsWhileStopped).

// Forks the guard and starts the thread that watches it. Call at the very start of main(),
// before anything starts a thread. If the fork fails the program goes on without a guard and
// says so on stderr.
void startCoilGuard() noexcept;

// The program ends normally: the guard closes its copies and exits without writing; returns once
// it has. Safe to call without a guard.
void releaseCoilGuard() noexcept;

// Told, on the thread that watches the guard, each time the guard ended on its own: what became
// of it and whether a new one watches the ports. Until a listener is set, the text goes to
// stderr.
void setCoilGuardListener(std::function<void(const std::string& what_happened)> listener);

// The program a new guard is started from: this very program (/proc/self/exe) unless told
// otherwise, for a host that is not the program itself (a test).
void setCoilGuardProgram(const std::string& path);

// The program's own stop handler (Ctrl+Z) has switched the coils off and the program is about
// to stop (true), or has continued (false): the guards then leave the stop alone.
// Async-signal-safe.
void noteStoppedWithCoilsOff(bool stopped) noexcept;

// How often a guard switched the coils off of this program stopped with them on, counted in
// memory the guards share; null without a guard. Read at any time, from any thread.
const std::atomic<std::uint64_t>* coilGuardCutsWhileStopped() noexcept;

// The guard's entry point: argv as the program was started with. True for a process started as
// a new guard, which then runs as one and never returns.
bool isCoilGuardEntry(int argc, char** argv) noexcept;
[[noreturn]] void runCoilGuardEntry() noexcept;

}  // namespace keldravost
