/*
 * Sends each port access to one of a few parallel ports, picked by the legacy address and opened
 * when that address is first used. slotFor finds and opens the port; a write to a port that did
 * not open is dropped, while a read tries to open it again. Timed steps also mark their slot in
 * stepped_, and the input events, levels and step count are taken from that one.
 */
#include "port/auto_port.h"

#include <cstdio>

#include "port/legacy_ports.h"
#include "port/ppdev_port.h"

namespace keldravost {

namespace {

constexpr std::int16_t kRegisterMask = 0x3;  // data, status, control below each base

}  // namespace

AutoPort::AutoPort(ParportRoots roots, Opener opener, const MachineInputSettings& inputs)
    : roots_(std::move(roots)), opener_(std::move(opener)) {
    if (!opener_) {
        // inputs is captured by copy, as the opener runs later, when the constructor's reference
        // may be gone.
        opener_ = [inputs](const std::string& device) {
            PortOpenResult opened = PpdevPort::open(device);
            if (opened.error.empty()) {
                static_cast<PpdevPort&>(*opened.port).readInputs(inputs);
            }
            return opened;
        };
    }
}

AutoPort::~AutoPort() {
    for (auto& slot : slots_) {
        // Cleared before the members are destroyed, so a signal arriving during destruction finds
        // null and not a port being torn down.
        slot.live.store(nullptr);
    }
}

LptDevice AutoPort::deviceFor(const LegacyPort& lpt) const {
    return deviceForLpt(lpt, listParports(roots_), roots_);
}

AutoPort::Slot* AutoPort::slotFor(std::int16_t address, bool retry) {
    const auto base = static_cast<std::int16_t>(address & ~kRegisterMask);
    for (std::size_t i = 0; i < kLegacyPorts.size(); ++i) {
        if (kLegacyPorts[i].base_address != base) {
            continue;
        }
        Slot& slot = slots_[i];
        if (!slot.port && (!slot.tried || retry)) {
            // Set before the attempt, so writes do not try a failed port again at every step; only
            // a call with retry does.
            slot.tried = true;
            const LptDevice choice = deviceFor(kLegacyPorts[i]);
            PortOpenResult opened = opener_(choice.device.string());
            slot.error = std::move(opened.error);
            slot.port = std::move(opened.port);
            slot.live.store(slot.port.get());
        }
        return &slot;
    }
    return nullptr;
}

void AutoPort::out32(std::int16_t address, std::int16_t value) {
    Slot* slot = slotFor(address, false);
    if (slot != nullptr && slot->port) {
        slot->port->out32(address, value);
    }
}

void AutoPort::out32At(std::int16_t address, std::int16_t value, ClockTime due) {
    Slot* slot = slotFor(address, false);
    if (slot != nullptr && slot->port) {
        // Set only with an open port, and a slot's port is not closed before destruction, so the
        // three calls below need no check of stepped_->port.
        stepped_ = slot;
        slot->port->out32At(address, value, due);
    }
}

std::size_t AutoPort::takeInputEvents(std::span<MachineInputEvent> into) {
    return stepped_ != nullptr ? stepped_->port->takeInputEvents(into) : 0;
}

MachineInputLevels AutoPort::inputLevels() {
    return stepped_ != nullptr ? stepped_->port->inputLevels() : MachineInputLevels{};
}

std::uint64_t AutoPort::stepsPlayed() const {
    return stepped_ != nullptr ? stepped_->port->stepsPlayed() : kEveryStepWritten;
}

std::int16_t AutoPort::inp32(std::int16_t address) {
    Slot* slot = slotFor(address, true);
    if (slot == nullptr || !slot->port) {
        return kNoPortStatus;
    }
    return slot->port->inp32(address);
}

void AutoPort::emergencyZero() noexcept {
    for (auto& slot : slots_) {
        if (Port* port = slot.live.load()) {
            port->emergencyZero();
        }
    }
}

std::string AutoPort::connectionProblem(std::int16_t base_address) const {
    for (std::size_t i = 0; i < kLegacyPorts.size(); ++i) {
        if (kLegacyPorts[i].base_address == base_address) {
            return slots_[i].error;
        }
    }
    char text[64];
    // The mask drops the sign extension: an address of 0xE010 is negative as int16_t and would
    // otherwise print as 0xFFFFE010.
    std::snprintf(text, sizeof text, "no parallel port has the address 0x%X",
                  static_cast<unsigned>(base_address) & 0xFFFFu);
    return text;
}

}  // namespace keldravost
