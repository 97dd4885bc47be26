/*
 * Turns a journal record into the texts an operator reads before resuming a wind, and decides
 * whether it may be resumed at all. resumeRefusal belongs first: it recalculates the coil from the
 * recorded entries and compares the result, then checks position, times and pauses. Once it
 * returns an empty string, resumeQuestion and resumeExplanation word the offer, and windPosition
 * picks out the fields the controller is restored from. The functions keep no state between calls.
 */
#include "journal/resume_offer.h"

#include <ctime>

#include "calculator/estimate_text.h"
#include "calculator/message_text.h"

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
    // REVCOUNT counts the turns done: the wind goes on with the next one.
    return "Resume coil " + coilDescription(record) + " after turn " +
           std::to_string(record.REVCOUNT) + " of " +
           std::to_string(record.targets.TOTAL_WINDINGS) + ", layer " +
           std::to_string(progress.layer) + " of " + std::to_string(record.layers) + "?";
}

std::string localTimeText(std::int64_t unix_ms) {
    // Parts of a minute are dropped, not rounded: 119,999 ms after 1970 is 119 s, shown as 00:01
    // in UTC.
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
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

// From 1970 (a machine without a clock battery starts there) to the end of year 9999, the last
// a date is shown for.
constexpr std::int64_t kLastShownUnixMs = 253'402'300'799'999;

// 0 passes as a time here, so a caller for which 0 means unset must test for that itself.
bool timeFits(std::int64_t unix_ms) {
    return unix_ms >= 0 && unix_ms <= kLastShownUnixMs;
}

}  // namespace

std::string resumeRefusal(const WindRecord& record) {
    if (!unfinished(record.stage)) {
        return "the last wind in the journal was " +
               std::string(record.stage == WindStage::Finished ? "finished" : "ended") +
               "; there is nothing to resume";
    }
    // Calculated afresh from the entry texts, so a record whose texts and targets disagree, or one
    // made under other formulas, is caught here.
    const CoilCalculation calc = calculateCoil(record.entries);
    const WindingTargets& now = calc.targets;
    const WindingTargets& then = record.targets;
    // The recorded turn and carriage step only have meaning against these targets. Equality also
    // means that the limits taken from then in the position check below are ones calculateCoil has
    // just produced.
    if (calc.refusal || !calc.can_build || now.TOTAL_WINDINGS != then.TOTAL_WINDINGS ||
        now.MAX_SLIDESTEPS != then.MAX_SLIDESTEPS ||
        now.SLIDESTEPS_PER_WIND != then.SLIDESTEPS_PER_WIND || now.STEP_RATIO != then.STEP_RATIO ||
        now.MILLISECOND_DELAY != then.MILLISECOND_DELAY) {
        return "the journal's coil no longer calculates to what it was wound with, so it cannot "
               "be resumed";
    }
    // Layers are not part of the targets compared above, and resumeQuestion shows them, so they
    // are compared separately.
    if (record.turns_per_layer != calc.turns_per_layer || record.layers != calc.layers) {
        return "the journal's layers (" + std::to_string(record.turns_per_layer) +
               " turns a layer, " + std::to_string(record.layers) +
               " layers) are not its coil's; it cannot be resumed";
    }
    // The carriage turns back one step beyond each end of its layer, so -1 and MAX + 1 are
    // places a wind reaches. Its phase is 1 to 4 once it has stepped; 0 only before its first
    // step, and restored elsewhere it would put every later carriage byte one phase off.
    const bool carriage_never_stepped = record.REVCOUNT == 0 && record.SLIDECOUNT == 0;
    // Phase 0 with REVCOUNT 0 and SLIDECOUNT 0 passes; phase 0 at turn 12 is refused.
    const bool phase_fits = (record.CARRIAGE_LOOPSTEP >= 1 && record.CARRIAGE_LOOPSTEP <= 4) ||
                            (record.CARRIAGE_LOOPSTEP == 0 && carriage_never_stepped);
    // A REVCOUNT equal to TOTAL_WINDINGS leaves no turn to wind: of 1776 turns, 1775 passes and
    // 1776 is refused. With MAX_SLIDESTEPS 100, carriage steps -1 to 101 pass.
    if (record.REVCOUNT < 0 || record.REVCOUNT >= then.TOTAL_WINDINGS || record.SLIDECOUNT < -1 ||
        record.SLIDECOUNT > then.MAX_SLIDESTEPS + 1 || !phase_fits ||
        (record.direction != CarriageState::FORWARD &&
         record.direction != CarriageState::BACKWARD)) {
        return "the journal's wind stands where no wind of its coil can be (turn " +
               std::to_string(record.REVCOUNT) + ", carriage step " +
               std::to_string(record.SLIDECOUNT) + ", phase " +
               std::to_string(record.CARRIAGE_LOOPSTEP) + "); it cannot be resumed";
    }
    // An unfinished wind must have no end time; JournalWriter sets one just for Finished and
    // Ended, and clears it when a wind is continued.
    if (!timeFits(record.started_unix_ms) || !timeFits(record.written_unix_ms) ||
        record.started_unix_ms > record.written_unix_ms || record.ended_unix_ms != 0) {
        return "the journal's times are not those of a wind (written " +
               std::to_string(record.written_unix_ms) + " ms after 1970); it cannot be resumed";
    }
    for (const WindPause& pause : record.pauses) {
        // An end of 0 means the pause is still open and is accepted; any other end must fit and
        // not precede its start.
        if (!timeFits(pause.start_unix_ms) ||
            (pause.end_unix_ms != 0 &&
             (!timeFits(pause.end_unix_ms) || pause.end_unix_ms < pause.start_unix_ms))) {
            return "the journal's pauses have times no wind has; it cannot be resumed";
        }
    }
    return {};
}

// Copies without checking; the ranges are known to hold only for a record that resumeRefusal has
// accepted.
WindPosition windPosition(const WindRecord& record) {
    WindPosition position;
    position.REVCOUNT = record.REVCOUNT;
    position.SLIDECOUNT = record.SLIDECOUNT;
    position.CARRIAGE_LOOPSTEP = record.CARRIAGE_LOOPSTEP;
    position.direction = record.direction;
    return position;
}

}  // namespace keldravost
