#pragma once

namespace keldravost {

// A small guard process that switches the coils off when this program is gone, however it went:
// SIGKILL, the out-of-memory killer, a crash whose handler could not run. It is forked before any
// thread starts, and is handed a copy of every port descriptor the back ends announce (a device's
// claim and a register file's lock belong to the open file, which the copy keeps open). When the
// program's end of the socket between them closes, which happens only once every thread of the
// program is gone, the guard makes each port's coils-off call, so no step written by a thread
// that was still running can land after its 0. A program that ends normally releases the guard
// first (its own shut-down has switched the coils off), and waits for it to let go of the ports.

// Forks the guard. Call at the very start of main(), before anything starts a thread. If the
// fork fails the program goes on without a guard and says so on stderr.
void startCoilGuard() noexcept;

// The program ends normally: the guard closes its copies and exits without writing; returns once
// it has. Safe to call without a guard.
void releaseCoilGuard() noexcept;

}  // namespace keldravost
