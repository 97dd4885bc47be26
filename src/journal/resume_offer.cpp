#include "journal/resume_offer.h"

#include <chrono>
#include <ctime>

#include "calculator/estimate_text.h"
#include "calculator/message_text.h"
#include "controller/carriage_rules.h"
#include "port/file_system.h"
#include "time/local_time.h"

namespace keldravost {

// The record's texts come from a file anyone may have written: an escape or a carriage return
// in a name would recolour or overwrite the operator's terminal.
std::string coilDescription(const WindRecord& record) {
    if (!record.coil_name.empty()) {
        return "\"" + escapedForMessage(record.coil_name) + "\"";
    }
    // These entries are texts from the same file, so they are escaped like the name.
    return "of gauge " + escapedForMessage(record.entries[Entry::WIRE_GAUGE]) + " wire on a " +
           escapedForMessage(record.entries[Entry::CORE_DIA]) + " in core, " +
           escapedForMessage(record.entries[Entry::LENGTH]) + " in long,";
}

std::string resumeQuestion(const WindRecord& record) {
    const WindProgress progress = windProgress(record.REVCOUNT, record.targets.TOTAL_WINDINGS,
                                               record.turns_per_layer, record.layers, 0);
    // REVCOUNT counts the turns done: the wind goes on with the next one. What the machine's
    // inputs counted of them is named beside it, so that a coil whose turns the sensor did not
    // all see is checked before it is taken up.
    const std::string sensed =
        turnsCheckedText(record.turn_sensor_fitted, record.sensed, record.REVCOUNT);
    return "Resume coil " + coilDescription(record) + " after turn " +
           std::to_string(record.REVCOUNT) + " of " +
           std::to_string(record.targets.TOTAL_WINDINGS) + ", layer " +
           std::to_string(progress.layer) + " of " + std::to_string(record.layers) +
           (sensed.empty() ? "" : " (" + sensed + ")") + "?";
}

std::string localTimeText(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    if (!localTimeOf(seconds, local)) {
        return "an unknown time";
    }
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string resumeExplanation(const WindRecord& record) {
    return "The wind stopped at " + localTimeText(record.written_unix_ms) +
           " before the coil was finished: the program ended while it was " +
           (record.stage == WindStage::Paused ? "paused" : "winding") +
           " (a power cut, a crash or a close). Resuming restores it paused after its last full "
           "turn: \"C\" goes on in the same direction with the soft start, \"S\" goes on "
           "forward, \"T\" ends it. A turn that was under way is wound again from its start.\n"
           "\n"
           "While the motors were unpowered they may have slipped a step or two: a step is "
           "1/48 turn of the coil form, or 1/1536 inch of the wire guide. Check before you "
           "press \"C\": the wire guide should sit over the end of the last turn laid, with the "
           "wire taut between them. If the guide is off by a wire's width or more, or the form "
           "was turned by hand, end the wind with \"T\".";
}

namespace {

// No record of this journal's format is older than the format itself (it came on 2026-12-21,
// 00:00 UTC): a wind "started" before is no wind of this program's. This, and not the day the
// running program was built: a wind cut off by a crash and resumed after an update of the
// program is a wind all the same.
constexpr std::int64_t kFirstJournalUnixMs = 1'797'811'200'000;
// How far a record's times may lie ahead of this computer's clock: enough for a clock set back
// a little (by hand, or by the network's time after a start-up) since the wind was written.
constexpr std::int64_t kClockSlackMs = 60 * 60 * 1000;

std::int64_t systemNowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string coilRefusal(const WindRecord& record) {
    const CoilCalculation calc = calculateCoil(record.entries);
    const WindingTargets& now = calc.targets;
    const WindingTargets& then = record.targets;
    if (calc.refusal || !calc.can_build || now.TOTAL_WINDINGS != then.TOTAL_WINDINGS ||
        now.MAX_SLIDESTEPS != then.MAX_SLIDESTEPS ||
        now.SLIDESTEPS_PER_WIND != then.SLIDESTEPS_PER_WIND || now.STEP_RATIO != then.STEP_RATIO ||
        now.MILLISECOND_DELAY != then.MILLISECOND_DELAY) {
        return "its coil no longer calculates to what it was wound with";
    }
    if (record.turns_per_layer != calc.turns_per_layer || record.layers != calc.layers) {
        return "its layers (" + std::to_string(record.turns_per_layer) + " turns a layer, " +
               std::to_string(record.layers) + " layers) are not its coil's";
    }
    return {};
}

// Whether the carriage can stand where the record says after its turns, by the stepping rules.
// A wind never paused has lost no step: its carriage is exactly where REVCOUNT full revolutions
// take it. A pause ("P" inside a turn counts that turn whole, its carriage steps not made) may
// have cost steps, and "S" after one goes on forward from anywhere: then the place must be one
// the carriage reaches in at most that many steps.
bool carriagePlaceFits(const WindRecord& record) {
    const WindingTargets& targets = record.targets;
    const CarriagePlace place{record.SLIDECOUNT, record.direction};
    const std::int64_t steps =
        static_cast<std::int64_t>(record.REVCOUNT) * carriageStepsPerRevolution(targets);
    const bool never_paused = record.pause_count == 0 && record.pauses.empty();
    // A record of an earlier program does not say how the carriage set off: "S" sets off
    // forward, "C" straight after homing in the way of an earlier pause.
    for (const CarriageState first_way : {CarriageState::FORWARD, CarriageState::BACKWARD}) {
        if (record.carriage_home_known && first_way != record.carriage_first_way) {
            continue;
        }
        if (never_paused) {
            if (carriageAfterSteps(targets.MAX_SLIDESTEPS, steps, first_way) == place) {
                return true;
            }
            continue;
        }
        const std::int64_t fewest = fewestCarriageStepsTo(targets.MAX_SLIDESTEPS, place, first_way);
        if (fewest >= 0 && fewest <= steps) {
            return true;
        }
    }
    return false;
}

// The carriage's phase is 1 to 4 once it has stepped, 0 only before its first step; and where
// the record says how the carriage left home, it is the one phase the position gives. A phase
// one off puts every later carriage byte one phase off the motor.
bool carriagePhaseFits(const WindRecord& record) {
    const bool never_stepped = record.REVCOUNT == 0 && record.SLIDECOUNT == 0;
    if (record.CARRIAGE_LOOPSTEP == 0) {
        return never_stepped && (!record.carriage_home_known || record.carriage_home_phase == 0);
    }
    if (record.CARRIAGE_LOOPSTEP < 1 || record.CARRIAGE_LOOPSTEP > 4) {
        return false;
    }
    if (!record.carriage_home_known) {
        return true;
    }
    if (record.carriage_home_phase < 0 || record.carriage_home_phase > 4) {
        return false;
    }
    return record.CARRIAGE_LOOPSTEP == carriagePhaseAt(record.carriage_home_phase,
                                                       record.carriage_first_way,
                                                       record.SLIDECOUNT) ||
           (never_stepped && record.CARRIAGE_LOOPSTEP == record.carriage_home_phase);
}

const char* wayText(CarriageState way) {
    switch (way) {
        case CarriageState::FORWARD:
            return "forward";
        case CarriageState::BACKWARD:
            return "backward";
        default:
            return "nowhere";
    }
}

std::string positionRefusal(const WindRecord& record) {
    const WindingTargets& then = record.targets;
    const bool in_range =
        record.REVCOUNT >= 0 && record.REVCOUNT < then.TOTAL_WINDINGS && record.SLIDECOUNT >= -1 &&
        record.SLIDECOUNT <= then.MAX_SLIDESTEPS + 1 &&
        (record.direction == CarriageState::FORWARD || record.direction == CarriageState::BACKWARD);
    if (!in_range || !carriagePlaceFits(record) || !carriagePhaseFits(record)) {
        return "its wind stands where no wind of its coil can be (turn " +
               std::to_string(record.REVCOUNT) + ", carriage step " +
               std::to_string(record.SLIDECOUNT) + " going " + wayText(record.direction) +
               ", phase " + std::to_string(record.CARRIAGE_LOOPSTEP) + ")";
    }
    return {};
}

std::string timesRefusal(const WindRecord& record, std::int64_t now_unix_ms) {
    const std::int64_t latest = now_unix_ms + kClockSlackMs;
    const auto fits = [latest](std::int64_t unix_ms) {
        return unix_ms >= kFirstJournalUnixMs && unix_ms <= latest;
    };
    if (!fits(record.started_unix_ms) || !fits(record.written_unix_ms) ||
        record.started_unix_ms > record.written_unix_ms || record.ended_unix_ms != 0) {
        return "its times are not those of a wind (started " +
               localTimeText(record.started_unix_ms) + ", written " +
               localTimeText(record.written_unix_ms) +
               "; a wind lies between the journal's first day, 2026-12-21, and now)";
    }
    if (record.paused_ms < 0 ||
        record.paused_ms > record.written_unix_ms - record.started_unix_ms) {
        return "its pauses last longer than the wind";
    }
    return {};
}

// Each pause lies inside the wind, in the order they came, at a turn the wind had reached; only
// the last may still last.
std::string pausesRefusal(const WindRecord& record) {
    if (record.pause_count < record.pauses.size() ||
        (record.pause_count > 0 && record.pauses.empty())) {
        return "its count of pauses is not the pauses it lists";
    }
    std::int64_t since = record.started_unix_ms;
    std::int32_t turn = 0;
    for (std::size_t i = 0; i < record.pauses.size(); ++i) {
        const WindPause& pause = record.pauses[i];
        const bool open = pause.end_unix_ms == 0;
        if (pause.at_turn < turn || pause.at_turn > record.REVCOUNT ||
            pause.start_unix_ms < since || pause.start_unix_ms > record.written_unix_ms ||
            (open && i + 1 != record.pauses.size()) ||
            (!open && (pause.end_unix_ms < pause.start_unix_ms ||
                       pause.end_unix_ms > record.written_unix_ms))) {
            return "its pause " + std::to_string(i + 1) + " (at turn " +
                   std::to_string(pause.at_turn) + ") does not fit the wind";
        }
        since = open ? pause.start_unix_ms : pause.end_unix_ms;
        turn = pause.at_turn;
    }
    return {};
}

}  // namespace

std::string resumeRefusal(const WindRecord& record, const std::string& journal_path,
                          std::optional<std::int64_t> now_unix_ms) {
    const std::string journal = journal_path.empty()
                                    ? "the wind journal"
                                    : "the wind journal " + pathForMessage(journal_path);
    if (!unfinished(record.stage)) {
        return "the last wind in " + journal + " was " +
               std::string(record.stage == WindStage::Finished ? "finished" : "ended") +
               "; there is nothing to resume";
    }
    std::string why = coilRefusal(record);
    if (why.empty()) {
        why = positionRefusal(record);
    }
    if (why.empty()) {
        why = timesRefusal(record, now_unix_ms.value_or(systemNowUnixMs()));
    }
    if (why.empty()) {
        why = pausesRefusal(record);
    }
    if (why.empty()) {
        return {};
    }
    return "the unfinished wind in " + journal + " cannot be resumed: " + why +
           "; the journal is left as it is";
}

WindPosition windPosition(const WindRecord& record) {
    WindPosition position;
    position.REVCOUNT = record.REVCOUNT;
    position.SLIDECOUNT = record.SLIDECOUNT;
    position.CARRIAGE_LOOPSTEP = record.CARRIAGE_LOOPSTEP;
    position.direction = record.direction;
    position.sensed = record.sensed;
    return position;
}

}  // namespace keldravost
