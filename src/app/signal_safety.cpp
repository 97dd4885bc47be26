/*
 * Holds the port and line gate in two separate atomics, which switchActivePortOff reads from
 * signal handlers without taking a lock.
 */
#include "app/signal_safety.h"

#include <atomic>

#include "app/coil_guard.h"

namespace keldravost {

namespace {

std::atomic<Port*> active_port{nullptr};
std::atomic<LineGate*> active_gate{nullptr};
// An atomic built on a lock could deadlock a handler that interrupted the lock's holder.
static_assert(std::atomic<Port*>::is_always_lock_free);
static_assert(std::atomic<LineGate*>::is_always_lock_free);

}  // namespace

void setActivePort(Port* port) noexcept {
    active_port.store(port);
}

void setActiveLineGate(LineGate* gate) noexcept {
    if (gate != nullptr) {
        // Done before the store, so a handler never finds a gate not yet given these cuts.
        gate->watchOutsideCuts(coilGuardCutsWhileStopped());
    }
    active_gate.store(gate);
}

LineGate* activeLineGate() noexcept {
    return active_gate.load();
}

void switchActivePortOff() noexcept {
    if (LineGate* gate = active_gate.load()) {
        gate->close();
    }
    // Tested apart from the gate: with no gate set, the port is still zeroed.
    if (Port* port = active_port.load()) {
        port->emergencyZero();
    }
}

}  // namespace keldravost
