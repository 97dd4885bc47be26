/*
 * Turns the rows of machineFields() into command line options, and the options given back into
 * settings. Both directions pair a row with its option by index, so machineFields() must keep its
 * order between calls.
 */
#include "app/machine_options.h"

#include <vector>

namespace keldravost {

namespace {

constexpr std::string_view kPrefix = "machine-";

struct MachineOptionTable {
    std::vector<std::string> names;
    std::vector<std::string> helps;
    std::vector<CommandOption> options;

    MachineOptionTable() {
        const auto fields = machineFields();
        names.reserve(fields.size());
        helps.reserve(fields.size());
        for (const MachineField& field : fields) {
            names.push_back(std::string(kPrefix) + std::string(field.option));
            helps.push_back(std::string(field.help) + "\n(default: the saved setting MACHINE/" +
                            std::string(field.key) + ")");
        }
        // A second loop, run once both vectors are full, so no later growth can move the strings
        // the options are made from.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            options.push_back({names[i], "VALUE", helps[i]});
        }
    }
};

const MachineOptionTable& table() {
    // Built at the first call and kept until exit, so the span from machineOptions() stays valid.
    static const MachineOptionTable instance;
    return instance;
}

}  // namespace

std::span<const CommandOption> machineOptions() {
    return table().options;
}

std::optional<MachineSettings> machineFromOptions(const OptionParser& parser,
                                                  const MachineSettings& saved) {
    MachineSettings machine = saved;
    const auto fields = machineFields();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& name = table().names[i];
        if (!parser.has(name)) {
            continue;
        }
        // Each parse writes into the copy, so saved stays untouched; the first bad value ends the
        // loop.
        if (const auto problem = fields[i].parse(parser.value(name), machine)) {
            parser.refuse("--" + name, *problem, kExitUsage);
            return std::nullopt;
        }
    }
    return machine;
}

}  // namespace keldravost
