#include "ui/main_window.h"
#include "ui/design_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>

#include <cerrno>
#include <cmath>
#include <span>
#include <string>

#include "calculator/winding_note.h"
#include "engine/engine.h"
#include "port/box/box_texts.h"
#include "port/connection_check.h"
#include "port/ppdev_port.h"
#include "support/entries_with.h"
#include "ui/additions_row.h"
#include "ui/caption_frame.h"
#include "ui/shape_widget.h"
#include "ui/text_fit.h"
#include "ui/window_commands.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::child;
using testing::FakeEngine;
using testing::waitUntil;

class MainWindowTest : public ::testing::Test {
  protected:
    FakeEngine engine;
    MainWindow window{engine};

    QWidget* widget(const char* name) const { return child<QWidget>(window, name); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(window, name); }

    void showActive() {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The engine's last frame, drawn at once.
    void publish() { window.refresh(); }
};

struct Placement {
    const char* name;
    int left, top, width, height;  // twips, relative to the window or the enclosing frame
};

int pixels(int twips) {
    return static_cast<int>(twips / 15.0 + 0.5);
}

// Each control at its twips, as 15 twips to a pixel makes them.
void expectPlacedAt(const QWidget& window, std::span<const Placement> placements) {
    for (const Placement& placement : placements) {
        SCOPED_TRACE(placement.name);
        const QWidget* control = child<QWidget>(window, placement.name);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->geometry(), QRect(pixels(placement.left), pixels(placement.top),
                                             pixels(placement.width), pixels(placement.height)));
    }
}

// Positions and sizes of the panel's controls, and what 15 twips to a pixel makes of them.
TEST_F(MainWindowTest, ControlsSitWhereThePanelPutsThem) {
    const Placement placements[] = {
        {"hub", 765, 510, 2820, 255},
        {"coilend_0", 1020, 15, 255, 1245},
        {"coilend_1", 3060, 15, 255, 1245},
        {"COIL_WINDINGS", 1275, 510, 1800, 270},
        {"Label2", 0, 510, 720, 270},
        {"CORE_DIA", 4080, 450, 975, 375},
        {"LENGTH", 1530, 1530, 1215, 375},
        {"Frame1", 3690, 900, 2055, 1100},
        {"Option1_0", 255, 255, 1545, 270},
        {"Option1_2", 255, 765, 1545, 270},
        {"CALCULATE_BUTTON", 5355, 255, 1290, 525},
        {"BUILD_BUTTON", 6885, 255, 1290, 525},
        {"Frame2_0", 5865, 1020, 2310, 780},
        {"Frame2_1", 5865, 2040, 2310, 780},
        {"Shape1_3", 255, 255, 270, 270},
        {"Shape1_0", 1785, 255, 270, 270},
        {"Shape1_7", 255, 255, 270, 270},
        {"Shape1_4", 1785, 255, 270, 270},
        {"Frame3", 6840, 2925, 1350, 900},
        {"Option2_0", 135, 225, 840, 270},
        {"Option2_1", 135, 495, 1020, 270},
        {"Image1", 5850, 2925, 900, 915},
        {"Label1_0", 255, 2040, 1215, 255},
        {"WIRE_GAUGE", 1530, 2040, 1215, 375},
        {"WIRE_DIA", 2790, 2070, 1215, 375},
        {"Label1_5", 4050, 2070, 1650, 480},
        {"Label1_1", 240, 2550, 1215, 255},
        {"WINDINGS", 1530, 2550, 1215, 375},
        {"CAL_FEET", 2805, 2550, 1215, 375},
        {"Label1_8", 0, 3060, 1470, 510},
        {"DELAY", 1530, 3060, 1215, 375},
        {"CAL_DIA_0", 2805, 3060, 1215, 405},
        {"CAL_LAYERS", 1530, 3570, 1215, 405},
        {"STEPS", 2805, 3570, 1215, 405},
        {"Label1_7", 0, 4080, 1500, 765},
        {"STEPR", 1530, 4080, 1215, 405},
        {"WINDSPERLAYER", 2805, 4095, 1215, 405},
        {"RESISTANCE", 2790, 4605, 1215, 405},
        {"MAXVOLTAGE", 5600, 4610, 1215, 405},
        {"Label1_11", 6900, 4590, 1500, 480},
    };
    expectPlacedAt(window, placements);
}

// The client area is the panel's 8310 x 5370 twips, with StatusBar1 at 5100, 270 high, and its
// three panels; above it only the menu bar and the row of additions, 270 twips high.
TEST_F(MainWindowTest, ClientAreaAndStatusBarSitAtTheirTwips) {
    window.show();
    const QWidget* menu_bar = widget("MENU_BAR");
    ASSERT_NE(menu_bar, nullptr);
    const int menu_height = menu_bar->height();
    EXPECT_GT(menu_height, 0);
    EXPECT_EQ(menu_bar->geometry(), QRect(0, 0, 554, menu_height));
    EXPECT_EQ(widget("EXTRAS_ROW")->geometry(), QRect(0, menu_height, 554, pixels(270)));
    EXPECT_EQ(widget("CLIENT_AREA")->geometry(),
              QRect(0, menu_height + pixels(270), pixels(8310), pixels(5370)));
    EXPECT_EQ(window.size(), QSize(pixels(8310), menu_height + pixels(270) + pixels(5370)))
        << "taller than the client area by the two strips only";
    const Placement placements[] = {
        // relative to the client area
        {"StatusBar1", 0, 5100, 8310, 270},
        // relative to the status bar: the messages, the date, the time
        {"StatusBar1_Panel1", 0, 0, 6500, 270},
        {"StatusBar1_Panel2", 6500, 0, 750, 270},
        {"StatusBar1_Panel3", 7250, 0, 1060, 270},
    };
    expectPlacedAt(window, placements);
    // Every control of the panel is in the client area, inside it and above the status bar.
    for (const char* name : {"CORE_DIA", "BUILD_BUTTON", "Frame3", "MAXVOLTAGE", "INDUCTANCE",
                             "WIND_TIME", "Label1_11"}) {
        const QWidget* control = widget(name);
        EXPECT_EQ(control->parentWidget(), widget("CLIENT_AREA")) << name;
        EXPECT_LE(control->geometry().bottom(), pixels(5100)) << name;
    }
}

TEST_F(MainWindowTest, LinesRunBetweenTheirEndPoints) {
    const LineShape* core_dimension = child<LineShape>(window, "Line1_5");
    const LineShape* length_dimension = child<LineShape>(window, "Line1_4");
    const LineShape* flange_top = child<LineShape>(window, "Line2");
    ASSERT_TRUE(core_dimension && length_dimension && flange_top);
    EXPECT_EQ(core_dimension->from(), QPoint(255, 34));
    EXPECT_EQ(core_dimension->to(), QPoint(255, 51));
    EXPECT_EQ(length_dimension->geometry(), QRect(QPoint(85, 110), QPoint(204, 110)));
    EXPECT_EQ(flange_top->geometry(), QRect(QPoint(17, 0), QPoint(51, 0)));
}

TEST_F(MainWindowTest, IndicatorsReadAsFourBitNumbersHighestBitLeft) {
    for (const char* frame_name : {"Frame2_0", "Frame2_1"}) {
        const QGroupBox* frame = child<QGroupBox>(window, frame_name);
        ASSERT_NE(frame, nullptr);
        const int base = frame_name[7] == '0' ? 0 : 4;
        int previous_x = -1;
        for (int bit = base + 3; bit >= base; --bit) {
            const auto* indicator =
                child<ShapeWidget>(*frame, QStringLiteral("Shape1_%1").arg(bit).toLatin1());
            ASSERT_NE(indicator, nullptr) << bit;
            EXPECT_GT(indicator->x(), previous_x) << bit;
            previous_x = indicator->x();
        }
    }
    engine.view.coils = 0b1000'0001;  // the winder's coil 0 and the carriage's coil 3
    publish();
    for (int bit = 0; bit < 8; ++bit) {
        const auto* indicator =
            child<ShapeWidget>(window, QStringLiteral("Shape1_%1").arg(bit).toLatin1());
        const bool on = bit == 0 || bit == 7;
        EXPECT_EQ(indicator->fillColor(), on ? QColor(255, 0, 0) : QColor(255, 255, 255)) << bit;
    }
}

TEST_F(MainWindowTest, FontsResolveToTheMetricCompatibleFaces) {
    for (const char* name : {"WIRE_GAUGE", "CORE_DIA", "WIRE_DIA", "CAL_DIA_0", "Label2"}) {
        const QFontInfo info(widget(name)->font());
        EXPECT_TRUE(info.fixedPitch()) << name << " " << info.family().toStdString();
        EXPECT_EQ(widget(name)->font().pointSize(), 12) << name;
    }
    for (const char* name : {"Label1_0", "Label1_11", "CALCULATE_BUTTON", "BUILD_BUTTON"}) {
        const QFontInfo info(widget(name)->font());
        EXPECT_FALSE(info.fixedPitch()) << name;
        EXPECT_DOUBLE_EQ(widget(name)->font().pointSizeF(), 9.75) << name;
    }
}

TEST_F(MainWindowTest, ResultsAreCyanReadOnlyAndTakeNoFocus) {
    for (const char* name :
         {"WIRE_DIA", "STEPR", "WINDSPERLAYER", "CAL_LAYERS", "STEPS", "CAL_FEET", "RESISTANCE",
          "MAXVOLTAGE", "CAL_DIA_0", "INDUCTANCE", "WIND_TIME"}) {
        const QLineEdit* result = field(name);
        ASSERT_NE(result, nullptr) << name;
        EXPECT_TRUE(result->isReadOnly()) << name;
        EXPECT_EQ(result->focusPolicy(), Qt::NoFocus) << name;
        EXPECT_EQ(result->palette().color(QPalette::Base), QColor(192, 255, 255)) << name;
    }
    EXPECT_EQ(child<ShapeWidget>(window, "COIL_WINDINGS")->fillColor(), QColor(0, 128, 0));
    EXPECT_EQ(field("CORE_DIA")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

// A row of the entry table is a field of the window: in the client area above the status bar,
// clear of the other fields, buttons and frames, taking the focus at least by a click, and what
// is typed into it is that entry's text.
TEST_F(MainWindowTest, EveryEntryOfTheTableIsAFieldOfTheWindow) {
    window.formLoad(defaultEntries(), 0, 0);
    showActive();
    QWidget* client = widget("CLIENT_AREA");
    for (const EntryField& entry : kEntryFields) {
        const std::string name(entry.name);
        const std::string checklist = "HACKING.md, \"Adding an entry field\": " + name;
        QLineEdit* edit = field(name.c_str());
        ASSERT_NE(edit, nullptr) << checklist << " has no field in the window";
        EXPECT_EQ(edit->parentWidget(), client) << checklist << " is not in the client area";
        EXPECT_FALSE(edit->geometry().isEmpty()) << checklist << " has no size";
        EXPECT_LE(edit->geometry().bottom(), pixels(5100))
            << checklist << " is under the status bar";
        for (QWidget* other : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const bool control = qobject_cast<QLineEdit*>(other) != nullptr ||
                                 qobject_cast<QAbstractButton*>(other) != nullptr ||
                                 qobject_cast<QGroupBox*>(other) != nullptr;
            if (other != edit && control && other->isVisible()) {
                EXPECT_FALSE(edit->geometry().intersects(other->geometry()))
                    << checklist << " covers " << other->objectName().toStdString();
            }
        }
        EXPECT_TRUE(edit->focusPolicy() & Qt::ClickFocus) << checklist << " takes no focus";
        edit->setText(QString::fromStdString(name + " as typed"));
        EXPECT_EQ(window.entryTexts()[entry.entry], name + " as typed") << checklist;
    }
}

// The panel's tab order, in which Tab reaches each option group at its chosen button, whichever
// was saved, and whichever of the group had the focus before.
TEST_F(MainWindowTest, TabOrderAndInitialFocus) {
    struct Case {
        const char* name;
        std::int16_t port, mode;     // as saved
        const char* focused_before;  // a button of a group that had the focus once, if any
        const char *port_stop, *mode_stop;
    };
    const Case cases[] = {
        {"the first buttons saved", 0, 0, nullptr, "Option1_0", "Option2_0"},
        {"LPT3 and Hi-Torque saved", 2, 1, nullptr, "Option1_2", "Option2_1"},
        {"LPT2 saved, LPT1 had the focus", 1, 0, "Option1_0", "Option1_1", "Option2_0"},
        {"Wave saved, Hi-Torque had the focus", 0, 0, "Option2_1", "Option1_0", "Option2_0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        MainWindow panel{fake};
        panel.formLoad(defaultEntries(), c.port, c.mode);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(panel, "WIRE_GAUGE"));
        fake.view.enabled.fill(true);  // BUILD COIL takes the focus only while enabled
        panel.refresh();
        if (c.focused_before != nullptr) {
            child<QWidget>(panel, c.focused_before)->setFocus(Qt::OtherFocusReason);
            child<QWidget>(panel, "WIRE_GAUGE")->setFocus(Qt::OtherFocusReason);
        }
        const char* expected[] = {"CALCULATE_BUTTON", "BUILD_BUTTON", "CORE_DIA", "LENGTH",
                                  "WINDINGS",         c.port_stop,    "DELAY",    c.mode_stop,
                                  "WIRE_GAUGE"};
        for (const char* name : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
        }
    }
}

// The menu bar is made from the one table of commands: each row is an action in its menu with a
// mnemonic, and a key that works wherever the focus is (About is reached by its mnemonics).
TEST_F(MainWindowTest, EveryCommandIsInItsMenuWithAMnemonicAndAKey) {
    auto* menu_bar = child<QMenuBar>(window, "MENU_BAR");
    ASSERT_NE(menu_bar, nullptr);
    QStringList titles;
    for (QAction* menu : menu_bar->actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles, (QStringList{"&Coil", "&Machine", "&Help"}));
    for (const WindowCommand& command : windowCommands()) {
        SCOPED_TRACE(command.object_name);
        QAction* action = window.commandAction(command.object_name);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(window.actions().contains(action));
        EXPECT_TRUE(action->text().contains(QLatin1Char('&')));
        QMenu* menu = menu_bar->actions()[static_cast<int>(command.menu)]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->actions().contains(action));
        if (std::string_view(command.object_name) != "ABOUT") {
            ASSERT_FALSE(action->shortcut().isEmpty());
            // Never a plain letter: those are the commands typed on BUILD COIL.
            const QKeyCombination key = action->shortcut()[0];
            EXPECT_TRUE(key.keyboardModifiers() != Qt::NoModifier ||
                        (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35));
            EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut);
        }
    }
}

// Design coil's "Use" puts the chosen coil into the entries and forgets the last calculation, so
// that BUILD COIL never winds what the screen no longer shows; it calculates nothing itself.
TEST_F(MainWindowTest, DesignCoilFillsTheEntriesAndCalculatesNothing) {
    window.formLoad(defaultEntries(), 0, 0);
    showActive();
    engine.posted.clear();
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    auto* dialog = window.findChild<DesignDialog*>(QStringLiteral("DESIGN_DIALOG"));
    ASSERT_NE(dialog, nullptr);
    child<QLineEdit>(*dialog, "DESIGN_TARGET")->setText(QStringLiteral("5000"));
    dialog->design();
    ASSERT_TRUE(waitUntil([dialog] { return !dialog->designing(); }));
    dialog->table()->selectRow(1);
    dialog->useButton()->click();
    EXPECT_EQ(field("WINDINGS")->text(), "29128");
    EXPECT_EQ(field("WIRE_GAUGE")->text(), "32");
    EXPECT_EQ(engine.kinds(), std::vector{EngineCommand::Kind::ForgetCalculation});

    // While the entries are off (armed or winding) there is nothing to design into.
    engine.view.enabled.fill(false);
    publish();
    EXPECT_FALSE(window.commandAction("DESIGN_COIL")->isEnabled());
}

// The Machine menu's keys do what the buttons do, and only while the buttons are enabled.
TEST_F(MainWindowTest, TheMachineKeysActAsTheButtonsWhileTheyAreEnabled) {
    window.formLoad(defaultEntries(), 0, 0);
    showActive();
    engine.posted.clear();
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(engine.posted.empty()) << "BUILD COIL is disabled until a calculation";
    EXPECT_FALSE(window.commandAction("BUILD_ACTION")->isEnabled());
    QTest::keyClick(&window, Qt::Key_F9);
    ASSERT_EQ(engine.kinds(), std::vector{EngineCommand::Kind::Calculate});

    engine.view.enabled[controlIndex(Control::BUILD_BUTTON)] = true;
    publish();
    EXPECT_TRUE(window.commandAction("BUILD_ACTION")->isEnabled());
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), widget("BUILD_BUTTON"));
    widget("DELAY")->setFocus();
    QTest::keyClick(&window, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(engine.kinds(),
              (std::vector{EngineCommand::Kind::Calculate, EngineCommand::Kind::Build}));
    EXPECT_EQ(QApplication::focusWidget(), widget("BUILD_BUTTON")) << "ready for the key commands";

    // Armed: the entries and CALCULATE are off, and so are their commands.
    engine.view.enabled.fill(false);
    engine.view.enabled[controlIndex(Control::BUILD_BUTTON)] = true;
    publish();
    EXPECT_FALSE(window.commandAction("CALCULATE_ACTION")->isEnabled());
    EXPECT_FALSE(window.commandAction("OPEN_COIL")->isEnabled());
    QTest::keyClick(&window, Qt::Key_F9);
    EXPECT_EQ(engine.posted.size(), 2u);
}

// "T" on BUILD COIL switches it off and the entries and CALCULATE on: the focus goes straight to
// CALCULATE, where the letter the operator types next by habit ("s", "c") does nothing; not to
// CORE_DIA, whose text it would overwrite, nor to a port button, where the next arrow key would
// change the port.
TEST_F(MainWindowTest, AfterTTheFocusGoesWhereALetterDoesNothing) {
    struct Case {
        const char* name;
        bool entries_on;  // what the view after "T" enables besides CALCULATE
        const char* focus;
    };
    const Case cases[] = {
        {"T ends a wind", true, "CALCULATE_BUTTON"},
        {"BUILD COIL off with the entries still locked", false, "CALCULATE_BUTTON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        MainWindow panel{fake};
        panel.formLoad(defaultEntries(), 0, 0);
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        // Armed: only BUILD COIL on, and it has the keys.
        fake.view.enabled.fill(false);
        fake.view.enabled[controlIndex(Control::BUILD_BUTTON)] = true;
        panel.refresh();
        child<QWidget>(panel, "BUILD_BUTTON")->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), child<QWidget>(panel, "BUILD_BUTTON"));
        fake.view.enabled.fill(c.entries_on);
        fake.view.enabled[controlIndex(Control::CALCULATE_BUTTON)] = true;
        fake.view.enabled[controlIndex(Control::BUILD_BUTTON)] = false;
        // Every control the focus passes through is one a screen reader announces.
        std::vector<std::string> focused;
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
                focused.push_back(now != nullptr ? now->objectName().toStdString() : "");
            });
        panel.refresh();
        QObject::disconnect(watch);
        EXPECT_EQ(focused, std::vector<std::string>{c.focus}) << "straight there, through nothing";
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.focus);
        fake.posted.clear();
        QTest::keyClicks(QApplication::focusWidget(), "sc");
        EXPECT_EQ(child<QLineEdit>(panel, "CORE_DIA")->text(), "0.25") << "a letter typed by habit";
        EXPECT_TRUE(fake.posted.empty());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_TRUE(child<QRadioButton>(panel, "Option1_0")->isChecked());
        for (const EngineCommand& command : fake.posted) {
            EXPECT_NE(command.kind, EngineCommand::Kind::SelectPort) << "an arrow changed the port";
        }
    }
}

TEST_F(MainWindowTest, KeysAreCommandsOnlyOnBuildCoil) {
    engine.view.enabled.fill(true);
    publish();
    QTest::keyClicks(widget("WIRE_GAUGE"), "rh");
    EXPECT_EQ(field("WIRE_GAUGE")->text(), QStringLiteral("rh"));
    EXPECT_TRUE(engine.posted.empty());

    QTest::keyClicks(widget("BUILD_BUTTON"), "rH7");
    ASSERT_EQ(engine.posted.size(), 3u);
    EXPECT_EQ(engine.posted[0].kind, EngineCommand::Kind::Key);
    EXPECT_EQ(engine.posted[0].value, 'r');  // the controller takes either case
    EXPECT_EQ(engine.posted[1].value, 'H');
    EXPECT_EQ(engine.posted[2].value, '7');
}

// Enter on a field or an option button presses BUILD COIL and gives it the focus, where the key
// commands are read: the field goes off with the build command, and the focus must not pass on
// to the port or motor-mode button after it.
TEST_F(MainWindowTest, EnterPressesBuildCoilFromAFieldButNotWhileItIsDisabled) {
    window.formLoad(defaultEntries(), 0, 0);
    showActive();
    engine.posted.clear();
    QTest::keyClick(widget("DELAY"), Qt::Key_Return);
    EXPECT_TRUE(engine.posted.empty()) << "BUILD COIL is disabled until a calculation";

    for (const char* pressed_on : {"WINDINGS", "DELAY", "Option1_0", "BUILD_BUTTON"}) {
        SCOPED_TRACE(pressed_on);
        engine.view.enabled.fill(true);
        publish();
        engine.posted.clear();
        widget(pressed_on)->setFocus();
        QTest::keyClick(widget(pressed_on), Qt::Key_Return);
        EXPECT_EQ(engine.kinds(), std::vector{EngineCommand::Kind::Build});
        // Armed, as the engine publishes it: only BUILD COIL on.
        engine.view.enabled.fill(false);
        engine.view.enabled[controlIndex(Control::BUILD_BUTTON)] = true;
        publish();
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "BUILD_BUTTON");
        engine.posted.clear();
        QTest::keyClicks(QApplication::focusWidget(), "h");
        ASSERT_EQ(engine.kinds(), std::vector{EngineCommand::Kind::Key});
        EXPECT_EQ(engine.posted[0].value, 'h');
    }
}

TEST_F(MainWindowTest, CalculateSendsTheEntryTextsAsTheyStand) {
    window.show();
    const CoilEntries typed = entriesWith({{Entry::CORE_DIA, "0.3"},
                                           {Entry::LENGTH, "2"},
                                           {Entry::WIRE_GAUGE, "032"},
                                           {Entry::WINDINGS, "abc"},
                                           {Entry::DELAY, "-1"}});
    for (const EntryField& entry : kEntryFields) {
        field(std::string(entry.name).c_str())->setText(QString::fromStdString(typed[entry.entry]));
    }
    QTest::mouseClick(widget("CALCULATE_BUTTON"), Qt::LeftButton);
    ASSERT_EQ(engine.posted.size(), 1u);
    const EngineCommand& command = engine.posted[0];
    EXPECT_EQ(command.kind, EngineCommand::Kind::Calculate);
    for (const EntryField& entry : kEntryFields) {
        EXPECT_EQ(command.entries[entry.entry], typed[entry.entry]) << entry.name;
    }
    EXPECT_EQ(command.entries[Entry::WIRE_GAUGE], "032") << "sent as typed, not rewritten";
}

TEST_F(MainWindowTest, FormLoadSetsTheEntriesThenSelectsPortModeAndConstants) {
    window.formLoad(entriesWith({{Entry::CORE_DIA, "0.5"},
                                 {Entry::LENGTH, "2.000"},
                                 {Entry::WIRE_GAUGE, "30"},
                                 {Entry::WINDINGS, "400"},
                                 {Entry::DELAY, "4"}}),
                    2, 1);
    EXPECT_EQ(field("CORE_DIA")->text(), "0.5");
    EXPECT_EQ(field("DELAY")->text(), "4");
    EXPECT_TRUE(child<QRadioButton>(window, "Option1_2")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(window, "Option2_1")->isChecked());
    ASSERT_EQ(engine.posted.size(), 3u) << "each choice selected once, not twice";
    EXPECT_EQ(engine.posted[0].kind, EngineCommand::Kind::SelectPort);
    EXPECT_EQ(engine.posted[0].value, 2);
    EXPECT_EQ(engine.posted[1].kind, EngineCommand::Kind::SelectMotorMode);
    EXPECT_EQ(engine.posted[1].value, 1);
    EXPECT_EQ(engine.posted[2].kind, EngineCommand::Kind::InitialiseConstants);
    EXPECT_EQ(window.chosenPort(), 2);
    EXPECT_EQ(window.chosenMotorMode(), 1);
}

// A click anywhere on an option button as drawn, its caption or the room right of it, chooses it.
TEST_F(MainWindowTest, ChoosingAnOptionPostsItsSelectionAndSwitchesTheOthersOff) {
    struct Case {
        const char* button;
        bool right_end;  // clicked at its right end, past its caption; else at its middle
        EngineCommand::Kind kind;
        std::int16_t value;
        const char* switched_off;
    };
    const Case cases[] = {
        {"Option1_1", false, EngineCommand::Kind::SelectPort, 1, "Option1_0"},
        {"Option2_1", false, EngineCommand::Kind::SelectMotorMode, 1, "Option2_0"},
        {"Option1_2", true, EngineCommand::Kind::SelectPort, 2, "Option1_1"},
        {"Option1_0", true, EngineCommand::Kind::SelectPort, 0, "Option1_2"},
        {"Option2_0", true, EngineCommand::Kind::SelectMotorMode, 0, "Option2_1"},
    };
    window.formLoad(defaultEntries(), 0, 0);
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        engine.posted.clear();
        auto* button = child<QRadioButton>(window, c.button);
        const QPoint at = c.right_end ? QPoint(button->width() - 2, button->height() / 2)
                                      : button->rect().center();
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(engine.posted.size(), 1u);
        EXPECT_EQ(engine.posted[0].kind, c.kind);
        EXPECT_EQ(engine.posted[0].value, c.value);
        EXPECT_TRUE(button->isChecked());
        EXPECT_FALSE(child<QRadioButton>(window, c.switched_off)->isChecked());
    }
}

TEST_F(MainWindowTest, EntriesAreRewrittenOnlyWhenTheEngineRewroteThem) {
    field("WINDINGS")->setText("1000");
    engine.view.entry_texts[Entry::WINDINGS] = "968";
    publish();
    EXPECT_EQ(field("WINDINGS")->text(), "1000") << "generation unchanged: the operator's text";

    engine.view.entry_generations[static_cast<int>(Entry::WINDINGS)] = 1;
    publish();
    EXPECT_EQ(field("WINDINGS")->text(), "968");

    field("WINDINGS")->setText("12");  // typed after the rewrite
    publish();
    EXPECT_EQ(field("WINDINGS")->text(), "12");
}

TEST_F(MainWindowTest, DrawsResultsCaptionStatusAndTheCoil) {
    engine.view.results[static_cast<int>(Result::WIRE_DIA)] = ".01136";
    engine.view.caption = "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on Linux";
    engine.view.status_text = "Good parallel connection to KELDRAVOST verified.";
    engine.view.coil_visible = true;
    engine.view.coil_top_twips = 294;
    engine.view.coil_height_twips = 682;
    publish();
    EXPECT_EQ(field("WIRE_DIA")->text(), ".01136");
    EXPECT_EQ(window.windowTitle().toStdString(), engine.view.caption);
    EXPECT_EQ(child<QLabel>(window, "StatusBar1_Panel1")->text().toStdString(),
              engine.view.status_text);
    const QWidget* coil = widget("COIL_WINDINGS");
    EXPECT_FALSE(coil->isHidden());
    EXPECT_EQ(coil->geometry(), QRect(85, 20, 120, 45));
}

TEST_F(MainWindowTest, CarriageMarkerFollowsTheCarriageBetweenTheFlanges) {
    QWidget* marker = widget("CARRIAGE_MARKER");
    engine.view.max_slidesteps = 1496;
    publish();
    EXPECT_TRUE(marker->isHidden()) << "nothing moves";

    struct Case {
        std::int32_t slidecount;
        int centre_px;  // the coil runs from 85 to 205 px
    };
    for (const Case& c : {Case{0, 85}, Case{748, 145}, Case{1496, 205}, Case{1497, 205},
                          Case{-1, 85}, Case{-500, 85}}) {
        engine.view.winding = true;
        engine.view.slidecount = c.slidecount;
        publish();
        EXPECT_FALSE(marker->isHidden());
        EXPECT_EQ(marker->geometry().center().x(), c.centre_px) << c.slidecount;
    }
}

TEST_F(MainWindowTest, ProgressShowsWhileWindingWithLayerAndTimeLeft) {
    auto* progress = child<QProgressBar>(window, "WIND_PROGRESS");
    window.show();
    publish();
    EXPECT_FALSE(progress->isVisible());
    engine.view.winding = true;
    engine.view.revcount = 440;
    engine.view.total_windings = 1760;
    engine.view.turns_per_layer = 88;
    engine.view.layers = 20;
    engine.view.wind_estimate_ms = 400'000;
    publish();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), 250);
    EXPECT_EQ(progress->format(), "layer 6 of 20, 0:05:00 left");
}

TEST_F(MainWindowTest, InductanceTooltipGivesEachFiguresUncertaintyAndMethod) {
    engine.view.has_estimates = true;
    engine.view.inductance_uH = 1234.5;
    engine.view.inductance_uncertainty = 0.0002;
    engine.view.inductance_method = InductanceMethod::GroupedSum;
    engine.view.inductance_wheeler_uH = 1300;
    engine.view.wheeler_uncertainty = 0.07;
    engine.view.total_windings = 1760;
    publish();
    EXPECT_EQ(field("INDUCTANCE")->text(), "1.234 mH");
    EXPECT_EQ(field("INDUCTANCE")->toolTip(),
              QString::fromUtf8("1.234 mH \u00b10.02 %, summed by turn groups; Wheeler's "
                                "approximation gives 1.300 mH \u00b17.0 %"));
}

TEST_F(MainWindowTest, EstimatesAppearAfterACalculation) {
    publish();
    EXPECT_TRUE(field("INDUCTANCE")->text().isEmpty());
    engine.view.has_estimates = true;
    engine.view.inductance_uH = 1234.5;
    engine.view.wind_estimate_ms = 252'000;
    engine.view.total_windings = 1760;
    publish();
    EXPECT_EQ(field("INDUCTANCE")->text(), "1.234 mH");
    EXPECT_EQ(field("WIND_TIME")->text(), "0:04:12");

    // Gauge 40 and 5,000,000 turns: too many turns to sum, so the field says so instead of
    // standing empty as before any calculation, and the tooltip gives Wheeler's figure.
    engine.view.inductance_uH = std::nan("");
    engine.view.inductance_wheeler_uH = 18'362'697'343'483.56;
    publish();
    EXPECT_EQ(field("INDUCTANCE")->text(), "too large");
    EXPECT_TRUE(field("INDUCTANCE")->toolTip().contains("18362697.3 H"))
        << field("INDUCTANCE")->toolTip().toStdString();
    engine.view.inductance_uH = 1234.5;
    publish();
    EXPECT_EQ(field("INDUCTANCE")->text(), "1.234 mH");

    // At a delay of 0 a coil takes no time, as calc says too; with no turns there is nothing.
    engine.view.wind_estimate_ms = 0;
    publish();
    EXPECT_EQ(field("WIND_TIME")->text(), "0:00:00");
    engine.view.total_windings = 0;
    engine.view.inductance_uH = 0;
    publish();
    EXPECT_EQ(field("WIND_TIME")->text(), "");
}

TEST_F(MainWindowTest, AMessageBoxIsShownOnceAndAnswered) {
    window.show();
    engine.view.message = MessageRequest{7,
                                         "CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST",
                                         "BAD CONNECTION",
                                         MessageIcon::Exclamation,
                                         {}};
    publish();
    publish();
    auto boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes.front();
    EXPECT_EQ(box->windowTitle(), "BAD CONNECTION");
    EXPECT_EQ(box->text(), "CHECK POWER AND PARALLEL CONNECTIONS TO KELDRAVOST");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_TRUE(box->isModal());
    EXPECT_TRUE(engine.acknowledged.empty());

    box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return !engine.acknowledged.empty(); }));
    EXPECT_EQ(engine.acknowledged, std::vector<std::uint64_t>{7});
    publish();  // the engine has not yet withdrawn it: still not shown twice
    EXPECT_TRUE(waitUntil([&] { return window.findChildren<QMessageBox*>().isEmpty(); }));
}

// A refused calculation of an entry that still holds the settings file's text says so below
// the refusal's own words, naming the file to mend. Once the operator has typed into that entry,
// or a resumed wind has put the journal's entries in, the text is no longer the file's. Closing
// the box puts the focus in the field it named, its text selected for mending; a box that names
// no field leaves the focus where it was.
TEST_F(MainWindowTest, ARefusalOfAnEntryAsReadFromTheSettingsFileNamesTheFile) {
    const std::string file = "/home/op/.config/KELDRAVOST/KELDRAVOST.conf";
    const std::string note = "(the CORE_DIA \"a\\\"bc\" comes from the settings file " + file +
                             "; mend it in its field and press CALCULATE again)";
    struct Case {
        const char* name;
        std::string settings_file;  // where formLoad's entries came from
        const char* typed_into;     // the entry the operator types into, if any
        bool resumed;               // a resumed wind's entries replaced them
        const char* refused_entry;  // as the engine names it in the box; empty for no refusal
        std::string says;           // below the box's text; empty for nothing
        const char* focus;          // once the box is closed
    };
    const Case cases[] = {
        {"refused as read", file, nullptr, false, "CORE_DIA", note, "CORE_DIA"},
        {"another entry typed into", file, "LENGTH", false, "CORE_DIA", note, "CORE_DIA"},
        {"the refused entry typed into", file, "CORE_DIA", false, "CORE_DIA", "", "CORE_DIA"},
        {"entries from no file", "", nullptr, false, "CORE_DIA", "", "CORE_DIA"},
        {"entries of a resumed wind", file, nullptr, true, "CORE_DIA", "", "CORE_DIA"},
        {"another entry refused", "", nullptr, false, "DELAY", "", "DELAY"},
        {"a box that is no refusal", file, nullptr, false, "", "", "CALCULATE_BUTTON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEngine fake;
        MainWindow panel{fake};
        panel.formLoad(entriesWith({{Entry::CORE_DIA, "a\"bc"}}), 0, 0, c.settings_file);
        if (c.typed_into != nullptr) {
            QTest::keyClicks(child<QLineEdit>(panel, c.typed_into), "5");
        }
        if (c.resumed) {
            panel.resumeWind(entriesWith({{Entry::CORE_DIA, "a\"bc"}}), 0, WindPosition{});
        }
        panel.show();
        child<QWidget>(panel, "CALCULATE_BUTTON")->setFocus();  // as a click on it leaves it
        fake.view.message =
            MessageRequest{1, "Core diameter must be a number, in inches", "ILLEGAL CORE DIAMETER",
                           MessageIcon::Information, c.refused_entry};
        panel.refresh();
        const auto boxes = panel.findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes.front()->windowTitle(), "ILLEGAL CORE DIAMETER");
        EXPECT_EQ(boxes.front()->text(), "Core diameter must be a number, in inches");
        EXPECT_EQ(boxes.front()->informativeText(), QString::fromStdString(c.says));
        boxes.front()->close();
        ASSERT_NE(panel.focusWidget(), nullptr);
        EXPECT_EQ(panel.focusWidget()->objectName().toStdString(), c.focus);
        if (auto* named = qobject_cast<QLineEdit*>(panel.focusWidget())) {
            EXPECT_EQ(named->selectedText(), named->text()) << "selected, for mending";
        }
    }
}

// Whether text, wrapped at word boundaries, lies inside room in this font, measured afresh.
bool wholeIn(const QFont& font, const QString& text, QSize room, bool wrap) {
    const QFontMetrics metrics(font);
    const QRect needed =
        wrap ? metrics.boundingRect(QRect(0, 0, room.width(), 10000), Qt::TextWordWrap, text)
             : QRect(0, 0, metrics.horizontalAdvance(text), metrics.height());
    return needed.width() <= room.width() && needed.height() <= room.height();
}

// Panel 1 of the status bar holds one line. Every text of the loop and the connection check reads
// whole in it at the window's default size, its font stepping down to 7 pt if it must; a longer
// note of the program's own ends in an ellipsis after its last whole word, and the tooltip has it
// whole.
TEST_F(MainWindowTest, StatusTextsReadOnOneLineWholeOrEndInAnEllipsis) {
    window.show();
    CoilEntries gauge_20_at_delay_0 = defaultEntries();
    gauge_20_at_delay_0[Entry::WIRE_GAUGE] = "20";
    gauge_20_at_delay_0[Entry::DELAY] = "0";
    struct Case {
        std::string text;
        bool whole;  // drawn whole at the default size
    };
    const Case cases[] = {
        {statusText({DisplayState::INIT, 0, 0}), true},
        {statusText({DisplayState::START, 0, 0}), true},
        {statusText({DisplayState::HOMESTATUS, -2147483647, 0}), true},
        {statusText({DisplayState::WINDSTATUS, -2147483647, 2147483647}), true},
        {"Good parallel connection to KELDRAVOST verified.", true},
        {"Good connection to KELDRAVOST verified through the step box.", true},
        {calculateCoil(entriesWith({{Entry::WINDINGS, "10"}})).nothing_to_wind, true},
        {windingNote(calculateCoil(gauge_20_at_delay_0)), false},
        {noPortStatus(PortKind::ParallelPort, ppdevClaimTimeoutMessage("/dev/parport2")), false},
        {noPortStatus(PortKind::ParallelPort,
                      ppdevErrorMessage("/dev/parport2", PpdevPort::Step::Open, EACCES)),
         false},
        {noPortStatus(PortKind::StepBox,
                      boxOpenProblem("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_"
                                     "75833353035351F0D1E1-if00",
                                     ENOENT)),
         false},
        {steppingStoppedNote("the step box on /dev/ttyUSB10 is gone (Input/output error): "
                             "unplugged? Its coils go off by its own watchdog within 200 ms."),
         true},
    };
    auto* panel = child<FittedLabel>(window, "StatusBar1_Panel1");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->maxLines(), 1);
    const QString ellipsis(QChar(0x2026));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_FALSE(c.text.empty());
        engine.view.status_text = c.text;
        publish();
        EXPECT_EQ(panel->text().toStdString(), c.text);
        EXPECT_EQ(panel->toolTip().toStdString(), c.text) << "the tooltip has it whole";
        const QFont font = panel->fittedFont();
        EXPECT_GE(font.pointSizeF(), 7.0);
        const QString drawn = panel->drawnText();
        EXPECT_TRUE(wholeIn(font, drawn, panel->textRoom(), false)) << drawn.toStdString();
        if (c.whole) {
            EXPECT_EQ(drawn.toStdString(), c.text);
        } else {
            ASSERT_TRUE(drawn.endsWith(ellipsis)) << drawn.toStdString();
            const QString kept = drawn.chopped(1);
            EXPECT_TRUE(QString::fromStdString(c.text).startsWith(kept + QLatin1Char(' ')))
                << "cut after a whole word: " << drawn.toStdString();
            EXPECT_DOUBLE_EQ(font.pointSizeF(), 7.0) << "stepped down as far as it goes first";
        }
    }
    // The loop's instructions step down only as far as they must: "JOG TO HOME ..." at a larger
    // size than "HIT "S" KEY ...", which needs nearly the smallest.
    engine.view.status_text = statusText({DisplayState::INIT, 0, 0});
    publish();
    const qreal init_pt = panel->fittedFont().pointSizeF();
    engine.view.status_text = statusText({DisplayState::START, 0, 0});
    publish();
    const qreal start_pt = panel->fittedFont().pointSizeF();
    EXPECT_GT(init_pt, start_pt);
    EXPECT_LT(start_pt, 9.75);
    EXPECT_GE(start_pt, 7.0);
    engine.view.status_text = "Good parallel connection to KELDRAVOST verified.";
    publish();
    EXPECT_DOUBLE_EQ(panel->fittedFont().pointSizeF(), 9.75) << "a short text at the panel's size";
}

// A value longer than its field shows whole in a smaller font, and in the tooltip.
TEST_F(MainWindowTest, ResultFieldsShowLongValuesWhole) {
    window.show();
    struct Case {
        Result result;
        const char* value;
        bool smaller;
    };
    // Gauge 40 and 5,000,000 turns, and the defaults.
    const Case cases[] = {
        {Result::CAL_FEET, "63139844.", true},   {Result::RESISTANCE, "66233696.0", true},
        {Result::MAXVOLTAGE, "5961032.9", true}, {Result::CAL_DIA, "96.22", false},
        {Result::CAL_FEET, "215.", false},       {Result::WIRE_DIA, ".01136", false},
    };
    for (const Case& c : cases) {
        engine.view.results[static_cast<std::size_t>(c.result)] = c.value;
        publish();
        QLineEdit* field = nullptr;
        for (QLineEdit* candidate : window.findChildren<QLineEdit*>()) {
            if (candidate->text() == c.value) {
                field = candidate;
            }
        }
        ASSERT_NE(field, nullptr) << c.value;
        EXPECT_EQ(field->toolTip(), c.value);
        EXPECT_TRUE(wholeIn(field->font(), field->text(), lineEditTextRoom(*field), false))
            << c.value;
        EXPECT_EQ(field->font().pointSizeF() < 12, c.smaller) << c.value;
    }
    engine.view.has_estimates = true;
    engine.view.total_windings = 5'000'040;
    engine.view.wind_estimate_ms = 775'124'000;
    publish();
    QLineEdit* wind_time = field("WIND_TIME");
    EXPECT_EQ(wind_time->text(), "215:18:44");
    EXPECT_TRUE(wholeIn(wind_time->font(), wind_time->text(), lineEditTextRoom(*wind_time), false));
}

// The row of additions holds the progress, the port and its note, and the clock, side by side:
// none overlaps another, and each label has the width its text needs at its own size.
TEST_F(MainWindowTest, AdditionsRowItemsFitSideBySide) {
    window.formLoad(defaultEntries(), 1, 0);
    window.setPortNote(QStringLiteral("SIMULATED MACHINE"));
    engine.view.winding = true;
    engine.view.total_windings = 1760;
    engine.view.turns_per_layer = 88;
    engine.view.layers = 20;
    window.show();
    publish();
    QApplication::processEvents();
    const QWidget* row = widget("EXTRAS_ROW");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(child<FittedLabel>(window, "PORT_CHOSEN")->text(), "Port LPT2 (3BC)");
    EXPECT_TRUE(widget("WIND_PROGRESS")->isVisible());
    const QList<QWidget*> shown = testing::shownItems(*row);
    ASSERT_EQ(shown.size(), 3)  // progress, port, note
        << "HACKING.md, \"Adding a window control\": count a new item of the row here";
    testing::expectSideBySide(*row, shown);
    for (QWidget* item : shown) {
        if (auto* label = qobject_cast<FittedLabel*>(item)) {
            EXPECT_TRUE(wholeIn(label->font(), label->text(), label->textRoom(), false))
                << label->objectName().toStdString();
        }
    }
    // Between the menu bar and the client area, covering neither.
    EXPECT_GT(row->geometry().top(), widget("MENU_BAR")->geometry().bottom());
    EXPECT_LT(row->geometry().bottom(), widget("CLIENT_AREA")->geometry().top());
}

// On a machine with inputs, the row says what they counted of the wind beside its progress:
// what differs from the commanded turns in bold, kept after the wind's end until homing begins
// the next; a machine without inputs shows nothing new.
TEST_F(MainWindowTest, TheRowSaysWhatTheMachinesInputsCounted) {
    auto* label = child<FittedLabel>(window, "SENSED_TURNS");
    ASSERT_NE(label, nullptr);
    window.show();
    struct Case {
        const char* what;
        bool turn_sensor, wire_switch;
        SensedCounts counts;
        std::int32_t revcount;  // the wind stands still at 1760, or 0 after homing
        const char* text;       // empty: not shown
        bool bold;
    };
    const SensedCounts nothing{};
    for (const Case& c : {
             Case{"no inputs", false, false, nothing, 412, "", false},
             Case{"every turn seen",
                  true,
                  false,
                  {412, 0, 0, 0},
                  412,
                  "turns checked 412 of 412",
                  false},
             Case{"turns missed",
                  true,
                  false,
                  {410, 2, 0, 0},
                  412,
                  "turns checked 410 of 412, 2 missed",
                  true},
             Case{"a wire switch, no break", false, true, nothing, 412, "", false},
             // The break is in the tooltip, the row keeps to the turns.
             Case{"a break spliced",
                  true,
                  true,
                  {412, 0, 1, 0},
                  412,
                  "turns checked 412 of 412",
                  true},
             Case{"a break, no turn sensor", false, true, {0, 0, 2, 0}, 412, "2 wire breaks", true},
             Case{"after the end",
                  true,
                  false,
                  {1760, 0, 0, 0},
                  1760,
                  "turns checked 1760 of 1760",
                  false},
             Case{"after homing", true, false, {1760, 0, 0, 0}, 0, "", false},
         }) {
        SCOPED_TRACE(c.what);
        engine.view.sensed.turn_sensor_fitted = c.turn_sensor;
        engine.view.sensed.wire_switch_fitted = c.wire_switch;
        engine.view.sensed.counts = c.counts;
        engine.view.winding = c.revcount != 1760 && c.revcount != 0;
        engine.view.revcount = c.revcount;
        engine.view.total_windings = 1760;
        publish();
        EXPECT_EQ(label->isVisible(), *c.text != 0);
        if (*c.text != 0) {
            EXPECT_EQ(label->text().toStdString(), c.text);
            EXPECT_EQ(label->font().bold(), c.bold);
        }
    }
}

// The longest the inputs' text grows beside the progress, the port and its note: side by side,
// each whole.
TEST_F(MainWindowTest, WhatTheInputsCountedFitsBesideTheProgress) {
    window.formLoad(defaultEntries(), 1, 0);
    window.setPortNote(QStringLiteral("STEP BOX"));
    engine.view.winding = true;
    engine.view.revcount = 99'999;
    engine.view.total_windings = 5'000'040;
    engine.view.turns_per_layer = 88;
    engine.view.layers = 56'819;
    engine.view.wind_estimate_ms = 775'124'000;
    engine.view.sensed.turn_sensor_fitted = true;
    engine.view.sensed.wire_switch_fitted = true;
    engine.view.sensed.emergency_stop_fitted = true;
    engine.view.sensed.counts = {99'990, 9, 3, 1};
    window.show();
    publish();
    QApplication::processEvents();
    const QWidget* row = widget("EXTRAS_ROW");
    const QList<QWidget*> shown = testing::shownItems(*row);
    ASSERT_EQ(shown.size(), 4);  // progress, the inputs' counts, port, note
    testing::expectSideBySide(*row, shown);
    auto* label = child<FittedLabel>(window, "SENSED_TURNS");
    EXPECT_EQ(label->text().toStdString(), "turns checked 99990 of 99999, 9 missed");
    EXPECT_EQ(label->toolTip().toStdString(),
              "turns checked 99990 of 99999, 9 missed, 3 wire breaks, 1 emergency stop: turns "
              "the turn sensor saw in their place, of the turns wound");
    EXPECT_TRUE(wholeIn(label->fittedFont(), label->text(), label->textRoom(), false));
    auto* progress = child<QProgressBar>(window, "WIND_PROGRESS");
    EXPECT_TRUE(
        wholeIn(progress->font(), progress->format(), progress->rect().size() - QSize(8, 0), false))
        << progress->format().toStdString();
}

// The panel's own captions, fixed in size, show whole in their rectangles.
TEST_F(MainWindowTest, PanelLabelsShowTheirCaptionsWhole) {
    window.show();
    int labels = 0;
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        if (qobject_cast<const FittedLabel*>(label) != nullptr || label->text().isEmpty()) {
            continue;
        }
        ++labels;
        EXPECT_TRUE(
            wholeIn(label->font(), label->text(), label->contentsRect().size(), label->wordWrap()))
            << label->objectName().toStdString() << ": " << label->text().toStdString();
    }
    EXPECT_GT(labels, 10);
}

// Where dark pixels lie in image: the smallest rectangle holding every one; empty for none.
QRect inkIn(const QImage& image) {
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    return ink;
}

// The flange height "1.25" sits against the window's left edge: what the window shows of it
// holds the whole text, as the same font draws it with room to spare, and its digits keep clear
// of the edge and of the label's other sides, where a glyph would be cut.
TEST_F(MainWindowTest, TheFlangeHeightAtTheWindowsEdgeShowsWhole) {
    window.show();
    const QLabel* label = child<QLabel>(window, "Label2");
    ASSERT_NE(label, nullptr);
    // The label as the window shows it: nothing beyond the client area's own edges.
    QWidget* client = widget("CLIENT_AREA");
    const QImage seen = client->grab(label->geometry() & client->rect()).toImage();

    QImage free_standing(200, 80, QImage::Format_RGB32);
    free_standing.fill(Qt::white);
    {
        QPainter painter(&free_standing);
        painter.setFont(label->font());
        painter.setPen(label->palette().color(QPalette::WindowText));
        painter.drawText(50, 50, label->text());
    }
    const QRect whole = inkIn(free_standing);
    const QRect shown = inkIn(seen);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(shown.width(), whole.width()) << "part of the text is cut";
    EXPECT_EQ(shown.height(), whole.height()) << "part of the text is cut";
    EXPECT_GE(shown.left(), 1) << "touches the window's left edge";
    EXPECT_GE(shown.top(), 1);
    EXPECT_LE(shown.right(), seen.width() - 2);
    EXPECT_LE(shown.bottom(), seen.height() - 2);
}

// Frames carry their caption in the top border line; what they hold lies inside the border.
TEST_F(MainWindowTest, FramesHoldTheirCirclesAndButtonsInsideTheBorder) {
    window.show();
    for (const char* name : {"Frame1", "Frame2_0", "Frame2_1", "Frame3"}) {
        SCOPED_TRACE(name);
        const auto* frame = child<CaptionFrame>(window, name);
        ASSERT_NE(frame, nullptr);
        const QRect inside = frame->rect().adjusted(1, frame->borderTop() + 1, -1, -1);
        const QList<QWidget*> held = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        EXPECT_FALSE(held.isEmpty());
        for (const QWidget* item : held) {
            EXPECT_TRUE(inside.contains(item->geometry())) << item->objectName().toStdString();
        }
        // The caption's text is centred on the border line.
        EXPECT_EQ(frame->borderTop(), frame->fontMetrics().height() / 2);
    }
}

// A coil taller than the flanges keeps the calculation's numbers but is drawn between the
// flanges' ends only, and says why.
TEST_F(MainWindowTest, ACoilTallerThanTheFlangesIsDrawnCutOffWithANote) {
    struct Case {
        double top_twips;
        std::int32_t height_twips;
        const char* diameter;
        QRect drawn;  // pixels
        bool note;
    };
    const Case cases[] = {
        {294, 682, ".68", QRect(85, 20, 120, 45), false},           // the defaults
        {15, 1240, "1.24", QRect(85, 1, 120, 83), false},           // just fits between the flanges
        {14, 1242, "1.24", QRect(85, 1, 120, 83), true},            // a twip over at the top
        {-1282, 3834, "3.83", QRect(85, 1, 120, 83), true},         // gauge 20
        {-47'460.5, 95'945, "96.22", QRect(85, 1, 120, 83), true},  // gauge 40, 5,000,000 turns
    };
    const auto* coil = child<ShapeWidget>(window, "COIL_WINDINGS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diameter);
        engine.view.coil_visible = true;
        engine.view.coil_top_twips = c.top_twips;
        engine.view.coil_height_twips = c.height_twips;
        engine.view.results[static_cast<std::size_t>(Result::CAL_DIA)] = c.diameter;
        publish();
        EXPECT_EQ(coil->geometry(), c.drawn);
        EXPECT_EQ(!coil->note().isEmpty(), c.note);
        if (c.note) {
            EXPECT_TRUE(coil->note().contains(QString::fromLatin1(c.diameter)));
            EXPECT_TRUE(coil->note().contains(QStringLiteral("1.25")));
            EXPECT_EQ(coil->toolTip(), coil->note());
        }
        EXPECT_EQ(window.lastView().coil_height_twips, c.height_twips) << "the numbers stand";
    }
}

// "P" is when the operator looks at how far the coil has come: the progress stays, says
// "paused", and the time left counts the soft start "C" will run.
TEST_F(MainWindowTest, ProgressStaysWhilePausedWithTheRestartInTheTimeLeft) {
    auto* progress = child<QProgressBar>(window, "WIND_PROGRESS");
    window.formLoad(defaultEntries(), 0, 0);
    window.setPortNote(QStringLiteral("SIMULATED MACHINE"));
    window.show();
    engine.view.revcount = 440;
    engine.view.total_windings = 1760;
    engine.view.turns_per_layer = 88;
    engine.view.layers = 20;
    engine.view.wind_estimate_ms = 400'000;
    engine.view.paused = true;
    engine.view.restart_extra_ms = 3'600;
    publish();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->value(), 250);
    EXPECT_EQ(progress->format(), "paused, layer 6 of 20, 0:05:04 left");

    // The longest texts of a long wind still read whole in the bar's width.
    engine.view.revcount = 5'000'000;
    engine.view.total_windings = 5'000'040;
    engine.view.turns_per_layer = 323;
    engine.view.layers = 15'480;
    engine.view.wind_estimate_ms = 775'124'000;
    engine.view.restart_extra_ms = 3'600;
    publish();
    QApplication::processEvents();  // the row lays the bar out
    publish();
    EXPECT_EQ(progress->format(), "paused, layer 15480 of 15480, 0:00:10 left");
    EXPECT_EQ(progress->font().pointSizeF(), 7.5);
    EXPECT_TRUE(wholeIn(progress->font(), progress->format(), progress->rect().size() - QSize(8, 0),
                        false));

    // An item added to the row (a recipe's name, say) narrows the bar: its text steps down.
    FittedLabel* recipe = window.additionsRow()->makeLabel("RECIPE_NAME");
    recipe->setFittedText(QStringLiteral("Relay coil for the big panel, 24 V, batch"));
    window.additionsRow()->addItem(recipe);
    QApplication::processEvents();
    publish();
    EXPECT_LT(progress->font().pointSizeF(), 7.5);
    EXPECT_TRUE(
        wholeIn(progress->font(), progress->format(), progress->rect().size() - QSize(8, 0), false))
        << "HACKING.md, \"Adding a window control\": the row has no room left for the control; "
           "give it a menu command instead";
    EXPECT_EQ(recipe->fittedFont(), recipe->font()) << "the added item keeps its size";
    EXPECT_TRUE(
        wholeIn(progress->font(), progress->format(), progress->rect().size() - QSize(8, 0), false))
        << "HACKING.md, \"Adding a window control\": the row has no room left for the control; "
           "give it a menu command instead";

    engine.view.paused = false;
    engine.view.restart_extra_ms = 0;
    publish();
    EXPECT_FALSE(progress->isVisible()) << "neither winding nor paused";
}

// The frames stop while the engine rests and start again with the operator's next action.
TEST_F(MainWindowTest, FramesStopWhileTheEngineRestsAndStartOnTheNextAction) {
    window.formLoad(defaultEntries(), 0, 0);
    EXPECT_TRUE(window.framesRunning()) << "start-up commands are on their way";
    engine.is_resting = true;
    publish();
    EXPECT_FALSE(window.framesRunning());

    child<QPushButton>(window, "CALCULATE_BUTTON")->click();
    EXPECT_TRUE(window.framesRunning());
    publish();
    EXPECT_FALSE(window.framesRunning());

    // A box the engine waits on keeps the frames going, resting or not.
    engine.view.message = MessageRequest{3, "text", "TITLE", MessageIcon::Information, {}};
    window.show();
    publish();
    EXPECT_TRUE(window.framesRunning());
}

TEST_F(MainWindowTest, ResizingMovesOnlyTheStatusBar) {
    window.show();
    const QRect calculate = widget("CALCULATE_BUTTON")->geometry();
    const QRect client = widget("CLIENT_AREA")->geometry();
    const QSize opened = window.size();
    window.resize(800, opened.height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(widget("CALCULATE_BUTTON")->geometry(), calculate);
    EXPECT_EQ(widget("CLIENT_AREA")->pos(), client.topLeft());
    const QStatusBar* bar = child<QStatusBar>(window, "StatusBar1");
    EXPECT_EQ(bar->geometry(), QRect(0, client.height() + 100 - 18, 800, 18))
        << "docked along the bottom, full width";
    // The date and the time keep their widths at the right end; the messages take the rest.
    EXPECT_EQ(widget("StatusBar1_Panel3")->geometry(), QRect(800 - 71, 0, 71, 18));
    EXPECT_EQ(widget("StatusBar1_Panel2")->geometry(), QRect(800 - 71 - 50, 0, 50, 18));
    EXPECT_EQ(widget("StatusBar1_Panel1")->geometry(), QRect(0, 0, 800 - 71 - 50, 18));

    // Made smaller than it opened, the status bar would be drawn over the lowest fields: the
    // window keeps at least the size it opened with.
    window.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(window.size(), opened);
    const int lowest_field = widget("MAXVOLTAGE")->geometry().bottom();
    EXPECT_GT(bar->geometry().top(), lowest_field);
}

TEST_F(MainWindowTest, ClosingStopsTheEngineBeforeSavingWhatTheOperatorSees) {
    window.formLoad(defaultEntries(), 1, 0);
    engine.view.entry_texts[Entry::WINDINGS] = "1760";
    engine.view.entry_generations[static_cast<int>(Entry::WINDINGS)] = 3;  // not yet drawn
    int shutdowns_when_saved = -1;
    std::string windings_when_saved;
    QObject::connect(&window, &MainWindow::unloading, [&] {
        shutdowns_when_saved = engine.shutdowns;
        windings_when_saved = window.entryTexts()[Entry::WINDINGS];
    });
    window.show();
    window.close();
    EXPECT_EQ(shutdowns_when_saved, 1);
    EXPECT_EQ(windings_when_saved, "1760");
}

}  // namespace
}  // namespace keldravost
