#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calculator/coil_calculation.h"
#include "controller/controller.h"
#include "engine/key_script.h"
#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

inline constexpr std::int64_t kDefaultMaxYields = 50'000'000;

// A dry run's bound when none is given: kDefaultMaxYields beyond what the coil asked for takes
// (a yield in each winder step and one a revolution, twice over for a script that starts the
// coil again) and the keys' N, so that every coil the calculation takes can be rehearsed whole,
// while a script that never stands still (a jog left running) still ends.
std::int64_t dryRunYieldLimit(std::int32_t total_windings, const std::vector<ScriptKey>& keys);

// A wind without a window: the calculation, the build command, then the operator's keys from a
// script, each handled at a yield of the stepping loop counted from 1 at the loop's start. Key 1
// is handled at yield 1 and key i+1 at yield a(i) + 1 + N(i), a(i) being the yield of key i.
// After the last key and its N yields the run ends at the yield that closes the first loop turn
// which began with the machine standing still (a finished coil's run shows its coils-off turn),
// or at yield max_yields; then the coils are switched off as a close would. So the bytes written
// depend only on the entries, the mode and the script.
struct ScriptedWindSetup {
    CoilEntries entries;
    std::int16_t motor_mode = 0;        // 0 Wave, 1 Hi-Torque
    std::int16_t port_address = 0x378;  // PORTADDRESS, the chosen LPT button's base address
    std::vector<ScriptKey> keys;
    std::int64_t max_yields = kDefaultMaxYields;
    // Takes up an interrupted wind: restored as paused at yield 1, before key 1 (which is then
    // normally "C").
    std::optional<WindPosition> resume_from;
    // Which of the machine's inputs are fitted (the machine settings); none by default.
    MachineInputSettings inputs;
};

enum class WindEnd : std::uint8_t {
    StoodStill,  // the script had run out and the machine stood still
    MaxYields,   // cut off at max_yields
    Stopped,     // stopped from outside (a signal), or the clock was interrupted
};

struct ScriptedWindOutcome {
    CoilCalculation calculation;
    // Why nothing was wound, when nothing was: the calculation's refusal or its reason for no
    // turn to wind. Empty when the wind ran.
    std::string not_wound;
    bool restore_refused = false;  // resume_from did not fit the calculated coil

    WindEnd end = WindEnd::Stopped;
    std::int32_t REVCOUNT = 0;
    std::int32_t SLIDECOUNT = 0;
    std::string status;        // text of status panel 1, empty if never set
    std::int64_t yields = 0;   // calls of UPDATE_DISPLAY
    std::int64_t writes = 0;   // port writes, the last 0 included
    std::int64_t wait_ms = 0;  // the sum of the waits
    // The lines were switched off by something the program did not ask for, and the wind ended
    // paused there (Controller::pausedByAnOutsideCut).
    bool paused_by_outside_cut = false;
    // What the machine's inputs said of the wind (all zero, none fitted, on a machine without).
    SensedWind sensed;

    bool wound() const { return not_wound.empty(); }
};

// Hooks for what the headless winder does around the wind. Called on the winding thread.
class WindObserver {
  public:
    virtual ~WindObserver() = default;
    // Just before the build command: the controller to stop from another thread, and the
    // clock's time that counts as 0 for a trace.
    virtual void beforeBuild(Controller& controller, ClockTime now) = 0;
    // At every yield; keep it cheap.
    virtual void atYield(const Controller& controller, std::int64_t yield_number) = 0;
    // After the keys due at a yield were handled, with where in the loop the yield is.
    virtual void afterKeys(const Controller& /*controller*/, YieldPoint /*point*/) {}
    // The controller was just restored to the wind of resume_from.
    virtual void windRestored(const Controller& /*controller*/) {}
    // The loop has ended and the coils are off; the controller is about to go.
    virtual void afterWind(Controller& /*controller*/) {}
};

ScriptedWindOutcome runScriptedWind(Port& port, Clock& clock, const ScriptedWindSetup& setup,
                                    WindObserver* observer = nullptr);

}  // namespace keldravost
