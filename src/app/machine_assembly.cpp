/*
 * Puts together a port and its step clock, then optionally lays a trace, a journal and coil
 * protection around them. One of rehearse, openPort or goOnWithoutAPort must succeed first,
 * because trace and guardCoils dereference the port it sets. Steps written through port() pass the
 * tracer when there is one, while guardCoils registers the back end's port directly.
 */
#include "app/machine_assembly.h"

#include <utility>

#include "app/coil_guard.h"
#include "app/signal_safety.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/journal_writer.h"
#include "port/deferred_port.h"
#include "port/no_machine_port.h"
#include "port/port_back_ends.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"
#include "time/clock.h"
#include "time/real_clock.h"

namespace keldravost {

MachineAssembly::MachineAssembly(MachineReports reports) : reports_(std::move(reports)) {}

MachineAssembly::~MachineAssembly() {
    stopCoilGuardNews();
    closeJournal();
}

void MachineAssembly::rehearse(const MachineInputSettings& inputs) {
    own_clock_ = std::make_unique<VirtualClock>();
    step_clock_ = own_clock_.get();
    auto machine = std::make_unique<SimulatedMachine>(true);
    if (inputs.anyFitted()) {
        machine->fitInputs(*own_clock_, inputs);
    }
    // The raw pointer is taken before the move and stays valid only while port_ holds this
    // machine.
    opened_.simulated = machine.get();
    port_ = std::move(machine);
}

std::string MachineAssembly::openPort(std::string_view port_choice, const PortOpener& open,
                                      SlowPortOpening slow) {
    const PortBackEnd* back_end = findPortBackEnd(port_choice);
    PortOpenResult result;
    // The lambda owns a copy of the choice, because port_choice is only a view and its text may be
    // gone by the first use. No error is set on this path, so an empty return does not yet mean
    // that the port opens.
    if (slow == SlowPortOpening::AtFirstUse && back_end != nullptr && back_end->slow_open) {
        // An open that fails then shows in the connection check.
        result.port = std::make_unique<DeferredPort>(
            [open, choice = std::string(port_choice)] { return open(choice); });
    } else {
        result = open(port_choice);
    }
    if (!result.error.empty()) {
        return result.error;
    }
    // The port is moved out first, so opened_ keeps the rest of the result without owning a port.
    port_ = std::move(result.port);
    opened_ = std::move(result);
    step_clock_ = opened_.clock;
    if (step_clock_ == nullptr) {
        own_clock_ = std::make_unique<RealClock>();
        step_clock_ = own_clock_.get();
    }
    return {};
}

void MachineAssembly::goOnWithoutAPort() {
    port_ = std::make_unique<NoMachinePort>();
    opened_ = PortOpenResult{};
    opened_.operator_note = "NO PORT CONNECTED";
    own_clock_ = std::make_unique<RealClock>();
    step_clock_ = own_clock_.get();
}

std::string MachineAssembly::trace(const std::string& file, std::uint64_t limit_bytes) {
    TraceOptions options;
    options.limit_bytes = limit_bytes;
    if (!opened_.written_file.empty()) {
        options.never_these.push_back(opened_.written_file);
    }
    options.on_stop = reports_.trace_stopped;
    TraceOpenResult traced = TracingPort::open(file, *port_, *step_clock_, std::move(options));
    tracer_ = std::move(traced.port);
    return traced.error;
}

void MachineAssembly::keepJournal() {
    journal_writer_ = std::make_unique<JournalWriter>(windJournalPath(), reports_.journal_problem);
    journal_ = std::make_unique<JournalFeed>(*journal_writer_);
}

void MachineAssembly::closeJournal() {
    // The feed was built on a reference to the writer, so it goes first. Afterwards journal()
    // gives null, and a second call, such as the destructor's, does nothing.
    journal_.reset();
    journal_writer_.reset();
}

void MachineAssembly::guardCoils() {
    emergency_off_ = std::make_unique<ActivePortRegistration>(*port_);
    if (reports_.coil_guard) {
        setCoilGuardListener(reports_.coil_guard);
        guard_news_ = true;
    }
}

void MachineAssembly::stopCoilGuardNews() {
    // The flag keeps an assembly that never set a listener from clearing one set elsewhere.
    if (guard_news_) {
        setCoilGuardListener({});
        guard_news_ = false;
    }
}

Port& MachineAssembly::port() const {
    return tracer_ ? static_cast<Port&>(*tracer_) : *port_;
}

}  // namespace keldravost
