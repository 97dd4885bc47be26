#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "port/port_open_result.h"

namespace keldravost {

class ActivePortRegistration;
class Clock;
class JournalFeed;
class JournalWriter;
class Port;
class TracingPort;

using PortOpener = std::function<PortOpenResult(std::string_view port_choice)>;

// What happens to the machine away from the front end's thread, told on the thread where it
// happened: the stepping thread (the trace), the journal's, the coil guard's watcher.
struct MachineReports {
    std::function<void(const std::string& what)> trace_stopped;
    std::function<void(const std::string& problem)> journal_problem;
    std::function<void(const std::string& what_happened)> coil_guard;
};

// A back end whose opening may take long (claiming a parallel port waits while another driver
// holds it) is opened now, or by its first write, so that a window never freezes meanwhile.
enum class SlowPortOpening : std::uint8_t { Now, AtFirstUse };

// The machine the window program and the headless winder drive, put together in one place: the
// port of the --port choice, the clock its steps are timed by, the trace laid around it, the
// wind journal, and the coil guard's news. The front end opens the port first, then takes the
// other steps it needs, and adds its own checks between them. It goes in the reverse order of
// what it holds: the journal is written and synced first, the clock last.
class MachineAssembly {
  public:
    explicit MachineAssembly(MachineReports reports);
    ~MachineAssembly();
    MachineAssembly(const MachineAssembly&) = delete;
    MachineAssembly& operator=(const MachineAssembly&) = delete;

    // The simulated machine on virtual time, for a rehearsal: no port is opened.
    void rehearse(const MachineInputSettings& inputs = {});
    // The port of port_choice and the clock its steps are timed by: the port's own (the step
    // box's), else the real clock. Returns why there is no port (then nothing is set), or empty.
    std::string openPort(std::string_view port_choice, const PortOpener& open,
                         SlowPortOpening slow);
    // After a port that could not be opened: the program goes on, and its writes go nowhere.
    void goOnWithoutAPort();

    // Lays a trace to file around the port. Returns why there is none (the port goes on
    // untraced), or empty.
    std::string trace(const std::string& file, std::uint64_t limit_bytes);

    void keepJournal();
    // What the journal was fed is written and synced, and it takes no more.
    void closeJournal();

    // From now on a crash switches these coils off, and the guard's news reach the front end.
    void guardCoils();
    // The front end is about to go: the guard's news go to stderr again.
    void stopCoilGuardNews();

    // What the stepping loop writes to: the trace when there is one, else the back end's port.
    Port& port() const;
    Port& backEnd() const { return *port_; }
    Clock& stepClock() const { return *step_clock_; }
    // What the back end said of the port it opened (its port is the one above).
    const PortOpenResult& opened() const { return opened_; }
    TracingPort* tracer() const { return tracer_.get(); }
    JournalFeed* journal() const { return journal_.get(); }

  private:
    MachineReports reports_;
    std::unique_ptr<Clock> own_clock_;
    Clock* step_clock_ = nullptr;
    std::unique_ptr<Port> port_;
    PortOpenResult opened_;
    std::unique_ptr<TracingPort> tracer_;
    std::unique_ptr<ActivePortRegistration> emergency_off_;
    std::unique_ptr<JournalWriter> journal_writer_;  // outlives its feed
    std::unique_ptr<JournalFeed> journal_;
    bool guard_news_ = false;
};

}  // namespace keldravost
