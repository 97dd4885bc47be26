// Cost of one data-register write through the port back ends the stepping loop writes to on
// every winder step. Run: build/default/bench/port_writes_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "port/register_file_port.h"
#include "port/simulated_machine.h"
#include "port/tracing_port.h"
#include "support/coil_phases.h"
#include "time/clock.h"

namespace keldravost {
namespace {

constexpr std::int16_t kBase = 0x378;

// One revolution of a Wave wind with the carriage stepping on every second winder step.
std::array<std::int16_t, 48> revolution() {
    std::array<std::int16_t, 48> bytes{};
    for (std::size_t step = 0; step < bytes.size(); ++step) {
        bytes[step] = coilByte(kWaveNibbles[(step / 2) % 4], kWaveNibbles[step % 4]);
    }
    return bytes;
}

void writeRevolutions(benchmark::State& state, Port& port) {
    const auto bytes = revolution();
    std::size_t step = 0;
    for (auto _ : state) {
        port.out32(kBase, bytes[step]);
        step = step + 1 == bytes.size() ? 0 : step + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("keldravost_bench_" + name + "_" + std::to_string(::getpid())))
        .string();
}

void BM_SimulatedMachineWrite(benchmark::State& state) {
    SimulatedMachine machine;
    writeRevolutions(state, machine);
    benchmark::DoNotOptimize(machine.motion());
}
BENCHMARK(BM_SimulatedMachineWrite);

// The dry run's port: the trace recorder over the simulated machine on the virtual clock.
void BM_TracedSimulatedMachineWrite(benchmark::State& state) {
    SimulatedMachine machine;
    VirtualClock clock;
    const std::string base = scratch("trace");
    // No size limit: a long benchmark run must go on measuring the recording, not the
    // pass-through after the limit.
    TraceOptions options;
    options.limit_bytes = std::numeric_limits<std::uint64_t>::max();
    TraceOpenResult opened = TracingPort::open(base, machine, clock, options);
    if (!opened.port) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    writeRevolutions(state, *opened.port);
    opened.port.reset();
    std::filesystem::remove(base + ".csv");
    std::filesystem::remove(base + ".vcd");
}
BENCHMARK(BM_TracedSimulatedMachineWrite);

// One pwrite per write: the price of letting another process watch the lines.
void BM_RegisterFileWrite(benchmark::State& state) {
    const std::string path = scratch("register_file");
    PortOpenResult opened = RegisterFilePort::open(path);
    if (!opened.port) {
        state.SkipWithError(opened.error.c_str());
        return;
    }
    writeRevolutions(state, *opened.port);
    opened.port.reset();
    std::filesystem::remove(path);
}
BENCHMARK(BM_RegisterFileWrite);

}  // namespace
}  // namespace keldravost

BENCHMARK_MAIN();
