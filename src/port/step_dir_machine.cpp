/*
 * Works out how many STEP pulses one program step takes on each motor, checks the resulting rates
 * against the box's limits, and converts machine settings to and from text. An AxisDrive becomes a
 * fraction of pulses a step, which fitted reduces or rounds to terms the box's frame can carry;
 * the rate check and the descriptive texts all start from that same PulseRatio. The parsers behind
 * the settings table return nullopt on success and a message for the operator on refusal, and a
 * refused text leaves the setting as it was. Nothing here keeps state between calls.
 */
#include "port/step_dir_machine.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

#include "box_protocol.h"
#include "calculator/machine_constants.h"

namespace keldravost {
namespace {

// The program's carriage steps an inch: 48 steps move the wire guide 1/32 inch.
constexpr std::uint64_t kCarriageStepsPerInch = machine::STEPSPERREV * 32;
// Leads are held in whole microinches, so the carriage's ratio is built from integers and stays
// exact until fitted has to round it.
constexpr std::uint64_t kMicroinchPerInch = 1'000'000;

// The best fraction near numerator / denominator whose terms fit the box's axis frame, by the
// convergents of the continued fraction (each is the closest fraction with a denominator no
// larger than its own).
PulseRatio fitted(std::uint64_t numerator, std::uint64_t denominator) {
    // Reducing first lets many ratios fit without rounding: 3200 pulses over 48 steps becomes
    // 200/3.
    const std::uint64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    PulseRatio ratio;
    if (numerator <= BOX_AXIS_NUMERATOR_MAX && denominator <= BOX_AXIS_DENOMINATOR_MAX) {
        ratio.numerator = static_cast<std::uint32_t>(numerator);
        ratio.denominator = static_cast<std::uint32_t>(denominator);
        return ratio;
    }
    // The usual seeds 0/1 and 1/0 of the convergent recurrence. For 200/3 the loop would give
    // 66/1, 67/1 and then 200/3 itself. A convergent's terms are no larger than those of the
    // reduced fraction, so the products below stay within 64 bits.
    std::uint64_t p0 = 0;
    std::uint64_t q0 = 1;
    std::uint64_t p1 = 1;
    std::uint64_t q1 = 0;
    std::uint64_t n = numerator;
    std::uint64_t d = denominator;
    while (d != 0) {
        const std::uint64_t a = n / d;
        const std::uint64_t p2 = a * p1 + p0;
        const std::uint64_t q2 = a * q1 + q0;
        // Tested before the shift, so p1/q1 is still the last convergent that fitted when the loop
        // stops.
        if (p2 > BOX_AXIS_NUMERATOR_MAX || q2 > BOX_AXIS_DENOMINATOR_MAX) {
            break;
        }
        p0 = p1;
        q0 = q1;
        p1 = p2;
        q1 = q2;
        // Euclid's step: the remainder becomes the next divisor, and a remainder of 0 means the
        // fraction has been used up.
        const std::uint64_t rest = n - a * d;
        n = d;
        d = rest;
    }
    ratio.numerator = static_cast<std::uint32_t>(p1);
    // q1 is still 0 when even the first convergent was too large; a denominator of 1 then keeps
    // perStep() from dividing by zero.
    ratio.denominator = static_cast<std::uint32_t>(q1 == 0 ? 1 : q1);
    ratio.exact = false;
    const double wanted = static_cast<double>(numerator) / static_cast<double>(denominator);
    // Relative error in parts per million, positive when the rounded ratio gives more pulses than
    // wanted. Callers pass a numerator of at least 1, so wanted is not 0.
    ratio.drift_ppm = (ratio.perStep() - wanted) / wanted * 1e6;
    return ratio;
}

// Settings below 1 count as 1, which keeps the ratio's numerator above zero. Each factor is
// widened before the multiplication, so the product is not limited to 32 bits. A 200-step motor at
// 16 microsteps gives 3200.
std::uint64_t pulsesPerMotorTurn(const AxisDrive& drive) {
    return static_cast<std::uint64_t>(std::max(drive.motor_steps_per_rev, 1)) *
           static_cast<std::uint64_t>(std::max(drive.microsteps, 1));
}

std::string withThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Going from the right keeps the remaining positions valid after each insertion: 1234567
    // becomes 1234,567 and then 1,234,567. Stopping above 0 avoids a leading comma.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

std::string rateText(double per_s) {
    // A delay of 0 gives an infinite rate, which has no integer value to cast to.
    if (!std::isfinite(per_s)) {
        return "unbounded";
    }
    // Rounded up, so a rate slightly over a whole-number limit is not printed as equal to it:
    // 20000.3 reads 20,001.
    return withThousands(static_cast<std::uint64_t>(std::ceil(per_s)));
}

// The smallest whole delay at which a step of `pulses` stays within `limit` a second.
std::int64_t slowestNeededDelayMs(std::uint32_t pulses, std::uint32_t limit) {
    // No delay helps against a limit of 0, and the division below could not be done; the largest
    // 32-bit value stands for that.
    if (limit == 0) {
        return std::numeric_limits<std::int32_t>::max();
    }
    // Division rounded up, in 64 bits. With 67 pulses and a limit of 20000, (67000 + 19999) /
    // 20000 gives 4 ms, which is 16750 a second; 3 ms would need about 22333.
    return (static_cast<std::int64_t>(pulses) * 1000 + limit - 1) / limit;
}

// Prints microinches as inches without going through floating point, so parseLead reads the same
// value back. 50000 becomes 0.050000 and is trimmed to 0.05.
std::string leadText(std::int64_t microinch) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(microinch / 1'000'000),
                  static_cast<long long>(microinch % 1'000'000));
    std::string result = text;
    // Stops with one digit left after the point, so 1000000 reads 1.0 and not a bare "1.".
    while (result.back() == '0' && result[result.size() - 2] != '.') {
        result.pop_back();
    }
    return result;
}

// Both bounds are inclusive, and out is written only once the text has passed.
std::optional<std::string> parseWhole(std::string_view text, std::string_view what,
                                      std::int32_t lowest, std::int32_t highest,
                                      std::int32_t& out) {
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts neither leading blanks nor a plus sign and reports overflow as an error.
    // Comparing end with the text's end refuses trailing characters, as in 12x, which it would
    // otherwise read as 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        value < lowest || value > highest) {
        return std::string(what) + ": '" + std::string(text) + "' is not a whole number from " +
               std::to_string(lowest) + " to " + std::to_string(highest);
    }
    out = value;
    return std::nullopt;
}

std::optional<std::string> parseMicrosteps(std::string_view text, std::string_view what,
                                           std::int32_t& out) {
    std::int32_t value = 0;
    // The range message is dropped in favour of the list of usable values, so each refusal here
    // reads the same.
    if (auto problem = parseWhole(text, what, 1, 256, value)) {
        return std::string(what) + ": '" + std::string(text) +
               "' is not a driver's microstepping: use 1, 2, 4, 8, 16, 32, 64, 128 or 256";
    }
    // A power of two has a single bit set: 16 & 15 is 0, while 12 & 11 is 8 and is refused. Zero
    // would pass this test, but the range above starts at 1.
    if ((value & (value - 1)) != 0) {
        return std::string(what) + ": '" + std::string(text) +
               "' is not a driver's microstepping: use 1, 2, 4, 8, 16, 32, 64, 128 or 256";
    }
    out = value;
    return std::nullopt;
}

// The match is exact, so Yes or TRUE is refused. The table's getters write yes and no, which are
// both accepted here.
std::optional<std::string> parseBool(std::string_view text, std::string_view what, bool& out) {
    if (text == "yes" || text == "true" || text == "1") {
        out = true;
        return std::nullopt;
    }
    if (text == "no" || text == "false" || text == "0") {
        out = false;
        return std::nullopt;
    }
    return std::string(what) + ": '" + std::string(text) + "' is not yes or no";
}

// Inches as a decimal with at most six places, above 0 and at most 10.
std::optional<std::string> parseLead(std::string_view text, std::int64_t& out) {
    const std::string problem = "carriage lead: '" + std::string(text) +
                                "' is not inches a motor turn: use a number above 0 and at most "
                                "10 with up to six decimals, e.g. 0.05";
    std::int64_t whole = 0;
    std::int64_t fraction = 0;
    std::size_t i = 0;
    bool any_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        whole = whole * 10 + (text[i] - '0');
        any_digit = true;
        // Checked at every digit, so a long run of digits is refused before it can overflow.
        if (whole > 10) {
            return problem;
        }
    }
    // What the next decimal is worth in microinches: 100000 for the first, 1 for the sixth. For
    // 0.05 the sum is 0 * 100000 + 5 * 10000 = 50000.
    std::int64_t scale = 100'000;
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // The scale reaches 0 after six decimals, so a seventh is refused even if it is a
            // zero, rather than silently dropped.
            if (scale == 0) {
                return problem;
            }
            fraction += (text[i] - '0') * scale;
            scale /= 10;
            any_digit = true;
        }
    }
    const std::int64_t value = whole * 1'000'000 + fraction;
    // Refuses a lone point, leftover characters, zero, and values such as 10.5, whose whole part
    // passed the check in the loop. A digit on either side of the point is enough, so .5 and 5.
    // are both taken.
    if (!any_digit || i != text.size() || value <= 0 || value > 10'000'000) {
        return problem;
    }
    out = value;
    return std::nullopt;
}

// An input's wiring as one word: not fitted, or the line's level while it is active.
std::string wiringWord(const InputWiring& wiring) {
    if (!wiring.fitted) {
        return "none";
    }
    return wiring.active_low ? "low" : "high";
}

std::optional<std::string> parseWiring(std::string_view text, std::string_view what,
                                       std::string_view active, InputWiring& out) {
    // active_low keeps its former value here; it has no meaning while the input is not fitted, and
    // wiringWord does not show it.
    if (text == "none") {
        out.fitted = false;
    } else if (text == "low" || text == "high") {
        out.fitted = true;
        out.active_low = text == "low";
    } else {
        return std::string(what) + ": '" + std::string(text) +
               "' is not a wiring: use none (not fitted), low or high (the line's level while " +
               std::string(active) + ")";
    }
    return std::nullopt;
}

// Each row ends with a pair: a function that writes the setting as text, and one that parses text
// into it. Their words must agree, so that a valid setting written out can be read in again. The
// array's size has to follow the number of rows: a row too many does not compile, and one too few
// leaves an empty entry at the end.
const std::array<MachineField, 12> kMachineFields{{
    {"OUTPUT_MODE", "output", "Output", "what the box drives: phases or step-dir",
     [](const MachineSettings& m) { return std::string(outputModeWord(m.mode)); },
     [](std::string_view text, MachineSettings& m) -> std::optional<std::string> {
         // These words must stay those of outputModeWord. The lambda spells out its return type
         // because it returns both a string and nullopt, from which none could be deduced; the
         // other parsers pass on a single call's result.
         if (text == "phases") {
             m.mode = OutputMode::Phases;
         } else if (text == "step-dir") {
             m.mode = OutputMode::StepDir;
         } else {
             return "output: '" + std::string(text) +
                    "' is not an output mode: use phases (four-coil motors) or step-dir (STEP/DIR "
                    "drivers)";
         }
         return std::nullopt;
     }},
    {"WINDER_MOTOR_STEPS", "winder-motor-steps", "Winder motor steps a turn",
     "full steps a turn of the winder's motor (200: 1.8 degrees)",
     [](const MachineSettings& m) { return std::to_string(m.winder.motor_steps_per_rev); },
     [](std::string_view text, MachineSettings& m) {
         // The parser gets the field itself as its target, which works because parseWhole leaves
         // it alone on refusal.
         return parseWhole(text, "winder motor steps", 1, 10000, m.winder.motor_steps_per_rev);
     }},
    {"WINDER_MICROSTEPS", "winder-microsteps", "Winder microsteps",
     "microsteps the winder's driver is set to",
     [](const MachineSettings& m) { return std::to_string(m.winder.microsteps); },
     [](std::string_view text, MachineSettings& m) {
         return parseMicrosteps(text, "winder microsteps", m.winder.microsteps);
     }},
    {"WINDER_REVERSED", "winder-reversed", "Winder reversed",
     "yes to turn the winder's DIR the other way",
     [](const MachineSettings& m) { return std::string(m.winder.reversed ? "yes" : "no"); },
     [](std::string_view text, MachineSettings& m) {
         return parseBool(text, "winder reversed", m.winder.reversed);
     }},
    {"CARRIAGE_MOTOR_STEPS", "carriage-motor-steps", "Carriage motor steps a turn",
     "full steps a turn of the carriage's motor",
     [](const MachineSettings& m) { return std::to_string(m.carriage.motor_steps_per_rev); },
     [](std::string_view text, MachineSettings& m) {
         return parseWhole(text, "carriage motor steps", 1, 10000, m.carriage.motor_steps_per_rev);
     }},
    {"CARRIAGE_MICROSTEPS", "carriage-microsteps", "Carriage microsteps",
     "microsteps the carriage's driver is set to",
     [](const MachineSettings& m) { return std::to_string(m.carriage.microsteps); },
     [](std::string_view text, MachineSettings& m) {
         return parseMicrosteps(text, "carriage microsteps", m.carriage.microsteps);
     }},
    {"CARRIAGE_LEAD_IN", "carriage-lead", "Carriage lead (inches a turn)",
     "inches the wire guide moves a turn of its motor",
     [](const MachineSettings& m) { return leadText(m.carriage.lead_microinch); },
     [](std::string_view text, MachineSettings& m) {
         // Stored as whole microinches, the unit carriagePulseRatio divides by.
         return parseLead(text, m.carriage.lead_microinch);
     }},
    {"CARRIAGE_REVERSED", "carriage-reversed", "Carriage reversed",
     "yes to turn the carriage's DIR the other way",
     [](const MachineSettings& m) { return std::string(m.carriage.reversed ? "yes" : "no"); },
     [](std::string_view text, MachineSettings& m) {
         return parseBool(text, "carriage reversed", m.carriage.reversed);
     }},
    {"TURN_SENSOR", "turn-sensor", "Turn sensor",
     "none, or the line's level while the form's magnet is at the sensor: low or high",
     [](const MachineSettings& m) { return wiringWord(m.inputs.turn_sensor); },
     [](std::string_view text, MachineSettings& m) {
         return parseWiring(text, "turn sensor", "the magnet is at the sensor",
                            m.inputs.turn_sensor);
     }},
    {"TURN_TOLERANCE_STEPS", "turn-tolerance", "Turn sensor tolerance (steps)",
     "winder steps either side of the sensor's place a pulse may fall (48 a turn)",
     [](const MachineSettings& m) { return std::to_string(m.inputs.turn_tolerance_steps); },
     [](std::string_view text, MachineSettings& m) {
         return parseWhole(text, "turn sensor tolerance", kTurnToleranceFewestSteps,
                           kTurnToleranceMostSteps, m.inputs.turn_tolerance_steps);
     }},
    {"WIRE_SWITCH", "wire-switch", "Wire switch",
     "none, or the line's level while the wire is slack or broken: low or high",
     [](const MachineSettings& m) { return wiringWord(m.inputs.wire_switch); },
     [](std::string_view text, MachineSettings& m) {
         return parseWiring(text, "wire switch", "the wire is slack or broken",
                            m.inputs.wire_switch);
     }},
    {"EMERGENCY_STOP", "emergency-stop", "Emergency stop",
     "none, or the line's level while the stop is pressed: high for a normally closed switch",
     [](const MachineSettings& m) { return wiringWord(m.inputs.emergency_stop); },
     [](std::string_view text, MachineSettings& m) {
         return parseWiring(text, "emergency stop", "the stop is pressed", m.inputs.emergency_stop);
     }},
}};

}  // namespace

std::string_view outputModeWord(OutputMode mode) {
    return mode == OutputMode::StepDir ? "step-dir" : "phases";
}

// The program's 48 steps make one turn of the motor, so 200 steps at 16 microsteps give 3200/48 =
// 200/3, about 66.67 pulses a step.
PulseRatio winderPulseRatio(const AxisDrive& drive) {
    return fitted(pulsesPerMotorTurn(drive), machine::STEPSPERREV);
}

// Pulses an inch divided by program steps an inch, with the lead moved to the denominator to stay
// in integers. For 3200 pulses a turn and a lead of 0.05 inch: 3200 * 1000000 / (50000 * 1536) =
// 125/3, about 41.67 pulses a step.
PulseRatio carriagePulseRatio(const AxisDrive& drive) {
    // At least 1, so that a zero or negative lead cannot make the denominator zero or wrap round
    // as unsigned.
    const auto lead = static_cast<std::uint64_t>(std::max<std::int64_t>(drive.lead_microinch, 1));
    return fitted(pulsesPerMotorTurn(drive) * kMicroinchPerInch, lead * kCarriageStepsPerInch);
}

PulseRates pulseRatesAt(const MachineSettings& machine, std::int32_t delay_ms) {
    PulseRates rates;
    if (machine.mode != OutputMode::StepDir) {
        return rates;
    }
    // The busiest step counts, not the average: a ratio of 200/3 has steps of 67 pulses, and the
    // box must manage those within one delay too.
    const double winder = winderPulseRatio(machine.winder).mostPerStep();
    const double carriage = carriagePulseRatio(machine.carriage).mostPerStep();
    // A delay of 0 or less sets no bound on the step rate; infinity makes any limit compare as
    // exceeded.
    if (delay_ms <= 0) {
        const double unbounded = std::numeric_limits<double>::infinity();
        return {unbounded, unbounded, unbounded};
    }
    // One step per delay: at 4 ms that is 250 steps a second, so 67 pulses a step make 16750 a
    // second.
    const double steps_per_s = 1000.0 / delay_ms;
    rates.winder_per_s = winder * steps_per_s;
    rates.carriage_per_s = carriage * steps_per_s;
    // A step may move both motors at once.
    rates.both_per_s = (winder + carriage) * steps_per_s;
    return rates;
}

// Returns nullopt when the box can keep up or drives phases, otherwise a message about the first
// need that is not met.
std::optional<std::string> tooFastForBox(const MachineSettings& machine, std::int32_t delay_ms,
                                         const BoxPulseLimits& limits) {
    if (machine.mode != OutputMode::StepDir) {
        return std::nullopt;
    }
    const PulseRates rates = pulseRatesAt(machine, delay_ms);
    const std::uint32_t winder = winderPulseRatio(machine.winder).mostPerStep();
    const std::uint32_t carriage = carriagePulseRatio(machine.carriage).mostPerStep();
    struct Need {
        double rate;
        std::uint32_t limit;
        // The busiest step's pulses, from which the lowest workable delay is worked out; rate
        // already has the current delay in it.
        std::uint32_t pulses;
        std::string_view what;  // the motors and the verb that agrees with them
        std::string_view setting;
    };
    // Each motor alone comes before the pair, so a motor that is too fast by itself is named along
    // with its own setting.
    const std::array<Need, 3> needs{{
        {rates.winder_per_s, limits.one_axis_per_s, winder, "the winder alone needs",
         "the winder's microsteps"},
        {rates.carriage_per_s, limits.one_axis_per_s, carriage, "the carriage alone needs",
         "the carriage's microsteps or a longer lead"},
        {rates.both_per_s, limits.both_axes_per_s, winder + carriage, "both motors together need",
         "the winder's or the carriage's microsteps"},
    }};
    for (const Need& need : needs) {
        // A rate equal to the limit is accepted.
        if (need.rate <= need.limit) {
            continue;
        }
        // Uses the same pulse counts as the rates, so the delay named in the message meets the
        // limit being reported.
        const std::int64_t delay_needed = slowestNeededDelayMs(need.pulses, need.limit);
        return "Too fast for the step box's STEP/DIR output: at a delay of " +
               std::to_string(delay_ms) + " ms " + std::string(need.what) + " " +
               rateText(need.rate) + " pulses a second, and the box makes at most " +
               withThousands(need.limit) + ". Raise the delay to " + std::to_string(delay_needed) +
               " ms or more, or lower " + std::string(need.setting) + " in the machine settings.";
    }
    return std::nullopt;
}

std::string spacingText(const PulseRatio& ratio) {
    std::string text;
    // Equal when the ratio is a whole number, such as 768 pulses over 48 steps = 16. A ratio of
    // 200/3 has to mix steps of 66 and 67.
    if (ratio.fewestPerStep() == ratio.mostPerStep()) {
        text = std::to_string(ratio.fewestPerStep()) + " pulses a step, evenly";
    } else {
        text = std::to_string(ratio.fewestPerStep()) + " or " +
               std::to_string(ratio.mostPerStep()) +
               " pulses a step, never more than 1 pulse from exact";
    }
    if (!ratio.exact) {
        char drift[64];
        std::snprintf(drift, sizeof drift, " (ratio rounded: %+.3f ppm)", ratio.drift_ppm);
        text += drift;
    }
    return text;
}

// In phases mode the drive settings play no part in the output, so they are not printed. Otherwise
// the text has one line for each motor, with no line break after the last.
std::string machineText(const MachineSettings& machine) {
    if (machine.mode != OutputMode::StepDir) {
        return "output: phases (four-coil motors, one line a coil)";
    }
    const PulseRatio winder = winderPulseRatio(machine.winder);
    const PulseRatio carriage = carriagePulseRatio(machine.carriage);
    char line[256];
    std::string text = "output: step-dir (STEP/DIR drivers; ENABLE high is coils off)\n";
    // The strings behind the c_str() calls are temporaries that live until the end of the
    // statement, so they have to be created inside the call. snprintf cuts a line that would
    // outgrow the buffer.
    std::snprintf(line, sizeof line, "winder (X): %d steps x %d microsteps, %s: %.4f a step; %s\n",
                  machine.winder.motor_steps_per_rev, machine.winder.microsteps,
                  machine.winder.reversed ? "reversed" : "not reversed", winder.perStep(),
                  spacingText(winder).c_str());
    text += line;
    std::snprintf(line, sizeof line,
                  "carriage (Y): %d steps x %d microsteps, lead %s in, %s: %.4f a step; %s",
                  machine.carriage.motor_steps_per_rev, machine.carriage.microsteps,
                  leadText(machine.carriage.lead_microinch).c_str(),
                  machine.carriage.reversed ? "reversed" : "not reversed", carriage.perStep(),
                  spacingText(carriage).c_str());
    text += line;
    return text;
}

// A view of the table above, not a copy; its order is the order of the rows.
std::span<const MachineField> machineFields() {
    return kMachineFields;
}

}  // namespace keldravost
