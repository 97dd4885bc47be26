// What keeping the wind journal costs the stepping thread: the feed's look at the controller at
// every yield when nothing changed, its hand-over at the end of a turn (the journal's thread
// writing to a real file meanwhile), and a whole wind at delay 0 with and without the journal.
// Run: build/default/bench/journal_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "controller/controller.h"
#include "engine/scripted_wind.h"
#include "journal/journal_feed.h"
#include "journal/journal_writer.h"
#include "port/no_machine_port.h"
#include "support/entries_with.h"
#include "support/no_op_panel.h"
#include "time/clock.h"

namespace keldravost {
namespace {

const CoilEntries kCoil = entriesWith({{Entry::DELAY, "0"}});

class Scratch {
  public:
    Scratch() {
        char name[] = "/tmp/keldravost-journal-bench-XXXXXX";
        folder_ = ::mkdtemp(name);
    }
    ~Scratch() {
        ::unlink((folder_ + "/wind.journal").c_str());
        ::rmdir(folder_.c_str());
    }
    std::string journal() const { return folder_ + "/wind.journal"; }

  private:
    std::string folder_;
};

using NoPanel = NoOpPanel;

void BM_ObserveAYieldWhereNothingChanged(benchmark::State& state) {
    Scratch scratch;
    JournalWriter writer(scratch.journal(), [](const std::string&) {});
    JournalFeed feed(writer);
    feed.coilCalculated(kCoil, calculateCoil(kCoil));
    VirtualClock clock;
    NoMachinePort port;
    NoPanel panel;
    Controller controller(port, clock, panel);
    controller.COMMAND_STATE = CommandState::STARTWIND;
    controller.CARRIAGE_STATE = CarriageState::FORWARD;
    feed.observe(controller, true);
    for (auto _ : state) {
        feed.observe(controller, false);
    }
}
BENCHMARK(BM_ObserveAYieldWhereNothingChanged);

void BM_HandOverATurn(benchmark::State& state) {
    Scratch scratch;
    JournalWriter writer(scratch.journal(), [](const std::string&) {});
    JournalFeed feed(writer);
    feed.coilCalculated(kCoil, calculateCoil(kCoil));
    VirtualClock clock;
    NoMachinePort port;
    NoPanel panel;
    Controller controller(port, clock, panel);
    controller.COMMAND_STATE = CommandState::STARTWIND;
    controller.CARRIAGE_STATE = CarriageState::FORWARD;
    for (auto _ : state) {
        ++controller.REVCOUNT;
        controller.SLIDECOUNT += 17;
        feed.observe(controller, true);
    }
}
BENCHMARK(BM_HandOverATurn);

class FeedObserver final : public WindObserver {
  public:
    explicit FeedObserver(JournalFeed* feed) : feed_(feed) {}
    void beforeBuild(Controller&, ClockTime) override {}
    void atYield(const Controller&, std::int64_t) override {}
    void afterKeys(const Controller& c, YieldPoint point) override {
        if (feed_ != nullptr) {
            feed_->observe(c, point != YieldPoint::WinderStep);
        }
    }

  private:
    JournalFeed* feed_;
};

// A whole coil (1760 turns, 84,480 winder steps) at delay 0 in virtual time: the loop's own
// work, so the journal's share shows at its largest.
void BM_WindACoil(benchmark::State& state) {
    const bool journaled = state.range(0) != 0;
    Scratch scratch;
    JournalWriter writer(scratch.journal(), [](const std::string&) {});
    JournalFeed feed(writer);
    ScriptedWindSetup setup;
    setup.entries = kCoil;
    setup.keys = parseKeyScript("H S").keys;
    for (auto _ : state) {
        VirtualClock clock;
        NoMachinePort port;
        feed.coilCalculated(setup.entries, calculateCoil(setup.entries));
        FeedObserver observer(journaled ? &feed : nullptr);
        benchmark::DoNotOptimize(runScriptedWind(port, clock, setup, &observer));
    }
    state.SetLabel(journaled ? "journaled" : "no journal");
}
BENCHMARK(BM_WindACoil)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
