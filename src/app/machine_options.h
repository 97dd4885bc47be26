#pragma once

#include <optional>
#include <span>
#include <string>

#include "app/command_line.h"
#include "port/step_dir_machine.h"

namespace keldravost {

// The --machine-... options of wind and probe, one for each machine setting (its row in
// machineFields()): they override the saved machine for one run.
std::span<const CommandOption> machineOptions();

// The machine the command line asks for: the saved one with each option given taken over.
// nullopt after refusing (through the parser) an option whose value is no such setting.
std::optional<MachineSettings> machineFromOptions(const OptionParser& parser,
                                                  const MachineSettings& saved);

}  // namespace keldravost
