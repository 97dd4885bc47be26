/*
 * Reads the journal's latest wind record and renders it as lines of text for the operator.
 * readLastWindLog() fetches the record, and windLogLines() turns one into a summary followed by a
 * line for each listed pause, worded by pauseWords(). Neither changes the journal's record, and
 * the rendering needs nothing but the record itself.
 */
#include "journal/wind_log.h"

#include "calculator/estimate_text.h"
#include "journal/journal_file.h"
#include "journal/resume_offer.h"

namespace keldravost {

// problem is overwritten on success as well, so it can carry a message beside a returned log; an
// empty result means no record was found.
std::optional<WindLog> readLastWindLog(const std::string& journal_path, std::string& problem) {
    JournalContents contents = readJournal(journal_path);
    problem = contents.problem;
    if (!contents.latest) {
        return std::nullopt;
    }
    return WindLog{std::move(*contents.latest), contents.in_use};
}

namespace {

// How the log names a pause of each cause: its label, in the width of the others, and why.
struct PauseWords {
    const char* label;
    // Either empty or starting with a space, so that it can be appended to the line as it is.
    const char* why;
};

PauseWords pauseWords(PauseCause cause) {
    switch (cause) {
        case PauseCause::Operator:
            return {"Paused       ", ""};
        case PauseCause::Interruption:
            return {"Interrupted  ", " (the program had ended)"};
        case PauseCause::MissedTurn:
            return {"Stopped      ", " (no pulse from the turn sensor)"};
        case PauseCause::MisplacedPulse:
            return {"Stopped      ", " (the turn sensor's pulse came out of its place)"};
        case PauseCause::WireBreak:
            return {"Wire broken  ", " (the wire switch said slack or broken)"};
        case PauseCause::EmergencyStop:
            return {"Stopped      ", " (the emergency stop was pressed)"};
        case PauseCause::EventsLost:
            break;
    }
    // Reached for EventsLost, and for a value outside the enumerators, so a label is returned in
    // every case.
    return {"Stopped      ", " (the machine's inputs were not all heard)"};
}

}  // namespace

std::vector<std::string> windLogLines(const WindRecord& record) {
    std::vector<std::string> lines;
    lines.push_back("Started      " + localTimeText(record.started_unix_ms));
    switch (record.stage) {
        case WindStage::Finished:
            lines.push_back("Ended        " + localTimeText(record.ended_unix_ms) + " (finished)");
            break;
        case WindStage::Ended:
            lines.push_back("Ended        " + localTimeText(record.ended_unix_ms) +
                            " (ended early by the operator)");
            break;
        case WindStage::Winding:
        case WindStage::Paused:
            lines.push_back("Not finished (last recorded " + localTimeText(record.written_unix_ms) +
                            ")");
            break;
    }
    lines.push_back("Turns wound  " + std::to_string(record.REVCOUNT) + " of " +
                    std::to_string(record.targets.TOTAL_WINDINGS));
    // The count can exceed the pauses listed below, since the writer drops the oldest from a full
    // list. The total leaves out a pause still open, whose time is added when it closes.
    lines.push_back("Pauses       " + std::to_string(record.pause_count) + ", " +
                    durationText(record.paused_ms) + " in all");
    const std::string sensed =
        turnsCheckedText(record.turn_sensor_fitted, record.sensed, record.REVCOUNT);
    if (!sensed.empty()) {
        lines.push_back("Sensed       " + sensed);
    }
    for (const WindPause& pause : record.pauses) {
        const PauseWords words = pauseWords(pause.cause);
        std::string line = words.label;
        line += localTimeText(pause.start_unix_ms);
        // An end of 0 means the pause was open at the last record, so there is no length to give;
        // a start of 10000 and an end of 70000 give the text for 60000 ms.
        line += pause.end_unix_ms == 0
                    ? ", still paused"
                    : " for " + durationText(pause.end_unix_ms - pause.start_unix_ms);
        line += ", at turn " + std::to_string(pause.at_turn);
        line += words.why;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace keldravost
