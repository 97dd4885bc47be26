/*
 * Turns the text of a port choice into an opened port. One table holds a row for each back end;
 * findPortBackEnd picks the row, openPortOn cuts the row's prefix off where there is one and calls
 * the row's opener, and the help and error texts are built from the same rows. Openers report
 * failure through the result's error, and the ones that wrap another open call add their notes
 * only when that error is empty.
 */
#include "port/port_back_ends.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "port/auto_port.h"
#include "port/box/box_port.h"
#include "port/ppdev_port.h"
#include "port/register_file_port.h"
#include "port/simulated_machine.h"
#include "port/system_port_texts.h"

namespace keldravost {

namespace {

PortOpenResult simulated(bool powered, std::string description,
                         const MachineInputSettings& inputs) {
    auto machine = std::make_unique<SimulatedMachine>(powered);
    if (inputs.anyFitted()) {
        machine->fitInputsOnRealTime(inputs);
    }
    PortOpenResult result;
    // Taken before the move, which leaves machine null. The result's port owns the object, so this
    // plain pointer is good only as long as that port lives.
    result.simulated = machine.get();
    result.port = std::move(machine);
    result.description = std::move(description);
    result.operator_note = "SIMULATED MACHINE";
    return result;
}

// Decides once, at opening: with no port listed it settles for a powered simulated machine,
// otherwise AutoPort gets the roots and the input wiring to work with.
PortOpenResult openAuto(std::string_view, const PortOpenRequest& request) {
    if (listParports(request.roots).empty()) {
        // Most computers have no parallel port any more; the program is still useful for
        // working out coils and trying the controls.
        return simulated(true, "SIMULATED MACHINE (this computer has no parallel port)",
                         request.machine.inputs);
    }
    PortOpenResult result;
    result.port =
        std::make_unique<AutoPort>(request.roots, AutoPort::Opener{}, request.machine.inputs);
    result.description = "parallel port chosen by the LPT buttons";
    return result;
}

PortOpenResult openSimulated(std::string_view, const PortOpenRequest& request) {
    return simulated(true, "SIMULATED MACHINE", request.machine.inputs);
}

PortOpenResult openSimulatedUnpowered(std::string_view, const PortOpenRequest& request) {
    return simulated(false, "SIMULATED MACHINE (unpowered)", request.machine.inputs);
}

PortOpenResult openRegisterFile(std::string_view path, const PortOpenRequest& request) {
    // The bare word "file:" matches this row too and arrives here as an empty path.
    if (path.empty()) {
        return portNotOpened("file: needs a path, e.g. --port file:/tmp/coils.reg");
    }
    // A check asks for a missing file to be refused, while any other purpose lets it be created.
    PortOpenResult result =
        RegisterFilePort::open(std::string(path), request.purpose == PortPurpose::Check
                                                      ? RegisterFilePort::Missing::Refuse
                                                      : RegisterFilePort::Missing::Create);
    if (result.error.empty()) {
        result.description = "register file " + std::string(path);
        result.operator_note = "REGISTER FILE: writes go to " + std::string(path);
        result.written_file = path;
    }
    return result;
}

PortOpenResult openDevice(std::string_view device, const PortOpenRequest& request) {
    PortOpenResult result = PpdevPort::open(std::string(device));
    if (result.error.empty()) {
        // The cast is unchecked: it relies on PpdevPort::open giving a PpdevPort whenever error is
        // empty, so it must stay inside this test.
        static_cast<PpdevPort&>(*result.port).readInputs(request.machine.inputs);
        result.description = "parallel port " + std::string(device);
    }
    return result;
}

PortOpenResult openBox(std::string_view device, const PortOpenRequest& request) {
    PortOpenResult result = openStepBox(device, request);
    if (result.error.empty()) {
        result.operator_note = "STEP BOX " + std::string(device);
        result.step_box_device = device;
    }
    return result;
}

using Form = PortBackEnd::Form;

// Every back end, one row each: the --port word, its form, as the help shows it, one line of
// help, whether opening may take long, and its opener.
// The parallel port's and the box's rows say what this system names them (system_port_texts.h).
const std::array kBackEnds{
    PortBackEnd{"auto", Form::Word, "auto", kSystemPortTexts.auto_help, false, openAuto},
    PortBackEnd{"sim", Form::Word, "sim", "the simulated machine, powered", false, openSimulated},
    PortBackEnd{"sim:unpowered", Form::Word, "sim:unpowered",
                "the simulated machine with no machine attached (status bit 6 high)", false,
                openSimulatedUnpowered},
    PortBackEnd{"file:", Form::WordColon, "file:PATH",
                "a register file: byte 0 the data register, byte 1 the status register", false,
                openRegisterFile},
    PortBackEnd{"/", Form::Path, kSystemPortTexts.parallel_usage, kSystemPortTexts.parallel_help,
                true, openDevice},
    // Not slow to open: the box connects itself on its first use, on the thread that steps.
    PortBackEnd{"box:", Form::WordColon, kSystemPortTexts.box_usage, kSystemPortTexts.box_help,
                false, openBox},
};

// Setting bit 0x20 folds ASCII letters to lower case: 'L' (0x4C) becomes 0x6C, the same as 'l'.
// Digits and ':' have the bit already and stay as they are. The size test must come first, since
// std::equal would otherwise read past the end of a shorter text.
bool startsWithInAnyCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
}

bool chooses(const PortBackEnd& back_end, std::string_view port_choice) {
    const std::string_view alias = kSystemPortTexts.parallel_alias;
    // An empty alias is a prefix of every text, so without the emptiness test this row would also
    // take the choices meant for rows after it, such as "box:".
    if (back_end.form == Form::Path && !alias.empty() && startsWithInAnyCase(port_choice, alias)) {
        return true;
    }
    // Words must match whole, so "sim" does not swallow "sim:unpowered" and "sim:other" matches no
    // row; the other forms need only the row's word at the front.
    return back_end.form == Form::Word ? port_choice == back_end.word
                                       : port_choice.starts_with(back_end.word);
}

}  // namespace

std::span<const PortBackEnd> portBackEnds() {
    return kBackEnds;
}

// An empty choice means the first row, so the order of the table sets the default. The pointer
// leads into the constant table and is never the caller's to free; nullptr means that no row
// matches.
const PortBackEnd* findPortBackEnd(std::string_view port_choice) {
    if (port_choice.empty()) {
        return &kBackEnds.front();
    }
    const auto found =
        std::find_if(kBackEnds.begin(), kBackEnds.end(),
                     [&](const PortBackEnd& row) { return chooses(row, port_choice); });
    return found != kBackEnds.end() ? &*found : nullptr;
}

std::string portChoicesLine() {
    // The default's mark is formatted from one whole literal: appended on its own, the compiler
    // stores it as instruction immediates, which a package checker reads as a misspelt word.
    char first[64];
    const PortBackEnd& default_row = kBackEnds.front();
    // The precision passes the length along, because a string_view need not end in a null byte.
    std::snprintf(first, sizeof first, "%.*s (default)", static_cast<int>(default_row.usage.size()),
                  default_row.usage.data());
    std::string line = first;
    for (const PortBackEnd& row : portBackEnds().subspan(1)) {
        line += ", ";
        line += row.usage;
    }
    return line;
}

// Two passes: the first finds the widest usage, the second pads each one to that width plus two.
// If the widest were "sim:unpowered" (13), "sim" would get 12 spaces. The subtraction cannot wrap,
// as no usage is longer than width.
std::string portChoicesHelp(std::string_view indent) {
    std::size_t width = 0;
    for (const PortBackEnd& row : kBackEnds) {
        width = std::max(width, row.usage.size());
    }
    std::string text;
    for (const PortBackEnd& row : kBackEnds) {
        text += indent;
        text += row.usage;
        text.append(width + 2 - row.usage.size(), ' ');
        text += row.help;
        text += '\n';
    }
    return text;
}

PortOpenResult openPortOn(std::string_view port_choice, const ParportRoots& roots,
                          PortPurpose purpose, const MachineSettings& machine) {
    const PortBackEnd* back_end = findPortBackEnd(port_choice);
    if (back_end == nullptr) {
        std::string choices;
        for (const PortBackEnd& row : kBackEnds) {
            // The separator is chosen by the row's address: none before the first, " or " before
            // the last, a comma between. The loop must therefore go by reference, since a copy
            // would match neither end.
            choices += &row == &kBackEnds.front() ? "" : &row == &kBackEnds.back() ? " or " : ", ";
            choices += row.usage;
        }
        return portNotOpened("unknown port \"" + std::string(port_choice) + "\": use " + choices);
    }
    // "file:/tmp/a" reaches its opener as "/tmp/a", while a path such as "/dev/parport0" is passed
    // whole, because its leading "/" is part of the name. The openers of plain words ignore the
    // argument.
    const std::string_view argument =
        back_end->form == Form::WordColon ? port_choice.substr(back_end->word.size()) : port_choice;
    return back_end->open(argument, PortOpenRequest{roots, purpose, machine});
}

// Builds the choice that openPortOn takes apart again: the box row's word followed by the device.
// The row is found by its opener, not its text, so the word can change in the table alone; the
// result is used without an end check, so a row with openBox must stay there.
std::string stepBoxChoice(std::string_view device) {
    const auto box = std::find_if(kBackEnds.begin(), kBackEnds.end(),
                                  [](const PortBackEnd& row) { return row.open == openBox; });
    return std::string(box->word) + std::string(device);
}

PortOpenResult openPort(std::string_view port_choice) {
    return openPortOn(port_choice, ParportRoots{});
}

// Unlike openPort, which leaves purpose and machine settings to the defaults, this hands on the
// caller's settings, and with them the wiring of the inputs.
PortOpenResult openPortFor(std::string_view port_choice, const MachineSettings& machine) {
    return openPortOn(port_choice, ParportRoots{}, PortPurpose::Drive, machine);
}

}  // namespace keldravost
