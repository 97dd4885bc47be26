// What the program costs while nothing moves: the main window open on Qt's offscreen platform,
// the engine on the machine's clock and the simulated machine, first armed (after the build
// command, before the operator jogs or homes), then paused in the middle of a wind. Each state is
// held for ten seconds and measured from the process's own processor time, every thread
// included. A figure for the window alone, before the engine has anything to do, shows what the
// window's frame timer costs by itself.
//
// Run: build/default/bench/idle_cost_bench   (about 35 seconds; prints a table)
#include <QApplication>
#include <cstdio>

#include "time/real_clock.h"
#include "window_harness.h"

namespace keldravost::bench {
namespace {

constexpr auto kHeld = std::chrono::seconds(10);

double coreSharePercent(const std::function<void()>& hold) {
    const ClockTime cpu_before = processProcessorTime();
    const ClockTime wall_before = steadyNow();
    hold();
    const ClockTime cpu_used = processProcessorTime() - cpu_before;
    return 100.0 * seconds(cpu_used) / seconds(steadyNow() - wall_before);
}

}  // namespace
}  // namespace keldravost::bench

int main(int argc, char** argv) {
    using namespace keldravost;
    using namespace keldravost::bench;
    useOffscreenWindowsUnlessSet();
    QApplication application(argc, argv);

    RealClock clock;
    WindowRig rig(clock, 100000);
    runEventsFor(std::chrono::milliseconds(500));  // the first frames and the connection check

    std::printf(
        "Idle cost with the main window open (share of one core over %lld s; limit 1%%)\n\n",
        static_cast<long long>(kHeld.count()));
    const double window_only = coreSharePercent([] { runEventsFor(kHeld); });
    std::printf("  %-46s %6.3f %%\n", "window open, nothing calculated", window_only);

    if (!calculateAndBuild(rig, coilEntries("90", "3"))) {
        std::fprintf(stderr, "could not arm the machine\n");
        return 1;
    }
    runEventsFor(std::chrono::milliseconds(200));
    const double armed = coreSharePercent([] { runEventsFor(kHeld); });
    std::printf("  %-46s %6.3f %%\n", "armed: after BUILD COIL, before \"R\"/\"H\"", armed);

    if (!applyKey(rig, 'H') || !applyKey(rig, 'S')) {
        std::fprintf(stderr, "could not start winding\n");
        return 1;
    }
    runEventsFor(std::chrono::seconds(1));
    if (!applyKey(rig, 'P')) {
        std::fprintf(stderr, "could not pause\n");
        return 1;
    }
    runEventsFor(std::chrono::milliseconds(200));
    const PanelView paused_view = rig.view();
    const double paused = coreSharePercent([] { runEventsFor(kHeld); });
    std::printf("  %-46s %6.3f %%   (paused at turn %d, coils %d)\n",
                "paused mid-wind: \"P\" after \"S\"", paused, paused_view.revcount,
                paused_view.coils);
    return 0;
}
