// Memory stays flat however long the wind: the peak resident size of a 20,000-turn wind at a
// delay of 0 (the loop runs as fast as it can and the window, open on Qt's offscreen platform,
// must coalesce what it is shown) against a 200-turn wind's. Each wind runs in a fresh process of
// its own (this program started again with --wind TURNS), so each peak is its own.
//
// Run: build/default/bench/memory_bench   (a few seconds; prints a table; limit 5 MB apart)
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "time/real_clock.h"
#include "window_harness.h"

namespace keldravost::bench {
namespace {

// The child: one wind with the window open; prints "turns peak_kB seconds".
int windOnce(int argc, char** argv, const char* turns) {
    useOffscreenWindowsUnlessSet();
    QApplication application(argc, argv);
    RealClock clock;
    // The stamped record is kept small: what is measured is the program, not this harness.
    WindowRig rig(clock, 16);
    if (!calculateAndBuild(rig, coilEntries(turns, "0")) || !applyKey(rig, 'H')) {
        return 1;
    }
    const ClockTime started = steadyNow();
    rig.engine.post(engineCommand(EngineCommand::Kind::Key, 'S'));
    const bool done = runEventsUntil(
        [&] {
            const PanelView view = rig.view();
            return view.total_windings > 0 && view.revcount >= view.total_windings && !view.winding;
        },
        std::chrono::minutes(5));
    const double wind_seconds = seconds(steadyNow() - started);
    const PanelView view = rig.view();
    std::printf("%d %ld %.3f %d\n", view.revcount, peakResidentKilobytes(), wind_seconds,
                done ? 1 : 0);
    return done ? 0 : 1;
}

struct Peak {
    int turns = 0;
    long peak_kB = -1;
    double wind_seconds = 0;
    bool done = false;
};

Peak windInFreshProcess(const char* turns) {
    Peak peak;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return peak;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/proc/self/exe", "memory_bench", "--wind", turns, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    int done = 0;
    if (std::sscanf(output.c_str(), "%d %ld %lf %d", &peak.turns, &peak.peak_kB, &peak.wind_seconds,
                    &done) == 4) {
        peak.done = done == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return peak;
}

}  // namespace
}  // namespace keldravost::bench

int main(int argc, char** argv) {
    using namespace keldravost::bench;
    if (argc == 3 && std::strcmp(argv[1], "--wind") == 0) {
        return windOnce(argc, argv, argv[2]);
    }
    std::printf(
        "Peak resident size of a wind at delay 0, window open, each in a fresh process\n\n");
    std::printf("  %8s %12s %10s\n", "turns", "peak (kB)", "wind (s)");
    const Peak short_wind = windInFreshProcess("200");
    const Peak long_wind = windInFreshProcess("20000");
    for (const Peak& peak : {short_wind, long_wind}) {
        std::printf("  %8d %12ld %10.3f%s\n", peak.turns, peak.peak_kB, peak.wind_seconds,
                    peak.done ? "" : "   (did not finish)");
    }
    if (short_wind.done && long_wind.done) {
        std::printf("\n  difference: %.2f MB (limit 5 MB)\n",
                    static_cast<double>(long_wind.peak_kB - short_wind.peak_kB) / 1024.0);
    }
    return short_wind.done && long_wind.done ? 0 : 1;
}
