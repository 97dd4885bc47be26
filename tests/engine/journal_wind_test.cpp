// A wind as the journal sees it: its stages, pauses and end; and a wind cut off at any point
// and taken up again from the journal writes what the uninterrupted wind writes from there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <string>
#include <vector>

#include "calculator/speed_ramp.h"
#include "controller/controller.h"
#include "engine/scripted_wind.h"
#include "journal/journal_feed.h"
#include "journal/journal_writer.h"
#include "journal/resume_offer.h"
#include "journal/wind_log.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "support/temp_folder.h"

namespace keldravost {
namespace {

// 9 turns a layer, 4 layers, 36 turns; the carriage turns back within turns 9, 18 and 27.
const CoilEntries kCoil =
    entriesWith({{Entry::LENGTH, "0.1"}, {Entry::WINDINGS, "40"}, {Entry::DELAY, "1"}});
// Used below to place a cut: the cut points take 2 yields for what comes before the first turn,
// then 49 for each whole turn, so turn 13 begins at yield 2 + 12 * 49 = 590.
constexpr int kYieldsPerTurn = 49;  // 48 winder steps and the loop turn

// Connects a scripted wind to a journal feed. It only holds a reference to the feed, so the feed
// must outlive it.
class FeedObserver final : public WindObserver {
  public:
    explicit FeedObserver(JournalFeed& feed, std::function<void(const Controller&)> also = {})
        : feed_(feed), also_(std::move(also)) {}
    void beforeBuild(Controller&, ClockTime) override {}
    void atYield(const Controller&, std::int64_t) override {}
    void afterKeys(const Controller& c, YieldPoint point) override {
        // The extra hook runs before the feed sees the same yield. A disk filled by the hook is
        // therefore already full when the feed observes the turn that triggered it.
        if (also_) {
            also_(c);
        }
        // The flag is false at a winder step and true at every other kind of yield point.
        feed_.observe(c, point != YieldPoint::WinderStep);
    }
    void windRestored(const Controller& c) override { feed_.windRestored(c); }

  private:
    JournalFeed& feed_;
    std::function<void(const Controller&)> also_;
};

// The disk under the journal fills: from now on every write to it fails as a full disk's do
// (ENOSPC from the kernel), by putting the always-full device behind the descriptor the journal
// holds, whichever thread writes next.
void fillTheDiskUnder(const std::string& path) {
    // The links under /proc/self/fd hold resolved absolute paths, so the journal's path is
    // resolved too before comparing. realpath fails for a file that does not exist, so the journal
    // must be on disk by now. The result is malloc'd and is freed once copied.
    char* real = ::realpath(path.c_str(), nullptr);
    ASSERT_NE(real, nullptr) << path;
    const std::string journal = real;
    std::free(real);
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int replaced = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        // With the error code given, a link that cannot be read yields an empty path instead of an
        // exception, and an empty path never equals the journal's.
        if (std::filesystem::read_symlink(entry.path(), unreadable) == journal) {
            // dup2 keeps the descriptor's number and swaps what it refers to, so the writer goes
            // on using its descriptor and only notices when a write fails.
            ASSERT_GE(::dup2(full, std::stoi(entry.path().filename().string())), 0);
            ++replaced;
        }
    }
    ::close(full);
    // Zero would mean that the disk never filled and the test proved nothing; more than one would
    // mean that something besides the writer holds the journal open.
    EXPECT_EQ(replaced, 1) << "the journal's descriptor";
}

struct Wound {
    std::vector<std::uint8_t> coil_bytes;  // the writes that turned a motor (not 0)
    // Stays -1 when no motor turned at all, as after a refused restore.
    std::int64_t first_coil_wait_ms = -1;  // before the first of them
    ScriptedWindOutcome outcome;
};

// Each test gets its own folder and journal path. Every call of wind() within a test opens that
// same path again, which is how a resumed wind finds the record of the one cut off.
class JournalWindTest : public ::testing::Test {
  protected:
    TempFolder folder;
    std::string path = folder.file("wind.journal");
    std::vector<std::string> problems;

    // The disk fills once the wind has wound this many turns; -1: never.
    std::int32_t disk_fills_at_turn = -1;

    // Runs one wind to its end or to its yield limit, with a fresh clock, port, writer and feed.
    // The writer is destroyed on return, so journal() afterwards reads a file that nobody is
    // writing.
    Wound wind(ScriptedWindSetup setup) {
        VirtualClock clock;
        RecordingPort port(clock);
        {
            JournalWriter writer(path, [this](const std::string& p) { problems.push_back(p); });
            JournalFeed feed(writer);
            feed.coilCalculated(setup.entries, calculateCoil(setup.entries), "test coil");
            bool filled = false;
            FeedObserver observer(feed, [&](const Controller& c) {
                // Compares with >= and not ==, so the disk still fills if the observer first sees
                // a count past the chosen turn. A negative setting switches this off.
                if (!filled && disk_fills_at_turn >= 0 && c.REVCOUNT >= disk_fills_at_turn) {
                    // Records handed over so far go to the real file first; only what is written
                    // after the swap meets the full disk.
                    writer.flush();
                    fillTheDiskUnder(path);
                    // The swap may happen only once: a second call would find no descriptor still
                    // pointing at the journal, and its count check would fail.
                    filled = true;
                }
            });
            Wound wound;
            wound.outcome = runScriptedWind(port, clock, setup, &observer);
            // The feed settles before the writer is flushed, so that anything it still hands over
            // is covered by the flush.
            feed.settle();
            writer.flush();
            const std::vector<std::int64_t> gaps = port.gapsMs(0, ClockTime{0});
            const std::vector<std::uint8_t> bytes = port.bytes();
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                // Gaps and bytes run in parallel, so gaps[i] is the wait before bytes[i]. Zero
                // bytes are dropped, which leaves exactly 48 a turn to compare.
                if (bytes[i] != 0) {
                    if (wound.coil_bytes.empty()) {
                        wound.first_coil_wait_ms = gaps[i];
                    }
                    wound.coil_bytes.push_back(bytes[i]);
                }
            }
            return wound;
        }
    }

    // A max_yields below the wind's length stops it there without any end being journaled, which
    // stands in for a crash.
    Wound wind(const char* keys, std::int64_t max_yields = kDefaultMaxYields) {
        ScriptedWindSetup setup;
        setup.entries = kCoil;
        setup.keys = parseKeyScript(keys).keys;
        setup.max_yields = max_yields;
        return wind(setup);
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. With no record, a
    // default one is returned, so the caller's own checks fail instead of an empty optional being
    // read.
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
        std::int32_t disk_fills_at_turn = -1;  // then no record may be left to offer
    };
    // S:300 puts the next key in turn 7, since six turns take 6 * 49 = 294 yields. A pause lets
    // that turn run to its end and records 7, while "T" leaves 6.
    for (const Case& c :
         {Case{"H S", WindStage::Finished, 36, 0, true},
          Case{"H S:300 P:3 C", WindStage::Finished, 36, 1, true},
          Case{"H S:300 P:3 C:300 P:60 C", WindStage::Finished, 36, 2, true},
          // "T" in turn 7: the rest of that turn writes nothing, so 6 turns were wound.
          Case{"H S:300 T", WindStage::Ended, 6, 0, true},
          Case{"H S:300 P", WindStage::Paused, 7, 1, false},
          // The end cannot be written: the record of turn 35 must not offer a finished coil.
          Case{"H S", WindStage::Finished, 36, 0, true, 35},
          Case{"H S:300 T", WindStage::Ended, 6, 0, true, 6}}) {
        SCOPED_TRACE(std::string(c.keys) + " disk full at " + std::to_string(c.disk_fills_at_turn));
        problems.clear();
        // Without this, the record of the previous case could be read as the result of this one.
        std::filesystem::remove(path);
        disk_fills_at_turn = c.disk_fills_at_turn;
        wind(c.keys);
        if (c.disk_fills_at_turn >= 0) {
            // Read directly and not through journal(), which demands a record: here having none
            // left is a valid outcome.
            const JournalContents left = readJournal(path);
            EXPECT_EQ(left.problem, "");
            EXPECT_FALSE(left.latest && unfinished(left.latest->stage))
                << "offered for resuming at turn " << left.latest->REVCOUNT;
            // One message is expected for the whole wind, whatever is still handed to the writer
            // after the disk has filled.
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find("No space left on device"), std::string::npos)
                << problems[0];
            EXPECT_NE(problems[0].find("no wind is offered for resuming"), std::string::npos)
                << problems[0];
            continue;
        }
        const WindRecord r = journal();
        EXPECT_EQ(r.stage, c.stage);
        EXPECT_EQ(r.REVCOUNT, c.turns);
        EXPECT_EQ(r.pause_count, c.pauses);
        ASSERT_EQ(r.pauses.size(), c.pauses);
        for (const WindPause& pause : r.pauses) {
            EXPECT_EQ(pause.cause, PauseCause::Operator);
            EXPECT_GT(pause.start_unix_ms, 0);
        }
        // An end time of 0 marks a wind that has not ended, as in the row that stays paused.
        EXPECT_EQ(r.ended_unix_ms != 0, c.ended);
        EXPECT_EQ(r.coil_name, "test coil");
        EXPECT_EQ(r.entries[Entry::LENGTH], "0.1");
        // 40 windings were entered, but the coil is wound in whole layers: 4 layers of 9 turns
        // make 36.
        EXPECT_EQ(r.targets.TOTAL_WINDINGS, 36);
        EXPECT_GE(r.written_unix_ms, r.started_unix_ms);
        EXPECT_TRUE(problems.empty());
    }
}

TEST_F(JournalWindTest, APausedWindIsRecordedWithItsPositionAndSavedDirection) {
    // "P" in turn 12, on the way back: the turn runs on to its end with the carriage still.
    const Wound paused = wind("H S:560 P");
    // Yield 560 lies between 11 * 49 = 539 and 12 * 49 = 588, hence turn 12, in the second layer.
    const WindRecord r = journal();
    ASSERT_EQ(r.stage, WindStage::Paused);
    EXPECT_EQ(r.REVCOUNT, paused.outcome.REVCOUNT);
    EXPECT_EQ(r.SLIDECOUNT, paused.outcome.SLIDECOUNT);
    // The record must hold the direction to go on in. A position with PAUSE as its direction is
    // refused on restoring, as a later test checks.
    EXPECT_EQ(r.direction, CarriageState::BACKWARD);
    // An end of 0 marks a pause still open.
    EXPECT_EQ(r.pauses.back().end_unix_ms, 0) << "the pause still lasts";
}

// Cut off anywhere (as a crash or a power cut would), the wind taken up from its journal
// with "C" writes exactly the coil bytes the uninterrupted wind writes after the journal's
// turn, starting with the soft-start ramp.
TEST_F(JournalWindTest, AWindCutOffAndResumedWritesWhatTheWholeWindWrites) {
    const Wound whole = wind("H S");
    // 36 turns of 48 steps give 1728 bytes, the reference that each resumed wind is compared with.
    ASSERT_EQ(whole.coil_bytes.size(), 36U * 48U);
    struct Cut {
        const char* where;
        std::int64_t yields;
    };
    for (const Cut& cut : {Cut{"before the first turn ends", 2 + 30},
                           Cut{"mid first layer", 2 + 4 * kYieldsPerTurn + 20},
                           Cut{"just after turning back", 2 + 8 * kYieldsPerTurn + 45},
                           Cut{"on the way back", 2 + 12 * kYieldsPerTurn + 30},
                           Cut{"at a turn's end", 2 + 20 * kYieldsPerTurn},
                           Cut{"in the last turn", 2 + 35 * kYieldsPerTurn + 10}}) {
        SCOPED_TRACE(cut.where);
        // The same journal file serves every cut; each new wind adds its record, and journal()
        // returns the latest.
        wind("H S", cut.yields);
        const WindRecord cut_off = journal();
        // Nothing journals the cut itself, so the record still says the wind is under way.
        ASSERT_EQ(cut_off.stage, WindStage::Winding);
        const std::int32_t n = cut_off.REVCOUNT;
        // The journal counts whole turns only, so the division rounds down: a cut at 2 + 8 * 49 +
        // 45 = 439 yields gives 437 / 49 = 8.
        EXPECT_EQ(n, (cut.yields - 2) / kYieldsPerTurn);
        ASSERT_EQ(resumeRefusal(cut_off), "");

        ScriptedWindSetup setup;
        setup.entries = cut_off.entries;
        setup.motor_mode = cut_off.motor_mode;
        // Entries, motor mode and position all come from the record, so the test also shows that
        // the journal alone is enough to go on.
        setup.resume_from = windPosition(cut_off);
        setup.keys = parseKeyScript("C").keys;
        const Wound resumed = wind(setup);
        ASSERT_FALSE(resumed.outcome.restore_refused);
        // Skips the 48 bytes of each journaled turn. With n = 8, 384 are skipped and 1344
        // expected; the steps already made in the unfinished ninth turn are written again.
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
        // The moment of the cut is unknown, so the interruption is taken to start when the last
        // record was written.
        EXPECT_EQ(after.pauses[0].start_unix_ms, cut_off.written_unix_ms);
        EXPECT_EQ(after.pauses[0].at_turn, n);
        EXPECT_GT(after.pauses[0].end_unix_ms, 0);
    }
}

TEST_F(JournalWindTest, ACoilWhoseEntriesDoNotFitIsNotJournaledAndTheNextOneIs) {
    JournalWriter writer(path, [this](const std::string& p) { problems.push_back(p); });
    // One writer and one feed serve both winds, so that a coil turned away is shown not to stop
    // the next from being journaled.
    JournalFeed feed(writer);
    FeedObserver observer(feed);
    ScriptedWindSetup setup;
    setup.keys = parseKeyScript("H S").keys;
    CoilEntries padded = kCoil;
    // Adding as many zeros as the record has bytes for a text makes the entry too long whatever
    // that size is, while its value stays 0.1.
    padded[Entry::LENGTH] =
        "0.1" + std::string(kRecordTextBytes, '0');  // the same length, written long
    for (const CoilEntries& entries : {padded, kCoil}) {
        setup.entries = entries;
        feed.coilCalculated(entries, calculateCoil(entries));
        VirtualClock clock;  // a wind's end interrupts its clock for good
        RecordingPort port(clock);
        runScriptedWind(port, clock, setup, &observer);
        feed.settle();
        writer.flush();
    }
    ASSERT_EQ(problems.size(), 1U);
    EXPECT_NE(problems[0].find("longer than the wind journal keeps"), std::string::npos);
    const WindRecord r = journal();
    EXPECT_EQ(r.entries[Entry::LENGTH], "0.1");
    EXPECT_EQ(r.stage, WindStage::Finished);
}

TEST_F(JournalWindTest, APositionNoWindOfTheCoilReachesIsNotRestored) {
    ScriptedWindSetup setup;
    setup.entries = kCoil;
    setup.keys = parseKeyScript("C").keys;
    for (const WindPosition& bad : {WindPosition{36, 0, 1, CarriageState::FORWARD, {}},
                                    WindPosition{-1, 0, 1, CarriageState::FORWARD, {}},
                                    WindPosition{3, 200, 1, CarriageState::FORWARD, {}},
                                    WindPosition{3, -2, 1, CarriageState::BACKWARD, {}},
                                    WindPosition{3, 10, 5, CarriageState::FORWARD, {}},
                                    WindPosition{3, 10, 1, CarriageState::PAUSE, {}}}) {
        setup.resume_from = bad;
        const Wound wound = wind(setup);
        EXPECT_TRUE(wound.outcome.restore_refused);
        EXPECT_TRUE(wound.coil_bytes.empty());
    }
}

TEST_F(JournalWindTest, TheOfferNamesTheCoilTurnAndLayer) {
    wind("H S", 2 + 12 * kYieldsPerTurn + 30);
    const WindRecord r = journal();
    // Twelve turns at 9 a layer fill the first layer and 3 turns of the second.
    EXPECT_EQ(resumeQuestion(r), "Resume coil \"test coil\" after turn 12 of 36, layer 2 of 4?");
    WindRecord unnamed = r;
    unnamed.coil_name.clear();
    EXPECT_EQ(resumeQuestion(unnamed),
              "Resume coil of gauge 32 wire on a 0.25 in core, 0.1 in long, after turn 12 of 36, "
              "layer 2 of 4?");
    const std::string why = resumeExplanation(r);
    EXPECT_NE(why.find("slipped a step or two"), std::string::npos);
    EXPECT_NE(why.find("\"C\""), std::string::npos);

    WindRecord finished = r;
    finished.stage = WindStage::Finished;
    EXPECT_NE(resumeRefusal(finished), "");
    // Only the entry changes. The layers and targets still belong to the coil of 40 windings, so
    // the record contradicts itself and must be refused.
    WindRecord other_coil = r;
    other_coil.entries[Entry::WINDINGS] = "80";
    EXPECT_NE(resumeRefusal(other_coil), "");
}

// Where the machine's inputs counted, the offer says what they counted, and the wind taken up
// goes on from the journal's counts: a journal of a wind the sensor checked, paused after turn
// 12 with one turn missed and a break spliced, resumes with those.
TEST_F(JournalWindTest, TheOfferNamesWhatTheInputsCountedAndTheResumedWindKeepsIt) {
    wind("H S", 2 + 12 * kYieldsPerTurn + 30);
    WindRecord r = journal();
    ASSERT_EQ(r.REVCOUNT, 12);
    r.turn_sensor_fitted = true;
    r.wire_switch_fitted = true;
    struct Case {
        SensedCounts counts;
        const char* question;
    };
    for (const Case& c :
         {Case{{12, 0, 0, 0},
               "Resume coil \"test coil\" after turn 12 of 36, layer 2 of 4 (turns checked 12 of "
               "12)?"},
          Case{{11, 1, 1, 0},
               "Resume coil \"test coil\" after turn 12 of 36, layer 2 of 4 (turns checked 11 of "
               "12, 1 missed, 1 wire break)?"}}) {
        r.sensed = c.counts;
        EXPECT_EQ(resumeQuestion(r), c.question);
        EXPECT_EQ(resumeRefusal(r), "");
    }
    EXPECT_EQ(windPosition(r).sensed, (SensedCounts{11, 1, 1, 0}));

    // Written to the journal as a wind of today's program would, and taken up from there.
    {
        JournalFile::OpenResult opened = JournalFile::open(path);
        ASSERT_TRUE(opened.file);
        r.sequence += 1;
        ASSERT_TRUE(opened.file->write(r));
        ASSERT_TRUE(opened.file->sync());
    }
    const WindRecord kept = journal();
    ASSERT_EQ(resumeRefusal(kept), "");
    EXPECT_EQ(kept.sensed, (SensedCounts{11, 1, 1, 0}));
    ScriptedWindSetup setup;
    setup.entries = kept.entries;
    setup.resume_from = windPosition(kept);
    setup.keys = parseKeyScript("C:5").keys;
    const Wound resumed = wind(setup);
    ASSERT_FALSE(resumed.outcome.restore_refused);
    const WindRecord after = journal();
    EXPECT_EQ(after.wind_id, kept.wind_id);
    EXPECT_GE(after.sensed.turns_sensed, 11) << "the resumed wind counts on from the journal's";
    EXPECT_EQ(after.sensed.turns_missed, 1);
    EXPECT_EQ(after.sensed.wire_breaks, 1);
}

// The whole way on the simulated machine, whose coil form follows the winder's lines and whose
// magnet passes the turn sensor once a turn: a belt that slips in turn 5 and a wire that breaks
// in turn 12 each stop the wind, the operator goes on with "C" after each, and the journal keeps
// the counts and both stops, in order, with their turns; the wind log lists them.
TEST_F(JournalWindTest, AClosedLoopWindKeepsItsCountsAndStopsInTheJournal) {
    MachineInputSettings inputs;
    inputs.turn_sensor = {true, true};
    inputs.wire_switch = {true, true};
    VirtualClock clock;
    SimulatedMachine machine(true);
    machine.fitInputs(clock, inputs);
    machine.slipAtTurn(5, 6);
    machine.breakWireAtTurn(12);
    ScriptedWindSetup setup;
    setup.entries = kCoil;
    setup.inputs = inputs;
    // Time for each stop to come, then "C"; the splice is made while the machine stands.
    setup.keys = parseKeyScript("H S:1000 C:1000 C").keys;
    {
        JournalWriter writer(path, [this](const std::string& p) { problems.push_back(p); });
        JournalFeed feed(writer);
        feed.coilCalculated(setup.entries, calculateCoil(setup.entries), "test coil");
        FeedObserver observer(feed, [&machine](const Controller& c) {
            if (c.sensed.counts.wire_breaks == 1 && c.COMMAND_STATE == CommandState::INITHOME) {
                machine.spliceWire();
            }
        });
        const ScriptedWindOutcome outcome = runScriptedWind(machine, clock, setup, &observer);
        feed.settle();
        writer.flush();
        EXPECT_EQ(outcome.REVCOUNT, 36);
        EXPECT_EQ(outcome.sensed.counts.turns_missed, 1);
        EXPECT_EQ(outcome.sensed.counts.wire_breaks, 1);
    }
    const WindRecord r = journal();
    EXPECT_EQ(r.stage, WindStage::Finished);
    EXPECT_TRUE(r.turn_sensor_fitted);
    EXPECT_TRUE(r.wire_switch_fitted);
    EXPECT_FALSE(r.emergency_stop_fitted);
    EXPECT_EQ(r.sensed.turns_missed, 1);
    EXPECT_EQ(r.sensed.wire_breaks, 1);
    EXPECT_EQ(r.sensed.emergency_stops, 0);
    // Every turn the wind went on to was seen: the turns before the slip, and each after it.
    EXPECT_GE(r.sensed.turns_sensed, 36 - 2);
    EXPECT_LE(r.sensed.turns_sensed, 36) << "a turn cut short by the break counted twice";
    ASSERT_EQ(r.pauses.size(), 2U);
    EXPECT_EQ(r.pauses[0].cause, PauseCause::MissedTurn);
    EXPECT_EQ(r.pauses[1].cause, PauseCause::WireBreak);
    EXPECT_GE(r.pauses[0].at_turn, 4);
    EXPECT_LE(r.pauses[0].at_turn, 5);
    EXPECT_EQ(r.pauses[1].at_turn, 11) << "paused after the last full turn before the break";
    for (const WindPause& pause : r.pauses) {
        EXPECT_GT(pause.end_unix_ms, 0) << "the wind went on";
    }
    const std::vector<std::string> lines = windLogLines(r);
    std::string log;
    for (const std::string& line : lines) {
        log += line + "\n";
    }
    EXPECT_NE(log.find("Sensed       turns checked " + std::to_string(r.sensed.turns_sensed) +
                       " of 36, 1 missed, 1 wire break\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(no pulse from the turn sensor)"), std::string::npos) << log;
    EXPECT_NE(log.find(", at turn 11 (the wire switch said slack or broken)"), std::string::npos)
        << log;
    EXPECT_TRUE(problems.empty());
}

std::int64_t nowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

constexpr std::int64_t kEndOfYear9999Ms = 253'402'300'799'000;
constexpr std::int64_t kDayBeforeTheJournalMs = 1'797'724'800'000;  // 2026-12-20 00:00 UTC

// The phase of a carriage that stood with phase 0 at home (nothing jogged it since the
// calculation) and set off forward: 1 at the first step, on round 1 to 4 with every step.
std::int16_t phaseFromHome(std::int32_t SLIDECOUNT) {
    return static_cast<std::int16_t>(((SLIDECOUNT - 1) % 4 + 4) % 4 + 1);
}

// A journal is a file anyone may have written: every part of its record is checked before the
// wind is offered, never first after "Resume" was pressed.
TEST_F(JournalWindTest, TheWholeRecordIsCheckedBeforeTheWindIsOffered) {
    wind("H S", 2 + 12 * kYieldsPerTurn + 30);
    const WindRecord wound = journal();
    ASSERT_EQ(resumeRefusal(wound), "");
    ASSERT_EQ(wound.REVCOUNT, 12);
    ASSERT_EQ(wound.SLIDECOUNT, 104);
    ASSERT_EQ(wound.direction, CarriageState::BACKWARD);
    constexpr std::int64_t kYear146140482Ms = 4'611'686'018'427'387'903 / 1000;
    struct Case {
        const char* name;
        std::function<void(WindRecord&)> change;
        const char* refusal;  // words of it; nullptr: offered
    };
    const Case cases[] = {
        {"as wound", [](WindRecord&) {}, nullptr},
        {"phase 0 after the carriage stepped", [](WindRecord& r) { r.CARRIAGE_LOOPSTEP = 0; },
         "phase 0"},
        {"phase 5", [](WindRecord& r) { r.CARRIAGE_LOOPSTEP = 5; }, "phase 5"},
        {"phase 0 before the carriage's first step",
         [](WindRecord& r) {
             r.REVCOUNT = 0;
             r.SLIDECOUNT = 0;
             r.CARRIAGE_LOOPSTEP = 0;
             r.direction = CarriageState::FORWARD;
         },
         nullptr},
        // The stepping rules put the carriage of a wind never paused at one place after each
        // turn: 12 turns of 17 carriage steps from home, out to 154 (one past the layer's 153)
        // and back, is step 104 going backward; and its phase follows from the place.
        {"turn 1 with the carriage at the layer's far end",
         [](WindRecord& r) {
             r.REVCOUNT = 1;
             r.SLIDECOUNT = r.targets.MAX_SLIDESTEPS;
             r.CARRIAGE_LOOPSTEP = phaseFromHome(r.SLIDECOUNT);
             r.direction = CarriageState::FORWARD;
         },
         "stands where no wind"},
        {"turn 0 with the carriage mid-layer",
         [](WindRecord& r) {
             r.REVCOUNT = 0;
             r.SLIDECOUNT = r.targets.MAX_SLIDESTEPS / 2;
             r.CARRIAGE_LOOPSTEP = phaseFromHome(r.SLIDECOUNT);
             r.direction = CarriageState::FORWARD;
         },
         "stands where no wind"},
        {"going forward where the wind goes back",
         [](WindRecord& r) { r.direction = CarriageState::FORWARD; }, "going forward"},
        {"a turn on, the carriage where it was", [](WindRecord& r) { r.REVCOUNT += 1; },
         "stands where no wind"},
        {"a phase one on from the place",
         [](WindRecord& r) { r.CARRIAGE_LOOPSTEP = r.CARRIAGE_LOOPSTEP % 4 + 1; },
         "stands where no wind"},
        {"a phase one back from the place",
         [](WindRecord& r) { r.CARRIAGE_LOOPSTEP = (r.CARRIAGE_LOOPSTEP + 2) % 4 + 1; },
         "stands where no wind"},
        {"written in year 9999", [](WindRecord& r) { r.written_unix_ms = kEndOfYear9999Ms; },
         "times are not those of a wind"},
        {"written two hours from now",
         [](WindRecord& r) { r.written_unix_ms = nowUnixMs() + 2 * 3600 * 1000; },
         "times are not those of a wind"},
        {"started in 1970", [](WindRecord& r) { r.started_unix_ms = 1000; },
         "times are not those of a wind"},
        {"started before there was such a journal",
         [](WindRecord& r) { r.started_unix_ms = kDayBeforeTheJournalMs; },
         "times are not those of a wind"},
        {"a pause at turn 10^9",
         [](WindRecord& r) {
             r.pauses.push_back(WindPause{r.written_unix_ms - 10, r.written_unix_ms - 5,
                                          1'000'000'000, PauseCause::Operator});
             r.pause_count = 1;
         },
         "pause 1 (at turn 1000000000) does not fit"},
        {"a pause before the wind started",
         [](WindRecord& r) {
             r.pauses.push_back(
                 WindPause{r.started_unix_ms - 10, r.started_unix_ms - 5, 0, PauseCause::Operator});
             r.pause_count = 1;
         },
         "pause 1 (at turn 0) does not fit"},
        {"a pause still lasting before another",
         [](WindRecord& r) {
             r.pauses.push_back(WindPause{r.started_unix_ms + 1, 0, 2, PauseCause::Operator});
             r.pauses.push_back(
                 WindPause{r.started_unix_ms + 2, r.started_unix_ms + 3, 3, PauseCause::Operator});
             r.pause_count = 2;
         },
         "pause 1 (at turn 2) does not fit"},
        {"pauses listed but not counted",
         [](WindRecord& r) {
             r.pauses.push_back(
                 WindPause{r.started_unix_ms + 1, r.started_unix_ms + 2, 3, PauseCause::Operator});
             r.pause_count = 0;
         },
         "count of pauses"},
        {"paused longer than it wound",
         [](WindRecord& r) { r.paused_ms = r.written_unix_ms - r.started_unix_ms + 1; },
         "pauses last longer"},
        {"a pause that fits",
         [](WindRecord& r) {
             r.pauses.push_back(
                 WindPause{r.started_unix_ms, r.started_unix_ms, 3, PauseCause::Operator});
             r.pause_count = 1;
         },
         nullptr},
        {"carriage beyond its layer", [](WindRecord& r) { r.SLIDECOUNT = 200; },
         "carriage step 200"},
        {"carriage before its layer", [](WindRecord& r) { r.SLIDECOUNT = -2; }, "carriage step -2"},
        {"no direction", [](WindRecord& r) { r.direction = CarriageState::PAUSE; },
         "stands where no wind"},
        {"no layers", [](WindRecord& r) { r.layers = 0; }, "0 layers"},
        {"no turns a layer", [](WindRecord& r) { r.turns_per_layer = 0; }, "0 turns a layer"},
        {"layers of another coil", [](WindRecord& r) { r.layers = 5; }, "are not its coil's"},
        {"written in year 146140482", [&](WindRecord& r) { r.written_unix_ms = kYear146140482Ms; },
         "times are not those of a wind"},
        {"written before 1970", [](WindRecord& r) { r.written_unix_ms = -1; },
         "times are not those of a wind"},
        {"started after it was written",
         [](WindRecord& r) { r.started_unix_ms = r.written_unix_ms + 1; },
         "times are not those of a wind"},
        {"a pause that ends before it starts",
         [](WindRecord& r) {
             r.pauses.push_back(
                 WindPause{r.written_unix_ms, r.written_unix_ms - 5, 3, PauseCause::Operator});
         },
         "pauses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindRecord r = wound;
        c.change(r);
        const std::string refusal = resumeRefusal(r, path);
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("the wind journal " + path), std::string::npos) << refusal;
            EXPECT_NE(refusal.find("left as it is"), std::string::npos) << refusal;
        }
    }
}

// Real winds, paused, gone on with "C" or with "S" from the way back, jogged before homing, and
// cut off anywhere: each is offered, whatever the pauses cost the carriage.
TEST_F(JournalWindTest, EveryWindTheMachineWindsIsOfferedWhereverItWasCutOff) {
    for (const char* keys : {"H S", "R:100 H S", "L:150 H S", "H S:300 P:3 C", "H S:560 P:3 S",
                             "H S:560 P:3 S:300 P:3 C"}) {
        for (const std::int64_t yields :
             {std::int64_t{2 + 30}, std::int64_t{2 + 9 * kYieldsPerTurn + 20},
              std::int64_t{2 + 17 * kYieldsPerTurn + 10}, std::int64_t{2 + 30 * kYieldsPerTurn}}) {
            SCOPED_TRACE(std::string(keys) + ", cut after " + std::to_string(yields) + " yields");
            std::filesystem::remove(path);
            wind(keys, yields + 260);
            const WindRecord r = journal();
            EXPECT_TRUE(unfinished(r.stage));
            EXPECT_EQ(resumeRefusal(r, path), "");
        }
    }
}

// The coil's name as the journal holds it, shown without anything a terminal (or the window's
// offer) would act on: controls, C1 controls, marks that turn text round, bytes that are not
// UTF-8. Letters of any script stay as they are.
TEST_F(JournalWindTest, TheOfferShowsControlCharactersOfTheNameEscaped) {
    struct Case {
        const char* name;
        std::string coil_name;
        std::string shown;  // between the quotes of the question
        std::string never;  // bytes that must not reach the question raw
    };
    const Case cases[] = {
        {"escape and carriage return", "coil\x1b[2J\rdone", "coil\\x1B[2J\\x0Ddone", "\x1b\r"},
        {"a CSI of the C1 controls",
         "coil\xc2\x9b"
         "2Jdone",
         "coil\\u009B2Jdone", "\xc2\x9b"},
        {"a right-to-left override",
         "coil\xe2\x80\xae"
         "fdp.exe",
         "coil\\u202Efdp.exe", "\xe2\x80\xae"},
        {"an isolate that is never closed", "coil\xe2\x81\xa7x", "coil\\u2067x", "\xe2\x81\xa7"},
        {"a byte that is not UTF-8", "coil\xff!", "coil\\xFF!", "\xff"},
        {"an overlong slash", "coil\xc0\xaf", "coil\\xC0\\xAF", "\xc0"},
        {"a sequence cut short", "coil\xe2\x80", "coil\\xE2\\x80", "\xe2"},
        {"letters of other scripts", "bobine \xc3\xa9t\xc3\xa9 \xd0\x96",
         "bobine \xc3\xa9t\xc3\xa9 \xd0\x96", ""},
    };
    wind("H S", 2 + 12 * kYieldsPerTurn + 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindRecord r = journal();
        r.coil_name = c.coil_name;
        const std::string question = resumeQuestion(r);
        EXPECT_NE(question.find("\"" + c.shown + "\""), std::string::npos) << question;
        if (!c.never.empty()) {
            EXPECT_EQ(question.find(c.never), std::string::npos) << question;
        }
    }
}

TEST_F(JournalWindTest, TheWindLogTellsStartEndPausesAndTurns) {
    wind("H S:300 P:3 C");
    std::string problem;
    const std::optional<WindLog> log = readLastWindLog(path, problem);
    ASSERT_TRUE(log.has_value()) << problem;
    // wind() has already closed its writer, so no wind holds the journal.
    EXPECT_FALSE(log->running_now);
    const std::vector<std::string> lines = windLogLines(log->record);
    ASSERT_EQ(lines.size(), 5U);
    // rfind with position 0 tests for a prefix; the time that follows differs from run to run.
    EXPECT_EQ(lines[0].rfind("Started      ", 0), 0U) << lines[0];
    EXPECT_NE(lines[1].find("(finished)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Turns wound  36 of 36");
    EXPECT_EQ(lines[3].rfind("Pauses       1, ", 0), 0U) << lines[3];
    // The pause came in turn 7, and that turn was wound to its end first.
    EXPECT_NE(lines[4].find(", at turn 7"), std::string::npos) << lines[4];

    TempFolder empty;
    // A journal that does not exist gives no log but is not a problem either, so the message stays
    // empty.
    EXPECT_FALSE(readLastWindLog(empty.file("none"), problem).has_value());
    EXPECT_EQ(problem, "");
}

}  // namespace
}  // namespace keldravost
