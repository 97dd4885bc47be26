// The coil's recipe file, details and datasheet as the window offers them: the bar in the row of
// additions, on the main window with a fake engine and the program's real file functions.
#include "ui/recipe_bar.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/coil_file_access.h"
#include "app/recipe_file.h"
#include "ui/coil_datasheet.h"
#include "ui/main_window.h"
#include "ui/wind_log_recorder.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

namespace fs = std::filesystem;
using testing::child;
using testing::FakeEngine;

// A file that can't be opened reads as "", the same as an empty one, so a test that must tell the
// two apart asks fs::exists first.
std::string fileText(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text of a PDF as pdftotext reads it, every run of blanks one space; empty when it cannot.
std::string pdfText(const std::string& pdf, const char* options) {
    // The text lands beside the PDF in the test's own folder and goes away with it. Both paths
    // stand in single quotes in the shell command, so neither may hold a quote itself.
    const std::string txt = pdf + ".txt";
    const std::string command =
        std::string("pdftotext ") + options + " '" + pdf + "' '" + txt + "'";
    // A status other than 0 gives "", and a search for expected words then fails with that empty
    // text in its message.
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::string text;
    for (char c : fileText(txt)) {
        // The form feed counts as a blank because pdftotext ends each page with one; words on
        // either side of a page break are then one space apart.
        const bool blank = c == ' ' || c == '\n' || c == '\f';
        // A blank is kept only after a character that is not one, so blanks at the start vanish
        // and "Turns wound  910" becomes "Turns wound 910". One blank may remain at the end.
        if (!blank || (!text.empty() && text.back() != ' ')) {
            text += blank ? ' ' : c;
        }
    }
    return text;
}

// Each test gets a window of its own on a fake engine. Tests play the machine by writing
// engine.view and calling window.refresh(), and read what the window asked for in engine.posted.
class RecipeBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/keldravost-recipe-bar-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        bar().setFileAccess(coilFileAccess());
        // Fills the fields with the default entries, which later tests count on: gauge 32, 1760
        // windings, a core of 0.25.
        window.formLoad(defaultEntries(), 0, 0);
    }
    // Runs while the window still exists, since members are destroyed only after TearDown.
    void TearDown() override { fs::remove_all(folder); }

    RecipeBar& bar() { return window.recipeBar(); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(window, name); }
    QRadioButton* button(const char* name) const { return child<QRadioButton>(window, name); }
    QString path(const char* name) const {
        return QString::fromStdString((folder / name).string());
    }

    // Counts over all commands posted since the window was made, so a test takes the count before
    // a step and compares it with the count after.
    int selectedModes(std::int16_t mode) const {
        int count = 0;
        for (const EngineCommand& command : engine.posted) {
            // The comparison is a bool, added as 0 or 1.
            count += command.kind == EngineCommand::Kind::SelectMotorMode && command.value == mode;
        }
        return count;
    }

    // The engine is declared before the window, which is built on it: members are destroyed in
    // reverse order, so the window goes first.
    FakeEngine engine;
    MainWindow window{engine};
    fs::path folder;
};

// Saves one coil, changes every value it set, then opens the file: whatever comes back can only
// have come from the file.
TEST_F(RecipeBarTest, ASavedCoilOpensWithItsEntriesModeNameAndMeasuredValues) {
    field("WIRE_GAUGE")->setText("30");
    field("DELAY")->setText("5");
    button("Option2_1")->setChecked(true);
    bar().setDetails("Relay coil", "Red bobbin.\nTwo coats.", 36.0, 9500.0);
    ASSERT_TRUE(bar().saveCoil(path("relay.kcoil")));
    EXPECT_EQ(bar().title(), "Relay coil");
    const std::string saved = fileText(folder / "relay.kcoil");
    // The file is searched for whole lines, line end included, so "gauge = 30" can't be met by a
    // longer number such as 300.
    EXPECT_NE(saved.find("gauge = 30\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("mode = hi-torque\n"), std::string::npos) << saved;

    // Another coil in the window, then the saved one back.
    field("WIRE_GAUGE")->setText("24");
    // Differs from the saved 5, so that the 5 seen after opening is proof that the field was
    // written.
    field("DELAY")->setText("1");
    button("Option2_0")->setChecked(true);
    bar().setDetails("", "", std::nullopt, std::nullopt);
    // Taken after the switch away from hi-torque. The button checked at the start of the test may
    // already have posted such a command, so only the increase tells what opening did.
    const int hi_torque_before = selectedModes(1);
    ASSERT_TRUE(bar().openCoil(path("relay.kcoil")));
    EXPECT_EQ(field("WIRE_GAUGE")->text(), "30");
    EXPECT_EQ(field("DELAY")->text(), "5");
    // This field was never touched; it shows that an entry left at its default also survives the
    // round trip.
    EXPECT_EQ(field("CORE_DIA")->text(), "0.25");
    EXPECT_TRUE(button("Option2_1")->isChecked());
    EXPECT_EQ(selectedModes(1), hi_torque_before + 1);  // the engine is told, as by a click
    const CoilRecipe opened = bar().currentRecipe();
    EXPECT_EQ(opened.name, "Relay coil");
    EXPECT_EQ(opened.notes, "Red bobbin.\nTwo coats.");
    // Exact comparison of doubles holds here because 36 and 9500 are whole numbers, which text and
    // back does not alter.
    EXPECT_EQ(opened.measured_resistance_ohms, 36.0);
    EXPECT_EQ(opened.measured_inductance_uH, 9500.0);
    // Opening fills the fields as typing would, yet the coil must count as unchanged, for it now
    // equals its file.
    EXPECT_FALSE(bar().modified());
    EXPECT_EQ(bar().filePath(), path("relay.kcoil"));
}

// A name from a recipe file, or the file's own name, is shown in the window as on the terminal:
// what would act instead of showing (a C1 control, a mark that turns the text round) escaped.
TEST_F(RecipeBarTest, TheTitleShowsWhatANameWouldDoEscaped) {
    // The byte strings below are split right after \x9b and \xae because a hex escape takes in
    // every hex digit that follows. Unsplit, the 2 of "2J" or the f of "fdp" would become part of
    // the escape.
    const struct {
        const char* what;
        // Matters for the title only when name_line is "": the title is then the file name without
        // its .kcoil ending, escaped in the same way as a name.
        std::string file_name;
        std::string name_line;  // "" for a recipe without a name
        QString title;
    } cases[] = {
        {"a CSI in the name", "a.kcoil",
         "name = coil\xc2\x9b"
         "2J\n",
         "coil\\u009B2J"},
        {"an override in the name", "b.kcoil",
         "name = coil\xe2\x80\xae"
         "fdp.exe\n",
         "coil\\u202Efdp.exe"},
        {"an override in the file's name",
         "x\xe2\x80\xae"
         "fdp.kcoil",
         "", "x\\u202Efdp"},
        {"letters of other scripts", "c.kcoil", "name = bobine \xc3\xa9t\xc3\xa9\n",
         QString::fromUtf8("bobine \xc3\xa9t\xc3\xa9")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before openCoil reads it. The format line, with or without a name, is enough for a
        // recipe that opens.
        std::ofstream(folder / c.file_name) << "format = 1\n" << c.name_line;
        ASSERT_TRUE(bar().openCoil(QString::fromStdString((folder / c.file_name).string())));
        EXPECT_EQ(bar().title(), c.title);
    }
}

// The mark depends on a comparison with the file's content, not on whether anything was touched:
// windings going 1760, 1000, 1760 give "coil", "coil*", "coil".
TEST_F(RecipeBarTest, TheTitleIsMarkedWhileTheCoilDiffersFromItsFile) {
    ASSERT_TRUE(bar().saveCoil(path("coil.kcoil")));
    EXPECT_EQ(bar().title(), "coil");  // no name: the file's
    const struct {
        const char* what;
        // Each change has an undo that restores the saved state exactly, because all the cases
        // share one window and one file. An undo that missed something would leave the mark on for
        // every later case.
        std::function<void()> change;
        std::function<void()> undo;
    } cases[] = {
        {"an entry", [this] { field("WINDINGS")->setText("1000"); },
         [this] { field("WINDINGS")->setText("1760"); }},
        {"the motor mode", [this] { button("Option2_1")->setChecked(true); },
         [this] { button("Option2_0")->setChecked(true); }},
        {"the notes", [this] { bar().setDetails("", "new", std::nullopt, std::nullopt); },
         [this] { bar().setDetails("", "", std::nullopt, std::nullopt); }},
        {"a measured value", [this] { bar().setDetails("", "", 1.5, std::nullopt); },
         [this] { bar().setDetails("", "", std::nullopt, std::nullopt); }},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(bar().title(), "coil*") << c.what;
        c.undo();
        EXPECT_EQ(bar().title(), "coil") << c.what;
    }
}

TEST_F(RecipeBarTest, ACoilThatCannotBeOpenedLeavesTheWindowAsItWas) {
    std::ofstream(folder / "bad.kcoil") << "format = 1\ngauge = 28\nmode = turbo\n";
    engine.view.enabled[controlIndex(entryControl(Entry::CORE_DIA))] = true;
    const struct {
        const char* what;
        QString file;
        // The winding case reuses the bad file on purpose: the message must speak of the wind and
        // not of the bad mode, so the wind is the reason given first.
        bool winding;
        // A part of the message, not all of it; for a bad field it includes the file name and the
        // line number, here 3.
        const char* says;
    } cases[] = {
        {"a bad field", path("bad.kcoil"), false, "bad.kcoil:3: mode: 'turbo' is not a motor mode"},
        {"no such file", path("missing.kcoil"), false, "missing.kcoil: no such file"},
        {"while winding", path("bad.kcoil"), true, "while a wind runs"},
    };
    for (const auto& c : cases) {
        // A wind is played by disabling the core diameter entry, the sign of locked entries. The
        // refresh that follows is what brings the changed view to the window.
        engine.view.enabled[controlIndex(entryControl(Entry::CORE_DIA))] = !c.winding;
        window.refresh();
        EXPECT_FALSE(bar().openCoil(c.file)) << c.what;
        // openCoil has returned while its message is still open, so the test can read the box
        // directly, without a timer.
        ASSERT_NE(bar().openMessage(), nullptr) << c.what;
        EXPECT_TRUE(bar().openMessage()->text().contains(QString::fromLatin1(c.says)))
            << c.what << ": " << bar().openMessage()->text().toStdString();
        EXPECT_EQ(field("WIRE_GAUGE")->text(), "32") << c.what;
        // No coil was opened before, so a refused file must not leave its path behind, or a later
        // save could go to it.
        EXPECT_EQ(bar().filePath(), "") << c.what;
        // Closed before the next case, so that the message read there is that case's own.
        bar().openMessage()->close();
    }
}

// The difference is measured against the estimate: 36 / 35.2 is 1.0227, shown as +2.3 %, and 9500
// / 10000 gives -5.0 %.
TEST_F(RecipeBarTest, MeasuredValuesAreShownBesideTheEstimatesOfTheLastCalculation) {
    bar().setDetails("Relay", "", 36.0, 9500.0);
    // Without estimates the measured values themselves are shown. The asterisk is there because
    // this coil was never saved.
    EXPECT_EQ(bar().shownText(), "Relay*  R 36 ohm  L 9500 uH");  // nothing calculated yet
    engine.view.has_estimates = true;
    engine.view.resistance_ohms = 35.2;
    engine.view.inductance_uH = 10000;
    window.refresh();
    EXPECT_EQ(bar().shownText(), "Relay*  R +2.3 %  L -5.0 %");
    EXPECT_EQ(bar().measuredText(false),
              "Measured resistance 36 ohm, estimate 35.20 ohm: +2.3 %\n"
              "Measured inductance 9500 uH, estimate 10000 uH (10.00 mH): -5.0 %");
    // NaN stands for an inductance without a summed value. The comparison then falls back on the
    // Wheeler figure: 9500 / 9000 is 1.0556, so +5.6 %.
    engine.view.inductance_uH = std::nan("");  // too large to sum: Wheeler's figure
    engine.view.inductance_wheeler_uH = 9000;
    window.refresh();
    EXPECT_EQ(bar().shownText(), "Relay*  R +2.3 %  L +5.6 %");
}

// The question before another coil is opened names the coil, without the mark of a change that
// the row shows beside it.
TEST_F(RecipeBarTest, TheUnsavedChangesQuestionNamesTheCoilWithoutItsMark) {
    window.show();
    // The name has a comma and a dash of its own, so a question that cut the title at such a
    // character, instead of dropping only the mark, would be caught.
    bar().setDetails("Relay coil, 12 V - n", "", std::nullopt, std::nullopt);
    ASSERT_TRUE(bar().saveCoil(path("relay.kcoil")));
    field("WINDINGS")->setText("800");
    ASSERT_EQ(bar().title(), "Relay coil, 12 V - n*");
    QString asked;
    // chooseAndOpen does not return until its question is answered. The timer is set beforehand
    // and fires inside the question's own event loop, where the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asked = box->text();
        // Cancel ends that loop and lets chooseAndOpen return; the text has to be copied out
        // before this click.
        box->button(QMessageBox::Cancel)->click();
    });
    bar().chooseAndOpen();
    EXPECT_EQ(asked, "Save the changes to Relay coil, 12 V - n first?");
    EXPECT_EQ(field("WINDINGS")->text(), "800") << "Cancel opens nothing";
}

// Any one of the three signs hides the coil's name: locked entries, a running wind or a paused
// one. Rows with none of them stand in between, so hiding and coming back are both tested each
// time.
TEST_F(RecipeBarTest, TheBarMakesRoomForTheWindFromTheBuildCommandUntilT) {
    // isVisible() is true only when the parents are shown as well, so without this the name would
    // count as hidden in every row.
    window.show();
    QLabel* name = child<QLabel>(window, "COIL_NAME_LABEL");
    ASSERT_NE(name, nullptr);
    const struct {
        // Alone in the first row: the entries are locked before the wind itself is reported as
        // running.
        bool entries_locked;
        bool winding;
        bool paused;
    } cases[] = {
        {true, false, false},  {false, false, false}, {true, true, false},
        {false, false, false}, {false, false, true},  {false, false, false},
    };
    for (const auto& c : cases) {
        engine.view.enabled[controlIndex(entryControl(Entry::CORE_DIA))] = !c.entries_locked;
        engine.view.winding = c.winding;
        engine.view.paused = c.paused;
        window.refresh();
        const bool wind = c.entries_locked || c.winding || c.paused;
        EXPECT_EQ(name->isVisible(), !wind);
    }
}

// With a long name and both measured values, the row's port, note and clock keep their room.
TEST_F(RecipeBarTest, TheBarLeavesTheRowsOtherItemsWhole) {
    window.setPortNote(QStringLiteral("SIMULATED MACHINE"));
    bar().setDetails("Relay coil for the big panel, 24 V, second batch", "", 36.1, 9800.0);
    // With estimates present the bar also shows both percentages beside the long name, the case
    // that presses hardest on the row.
    engine.view.has_estimates = true;
    engine.view.resistance_ohms = 35.22;
    engine.view.inductance_uH = 10430;
    window.show();
    window.refresh();
    // Lets Qt carry out the pending layout, so the positions checked below are the final ones.
    QApplication::processEvents();
    const QWidget* row = child<QWidget>(window, "EXTRAS_ROW");
    ASSERT_NE(row, nullptr);
    const QList<QWidget*> shown = testing::shownItems(*row);
    // A bar that was hidden could not overlap anything, and the check below would prove nothing
    // about it.
    ASSERT_TRUE(shown.contains(&bar()));
    testing::expectSideBySide(*row, shown);
}

// A shortcut with the window context works wherever the focus is in the window, provided the
// action was added to the window itself; hence the checks of both the list of actions and the
// context.
TEST_F(RecipeBarTest, ShortcutsAreTheStandardOnesAndWorkAnywhereInTheWindow) {
    const struct {
        QAction* action;
        QKeySequence key;
    } cases[] = {
        {window.commandAction("OPEN_COIL"), QKeySequence(Qt::CTRL | Qt::Key_O)},
        {window.commandAction("SAVE_COIL"), QKeySequence(Qt::CTRL | Qt::Key_S)},
        {window.commandAction("SAVE_COIL_AS"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {window.commandAction("COIL_DETAILS_ACTION"), QKeySequence(Qt::CTRL | Qt::Key_D)},
        {window.commandAction("EXPORT_DATASHEET"), QKeySequence(Qt::CTRL | Qt::Key_E)},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.action, nullptr);
        EXPECT_EQ(c.action->shortcut(), c.key) << c.action->text().toStdString();
        EXPECT_TRUE(window.actions().contains(c.action)) << c.action->text().toStdString();
        EXPECT_EQ(c.action->shortcutContext(), Qt::WindowShortcut);
    }
}

TEST_F(RecipeBarTest, DatasheetHoldsTheWindsLogAsTheWindowSawIt) {
    // The shell answers 0 only if it finds the program. Without it the text can't be read back,
    // and the test is skipped instead of failing.
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    bar().setDetails("Pickup", "", std::nullopt, std::nullopt);
    // A wind of 1760 turns: started, paused at turn 40, continued, ended at 88 by "T".
    const struct {
        // Each row is one refresh, and the log is built only from what these frames show. The stop
        // at 40 turns out to be a pause because winding goes on from 40; the stop at 88 has
        // nothing after it and is the end.
        bool winding;
        std::int32_t revcount;
    } frames[] = {{false, 0}, {true, 0},  {true, 40}, {false, 40},
                  {true, 40}, {true, 88}, {false, 88}};
    engine.view.total_windings = 1760;
    for (const auto& frame : frames) {
        engine.view.winding = frame.winding;
        engine.view.revcount = frame.revcount;
        window.refresh();
    }
    const QString sheet = path("sheet.pdf");
    ASSERT_TRUE(bar().exportDatasheet(sheet));
    // The -layout option keeps a label and its value on one line, as they are placed on the sheet.
    const std::string text = pdfText(sheet.toStdString(), "-layout");
    for (const char* part :
         {"Pickup", "Wind log", "Started", "Ended", "Turns done", "88 of 1760"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // Either phrase would mean that the log missed the end of the wind or the whole of it.
    EXPECT_EQ(text.find("still winding"), std::string::npos);
    EXPECT_EQ(text.find("Not wound"), std::string::npos);
}

// What Export finds at the chosen name, whether it asks first, and what the file is after.
TEST_F(RecipeBarTest, ExportAsksBeforeReplacingADatasheetAndNeverReplacesAnythingElse) {
    const std::string kEarlierSheet = "%PDF-1.4\n% the coil as it was\n";
    const std::string kNotes = "winding notes\n";
    struct Case {
        const char* name;
        const char* file;         // the name chosen in the dialog
        std::string before;       // what is there ("" for an empty file); see below
        // The recipe is refused with a message of its own, and without asking, although the
        // question would have been answered with yes.
        bool is_the_open_recipe;  // the coil's own recipe file, saved there first
        bool answer;              // to the question, when asked
        bool asked;
        bool exported;
        const char* says;  // in the message box, when refused
    };
    const Case cases[] = {
        {"a new name", "new.pdf", "<none>", false, true, false, true, nullptr},
        {"an empty file", "empty.pdf", "", false, true, false, true, nullptr},
        {"an earlier sheet, replaced", "sheet.pdf", kEarlierSheet, false, true, true, true,
         nullptr},
        {"an earlier sheet, kept", "sheet.pdf", kEarlierSheet, false, false, true, false, nullptr},
        {"a file of another kind", "notes.txt", kNotes, false, true, false, false,
         "it holds something other than a datasheet"},
        {"the open recipe", "coil.kcoil", "<recipe>", true, true, false, false,
         "it is the coil recipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / c.file;
        // Two cases use sheet.pdf, and the first leaves a real sheet there; each case must start
        // from its own file.
        fs::remove(file);
        if (c.is_the_open_recipe) {
            ASSERT_TRUE(bar().saveCoil(QString::fromStdString(file.string())));
        } else if (c.before != "<none>") {
            // Streaming "" still creates the file, which gives the empty file that may be replaced
            // without asking.
            std::ofstream(file, std::ios::binary) << c.before;
        }
        // Read back from the disk, so it also holds the recipe that saveCoil has just written.
        const std::string before = fs::exists(file) ? fileText(file) : "<none>";
        int questions = 0;
        // Takes the place of the question to the user, so no dialog opens. The lambda refers to
        // this pass's variables, so every pass sets its own before it exports.
        bar().setReplaceQuestion([&](const QString& name) {
            ++questions;
            // The question names the file alone, without its folder.
            EXPECT_EQ(name.toStdString(), c.file);
            return c.answer;
        });
        EXPECT_EQ(bar().exportDatasheet(QString::fromStdString(file.string())), c.exported);
        EXPECT_EQ(questions, c.asked ? 1 : 0);
        const std::string after = fs::exists(file) ? fileText(file) : "<none>";
        if (c.exported) {
            // rfind from position 0 can only match at the very start, so this asks whether the
            // file begins with the PDF mark.
            EXPECT_EQ(after.rfind("%PDF-", 0), 0u);
            // The earlier sheet begins with the same mark, so only a difference in content shows
            // that it was replaced.
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before) << "a refused export changed the file";
        }
        // An export declined by the user has no text here, so nothing is checked about a message
        // in that case.
        if (c.says != nullptr) {
            ASSERT_NE(bar().openMessage(), nullptr);
            EXPECT_NE(bar().openMessage()->text().toStdString().find(c.says), std::string::npos)
                << bar().openMessage()->text().toStdString();
        }
    }
}

// A wind log line longer than its column wraps: the sheet holds every word of it.
TEST_F(RecipeBarTest, DatasheetWrapsAWindLogLineLongerThanItsColumn) {
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    // Built by hand and given straight to datasheetPdf: such lines come from a wind taken up from
    // the journal, which the window's own frames would not produce here.
    DatasheetContent content;
    content.entries = defaultEntries();
    content.calc = calculateCoil(content.entries);
    content.wind_lines = {
        "Started      2026-12-21 14:00",
        "Not finished (last recorded 2026-12-21 14:50, when the program had ended)",
        "Interrupted  2026-12-21 14:50 for 0:00:10, at turn 910 (the program had ended, and the "
        "wind was taken up again from the journal)",
        "Turns wound  910 of 1760",
    };
    content.wind_source = "from the wind journal";
    const QByteArray pdf = datasheetPdf(content);
    {
        // The inner block closes the file, so pdftotext finds all of it on the disk.
        std::ofstream out(folder / "log.pdf", std::ios::binary);
        out.write(pdf.constData(), pdf.size());
    }
    const std::string text = pdfText((folder / "log.pdf").string(), "");
    // pdfText turns the line break of a wrap into one space, so a sentence is found whole wherever
    // the sheet broke it. A cut-off word would make the search fail.
    for (const char* words :
         {"Not finished (last recorded 2026-12-21 14:50, when the program had ended)",
          "at turn 910 (the program had ended, and the wind was taken up again from the journal)",
          "Turns wound 910 of 1760"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    }
}

// The recorder knows only whether the machine winds and how many turns it has done. Winding again
// from the same count makes the stop a pause; winding again from a lower count, as from 60 back to
// 0, begins a new log.
TEST(WindLogRecorder, FollowsStartsPausesAndEnds) {
    struct Frame {
        bool winding;
        std::int32_t revcount;
        const char* now;
    };
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        // Given in the order start, end, pauses, turns done, turns wanted and the inputs' text,
        // which is empty in these cases. An empty end means that the wind still runs.
        SeenWind expected;
    };
    const Case cases[] = {
        {"a whole wind",
         {{false, 0, "t0"}, {true, 0, "t1"}, {true, 50, "t2"}, {false, 100, "t3"}},
         {"t1", "t3", 0, 100, 100, ""}},
        {"paused twice",
         {{true, 0, "t1"},
          {false, 10, "t2"},
          {true, 10, "t3"},
          {false, 20, "t4"},
          {true, 20, "t5"},
          {false, 100, "t6"}},
         {"t1", "t6", 2, 100, 100, ""}},
        {"still winding", {{true, 0, "t1"}, {true, 30, "t2"}}, {"t1", "", 0, 30, 100, ""}},
        {"paused, homed and started afresh",
         {{true, 0, "t1"}, {false, 60, "t2"}, {true, 0, "t3"}, {true, 5, "t4"}},
         {"t3", "", 0, 5, 100, ""}},
        {"ended early by T",
         {{true, 0, "t1"}, {false, 42, "t2"}, {false, 42, "t3"}},
         {"t1", "t2", 0, 42, 100, ""}},
    };
    for (const Case& c : cases) {
        WindLogRecorder recorder;
        for (const Frame& frame : c.frames) {
            // The target is 100 turns in every case, so "ended early by T" ends with 42 of 100.
            // Its second idle frame at t3 must not move the end from t2.
            recorder.observe(frame.winding, frame.revcount, 100, frame.now);
        }
        ASSERT_TRUE(recorder.last()) << c.what;
        const SeenWind& log = *recorder.last();
        EXPECT_EQ(log.start, c.expected.start) << c.what;
        EXPECT_EQ(log.end, c.expected.end) << c.what;
        EXPECT_EQ(log.pauses, c.expected.pauses) << c.what;
        EXPECT_EQ(log.turns_done, c.expected.turns_done) << c.what;
        EXPECT_EQ(log.turns_target, c.expected.turns_target) << c.what;
    }
    // A recorder that has seen no wind has no log at all, not an empty one.
    EXPECT_FALSE(WindLogRecorder().last());
}

// What the machine's inputs counted is kept as the wind's last frame said it, and is a line of
// the sheet; a wind without inputs has no such line.
TEST(WindLogRecorder, KeepsWhatTheInputsCountedAsTheLastFrameSaidIt) {
    WindLogRecorder recorder;
    recorder.observe(true, 0, 100, "t1", "turns checked 0 of 0");
    recorder.observe(true, 50, 100, "t2", "turns checked 49 of 50, 1 missed");
    // The frame that ends the wind still counts, although it no longer says winding: its 99 of 100
    // replaces the 49 of 50 before it.
    recorder.observe(false, 100, 100, "t3", "turns checked 99 of 100, 1 missed");
    recorder.observe(false, 100, 100, "t4", "never seen: the wind had ended");
    ASSERT_TRUE(recorder.last());
    const std::vector<std::string> lines = seenWindLines(*recorder.last());
    // The inputs' line comes last, after the four that every finished wind without inputs has.
    EXPECT_EQ(lines.back(), "Sensed  turns checked 99 of 100, 1 missed");

    WindLogRecorder plain;
    plain.observe(true, 0, 100, "t1");
    plain.observe(false, 100, 100, "t2");
    EXPECT_EQ(seenWindLines(*plain.last()).size(), 4U);
}

}  // namespace
}  // namespace keldravost
