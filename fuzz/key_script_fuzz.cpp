// The headless winder's dry run fed with arbitrary key scripts. The first four bytes choose a
// small coil (gauge, winding length, turns, delay and motor mode) so that a run stays short; the
// rest is the KEYS text exactly as given on the command line.
//
// A script either fails to parse with a message that names the bad item, or winds on the
// simulated machine and ends within the yield bound with the coils off, every byte on the lines
// being something a stepper could follow: each nibble off or a phase of one of the two modes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controller/controller.h"
#include "engine/key_script.h"
#include "engine/scripted_wind.h"
#include "port/simulated_machine.h"
#include "support/coil_phases.h"
#include "time/clock.h"

namespace {

using namespace keldravost;

// Enough yields for a few layers of the small coils below, few enough for many runs a second.
constexpr std::int64_t kMaxYields = 8000;

std::string_view g_script;  // for the fault report

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dry run fault: %s\n  KEYS=\"%.*s\"\n", what,
                 static_cast<int>(g_script.size()), g_script.data());
    std::abort();
}

// The simulated machine, with every written byte checked on the way in.
class CheckedMachine final : public Port {
  public:
    void out32(std::int16_t address, std::int16_t value) override {
        if (value < 0 || value > 0xFF) {
            fail("a port write outside 0 to 255");
        }
        const auto byte = static_cast<unsigned>(value);
        if (!isCoilNibble(byte & 0x0F) || !isCoilNibble(byte >> 4)) {
            fail("a coil byte with a nibble that is no phase of either mode");
        }
        machine.out32(address, value);
    }
    std::int16_t inp32(std::int16_t address) override { return machine.inp32(address); }
    void emergencyZero() noexcept override { machine.emergencyZero(); }

    SimulatedMachine machine;
};

// The carriage's phase, once it has stepped, is always one of the four.
class PhaseWatch final : public WindObserver {
  public:
    void beforeBuild(Controller&, ClockTime) override {}
    void atYield(const Controller& controller, std::int64_t) override {
        const std::int16_t phase = controller.CARRIAGE_LOOPSTEP;
        if (phase != 0) {
            stepped_ = true;
        }
        if (phase > 4 || phase < 0 || (stepped_ && phase == 0)) {
            fail("CARRIAGE_LOOPSTEP outside 1 to 4");
        }
    }

  private:
    bool stepped_ = false;
};

ScriptedWindSetup smallCoil(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 4> choice{};
    for (std::size_t i = 0; i < choice.size() && i < size; ++i) {
        choice[i] = data[i];
    }
    constexpr const char* kLengths[] = {"0.02", "0.05", "0.1", "0.3"};  // inches
    constexpr const char* kTurns[] = {"2", "6", "20", "60"};
    constexpr const char* kDelays[] = {"0", "1", "-2", "3"};  // milliseconds
    ScriptedWindSetup setup;
    setup.entries = defaultEntries();
    setup.entries[Entry::CORE_DIA] = "0.25";
    setup.entries[Entry::LENGTH] = kLengths[choice[1] % 4];
    setup.entries[Entry::WIRE_GAUGE] = std::to_string(20 + choice[0] % 21);  // gauge 20 too
    setup.entries[Entry::WINDINGS] = kTurns[choice[2] % 4];
    setup.entries[Entry::DELAY] = kDelays[choice[3] % 4];
    setup.motor_mode = static_cast<std::int16_t>((choice[3] >> 2) & 1);
    setup.max_yields = kMaxYields;
    return setup;
}

void checkParse(const KeyScriptParse& parse) {
    if (!parse.error.empty()) {
        if (parse.error.find("item") == std::string::npos ||
            parse.error.find('"') == std::string::npos) {
            fail("a script error that does not quote the bad item");
        }
        return;
    }
    // Each key written back as a script item reads as the same key, so messages that quote
    // keys quote something the user can type.
    for (const ScriptKey& key : parse.keys) {
        const KeyScriptParse again = parseKeyScript(describe(key));
        if (!again.error.empty() || again.keys.size() != 1 || again.keys[0].kind != key.kind ||
            again.keys[0].typed != key.typed || again.keys[0].yields_after != key.yields_after) {
            fail("a key that does not read back as itself");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ScriptedWindSetup setup = smallCoil(data, size);
    const std::size_t header = size < 4 ? size : 4;
    g_script = std::string_view(reinterpret_cast<const char*>(data) + header, size - header);

    KeyScriptParse parse = parseKeyScript(g_script);
    checkParse(parse);
    if (!parse.error.empty()) {
        return 0;
    }
    setup.keys = std::move(parse.keys);

    VirtualClock clock;
    CheckedMachine port;
    PhaseWatch watch;
    const ScriptedWindOutcome outcome = runScriptedWind(port, clock, setup, &watch);
    if (!outcome.wound()) {
        return 0;  // the calculation refused or had nothing to wind; the fuzzer for it checks that
    }
    if (outcome.end == WindEnd::Stopped) {
        fail("a dry run that stopped without standing still or reaching the yield bound");
    }
    if (outcome.yields > kMaxYields) {
        fail("a dry run past its yield bound");
    }
    if (port.machine.dataRegister() != 0) {
        fail("the coils left on after the run");
    }
    if (outcome.writes != port.machine.writes()) {
        fail("the controller's count of writes is not the machine's");
    }
    return 0;
}
