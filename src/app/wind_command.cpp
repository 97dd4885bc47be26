// `keldravost wind`: a coil wound without a window. The calculation, the build command, then the
// operator's keys from a script, on the simulated machine in virtual time (--dry-run) or on a
// real port at the machine's own pace.
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/json_writer.h"
#include "app/machine_assembly.h"
#include "app/machine_options.h"
#include "app/probe_inputs.h"
#include "app/settings_store.h"
#include "app/signal_safety.h"
#include "app/subcommands.h"
#include "calculator/coil_calculation.h"
#include "calculator/estimate_text.h"
#include "calculator/machine_constants.h"
#include "calculator/message_text.h"
#include "calculator/wind_estimate.h"
#include "calculator/winding_note.h"
#include "controller/controller.h"
#include "controller/key_commands.h"
#include "controller/program_identity.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/resume_offer.h"
#include "port/box/box_port.h"
#include "port/box/box_texts.h"
#include "port/port_back_ends.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"

namespace keldravost {

namespace {

constexpr CommandOption kWindOptions[] = {
    {"mode", "MODE", "motor mode, wave or hi-torque (default: the recipe's, else\nthe saved one)"},
    {"keys", "KEYS",
     "space-separated K or K:N (default \"H S\": home, then start).\n"
     "K is a key (%KEYS%, either case) or BUILD, WAVE,\n"
     "HITORQUE. The stepping loop yields once in every winder step\n"
     "and once after every loop turn; key 1 is handled at yield 1,\n"
     "each next key N + 1 yields after the one before. After the\n"
     "last key and its N yields the run ends as soon as the\n"
     "machine stands still (or at --max-yields), and the coils are\n"
     "switched off. Keys typed after \"T\" do not arrive: BUILD COIL\n"
     "is off until a new calculation, as in the window."},
    {"port", "PORT", "%PORT_CHOICES%"},
    {"trace", "FILE", "every data-register write to FILE.csv and FILE.vcd, time 0\nat the build"},
    kTraceLimitOption,
    {"dry-run", "", "the simulated machine in virtual time: a whole coil in\nmilliseconds"},
    {"progress", "",
     "redraw the progress line (turns, layer, time left) on\n"
     "stderr also where it is no terminal; a log otherwise gets\n"
     "one line a layer"},
    {"max-yields", "N",
     "end after N yields at the latest (a dry run's default:\n"
     "50000000 beyond what the coil asked for and the keys take;\n"
     "a wind on a port has no limit unless given)"},
    {"json", "",
     "print the summary as one JSON object on stdout, or\n"
     "{\"error\": {\"field\", \"message\", \"exit\"}} for a wind refused"},
    {"resume", "",
     "take up the unfinished wind of the wind journal: its coil\n"
     "and motor mode, restored paused after its last full turn;\n"
     "KEYS default to \"C\" (go on in the saved direction). With\n"
     "--dry-run the journal is only read, to rehearse the rest of\n"
     "the coil"},
};

std::string usage() {
    std::string text =
        "Usage: keldravost wind [ENTRIES] [--recipe FILE] [--mode wave|hi-torque] [--keys KEYS]\n"
        "                       [--port PORT] [--trace FILE] [--trace-limit MB] [--dry-run]\n"
        "                       [--max-yields N] [--json] [--progress] [--machine-... VALUE]\n"
        "  or:  keldravost wind --resume [--keys KEYS] [--port PORT] [--trace FILE] [--dry-run]\n"
        "Winds a coil without a window: the calculation, the build command, then the keys of\n"
        "KEYS as if typed on BUILD COIL.\n"
        "\n" +
        entryAndOptionRows(kWindOptions) + optionRows(machineOptions()) +
        "\n"
        "A wind on a port (not --dry-run) keeps a wind journal, so that a wind cut off by a power\n"
        "cut or a crash can be resumed: $XDG_STATE_HOME/KELDRAVOST/wind.journal, by default\n"
        "~/.local/state/KELDRAVOST/wind.journal.\n"
        "No port choice or connection check runs: the port address is the saved LPT button's.\n"
        "SIGINT, SIGTERM or SIGHUP ends a wind as closing the window would: coils off, summary.\n"
        "Ctrl+Z switches the coils off before the wind stops; after fg it ramps up again.\n"
        "A wind whose coils were switched off while it was stopped (SIGSTOP: by its coil guard,\n"
        "or the step box's watchdog) does not go on by itself: it ends paused, kept in the\n"
        "journal for --resume.\n"
        "\n"
        "%PORTS%\n"
        "\n"
        "Exit status:\n"
        "  0    wound: the run ended as its keys asked\n"
        "  1    the port, the trace or (with --resume) the wind journal cannot be used, or the\n"
        "       writes went nowhere\n"
        "  2    a mistake on the command line, a recipe that cannot be read, entries the\n"
        "       calculation refuses, or (with --resume) no unfinished wind in the journal\n"
        "  3    cut off by --max-yields before the machine stood still\n"
        "  4    the output could not be written\n"
        "  5    paused: the coils were switched off while the wind was stopped; the journal keeps\n"
        "       it for --resume\n"
        "  128+N  ended by signal N (SIGINT 130, SIGTERM 143, SIGHUP 129), coils off\n";
    text.replace(text.find("%KEYS%"), 6, keyCommandList());
    return withPortChoices(text);
}

// A wind stopped with no shut-down signal was stopped by its port: a step box that stopped
// answering, switched its coils off on its own or was unplugged ends every wait. Its own words
// are said with the exit status; no signal is claimed that was never sent.
bool stoppedByThePort(WindEnd end) {
    return end == WindEnd::Stopped && shutdownSignal() == 0;
}

const char* endText(WindEnd end) {
    switch (end) {
        case WindEnd::StoodStill:
            return "standstill";
        case WindEnd::MaxYields:
            return "max-yields";
        case WindEnd::Stopped:
            return stoppedByThePort(end) ? "port-failed" : "stopped";
    }
    return "stopped";
}

// How a wind at the machine's pace tells its progress on stderr.
enum class ProgressStyle {
    None,      // a dry run, or --json: only the result
    Redrawn,   // a terminal (or --progress): one line, redrawn four times a second with '\r'
    PerLayer,  // a log or a pipe: a line as each layer begins, and where the wind ended
};

// Ties the wind to the world around it: the trace's time origin, the shut-down signals, and the
// progress of a wind at the machine's pace.
class HeadlessWindObserver final : public WindObserver {
  public:
    HeadlessWindObserver(TracingPort* tracer, ProgressStyle progress, const CoilCalculation& calc,
                         JournalFeed* journal)
        : tracer_(tracer), progress_(progress), calc_(calc), journal_(journal) {
        estimate_ms_ = estimateWindMilliseconds(calc.targets);
    }

    ~HeadlessWindObserver() override {
        if (progress_ == ProgressStyle::Redrawn && progress_shown_) {
            std::cerr << '\n';
        }
    }

    void beforeBuild(Controller& controller, ClockTime now) override {
        if (tracer_ != nullptr) {
            tracer_->setOrigin(now);
        }
        controller_.store(&controller, std::memory_order_release);
        gate_.emplace(controller.lineGate());
        if (shutdownRequested()) {
            controller.requestStop();
        }
    }

    void afterWind(Controller&) override {
        gate_.reset();
        controller_.store(nullptr, std::memory_order_release);
    }

    void atYield(const Controller& controller, std::int64_t) override {
        switch (progress_) {
            case ProgressStyle::None:
                return;
            case ProgressStyle::Redrawn: {
                const auto now = std::chrono::steady_clock::now();
                if (now < next_progress_) {
                    return;
                }
                next_progress_ = now + std::chrono::milliseconds(250);
                drawProgress(controller.REVCOUNT, controller.TOTAL_WINDINGS);
                return;
            }
            case ProgressStyle::PerLayer:
                if (controller.REVCOUNT == last_revcount_) {
                    return;  // most yields: a winder step within a turn
                }
                last_revcount_ = controller.REVCOUNT;
                if (const int layer = layerOf(controller.REVCOUNT); layer != last_layer_) {
                    last_layer_ = layer;
                    drawProgress(controller.REVCOUNT, controller.TOTAL_WINDINGS);
                }
                return;
        }
    }

    // The line drawn last is what the operator reads when the wind is over: it says where the
    // wind ended, not where it stood at the last quarter-second mark or layer.
    void windOver(const ScriptedWindOutcome& outcome) {
        if (progress_shown_) {
            drawProgress(outcome.REVCOUNT, calc_.targets.TOTAL_WINDINGS);
        }
    }

    void afterKeys(const Controller& controller, YieldPoint point) override {
        const bool between_revolutions = point != YieldPoint::WinderStep;
        if (journal_ != nullptr) {
            journal_->observe(controller, between_revolutions);
        }
        // The trace is written out after each full turn (at most fifty times a second), so that
        // after a kill it shows every turn the journal can know of.
        if (tracer_ != nullptr && journal_ != nullptr && between_revolutions &&
            controller.REVCOUNT != traced_turns_) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_trace_flush_) {
                traced_turns_ = controller.REVCOUNT;
                next_trace_flush_ = now + std::chrono::milliseconds(20);
                tracer_->flush();
            }
        }
    }

    void windRestored(const Controller& controller) override {
        if (journal_ != nullptr) {
            journal_->windRestored(controller);
        }
    }

    // From the signal watcher's thread.
    void stopFromOutside() {
        if (Controller* c = controller_.load(std::memory_order_acquire)) {
            c->requestStop();
        }
    }

  private:
    // The time left is the estimate's share of the turns still to wind, as in the window: a
    // resumed wind has waited only for its own turns, so the waits cannot say it.
    void drawProgress(std::int32_t revcount, std::int32_t total_windings) {
        const WindProgress progress = windProgress(revcount, total_windings, calc_.turns_per_layer,
                                                   calc_.layers, estimate_ms_);
        const bool redrawn = progress_ == ProgressStyle::Redrawn;
        char line[160];
        std::snprintf(line, sizeof line, "%sturns %d/%d  layer %d/%d  time left %s%s",
                      redrawn ? "\r" : "", revcount, total_windings, std::max(progress.layer, 1),
                      calc_.layers, durationText(progress.time_left_ms).c_str(),
                      redrawn ? "   " : "\n");
        std::cerr << line << std::flush;
        progress_shown_ = true;
    }

    int layerOf(std::int32_t revcount) const {
        return calc_.turns_per_layer > 0
                   ? std::min(revcount / calc_.turns_per_layer + 1, std::max(calc_.layers, 1))
                   : 1;
    }

    TracingPort* tracer_;
    ProgressStyle progress_;
    std::int32_t last_revcount_ = -1;
    int last_layer_ = 0;
    const CoilCalculation& calc_;
    std::int64_t estimate_ms_ = 0;
    std::atomic<Controller*> controller_{nullptr};
    std::optional<ActiveLineGateRegistration> gate_;  // while the controller exists
    std::chrono::steady_clock::time_point next_progress_{};
    bool progress_shown_ = false;
    JournalFeed* journal_;
    std::int32_t traced_turns_ = 0;
    std::chrono::steady_clock::time_point next_trace_flush_{};
};

// The steps a step box played more than one tick after their time, asked of it at the end of
// the wind: absent for any other port, and for a box no longer answering.
std::optional<std::uint64_t> boxLateSteps(BoxPort* box) {
    if (box == nullptr || !box->connectionProblem(0).empty() || !box->refreshStatus()) {
        return std::nullopt;
    }
    return box->lateSteps();
}

// What the machine's inputs counted, under the keys of the inputs fitted: a machine without one
// prints none of its keys, so its summary is what it always was.
void printSensedJson(const MachineInputSettings& inputs, const SensedCounts& counts,
                     JsonWriter& json) {
    if (inputs.turn_sensor.fitted) {
        json.member("turns_sensed", std::int64_t{counts.turns_sensed});
        json.member("turns_missed", std::int64_t{counts.turns_missed});
    }
    if (inputs.wire_switch.fitted) {
        json.member("wire_breaks", std::int64_t{counts.wire_breaks});
    }
    if (inputs.emergency_stop.fitted) {
        json.member("emergency_stops", std::int64_t{counts.emergency_stops});
    }
}

// The same as a line of the summary: "sensed      turns checked 412 of 412, 0 missed; wire
// breaks 0", each input fitted named; no line without one.
void printSensedSummary(const MachineInputSettings& inputs, const ScriptedWindOutcome& out,
                        std::ostream& stream) {
    if (!inputs.anyFitted()) {
        return;
    }
    const SensedCounts& counts = out.sensed.counts;
    std::string line;
    const auto add = [&line](const std::string& part) {
        line += (line.empty() ? "" : "; ") + part;
    };
    if (inputs.turn_sensor.fitted) {
        add("turns checked " + std::to_string(counts.turns_sensed) + " of " +
            std::to_string(out.REVCOUNT) + ", " + std::to_string(counts.turns_missed) + " missed");
    }
    if (inputs.wire_switch.fitted) {
        add("wire breaks " + std::to_string(counts.wire_breaks));
    }
    if (inputs.emergency_stop.fitted) {
        add("emergency stops " + std::to_string(counts.emergency_stops));
    }
    stream << "sensed      " << line << '\n';
}

void printJson(const ScriptedWindOutcome& out, const SimulatedMachine* machine,
               std::optional<std::uint64_t> box_late_steps, const MachineInputSettings& inputs,
               std::ostream& stream) {
    JsonWriter json(stream);
    json.beginObject();
    json.member("REVCOUNT", std::int64_t{out.REVCOUNT});
    json.member("SLIDECOUNT", std::int64_t{out.SLIDECOUNT});
    json.member("status", out.status);
    json.member("yields", out.yields);
    json.member("writes", out.writes);
    json.member("virtual_ms", out.wait_ms);
    json.member("turns_wound", std::int64_t{out.REVCOUNT});
    json.member("carriage_position_steps", std::int64_t{out.SLIDECOUNT});
    json.member("waits_ms", out.wait_ms);
    printSensedJson(inputs, out.sensed.counts, json);
    if (machine != nullptr) {
        const DecodedMotion& m = machine->motion();
        json.key("decoded");
        json.beginObject();
        json.member("winder_steps", m.winder_steps);
        json.member("carriage_net_steps", m.carriage_steps);  // this run's, from where it began
        json.member("carriage_steps_forward", m.carriage_steps_forward);
        json.member("carriage_steps_backward", m.carriage_steps_backward);
        json.member("winder_skipped_phases", m.winder_skipped_phases);
        json.member("carriage_skipped_phases", m.carriage_skipped_phases);
        json.member("winder_reenergisings", m.winder_reenergisings);
        json.member("carriage_reenergisings", m.carriage_reenergisings);
        json.endObject();
    }
    if (box_late_steps) {
        json.member("box_late_steps", static_cast<std::int64_t>(*box_late_steps));
    }
    // A wind that stood still because its coils were cut from outside ended paused (exit 5).
    json.member("ended", out.paused_by_outside_cut ? "paused-by-cut" : endText(out.end));
    json.endObject();
}

void printSummary(const ScriptedWindOutcome& out, const SimulatedMachine* machine,
                  std::optional<std::uint64_t> box_late_steps, const MachineInputSettings& inputs,
                  std::ostream& stream) {
    char line[200];
    if (machine != nullptr) {
        const DecodedMotion& m = machine->motion();
        std::snprintf(line, sizeof line,
                      "REVCOUNT    %d   decoded winder steps %lld (%lld turns)\n", out.REVCOUNT,
                      static_cast<long long>(m.winder_steps),
                      static_cast<long long>(m.winder_steps / machine::STEPSPERREV));
        stream << line;
        std::snprintf(line, sizeof line,
                      "SLIDECOUNT  %d   decoded carriage steps %lld forward, %lld backward, net "
                      "position %lld\n",
                      out.SLIDECOUNT, static_cast<long long>(m.carriage_steps_forward),
                      static_cast<long long>(m.carriage_steps_backward),
                      static_cast<long long>(m.carriage_steps));
        stream << line;
        std::snprintf(line, sizeof line,
                      "skipped phases: winder %lld, carriage %lld; re-energisings: winder %lld, "
                      "carriage %lld\n",
                      static_cast<long long>(m.winder_skipped_phases),
                      static_cast<long long>(m.carriage_skipped_phases),
                      static_cast<long long>(m.winder_reenergisings),
                      static_cast<long long>(m.carriage_reenergisings));
        stream << line;
    } else {
        stream << "REVCOUNT    " << out.REVCOUNT << '\n'
               << "SLIDECOUNT  " << out.SLIDECOUNT << '\n';
    }
    stream << "status      " << out.status << '\n';
    printSensedSummary(inputs, out, stream);
    std::snprintf(line, sizeof line, "yields %lld, port writes %lld, waits %lld ms (%s)\n",
                  static_cast<long long>(out.yields), static_cast<long long>(out.writes),
                  static_cast<long long>(out.wait_ms), durationText(out.wait_ms).c_str());
    stream << line;
    if (box_late_steps) {
        stream << "step box: " << *box_late_steps
               << " steps played more than one 4 us tick after their time\n";
    }
    switch (out.end) {
        case WindEnd::StoodStill:
            stream << "ended: the machine stood still after the last key\n";
            break;
        case WindEnd::MaxYields:
            stream << "ended: --max-yields reached\n";
            break;
        case WindEnd::Stopped:
            stream << (stoppedByThePort(out.end) ? "ended: the port failed\n"
                                                 : "ended: stopped by a signal\n");
            break;
    }
    if (out.paused_by_outside_cut) {
        stream << "paused: the coils were switched off while the wind was stopped\n";
    }
}

// The exit code for how the run ended, and why on stderr when it was cut off.
int endExitCode(WindEnd end) {
    switch (end) {
        case WindEnd::StoodStill:
            return kExitOk;
        case WindEnd::MaxYields:
            std::cerr << "keldravost wind: cut off by --max-yields before the machine stood "
                         "still\n";
            return kExitCutOff;
        case WindEnd::Stopped:
            break;
    }
    if (stoppedByThePort(end)) {
        return kExitFailure;  // the port's words follow: "the writes went nowhere: ..."
    }
    std::cerr << "keldravost wind: ended by " << shutdownCause() << "; the coils are off\n";
    return kExitSignalBase + shutdownSignal();
}

// What the command line asks to wind, once every option is read and found usable.
struct WindOrder {
    ScriptedWindSetup setup;
    CoilRecipe recipe;
    SavedSettings saved;
    MachineSettings machine;
    std::optional<WindRecord> resumed;  // the journal's wind that --resume takes up
    std::uint64_t trace_limit_bytes = kDefaultTraceLimitBytes;
    bool dry_run = false;
    ProgressStyle progress = ProgressStyle::None;
};

CommandRefused readMotorMode(const OptionParser& parser, WindOrder& order) {
    order.setup.motor_mode = order.recipe.motor_mode.value_or(order.saved.motor_mode);
    if (parser.has("mode")) {
        const auto mode = motorModeFromName(parser.value("mode"));
        if (!mode) {
            return parser.refuse("--mode",
                                 "--mode '" + escapedForMessage(parser.value("mode")) +
                                     "' is not a motor mode; use wave or hi-torque",
                                 kExitUsage);
        }
        order.setup.motor_mode = *mode;
    }
    return std::nullopt;
}

// --resume: the coil, the motor mode and the place of the journal's unfinished wind.
CommandRefused takeUpTheJournal(const OptionParser& parser, WindOrder& order) {
    std::vector<std::string> coil_options;
    for (const CommandOption& option : entryOptions()) {  // the entries and --recipe
        coil_options.emplace_back(option.name);
    }
    coil_options.emplace_back("mode");
    for (const std::string& name : coil_options) {
        if (parser.has(name)) {
            return parser.refuse(
                "--" + name, "--resume winds the journal's coil; leave out --" + name, kExitUsage);
        }
    }
    const std::string path = windJournalPath();
    JournalContents journal = readJournal(path);
    if (!journal.problem.empty()) {
        return parser.refuse("--resume", journal.problem, kExitFailure);
    }
    if (journal.in_use) {
        return parser.refuse("--resume",
                             "the wind journal " + path +
                                 " is in use by another program that is winding; nothing to "
                                 "resume",
                             kExitFailure);
    }
    if (!journal.latest) {
        return parser.refuse("--resume",
                             "the wind journal " + path + " holds no wind; nothing to resume",
                             kExitUsage);
    }
    if (const std::string refusal = resumeRefusal(*journal.latest, path); !refusal.empty()) {
        return parser.refuse("--resume", refusal, kExitUsage);
    }
    order.resumed = std::move(journal.latest);
    order.setup.entries = order.resumed->entries;
    order.setup.motor_mode = order.resumed->motor_mode;
    order.setup.resume_from = windPosition(*order.resumed);
    return std::nullopt;
}

CommandRefused readKeysAndYieldLimit(const OptionParser& parser, WindOrder& order) {
    KeyScriptParse keys = parseKeyScript(parser.value("keys", order.resumed ? "C" : "H S"));
    if (!keys.error.empty()) {
        return parser.refuse("--keys", keys.error, kExitUsage);
    }
    order.setup.keys = std::move(keys.keys);
    // A dry run is a computation and gets a bound; a wind on a port runs as long as the coil
    // takes (a long coil at 3 ms a step is days of yields).
    order.setup.max_yields =
        order.dry_run ? kDefaultMaxYields : std::numeric_limits<std::int64_t>::max();
    if (parser.has("max-yields")) {
        const YieldCount count = parseYieldCount(parser.value("max-yields"));
        const std::string shown = escapedForMessage(parser.value("max-yields"));
        if (count.problem == YieldCount::Problem::TooLarge) {
            return parser.refuse(
                "--max-yields",
                "--max-yields '" + shown + "' is too large (at most 9223372036854775807)",
                kExitUsage);
        }
        if (count.problem != YieldCount::Problem::None || count.value < 1) {
            return parser.refuse("--max-yields",
                                 "--max-yields '" + shown + "' is not a whole number of 1 or more",
                                 kExitUsage);
        }
        order.setup.max_yields = count.value;
    }
    return std::nullopt;
}

// A log of a wind (stderr to a file, a pipe, journald) gets lines it can keep, not one line
// rewritten with '\r' for hours.
ProgressStyle progressStyle(const OptionParser& parser, bool dry_run) {
    return parser.has("progress")          ? ProgressStyle::Redrawn
           : dry_run || parser.has("json") ? ProgressStyle::None
           : isatty(STDERR_FILENO) == 1    ? ProgressStyle::Redrawn
                                           : ProgressStyle::PerLayer;
}

// Every option, in the order its mistakes are told.
CommandRefused readWindOrder(const OptionParser& parser, WindOrder& order) {
    std::optional<CoilRecipe> recipe = recipeFromOptions(parser, "keldravost wind", std::cerr);
    if (!recipe) {
        return kExitUsage;
    }
    order.recipe = std::move(*recipe);
    order.saved = loadSettings(std::cerr);
    const std::optional<MachineSettings> machine = machineFromOptions(parser, order.saved.machine);
    if (!machine) {
        return kExitUsage;
    }
    order.machine = *machine;
    order.setup.inputs = machine->inputs;
    order.dry_run = parser.has("dry-run");
    order.progress = progressStyle(parser, order.dry_run);
    order.setup.entries = entriesFromOptions(parser, order.recipe, order.saved.entries);
    order.setup.port_address = portBaseAddress(order.saved.printer_port);
    if (const CommandRefused refused = readMotorMode(parser, order)) {
        return refused;
    }
    if (parser.has("resume")) {
        if (const CommandRefused refused = takeUpTheJournal(parser, order)) {
            return refused;
        }
    }
    if (const CommandRefused refused = readKeysAndYieldLimit(parser, order)) {
        return refused;
    }
    const std::optional<std::uint64_t> trace_limit =
        traceLimitBytes(parser, std::cerr, "keldravost wind");
    if (!trace_limit) {
        return kExitUsage;
    }
    order.trace_limit_bytes = *trace_limit;
    return std::nullopt;
}

// The calculation comes first, so that bad entries are told before any port is touched.
CommandRefused refuseUnwindableCoil(const OptionParser& parser, const WindOrder& order,
                                    const CoilCalculation& calc) {
    if (calc.refusal) {
        return refuseRefusedEntries(parser, *calc.refusal, order.setup.entries, order.recipe,
                                    order.saved.entries);
    }
    if (!calc.can_build) {
        return parser.refuse(
            "--turns", calc.nothing_to_wind.empty() ? "nothing to wind" : calc.nothing_to_wind,
            kExitUsage);
    }
    return std::nullopt;
}

// What a port that can be opened may still refuse, before the first step rather than as lost
// steps or a wind that goes nowhere.
CommandRefused refuseWhatThePortCannotWind(const OptionParser& parser, const WindOrder& order,
                                           const CoilCalculation& calc,
                                           const MachineAssembly& machine) {
    if (BoxPort* box = machine.opened().box) {
        // Connected now, so that a box that cannot be used is said before the wind.
        if (!box->connect()) {
            return parser.refuse("--port", box->connectionProblem(0), kExitFailure);
        }
        // A coil whose fastest step needs more pulses a second than the box can make.
        if (const auto too_fast = tooFastForBox(order.machine, calc.targets.MILLISECOND_DELAY,
                                                box->identity().pulse_limits)) {
            return parser.refuse("--delay", *too_fast, kExitUsage);
        }
    }
    // Under 1 ms a step no motor follows, and the wind would report a coil the machine never
    // wound: a port that turns motors refuses it, as the window's BUILD COIL does.
    if (const std::string note = motorRateNote(calc.targets);
        !note.empty() && machine.backEnd().turnsMotors()) {
        return parser.refuse("--delay", note + " (--dry-run rehearses it on the simulated machine)",
                             kExitUsage);
    }
    return std::nullopt;
}

// Trouble told while the wind goes on, on a line of its own: not after the progress line a wind
// on a port keeps rewriting.
std::function<void(const std::string&)> toldOnALineOfItsOwn(ProgressStyle progress) {
    return [redrawn = progress == ProgressStyle::Redrawn](const std::string& what) {
        std::cerr << (redrawn ? "\n" : "") << "keldravost wind: " << what << '\n';
    };
}

// The port (or the rehearsal's simulated machine), the trace and the journal.
CommandRefused assembleMachine(const OptionParser& parser, const WindOrder& order,
                               const CoilCalculation& calc, MachineAssembly& machine) {
    if (order.dry_run) {
        if (parser.has("port")) {
            return parser.refuse("--port",
                                 "--dry-run always winds the simulated machine; leave out --port",
                                 kExitUsage);
        }
        machine.rehearse(order.machine.inputs);
    } else {
        const PortOpener open = [&order](std::string_view choice) {
            return openPortFor(choice, order.machine);
        };
        if (const std::string error =
                machine.openPort(parser.value("port"), open, SlowPortOpening::Now);
            !error.empty()) {
            return parser.refuse("--port", error, kExitFailure);
        }
        if (const CommandRefused refused =
                refuseWhatThePortCannotWind(parser, order, calc, machine)) {
            return refused;
        }
        if (!parser.has("json")) {
            std::cerr << "port: " << machine.opened().description << '\n';
        }
    }
    if (parser.has("trace")) {
        if (const std::string error = machine.trace(parser.value("trace"), order.trace_limit_bytes);
            !error.empty()) {
            return parser.refuse("--trace", error, kExitFailure);
        }
    }
    if (order.resumed) {
        std::string question = resumeQuestion(*order.resumed);
        question.replace(0, 6, "Resuming");
        question.back() = '.';
        std::cerr << question << '\n' << resumeExplanation(*order.resumed) << '\n';
    }
    // A rehearsal winds nothing, so it leaves the journal of real winds alone.
    if (!order.dry_run) {
        machine.keepJournal();
        machine.journal()->coilCalculated(
            order.setup.entries, calc,
            order.resumed ? order.resumed->coil_name : order.recipe.name);
    }
    return std::nullopt;
}

ScriptedWindOutcome windTheCoil(const WindOrder& order, const CoilCalculation& calc,
                                MachineAssembly& machine) {
    HeadlessWindObserver observer(machine.tracer(), order.progress, calc, machine.journal());
    ScriptedWindOutcome outcome;
    if (order.dry_run) {
        outcome = runScriptedWind(machine.port(), machine.stepClock(), order.setup, &observer);
    } else {
        // A real port keeps its lines after the program ends: every way out switches the
        // coils off, and the shut-down signals end the wind as a close would.
        installCrashHandlers();
        machine.guardCoils();
        ShutdownWatcher watcher([&observer] { observer.stopFromOutside(); });
        // The watcher's thread takes the asynchronous signals; this one winds, and a
        // handler never interrupts it inside a port write.
        const AsynchronousSignalsBlocked blocked;
        // This thread steps the motors, as the window's engine thread does: real-time
        // scheduling where the limits allow, said in one line.
        machine.stepClock().adoptWaitingThread(std::cerr);
        outcome = runScriptedWind(machine.port(), machine.stepClock(), order.setup, &observer);
        machine.stepClock().releaseWaitingThread();
    }
    observer.windOver(outcome);
    return outcome;
}

// The exit code and the summary of a wind that ran.
int reportWind(const OptionParser& parser, const WindOrder& order,
               const ScriptedWindOutcome& outcome, MachineAssembly& machine) {
    if (outcome.restore_refused) {
        return parser.refuse(
            "--resume", "the journal's wind does not fit its coil; nothing was wound", kExitUsage);
    }
    int exit_code = endExitCode(outcome.end);
    if (outcome.paused_by_outside_cut && exit_code == kExitOk) {
        std::cerr << "keldravost wind: paused at turn " << outcome.REVCOUNT
                  << ": the coils were switched off while the wind was stopped, so the motors "
                     "may have lost their place; the wind journal keeps it for --resume\n";
        exit_code = kExitPausedByCut;
    }
    if (!order.dry_run) {
        if (const std::string problem =
                machine.backEnd().connectionProblem(order.setup.port_address);
            !problem.empty()) {
            std::cerr << "keldravost wind: the writes went nowhere: " << problem << '\n';
            exit_code = exit_code == kExitOk ? kExitFailure : exit_code;
        }
    }
    if (const BoxPort* box = machine.opened().box; box != nullptr && box->stepsResent() > 0) {
        // No step was lost, but a link that damages frames may soon stay bad.
        std::cerr << "keldravost wind: " << boxStepsResentNote(box->stepsResent()) << '\n';
    }
    TracingPort* tracer = machine.tracer();
    const std::optional<std::uint64_t> late_steps = boxLateSteps(machine.opened().box);
    if (tracer != nullptr && late_steps) {
        tracer->comment("step box: " + std::to_string(*late_steps) +
                        " steps played more than one 4 us tick after their time");
    }
    if (tracer != nullptr && !tracer->flush()) {
        // Told on stderr when it happened; the exit code says the trace is not whole.
        parser.refuseAsJson("--trace", "the trace could not be written whole", kExitFailure);
        return kExitFailure;
    }
    if (parser.has("json")) {
        printJson(outcome, machine.opened().simulated, late_steps, order.machine.inputs, std::cout);
    } else {
        printSummary(outcome, machine.opened().simulated, late_steps, order.machine.inputs,
                     std::cout);
    }
    return exit_code;
}

int windFromCommandLine(const std::vector<std::string>& args) {
    OptionParser parser("keldravost wind", usage());
    parser.add(entryOptions());
    parser.add(kWindOptions);
    parser.add(machineOptions());
    if (const auto exit_code = parser.parse(args, std::cout, std::cerr)) {
        return *exit_code;
    }
    WindOrder order;
    if (const CommandRefused refused = readWindOrder(parser, order)) {
        return *refused;
    }
    const CoilCalculation calc = calculateCoil(order.setup.entries);
    if (const CommandRefused refused = refuseUnwindableCoil(parser, order, calc)) {
        return *refused;
    }
    if (order.dry_run && !parser.has("max-yields")) {
        order.setup.max_yields = dryRunYieldLimit(calc.targets.TOTAL_WINDINGS, order.setup.keys);
    }
    MachineAssembly machine(MachineReports{
        .trace_stopped = toldOnALineOfItsOwn(order.progress),
        .journal_problem = toldOnALineOfItsOwn(order.progress),
        .coil_guard = toldOnALineOfItsOwn(order.progress),
    });
    if (const CommandRefused refused = assembleMachine(parser, order, calc, machine)) {
        return *refused;
    }
    tellInputsNotRead(machine.backEnd().kind(), order.machine.inputs, "keldravost wind", std::cerr);
    const ScriptedWindOutcome outcome = windTheCoil(order, calc, machine);
    if (machine.journal() != nullptr) {
        machine.journal()->settle();
    }
    machine.closeJournal();
    return reportWind(parser, order, outcome, machine);
}

}  // namespace

int runWindCommand(const std::vector<std::string>& args) {
    return finishOutput("keldravost wind", windFromCommandLine(args));
}

}  // namespace keldravost
