#include "port/connection_check.h"

#include "port/legacy_ports.h"
#include "port/problem_text.h"

namespace keldravost {

ConnectionVerdict checkConnection(Port& port, std::int16_t base_address) {
    port.out32(base_address, 0);
    ConnectionVerdict verdict;
    verdict.status =
        static_cast<std::uint8_t>(port.inp32(static_cast<std::int16_t>(base_address + 1)) & 0xFF);
    // Asked after the write, so that a port opened on first use has tried. A port that could not
    // be opened reads like an unpowered machine; telling the operator to check the power would
    // send them to the wrong place.
    verdict.problem = port.connectionProblem(base_address);
    verdict.port_kind = port.kind();
    if (!verdict.problem.empty()) {
        verdict.kind = ConnectionVerdict::Kind::NoPort;
    } else if ((verdict.status & kNoMachineStatusBit) != 0) {
        verdict.kind = ConnectionVerdict::Kind::NoMachine;
    } else {
        verdict.kind = ConnectionVerdict::Kind::Good;
    }
    return verdict;
}

std::string_view goodConnectionText(PortKind kind) {
    switch (kind) {
        case PortKind::SimulatedMachine:
            return kSimulatedMachineText;
        case PortKind::RegisterFile:
            return kRegisterFileText;
        case PortKind::StepBox:
            return kGoodStepBoxText;
        case PortKind::ParallelPort:
            break;
    }
    return kGoodConnectionText;
}

std::string_view noPortTitle(PortKind kind) {
    return kind == PortKind::StepBox ? kNoStepBoxTitle : kNoPortTitle;
}

std::string noPortText(PortKind kind, std::string_view problem) {
    return kind == PortKind::StepBox ? problemSentence(problem) : std::string(problem);
}

std::string noPortStatus(PortKind kind, std::string_view problem) {
    if (kind == PortKind::StepBox) {
        return "No step box connected: " + std::string(problemHeadline(problem));
    }
    return "No parallel port connected: " + std::string(problem);
}

}  // namespace keldravost
