// A wind as the journal sees it: its stages, pauses and end; and a wind cut off at any point
// and taken up again from the journal writes what the uninterrupted wind writes from there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/controller.h"
#include "controller/recording_port.h"
#include "controller/scripted_wind.h"
#include "journal/journal_feed.h"
#include "journal/journal_writer.h"
#include "journal/resume_offer.h"
#include "journal/wind_log.h"
#include "temp_folder.h"

namespace keldravost {
namespace {

// 9 turns a layer, 4 layers, 36 turns; the carriage turns back within turns 9, 18 and 27.
const CoilEntries kCoil{"0.25", "0.1", "32", "40", "1"};
// A cut at 2 + n * 49 + k yields, with k below 49, therefore falls after n whole turns: two yields
// pass before the first turn begins. The cut points in the tests below are built this way.
constexpr int kYieldsPerTurn = 49;  // 48 winder steps and the loop turn

// Stands between the controller and the feed as the program's own observer would. It keeps a
// reference, so the feed has to outlive it; in wind() the feed is declared first and so destroyed
// last.
class FeedObserver final : public WindObserver {
  public:
    explicit FeedObserver(JournalFeed& feed) : feed_(feed) {}
    void beforeBuild(Controller&, ClockTime) override {}
    void atYield(const Controller&, std::int64_t) override {}
    void afterKeys(const Controller& c, YieldPoint point) override {
        // The flag is false at a winder step and true at any other yield, so the feed can tell the
        // 48 steps inside a turn from the yield that closes it.
        feed_.observe(c, point != YieldPoint::WinderStep);
    }
    void windRestored(const Controller& c) override { feed_.windRestored(c); }

  private:
    JournalFeed& feed_;
};

struct Wound {
    std::vector<std::uint8_t> coil_bytes;  // the writes that turned a motor (not 0)
    // Stays -1 when no motor was turned, as after a refused restore.
    std::int64_t first_coil_wait_ms = -1;  // before the first of them
    ScriptedWindOutcome outcome;
};

// GoogleTest builds a new fixture for each test, so tests share no journal. Within one test every
// wind() writes to the same path, and a later wind finds the record the earlier one left; the
// resume test depends on that.
class JournalWindTest : public ::testing::Test {
  protected:
    // Must stay above path, whose initializer asks it for a file name.
    TempFolder folder;
    std::string path = folder.file("wind.journal");
    // Filled by the writer's callback and not cleared between winds, so a check for emptiness
    // covers all the winds run so far in the test.
    std::vector<std::string> problems;

    // Runs one wind on a fresh virtual clock and recording port, journaling it to path, and picks
    // the motor writes out of the port's record. The coil has to be announced to the feed before
    // the run, for a resumed wind too.
    Wound wind(ScriptedWindSetup setup) {
        VirtualClock clock;
        RecordingPort port(clock);
        {
            JournalWriter writer(path, [this](const std::string& p) { problems.push_back(p); });
            JournalFeed feed(writer);
            feed.coilCalculated(setup.entries, calculateCoil(setup.entries), "test coil");
            FeedObserver observer(feed);
            Wound wound;
            wound.outcome = runScriptedWind(port, clock, setup, &observer);
            // Settle the feed first and flush the writer after it, so that what the feed still
            // hands over is on file when journal() reads it.
            feed.settle();
            writer.flush();
            // One gap for each write, so gaps and port.writes share the index i.
            const std::vector<std::int64_t> gaps = port.gapsMs(0, ClockTime{0});
            for (std::size_t i = 0; i < port.writes.size(); ++i) {
                // Zeros switch the coils off and are left out; otherwise the count of 48 bytes a
                // turn would not hold.
                if (port.writes[i].value != 0) {
                    if (wound.coil_bytes.empty()) {
                        wound.first_coil_wait_ms = gaps[i];
                    }
                    wound.coil_bytes.push_back(port.writes[i].value);
                }
            }
            return wound;
        }
    }

    // max_yields is the knife: a small value stops the wind in the middle, as if the program had
    // died there.
    Wound wind(const char* keys, std::int64_t max_yields = kDefaultMaxYields) {
        ScriptedWindSetup setup;
        setup.entries = kCoil;
        setup.keys = parseKeyScript(keys).keys;
        setup.max_yields = max_yields;
        return wind(setup);
    }

    // Reads the file afresh, as a newly started program would. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value; the default record then lets the
    // caller's comparisons fail instead of reading an empty optional.
    WindRecord journal() {
        const JournalContents contents = readJournal(path);
        EXPECT_TRUE(contents.problem.empty()) << contents.problem;
        EXPECT_TRUE(contents.latest.has_value());
        return contents.latest.value_or(WindRecord{});
    }
};

TEST_F(JournalWindTest, RecordsHowEachWindEnds) {
    struct Case {
        const char* keys;
        WindStage stage;
        std::int32_t turns;  // -1: somewhere before the last
        std::uint32_t pauses;
        bool ended;
    };
    // The cases follow one another in one journal, so pauses or turns carried over from the
    // previous wind would show up here. 300 is just past six turns (6 * 49 = 294), which puts the
    // key in turn 7: "T" leaves 6 turns counted, while "P" lets the turn run out and leaves 7.
    for (const Case& c :
         {Case{"H S", WindStage::Finished, 36, 0, true},
          Case{"H S:300 P:3 C", WindStage::Finished, 36, 1, true},
          Case{"H S:300 P:3 C:300 P:60 C", WindStage::Finished, 36, 2, true},
          // "T" in turn 7: the rest of that turn writes nothing, so 6 turns were wound.
          Case{"H S:300 T", WindStage::Ended, 6, 0, true},
          Case{"H S:300 P", WindStage::Paused, 7, 1, false}}) {
        SCOPED_TRACE(c.keys);
        wind(c.keys);
        const WindRecord r = journal();
        EXPECT_EQ(r.stage, c.stage);
        EXPECT_EQ(r.REVCOUNT, c.turns);
        EXPECT_EQ(r.pause_count, c.pauses);
        ASSERT_EQ(r.pauses.size(), c.pauses);
        for (const WindPause& pause : r.pauses) {
            EXPECT_EQ(pause.cause, PauseCause::Operator);
            EXPECT_GT(pause.start_unix_ms, 0);
        }
        // A paused wind may still go on, so its end time stays 0.
        EXPECT_EQ(r.ended_unix_ms != 0, c.ended);
        EXPECT_EQ(r.coil_name, "test coil");
        EXPECT_EQ(r.entries.LENGTH, "0.1");
        EXPECT_EQ(r.targets.TOTAL_WINDINGS, 36);
        EXPECT_GE(r.written_unix_ms, r.started_unix_ms);
        EXPECT_TRUE(problems.empty());
    }
}

TEST_F(JournalWindTest, APausedWindIsRecordedWithItsPositionAndSavedDirection) {
    // "P" in turn 12, on the way back: the turn runs on to its end with the carriage still.
    const Wound paused = wind("H S:560 P");
    const WindRecord r = journal();
    ASSERT_EQ(r.stage, WindStage::Paused);
    // Compared with the controller's own counts rather than fixed numbers, so the journal is held
    // to where the machine really stopped.
    EXPECT_EQ(r.REVCOUNT, paused.outcome.REVCOUNT);
    EXPECT_EQ(r.SLIDECOUNT, paused.outcome.SLIDECOUNT);
    // The direction of travel from before the pause has to be kept: a position whose direction is
    // PAUSE is refused on restore.
    EXPECT_EQ(r.direction, CarriageState::BACKWARD);
    EXPECT_EQ(r.pauses.back().end_unix_ms, 0) << "the pause still lasts";
}

// Cut off anywhere (as a crash or a power cut would), the wind taken up from its journal
// with "C" writes exactly the coil bytes the uninterrupted wind writes after the journal's
// turn, starting with the soft-start ramp.
TEST_F(JournalWindTest, AWindCutOffAndResumedWritesWhatTheWholeWindWrites) {
    const Wound whole = wind("H S");
    // 36 * 48 = 1728 bytes. The slice taken below, from byte 48 * n on, relies on this length.
    ASSERT_EQ(whole.coil_bytes.size(), 36U * 48U);
    struct Cut {
        const char* where;
        std::int64_t yields;
    };
    // Each cut is two yields, some whole turns and a remainder. "just after turning back" is 8
    // whole turns and 45 yields into turn 9, the turn in which the carriage reverses.
    for (const Cut& cut : {Cut{"before the first turn ends", 2 + 30},
                           Cut{"mid first layer", 2 + 4 * kYieldsPerTurn + 20},
                           Cut{"just after turning back", 2 + 8 * kYieldsPerTurn + 45},
                           Cut{"on the way back", 2 + 12 * kYieldsPerTurn + 30},
                           Cut{"at a turn's end", 2 + 20 * kYieldsPerTurn},
                           Cut{"in the last turn", 2 + 35 * kYieldsPerTurn + 10}}) {
        SCOPED_TRACE(cut.where);
        wind("H S", cut.yields);
        const WindRecord cut_off = journal();
        // Nothing got to write an end, so the record still says Winding; that is how a cut-off
        // wind looks.
        ASSERT_EQ(cut_off.stage, WindStage::Winding);
        const std::int32_t n = cut_off.REVCOUNT;
        // The division drops the unfinished turn: 8 * 49 + 45 = 437, and 437 / 49 gives 8. That
        // turn is wound again from its start.
        EXPECT_EQ(n, (cut.yields - 2) / kYieldsPerTurn);
        ASSERT_EQ(resumeRefusal(cut_off), "");

        ScriptedWindSetup setup;
        // Entries, motor mode and position come from the record and not from kCoil, so a value the
        // journal lost would change the bytes written.
        setup.entries = cut_off.entries;
        setup.motor_mode = cut_off.motor_mode;
        setup.resume_from = windPosition(cut_off);
        setup.keys = parseKeyScript("C").keys;
        const Wound resumed = wind(setup);
        ASSERT_FALSE(resumed.outcome.restore_refused);
        // With n = 4 the first 4 * 48 = 192 bytes are skipped and 1536 must follow; with n = 0 the
        // whole wind is repeated.
        const std::vector<std::uint8_t> rest(whole.coil_bytes.begin() + 48 * n,
                                             whole.coil_bytes.end());
        EXPECT_EQ(resumed.coil_bytes, rest);
        EXPECT_EQ(resumed.outcome.REVCOUNT, 36);
        // "C" starts with a fresh ramp: 1 ms * e^5.4 first.
        EXPECT_EQ(resumed.first_coil_wait_ms, rampedDelayMilliseconds(1, 28));

        const WindRecord after = journal();
        EXPECT_EQ(after.stage, WindStage::Finished);
        EXPECT_EQ(after.wind_id, cut_off.wind_id) << "the same wind went on";
        EXPECT_EQ(after.started_unix_ms, cut_off.started_unix_ms);
        ASSERT_EQ(after.pauses.size(), 1U);
        EXPECT_EQ(after.pauses[0].cause, PauseCause::Interruption);
        // The moment of the cut is not known, so the interruption counts from the last time the
        // record was written.
        EXPECT_EQ(after.pauses[0].start_unix_ms, cut_off.written_unix_ms);
        EXPECT_EQ(after.pauses[0].at_turn, n);
        EXPECT_GT(after.pauses[0].end_unix_ms, 0);
    }
}

TEST_F(JournalWindTest, ACoilWhoseEntriesDoNotFitIsNotJournaledAndTheNextOneIs) {
    // One writer and one feed serve both coils here, unlike in wind(), to show that a refused coil
    // does not block the one after it.
    JournalWriter writer(path, [this](const std::string& p) { problems.push_back(p); });
    JournalFeed feed(writer);
    FeedObserver observer(feed);
    ScriptedWindSetup setup;
    setup.keys = parseKeyScript("H S").keys;
    CoilEntries padded = kCoil;
    padded.LENGTH = "0.1" + std::string(kRecordTextBytes, '0');  // the same length, written long
    for (const CoilEntries& entries : {padded, kCoil}) {
        setup.entries = entries;
        feed.coilCalculated(entries, calculateCoil(entries));
        VirtualClock clock;  // a wind's end interrupts its clock for good
        RecordingPort port(clock);
        runScriptedWind(port, clock, setup, &observer);
        feed.settle();
        writer.flush();
    }
    // Exactly one: the refused coil is reported once, not again at its every yield, and the second
    // coil reports nothing.
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_NE(problems[0].find("longer than the wind journal keeps"), std::string::npos);
    const WindRecord r = journal();
    EXPECT_EQ(r.entries.LENGTH, "0.1");
    EXPECT_EQ(r.stage, WindStage::Finished);
}

TEST_F(JournalWindTest, APositionNoWindOfTheCoilReachesIsNotRestored) {
    ScriptedWindSetup setup;
    setup.entries = kCoil;
    setup.keys = parseKeyScript("C").keys;
    // Each row is a position to be refused. Turn 36 of 36 leaves nothing to wind, and PAUSE does
    // not say which way the carriage should travel.
    for (const WindPosition& bad : {WindPosition{36, 0, 1, CarriageState::FORWARD},
                                    WindPosition{-1, 0, 1, CarriageState::FORWARD},
                                    WindPosition{3, 200, 1, CarriageState::FORWARD},
                                    WindPosition{3, -2, 1, CarriageState::BACKWARD},
                                    WindPosition{3, 10, 5, CarriageState::FORWARD},
                                    WindPosition{3, 10, 1, CarriageState::PAUSE}}) {
        setup.resume_from = bad;
        const Wound wound = wind(setup);
        EXPECT_TRUE(wound.outcome.restore_refused);
        EXPECT_TRUE(wound.coil_bytes.empty());
    }
}

TEST_F(JournalWindTest, TheOfferNamesTheCoilTurnAndLayer) {
    // Twelve whole turns at 9 a layer: turns 10 to 18 are layer 2, hence "layer 2 of 4".
    wind("H S", 2 + 12 * kYieldsPerTurn + 30);
    const WindRecord r = journal();
    EXPECT_EQ(resumeQuestion(r), "Resume coil \"test coil\" at turn 12 of 36, layer 2 of 4?");
    WindRecord unnamed = r;
    unnamed.coil_name.clear();
    EXPECT_EQ(resumeQuestion(unnamed),
              "Resume coil of gauge 32 wire on a 0.25 in core, 0.1 in long, at turn 12 of 36, "
              "layer 2 of 4?");
    const std::string why = resumeExplanation(r);
    EXPECT_NE(why.find("slipped a step or two"), std::string::npos);
    EXPECT_NE(why.find("\"C\""), std::string::npos);

    WindRecord finished = r;
    finished.stage = WindStage::Finished;
    EXPECT_NE(resumeRefusal(finished), "");
    WindRecord other_coil = r;
    // The targets in the record still speak of 36 turns, so entries and targets no longer belong
    // together.
    other_coil.entries.WINDINGS = "80";
    EXPECT_NE(resumeRefusal(other_coil), "");
}

TEST_F(JournalWindTest, TheWindLogTellsStartEndPausesAndTurns) {
    wind("H S:300 P:3 C");
    std::string problem;
    const std::optional<WindLog> log = readLastWindLog(path, problem);
    ASSERT_TRUE(log.has_value()) << problem;
    EXPECT_FALSE(log->running_now);
    const std::vector<std::string> lines = windLogLines(log->record);
    // Start, end, turns and the pause total take four lines, and the single pause adds one of its
    // own.
    ASSERT_EQ(lines.size(), 5U);
    // rfind with position 0 can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(lines[0].rfind("Started      ", 0), 0U) << lines[0];
    EXPECT_NE(lines[1].find("(finished)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Turns wound  36 of 36");
    EXPECT_EQ(lines[3].rfind("Pauses       1, ", 0), 0U) << lines[3];
    EXPECT_NE(lines[4].find(", at turn 7"), std::string::npos) << lines[4];

    // A journal that does not exist yet gives no log, but it is no problem to report either.
    TempFolder empty;
    EXPECT_FALSE(readLastWindLog(empty.file("none"), problem).has_value());
    EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace keldravost
