#include "journal/resume_offer.h"

#include <ctime>

#include "calculator/estimate_text.h"

namespace keldravost {

std::string coilDescription(const WindRecord& record) {
    if (!record.coil_name.empty()) {
        return "\"" + record.coil_name + "\"";
    }
    return "of gauge " + record.entries.WIRE_GAUGE + " wire on a " + record.entries.CORE_DIA +
           " in core, " + record.entries.LENGTH + " in long,";
}

std::string resumeQuestion(const WindRecord& record) {
    const WindProgress progress = windProgress(record.REVCOUNT, record.targets.TOTAL_WINDINGS,
                                               record.turns_per_layer, record.layers, 0);
    return "Resume coil " + coilDescription(record) + " at turn " +
           std::to_string(record.REVCOUNT) + " of " +
           std::to_string(record.targets.TOTAL_WINDINGS) + ", layer " +
           std::to_string(progress.layer) + " of " + std::to_string(record.layers) + "?";
}

std::string localTimeText(std::int64_t unix_ms) {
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

std::string resumeRefusal(const WindRecord& record) {
    if (!unfinished(record.stage)) {
        return "the last wind in the journal was " +
               std::string(record.stage == WindStage::Finished ? "finished" : "ended") +
               "; there is nothing to resume";
    }
    const CoilCalculation calc = calculateCoil(record.entries);
    const WindingTargets& now = calc.targets;
    const WindingTargets& then = record.targets;
    if (calc.refusal || !calc.can_build || now.TOTAL_WINDINGS != then.TOTAL_WINDINGS ||
        now.MAX_SLIDESTEPS != then.MAX_SLIDESTEPS ||
        now.SLIDESTEPS_PER_WIND != then.SLIDESTEPS_PER_WIND || now.STEP_RATIO != then.STEP_RATIO ||
        now.MILLISECOND_DELAY != then.MILLISECOND_DELAY) {
        return "the journal's coil no longer calculates to what it was wound with, so it cannot "
               "be resumed";
    }
    if (record.REVCOUNT < 0 || record.REVCOUNT >= then.TOTAL_WINDINGS ||
        (record.direction != CarriageState::FORWARD &&
         record.direction != CarriageState::BACKWARD)) {
        return "the journal's wind stands where no wind of its coil can be; it cannot be resumed";
    }
    return {};
}

WindPosition windPosition(const WindRecord& record) {
    WindPosition position;
    position.REVCOUNT = record.REVCOUNT;
    position.SLIDECOUNT = record.SLIDECOUNT;
    position.CARRIAGE_LOOPSTEP = record.CARRIAGE_LOOPSTEP;
    position.direction = record.direction;
    return position;
}

}  // namespace keldravost
