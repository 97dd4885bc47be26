// A wind the journal holds unfinished is offered when the main window opens. "Resume" restores
// it paused where the journal says, and "C" then winds the rest exactly as the whole wind
// would; "Not now" leaves the journal and the window as they were; a finished wind is not
// offered.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "app/window_program.h"
#include "engine/engine.h"
#include "engine/scripted_wind.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/journal_writer.h"
#include "port/simulated_machine.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "ui/main_window.h"
#include "ui/resume_offer_dialog.h"
#include "ui/splash_screen.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;
using testing::waitUntil;

// 9 turns a layer, 4 layers; no delay, so the rest of the coil winds at once.
const CoilEntries kCoil =
    entriesWith({{Entry::LENGTH, "0.1"}, {Entry::WINDINGS, "40"}, {Entry::DELAY, "0"}});
// Where a wind is cut off is reckoned as 2 yields before the first turn, then 49 for each turn.
// Only 48 of those go with a coil byte, so yields and bytes must not be mixed up.
constexpr int kYieldsPerTurn = 49;

// Links the scripted wind to the journal feed, which sees the controller after the keys of each
// yield have been handled. It keeps only a reference, so the feed has to outlive it.
class FeedObserver final : public WindObserver {
  public:
    explicit FeedObserver(JournalFeed& feed) : feed_(feed) {}
    void beforeBuild(Controller&, ClockTime) override {}
    void atYield(const Controller&, std::int64_t) override {}
    void afterKeys(const Controller& c, YieldPoint point) override {
        // The flag is false at the steps of the winder and true at every other yield point.
        feed_.observe(c, point != YieldPoint::WinderStep);
    }

  private:
    JournalFeed& feed_;
};

// Winds kCoil without a window, journaled, cut off after max_yields as a power cut would;
// returns the coil bytes (the writes that are not 0).
std::vector<std::uint8_t> windJournaled(const char* keys, std::int64_t max_yields) {
    // The clock is virtual, so the wind takes no real time.
    VirtualClock clock;
    RecordingPort port(clock);
    ScriptedWindSetup setup;
    setup.entries = kCoil;
    setup.keys = parseKeyScript(keys).keys;
    setup.max_yields = max_yields;
    {
        // The writer and the feed live in this inner block, so both are gone, and the journal file
        // is let go, before a test reads it or starts the program on it.
        JournalWriter writer(testing::journalPath().toStdString(), [](const std::string&) {});
        JournalFeed feed(writer);
        // The feed is told of the coil before the wind starts, since the scripted run has no
        // window to do it.
        feed.coilCalculated(setup.entries, calculateCoil(setup.entries));
        FeedObserver observer(feed);
        runScriptedWind(port, clock, setup, &observer);
        feed.settle();
    }
    std::vector<std::uint8_t> coil_bytes;
    for (const auto& write : port.writes()) {
        // Zeros are writes that switch the coils off. They are left out so that a wind with a
        // pause can be compared byte for byte with one that had none.
        if (write.value != 0) {
            coil_bytes.push_back(write.value);
        }
    }
    return coil_bytes;
}

// Gives the same kind of list as windJournaled, but from the program's trace file: the heading
// line is skipped, then the second column of each line is read. stoi stops at the next comma, so
// "7,12,x" gives 12.
std::vector<std::uint8_t> traceCoilBytes(const std::string& csv) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    std::vector<std::uint8_t> bytes;
    while (std::getline(in, line)) {
        const int data = std::stoi(line.substr(line.find(',') + 1));
        if (data != 0) {
            bytes.push_back(static_cast<std::uint8_t>(data));
        }
    }
    return bytes;
}

// A missing file gives an empty string, so a test that compares before and after first makes sure
// that there was something to compare.
std::string fileBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only the settings are cleared here, because the FreshJournal listener removes the journal before
// every test. Within one test the journal stays, which is what lets a program find the wind left
// by windJournaled.
class ResumeOfferTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::removeSettings(); }
    void TearDown() override {
        // The program goes first, so the settings are not removed while it still runs.
        program.reset();
        testing::removeSettings();
    }

    void startAndAccept(WindowProgramOptions options = {"sim", ""}) {
        program = std::make_unique<WindowProgram>(std::move(options));
        // Connected before start(), so that no exit code can be missed.
        QObject::connect(program.get(), &WindowProgram::finished,
                         [this](int code) { exit_code = code; });
        program->start();
        QTest::mouseClick(child<QPushButton>(*program->splash(), "ACCEPT"), Qt::LeftButton);
        ASSERT_NE(program->mainWindow(), nullptr);
    }

    MainWindow& window() const { return *program->mainWindow(); }
    // Null when no offer was made, and again once an answered offer has been destroyed.
    ResumeOfferDialog* offer() const {
        return window().findChild<ResumeOfferDialog*>(QStringLiteral("RESUME_OFFER"));
    }
    QString entryText(const char* name) const { return child<QLineEdit>(window(), name)->text(); }
    PanelView view() const {
        PanelView current;
        program->engine()->snapshot(current);
        return current;
    }
    // exit_code is -1 until the program reports that it has finished. Only then is the program
    // destroyed, so the journal and the trace are read after it has let go of them.
    void closeAndFinish() {
        window().close();
        ASSERT_TRUE(waitUntil([this] { return exit_code >= 0; }));
        program.reset();
    }

    std::unique_ptr<WindowProgram> program;
    int exit_code = -1;
};

TEST_F(ResumeOfferTest, ResumeRestoresThePausedWindAndCWindsTheRestAsTheWholeWind) {
    const std::vector<std::uint8_t> whole = windJournaled("H S", kDefaultMaxYields);
    // 40 windings were asked for, but 4 layers of 9 turns make 36, each with 48 coil bytes: 1728
    // in all.
    ASSERT_EQ(whole.size(), 36U * 48U);
    // 2 + 588 + 30 makes 620 yields: twelve whole turns and a part of the next. Layer 2 holds
    // turns 10 to 18, hence the way back.
    windJournaled("H S", 2 + 12 * kYieldsPerTurn + 30);  // cut off in turn 13, on the way back
    const JournalContents journal = readJournal(testing::journalPath().toStdString());
    ASSERT_TRUE(journal.latest.has_value());
    // A copy, because the program started below goes on writing to the same journal.
    const WindRecord cut_off = *journal.latest;
    // Only whole turns count; the steps already made in turn 13 are not in this number.
    ASSERT_EQ(cut_off.REVCOUNT, 12);

    QTemporaryDir trace_dir;
    const std::string trace = (trace_dir.path() + "/resumed").toStdString();
    startAndAccept({"sim", trace});
    ASSERT_NE(offer(), nullptr);
    EXPECT_TRUE(offer()->isVisible());
    EXPECT_EQ(offer()->text(), QStringLiteral("Resume coil of gauge 32 wire on a 0.25 in core, "
                                              "0.1 in long, after turn 12 of 36, layer 2 of 4?"));
    EXPECT_TRUE(offer()->informativeText().contains(QStringLiteral("slipped a step or two")));

    QTest::mouseClick(offer()->resumeButton(), Qt::LeftButton);
    // The carriage position comes from the journal's record, so the status line proves that the
    // position was restored and not just the turn.
    const std::string paused =
        "COIL WINDING IN PROGRESS, SLIDECOUNT=" + std::to_string(cut_off.SLIDECOUNT) +
        ", REVCOUNT=12";
    ASSERT_TRUE(waitUntil([&] { return view().status_text == paused; })) << view().status_text;
    EXPECT_EQ(entryText("LENGTH"), QStringLiteral("0.1"));
    EXPECT_EQ(entryText("DELAY"), QStringLiteral("0"));
    EXPECT_FALSE(view().enabled[controlIndex(Control::CALCULATE_BUTTON)]);
    EXPECT_EQ(program->simulatedMachine()->dataRegister(), 0) << "paused with the coils off";
    QWidget* build = child<QWidget>(window(), "BUILD_BUTTON");
    // The key must not be sent before the focus has arrived, since "C" is meant for whichever
    // control has it.
    ASSERT_TRUE(waitUntil([&] { return window().focusWidget() == build; }))
        << "\"C\" goes to BUILD COIL";

    QTest::keyClicks(build, "c");
    ASSERT_TRUE(waitUntil([this] { return view().revcount == 36 && !view().winding; }));
    closeAndFinish();

    // The rest starts at byte 12 * 48 = 576, the first of turn 13: that turn is wound again from
    // its beginning, and the 1152 bytes that follow are those of the whole wind.
    EXPECT_EQ(traceCoilBytes(trace + ".csv"),
              std::vector<std::uint8_t>(whole.begin() + 12 * 48, whole.end()));
    const JournalContents after = readJournal(testing::journalPath().toStdString());
    ASSERT_TRUE(after.latest.has_value());
    EXPECT_EQ(after.latest->stage, WindStage::Finished);
    // The same id shows that the journal carried on the old wind instead of beginning a new one.
    EXPECT_EQ(after.latest->wind_id, cut_off.wind_id);
}

TEST_F(ResumeOfferTest, NotNowLeavesTheJournalAndTheWindowAsTheyWere) {
    // 2 + 245 + 10 makes 257 yields, so the wind stops a little way into turn 6.
    windJournaled("H S", 2 + 5 * kYieldsPerTurn + 10);
    const std::string journal_before = fileBytes(testing::journalPath());
    ASSERT_FALSE(journal_before.empty());

    startAndAccept();
    ASSERT_NE(offer(), nullptr);
    QTest::mouseClick(offer()->notNowButton(), Qt::LeftButton);
    // The box does not have to be gone as soon as the click returns; the wait lets events run
    // until it is.
    ASSERT_TRUE(waitUntil([this] { return offer() == nullptr; }));
    window().refresh();
    // The journal's coil has a length of 0.1, so 1.000 shows that none of its entries reached the
    // window.
    EXPECT_EQ(entryText("LENGTH"), QStringLiteral("1.000")) << "the saved entries stay";
    EXPECT_FALSE(child<QWidget>(window(), "BUILD_BUTTON")->isEnabled());
    closeAndFinish();
    EXPECT_EQ(fileBytes(testing::journalPath()), journal_before);
}

// With no powered machine on the port the connection check's box and the offer both come at
// start-up: one at a time, never one over the other, and each answered on its own.
TEST_F(ResumeOfferTest, TheOfferAndABadConnectionComeOneAtATime) {
    windJournaled("H S", 2 + 5 * kYieldsPerTurn + 10);
    startAndAccept({"sim:unpowered", ""});
    // Lists only the visible boxes, because one that waits for its turn may already exist as a
    // hidden child.
    const auto shown = [this] {
        window().refresh();
        QStringList titles;
        for (const QMessageBox* box : window().findChildren<QMessageBox*>()) {
            if (box->isVisible()) {
                titles << box->windowTitle();
            }
        }
        return titles;
    };
    QStringList seen;
    for (int answered = 0; answered < 2; ++answered) {
        QStringList titles;
        ASSERT_TRUE(waitUntil([&] {
            titles = shown();
            return !titles.isEmpty();
        }));
        ASSERT_EQ(titles.size(), 1) << titles.join(QStringLiteral(", ")).toStdString();
        // The list is read again after the pause: a second box that came up over the first would
        // show here.
        QTest::qWait(50);  // what else may come meanwhile waits its turn
        ASSERT_EQ(shown(), titles);
        seen << titles.front();
        // The box is taken from the window's own queue of dialogs, so this also checks that the
        // one on the screen is the queue's current one.
        QMessageBox* box = window().dialogs().current() != nullptr
                               ? qobject_cast<QMessageBox*>(window().dialogs().current())
                               : nullptr;
        ASSERT_NE(box, nullptr);
        if (box == offer()) {
            QTest::mouseClick(offer()->notNowButton(), Qt::LeftButton);
        } else {
            box->button(QMessageBox::Ok)->click();
        }
    }
    // Which of the two comes first is left open; the test asks only that both came.
    EXPECT_TRUE(seen.contains(QStringLiteral("BAD CONNECTION")));
    EXPECT_EQ(seen.size(), 2);
    EXPECT_TRUE(waitUntil([&] { return shown().isEmpty(); }));
    closeAndFinish();
}

// A journal whose wind no machine can have wound (a record tampered with, its checksum made
// good again) is not offered: the window says why, naming the journal, and leaves it exactly as
// it was.
TEST_F(ResumeOfferTest, AnImpossibleWindIsNotOfferedAndTheJournalIsLeftAsItWas) {
    const struct {
        const char* name;
        // Each change spoils one thing in a record that is otherwise good, so the message can be
        // matched to that one reason.
        std::function<void(WindRecord&)> change;
        const char* says;
    } cases[] = {
        {"turn 0 with the carriage mid-layer",
         [](WindRecord& r) {
             r.REVCOUNT = 0;
             r.SLIDECOUNT = r.targets.MAX_SLIDESTEPS / 2;
         },
         "stands where no wind of its coil can be"},
        {"written in year 9999", [](WindRecord& r) { r.written_unix_ms = 253'402'300'799'000; },
         "times are not those of a wind"},
        {"a pause at turn 10^9",
         [](WindRecord& r) {
             // The coil has only 36 turns. The pause's times lie just before the record was
             // written and the count agrees with the list, so the turn alone is impossible.
             r.pauses.push_back(WindPause{r.written_unix_ms - 10, r.written_unix_ms - 5,
                                          1'000'000'000, PauseCause::Operator});
             r.pause_count = 1;
         },
         "does not fit the wind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windJournaled("H S", 2 + 5 * kYieldsPerTurn + 10);
        const std::string path = testing::journalPath().toStdString();
        std::optional<WindRecord> record = readJournal(path).latest;
        ASSERT_TRUE(record.has_value());
        c.change(*record);
        std::array<std::uint8_t, kRecordBytes> bytes{};
        ASSERT_TRUE(encodeWindRecord(*record, bytes));
        {
            // Opened for reading as well as writing, because a stream opened for output alone
            // would empty the file first.
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            // The record goes into both slots, so that the reader can't fall back on a good older
            // one.
            for (const std::streamoff slot :
                 {std::streamoff{0}, std::streamoff{kJournalSlotBytes}}) {
                file.seekp(slot);
                file.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            }
        }
        const std::string journal_before = fileBytes(testing::journalPath());

        startAndAccept();
        QMessageBox* box = testing::boxTitled(QStringLiteral("WIND JOURNAL"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(testing::journalPath())) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QString::fromUtf8(c.says))) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(QStringLiteral("left as it is")))
            << box->text().toStdString();
        EXPECT_EQ(offer(), nullptr);
        box->accept();
        closeAndFinish();
        // Set back for the next pass; otherwise closeAndFinish would take the old code for the new
        // program's and not wait.
        exit_code = -1;
        EXPECT_EQ(fileBytes(testing::journalPath()), journal_before);
    }
}

TEST_F(ResumeOfferTest, AFinishedOrEndedWindIsNotOffered) {
    // The first script winds to the end and the second ends the wind early with T. Both leave a
    // journal behind, but with nothing to resume.
    for (const char* keys : {"H S", "H S:100 T"}) {
        SCOPED_TRACE(keys);
        windJournaled(keys, kDefaultMaxYields);
        startAndAccept();
        EXPECT_EQ(offer(), nullptr);
        closeAndFinish();
        exit_code = -1;
    }
}

}  // namespace
}  // namespace keldravost
