// The window program on the simulated step box, driven as the operator drives it: the keys are
// typed into the window, go through its key handling to the engine, and the box's own pins show
// what they did. Counts and ordering only: a loaded computer may run the simulated box slower
// than real time, and the bounds on time are generous ones.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/window_program.h"
#include "box/key_reach.h"
#include "box/pty_box.h"
#include "calculator/coil_entries.h"
#include "engine/engine.h"
#include "port/box/box_port.h"
#include "port/connection_check.h"
#include "port/port_back_ends.h"
#include "support/entries_with.h"
#include "ui/main_window.h"
#include "ui/splash_screen.h"
#include "ui/ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;
using testing::PtyBox;
using testing::SimulatedBox;
using testing::waitUntil;

// 2000 turns at 1 ms a step: a wind that goes on far longer than the test needs.
const CoilEntries kLongCoil = entriesWith({{Entry::LENGTH, "1.0"},
                                           {Entry::WIRE_GAUGE, "30"},
                                           {Entry::WINDINGS, "2000"},
                                           {Entry::DELAY, "1"}});

class BoxWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::removeSettings();
        box.setStatusLine(false);  // a powered machine on the box's lead
        program = std::make_unique<WindowProgram>(WindowProgramOptions{"box:" + box.terminal(), ""},
                                                  [this](std::string_view port_choice) {
                                                      PortOpenResult opened = openPort(port_choice);
                                                      box_port = opened.box;
                                                      return opened;
                                                  });
        QObject::connect(program.get(), &WindowProgram::finished,
                         [this](int code) { exit_code = code; });
        program->start();
        QTest::mouseClick(child<QPushButton>(*program->splash(), "ACCEPT"), Qt::LeftButton);
        ASSERT_NE(program->mainWindow(), nullptr);
    }
    void TearDown() override {
        program.reset();
        testing::removeSettings();
    }

    MainWindow& window() const { return *program->mainWindow(); }
    QWidget* widget(const char* name) const {
        window().refresh();
        return child<QWidget>(window(), name);
    }
    QLineEdit* field(const EntryField& entry) const {
        window().refresh();
        return window().findChild<QLineEdit*>(
            QString::fromLatin1(entry.name.data(), static_cast<qsizetype>(entry.name.size())));
    }
    std::string status() const {
        window().refresh();
        return child<QLabel>(window(), "StatusBar1_Panel1")->text().toStdString();
    }
    PanelView view() const {
        PanelView current;
        program->engine()->snapshot(current);
        return current;
    }
    void type(const char* keys) { QTest::keyClicks(widget("BUILD_BUTTON"), keys); }

    // Types key and counts the steps the box plays from then until its lines are off. Counted
    // from just after the key went in: a pause of this thread between the two can only make the
    // count smaller, so it never depends on how fast the computer is.
    std::size_t stepsUntilOffAfter(const char* key) {
        type(key);
        const std::uint64_t key_cycle = box.cycleNow();
        EXPECT_TRUE(waitUntil([this] { return box.coils() == 0; }))
            << "the box's lines stayed on after " << key;
        return testing::stepsPlayedAfterKey(box.steps(), key_cycle);
    }

    // Lets the box play on for a while, then whether its lines are still off.
    bool staysOff() {
        const std::uint64_t from = box.cycle();
        waitUntil([&] { return box.cycle() > from + SimulatedBox::kCyclesPerSecond / 10; });
        return box.coils() == 0;
    }

    // At 1 ms a step: the steps within the horizon the program has sent them by, and two more.
    std::size_t mostStepsAfterKey() const {
        return testing::mostStepsAfterKey(box_port->largestHorizon(), std::chrono::milliseconds(1));
    }

    PtyBox box;
    BoxPort* box_port = nullptr;  // the program's, once it has opened it
    std::unique_ptr<WindowProgram> program;
    int exit_code = -1;
};

TEST_F(BoxWindowTest, PauseContinueAndEndTypedIntoTheWindowTakeEffectWithinTheHorizon) {
    // The machine's status line checked, through the step box rather than a parallel port.
    ASSERT_TRUE(waitUntil([this] {
        return view().status_text == "Good connection to KELDRAVOST verified through the step box.";
    })) << view().status_text
        << (view().message ? view().message->text : "");
    EXPECT_EQ(box.coils(), 0);

    for (const EntryField& entry : kEntryFields) {
        field(entry)->setText(QString::fromStdString(kLongCoil[entry.entry]));
    }
    QTest::mouseClick(widget("CALCULATE_BUTTON"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return widget("BUILD_BUTTON")->isEnabled(); }));
    QTest::mouseClick(widget("BUILD_BUTTON"), Qt::LeftButton);
    type("H");
    type("S");
    // Past the start ramp (about 1.2 s at 1 ms): steps a millisecond apart.
    ASSERT_TRUE(waitUntil([this] { return box.steps().size() > 200; })) << status();
    ASSERT_TRUE(waitUntil([this] { return view().winding; }));

    const std::size_t after_pause = stepsUntilOffAfter("P");
    EXPECT_LE(after_pause, mostStepsAfterKey());
    EXPECT_TRUE(staysOff()) << "paused";
    ASSERT_TRUE(waitUntil([this] { return !view().winding; }));

    const std::size_t paused_at = box.steps().size();
    type("C");
    ASSERT_TRUE(waitUntil([&] { return box.steps().size() > paused_at + 100; })) << status();
    EXPECT_TRUE(view().winding);

    const std::size_t after_end = stepsUntilOffAfter("T");
    EXPECT_LE(after_end, mostStepsAfterKey());
    EXPECT_TRUE(staysOff()) << "ended";
    // Ended: the entries and CALCULATE are the operator's again, BUILD COIL waits for a new
    // calculation, and the status panel keeps the wind's last line.
    ASSERT_TRUE(waitUntil([&] {
        bool open_again = widget("CALCULATE_BUTTON")->isEnabled();
        for (const EntryField& entry : kEntryFields) {
            open_again = open_again && field(entry)->isEnabled();
        }
        return open_again && !widget("BUILD_BUTTON")->isEnabled() && !view().winding;
    }));
    EXPECT_TRUE(status().starts_with("COIL WINDING IN PROGRESS")) << status();
    QTest::mouseClick(widget("CALCULATE_BUTTON"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return widget("BUILD_BUTTON")->isEnabled(); }));
    EXPECT_EQ(box.coils(), 0);

    window().close();
    ASSERT_TRUE(waitUntil([this] { return exit_code >= 0; }));
    EXPECT_EQ(exit_code, 0);
    program.reset();
    EXPECT_EQ(box.coils(), 0);
}

}  // namespace
}  // namespace keldravost
