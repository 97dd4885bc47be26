// `keldravost probe`: the first thing to run when the machine does not move. For each LPT button
// it says which device the button reaches and why, whether that device opens (and if not, how to
// fix it), what the status register reads, and what the window's connection check would say.

#include "app/probe_command.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/command_line.h"
#include "app/machine_options.h"
#include "app/probe_inputs.h"
#include "app/settings_store.h"
#include "app/subcommands.h"
#include "calculator/message_text.h"
#include "port/auto_port.h"
#include "port/box/box_port.h"
#include "port/box/box_waits.h"
#include "port/connection_check.h"
#include "port/port_back_ends.h"
#include "port/serial_devices.h"
#include "port/system_port_texts.h"

namespace keldravost {

namespace {

// The exit codes also rank the answers: best() keeps the smaller one, so a port without a machine
// (1) beats a port that cannot be used (2). Changing the values changes which of several LPT
// buttons decides the result.
constexpr int kExitNoMachine = 1;
constexpr int kExitNoPort = 2;

// Both the parser and the help text are fed from this table. The ranges are only described here;
// runProbeCommand enforces them, so 1 to 3 and 1 to 600 must be changed in both places.
constexpr CommandOption kProbeOptions[] = {
    {"port", "PORT", "%PORT_CHOICES%"},
    {"lpt", "N",
     "only the button LPTN (1: 0x378, 2: 0x3BC, 3: 0x278); with a\n"
     "--port other than auto, the address to check at (default 1)"},
    {"watch", "SECONDS",
     "watch the machine's inputs for SECONDS (1 to 600) and tell\n"
     "each change: turn the coil form by hand (\"turn sensor: pulse\n"
     "seen\"), let the wire go slack, press the emergency stop"},
};

// The option rows are joined to the text before withPortChoices gets it, so the %PORT_CHOICES%
// mark inside kProbeOptions passes through it together with the %PORTS% mark further down.
std::string usage() {
    return withPortChoices(
        "Usage: keldravost probe [--port PORT] [--lpt 1|2|3] [--watch SECONDS]\n"
        "                        [--machine-... VALUE]\n"
        "\n"
        "Which parallel port device each LPT button of the window reaches, whether it opens, what\n"
        "its status register reads and what the connection check says, with the fix for a\n"
        "failure; and the USB serial devices that could be a step box. A step box says its\n"
        "pulse-rate limits, with the output mode and ratios a wind would name to it (the machine\n"
        "settings); a probe names none, so the box drives no line. Each machine input the\n"
        "settings fit (turn sensor, wire switch, emergency stop) is told as it stands now,\n"
        "and with --watch each change as it comes, to test the wiring by hand.\n"
        "\n"
        "Options:\n" +
        optionRows(kProbeOptions) + optionRows(machineOptions()) +
        optionRows(informationOptions()) +
        "\n"
        "%PORTS%\n"
        "\n"
        "Exit status:\n"
        "  0  a powered machine answers\n"
        "  1  the port works but no powered machine answers\n"
        "  2  no port can be used, or a mistake on the command line\n"
        "  4  the output could not be written\n");
}

// Here digits is a least width, filled with zeros: hex(5, 2) gives 0x05, while a larger value
// still shows in full. The 16 bytes hold the prefix and the eight digits of a 32-bit value.
std::string hex(int value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// The connection check as the window runs it. Prints the reading and the verdict; returns the
// exit code for this port.
int reportConnection(Port& port, const LegacyPort& lpt, std::ostream& out) {
    // The caption's address only says where to check; the port itself was chosen by the caller.
    const ConnectionVerdict verdict = checkConnection(port, lpt.base_address);
    if (verdict.kind == ConnectionVerdict::Kind::NoPort) {
        // This answer returns before the write below, so a port that cannot be used gets no
        // further access from this function.
        out << "  opens:           no\n"
            << "  problem:         " << verdict.problem << "\n";
        return kExitNoPort;
    }
    // The words about bit 6 follow the verdict and are not worked out again from the status value.
    // Bit 6 is 0x40, so a reading of 0x7F has it high and 0x3F has it low. A verdict that is
    // neither NoPort nor NoMachine is reported as a good connection.
    const bool no_machine = verdict.kind == ConnectionVerdict::Kind::NoMachine;
    out << "  opens:           yes\n"
        << "  status register: " << hex(verdict.status, 2) << " (bit 6 "
        << (no_machine ? "high: no powered machine pulls the line low"
                       : "low: a powered machine answers")
        << ")\n";
    // This stands before the branch so that zero is written to the base address whether or not a
    // machine answered.
    port.out32(lpt.base_address, 0);
    if (no_machine) {
        out << "  check:           " << kNoMachineTitle << ": " << kNoMachineText << "\n"
            << "  fix:             switch the machine's supply on and check the cable from the "
               "machine to this port\n";
        return kExitNoMachine;
    }
    out << "  check:           " << goodConnectionText(verdict.port_kind) << "\n";
    return kExitOk;
}

// What a step box says about itself, and how quickly it answers.
void describeBox(BoxPort& box, std::ostream& out) {
    // The starting value is far longer than a real round trip, so the first answer replaces it:
    // answers of 900, 700 and 800 us leave 700. The loop ends early at the first status question
    // that fails.
    std::chrono::microseconds best{std::chrono::hours(1)};
    for (int i = 0; i < 5 && box.refreshStatus(); ++i) {
        best = std::min(best, box.identity().round_trip);
    }
    const BoxIdentity& id = box.identity();
    out << "  firmware:        " << id.firmware_major << "." << id.firmware_minor << "\n"
        << "  protocol:        " << id.protocol << "\n"
        << "  queue:           " << id.queue_capacity << " steps, timed in " << id.tick_us
        << " us ticks\n"
        << "  watchdog:        lines off after " << id.watchdog_ms
        << " ms without a word from this computer\n"
        << "  round trip:      " << best.count() << " us (best of 5 status questions)\n"
        << "  late steps:      " << box.lateSteps()
        << " played more than one tick after their time since this program greeted it\n"
        << "  horizon:         steps go out " << kBoxHorizon.count() << " ms ahead of their time\n";
}

// What a wind will tell the box it drives, and the pulse rates the box keeps: one place where a
// box wired for the other kind of machine shows, since the box itself cannot tell. A probe only
// looks: it names no machine, so every line stays an input, held off by the board's resistors
// (a low ENABLE would power a CNC shield's drivers).
void describeMachine(const BoxPort& box, std::ostream& out) {
    // Two sources meet here: the mode comes from the machine settings the box was opened with,
    // while mode_named comes from the box's own identity. The report can therefore name STEP/DIR
    // as the output mode and still say that the lines are inputs.
    const BoxIdentity& identity = box.identity();
    const OutputMode mode = box.machine().mode;
    out << "  output mode:     " << outputModeWord(mode)
        << (mode == OutputMode::StepDir
                ? " (STEP/DIR drivers: X STEP D2, DIR D5, Y STEP D3, DIR D6, ENABLE D8)"
                : " (coil phases on D2 to D9)")
        << ", named to the box when a wind starts\n"
        << "  lines now:       "
        << (identity.mode_named ? "driven in the mode named" : "inputs, held off by the board")
        << "\n";
    // The remaining settings text and the pulse-rate limits are printed for STEP/DIR drivers only.
    if (mode != OutputMode::StepDir) {
        return;
    }
    const std::string text = machineText(box.machine());
    // Text without a line break is printed whole, because npos + 1 wraps round to 0.
    std::size_t from = text.find('\n') + 1;  // the first line says the mode, as above
    while (from < text.size()) {
        // The last line may lack a line break, and then min() turns npos into the text's size. For
        // "mode\nx 5", from starts at 5 and end is 8, so "x 5" is printed; from then becomes 9 and
        // the loop stops.
        const std::size_t end = std::min(text.find('\n', from), text.size());
        out << "  " << text.substr(from, end - from) << "\n";
        from = end + 1;
    }
    out << "  pulse rate:      at most " << identity.pulse_limits.one_axis_per_s
        << " a second on one axis, " << identity.pulse_limits.both_axes_per_s
        << " on both together\n";
}

// The serial devices that could be a step box, from what the kernel says of them: none is
// opened, since opening one resets most boards (a 3D printer's among them).
void listStepBoxes(const ParportRoots& roots, std::ostream& out) {
    const std::vector<SerialCandidate> candidates = listSerialCandidates(roots.sys, roots.dev);
    if (candidates.empty()) {
        out << kSystemPortTexts.no_serial_device << "\n";
        return;
    }
    out << "USB serial devices that could be a step box (not opened: opening resets most "
           "boards):\n";
    for (const SerialCandidate& c : candidates) {
        out << "  " << c.device;
        if (!c.usb_id.empty()) {
            out << "  " << c.usb_id;
        }
        // Either text may be missing from what the kernel says, so each is tested by itself and
        // leaves no gap when empty.
        for (const std::string* text : {&c.manufacturer, &c.product}) {
            if (!text->empty()) {
                out << "  " << *text;
            }
        }
        out << (c.likely_board ? "  (a maker board or its serial chip)" : "") << "\n";
    }
    // The empty list returned above, so front() has an element. The first device only serves as an
    // example of the command; it need not be the likeliest board.
    out << "  to ask one: keldravost probe --port " << stepBoxChoice(candidates.front().device)
        << "\n";
}

// The machine's inputs the settings fit, as they stand; with --watch, as they change.
void reportInputs(Port& port, const ProbeRequest& request, std::ostream& out) {
    // The levels come first even with --watch, and watchInputs prints them again at its end, so
    // the operator can compare the state before and after.
    reportInputLevels(port, request.machine.inputs, out);
    if (request.watch.count() > 0) {
        watchInputs(port, request.machine.inputs, request.watch, out);
    }
}

// The best of several ports: one that answers beats one that opens, which beats one that cannot.
int best(int a, int b) {
    // This relies on the order of the exit codes: best(2, 1) is 1 and best(1, 0) is 0.
    return a < b ? a : b;
}

// Prints one block for each LPT button asked for and returns the best of their exit codes. The two
// early returns cover a system whose texts say it has no parallel ports and a computer where none
// is listed; both give kExitNoPort without making an AutoPort.
int probeAuto(const ProbeRequest& request, const ParportRoots& roots, std::ostream& out) {
    if (!kSystemPortTexts.without_parallel_ports.empty()) {
        out << kSystemPortTexts.without_parallel_ports << "\n";
        return kExitNoPort;
    }
    if (listParports(roots).empty()) {
        out << "This computer has no parallel port: the kernel lists none under "
            << (roots.proc / "sys/dev/parport").string() << " and there is no "
            << (roots.dev / "parport*").string() << " device.\n"
            << "The window program and wind run the simulated machine here (--port sim).\n"
            << "If the computer does have a parallel port (a card or a motherboard header), load "
               "its drivers: sudo modprobe parport_pc ppdev\n";
        return kExitNoPort;
    }
    // One AutoPort serves all the buttons in the loop; the address passed with each check tells
    // them apart.
    AutoPort port(roots);
    // Starting from the worst code lets any better answer replace it.
    int result = kExitNoPort;
    for (const auto& lpt : kLegacyPorts) {
        // Without --lpt the number is unset and no button is skipped.
        if (request.lpt_number && *request.lpt_number != lpt.lpt_number) {
            continue;
        }
        // The choice of device is told before the check, so it is in the report even when the
        // device then fails to open.
        out << lpt.caption << ": " << describeChoice(port.deviceFor(lpt)) << "\n";
        const int answer = reportConnection(port, lpt, out);
        // A port that works without a powered machine still has its inputs reported, since the
        // wiring can be tested then too. With --watch the usable buttons are watched one after the
        // other: two of them at 10 seconds take 20 seconds.
        if (answer != kExitNoPort) {
            reportInputs(port, request, out);
        }
        result = best(result, answer);
    }
    return result;
}

}  // namespace

int runProbe(const ProbeRequest& request, const ParportRoots& roots, std::ostream& out) {
    // The comparison is by address within the back-end table, so auto must stay its first entry.
    if (findPortBackEnd(request.port) == portBackEnds().data()) {  // the default: auto
        const int result = probeAuto(request, roots, out);
        // The list of serial devices is extra information and does not change the exit code, which
        // speaks for the parallel ports alone.
        listStepBoxes(roots, out);
        return result;
    }
    // The number is turned into an index, so --lpt 2 takes entry 1, and no number takes entry 0.
    // Nothing here checks the range: a caller must pass 1 to 3, as runProbeCommand does.
    const LegacyPort lpt =
        kLegacyPorts[static_cast<std::size_t>(request.lpt_number.value_or(1) - 1)];
    out << "Port " << request.port << ", checked as " << lpt.caption << "\n";
    auto opened = openPortOn(request.port, roots, PortPurpose::Check, request.machine);
    if (!opened.error.empty()) {
        out << "  opens:           no\n"
            << "  problem:         " << opened.error << "\n";
        return kExitNoPort;
    }
    out << "  in use:          " << opened.description << "\n";
    // The pointer is null for a port that is not a step box. The box has to be connected before it
    // is described, because both descriptions print what it said about itself.
    if (BoxPort* box = opened.box) {
        if (!box->connect()) {
            out << "  opens:           no\n"
                << "  problem:         " << box->connectionProblem(0) << "\n";
            return kExitNoPort;
        }
        describeBox(*box, out);
        describeMachine(*box, out);
    }
    const int answer = reportConnection(*opened.port, lpt, out);
    if (answer != kExitNoPort) {
        reportInputs(*opened.port, request, out);
    }
    return answer;
}

// Turns the command line into a ProbeRequest and runs it with the default roots. Each way out
// passes through finishOutput, early refusals included, so output problems are handled alike.
int runProbeCommand(const std::vector<std::string>& args) {
    OptionParser parser("keldravost probe", usage());
    parser.add(kProbeOptions);
    parser.add(machineOptions());
    // A value here means the parser has settled the command already, and it is the exit code to
    // end with; an empty one means carry on.
    if (auto exit_code = parser.parse(args, std::cout, std::cerr)) {
        return finishOutput("keldravost probe", *exit_code);
    }
    ProbeRequest request;
    request.port = parser.value("port", "auto");
    // The warnings are collected first and then sent to cerr, which keeps them out of the report
    // on cout. They are printed before machine is tested, so they also appear when the machine
    // options are refused.
    std::ostringstream settings_warnings;
    const std::optional<MachineSettings> machine =
        machineFromOptions(parser, loadSettings(settings_warnings).machine);
    std::cerr << settings_warnings.str();
    if (!machine) {
        return finishOutput("keldravost probe", kExitUsage);
    }
    request.machine = *machine;
    if (parser.has("lpt")) {
        const std::string lpt = parser.value("lpt");
        // Comparing the whole text refuses "01" and "12" as well, and leaves exactly one digit for
        // the subtraction below: '3' - '0' is 3.
        if (lpt != "1" && lpt != "2" && lpt != "3") {
            return finishOutput("keldravost probe",
                                parser.refuse("--lpt",
                                              "--lpt takes 1, 2 or 3 (LPT1, LPT2, LPT3), not '" +
                                                  escapedForMessage(lpt) + "'",
                                              kExitUsage));
        }
        request.lpt_number = lpt[0] - '0';
    }
    if (parser.has("watch")) {
        const std::string seconds = parser.value("watch");
        int value = 0;
        const auto [end, error] =
            std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        // Each test catches something else: error catches text that is no number or does not fit
        // an int, end catches a tail as in "10s", and the range catches 0, -5 and 601.
        if (error != std::errc{} || end != seconds.data() + seconds.size() || value < 1 ||
            value > 600) {
            return finishOutput("keldravost probe",
                                parser.refuse("--watch",
                                              "--watch takes a whole number of seconds from 1 to "
                                              "600, not '" +
                                                  escapedForMessage(seconds) + "'",
                                              kExitUsage));
        }
        request.watch = std::chrono::seconds(value);
    }
    return finishOutput("keldravost probe", runProbe(request, ParportRoots{}, std::cout));
}

}  // namespace keldravost
