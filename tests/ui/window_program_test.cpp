#include "app/window_program.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/settings_store.h"
#include "controller/controller.h"
#include "engine/engine.h"
#include "port/simulated_machine.h"
#include "support/coil_phases.h"
#include "support/entries_with.h"
#include "support/recording_port.h"
#include "ui/machine_dialog.h"
#include "ui/main_window.h"
#include "ui/splash_screen.h"
#include "ui_test_support.h"

namespace keldravost {
namespace {

using testing::boxTitled;
using testing::child;
using testing::settingsPath;
using testing::waitUntil;

// A small coil at 1 ms a step: two layers of 88 turns, wound in seconds.
const CoilEntries kQuickCoil = entriesWith({{Entry::WINDINGS, "176"}, {Entry::DELAY, "1"}});

class WindowProgramTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::removeSettings(); }
    void TearDown() override {
        program.reset();
        testing::removeSettings();
    }

    void start(WindowProgramOptions options = {"sim", ""}) {
        program = std::make_unique<WindowProgram>(std::move(options),
                                                  [this](std::string_view port_choice) {
                                                      ++port_openings;
                                                      return openPort(port_choice);
                                                  });
        QObject::connect(program.get(), &WindowProgram::finished,
                         [this](int code) { exit_code = code; });
        program->start();
    }

    void startAndAccept(WindowProgramOptions options = {"sim", ""}) {
        start(std::move(options));
        QTest::mouseClick(child<QPushButton>(*program->splash(), "ACCEPT"), Qt::LeftButton);
        ASSERT_NE(program->mainWindow(), nullptr);
        ASSERT_TRUE(waitUntil([this] { return view().caption.size() > 0; }));
        window().refresh();
    }

    MainWindow& window() const { return *program->mainWindow(); }
    QLineEdit* field(const char* name) const { return child<QLineEdit>(window(), name); }
    QLineEdit* field(const EntryField& entry) const {
        return field(std::string(entry.name).c_str());
    }
    QWidget* widget(const char* name) const { return child<QWidget>(window(), name); }

    PanelView view() const {
        PanelView current;
        program->engine()->snapshot(current);
        return current;
    }

    void setEntries(const CoilEntries& entries) {
        for (const EntryField& entry : kEntryFields) {
            field(entry)->setText(QString::fromStdString(entries[entry.entry]));
        }
    }

    // Clicks as the operator would on the window as drawn from the engine's latest state.
    void click(const char* name) {
        window().refresh();
        QTest::mouseClick(widget(name), Qt::LeftButton);
    }

    // Clicks CALCULATE and waits until the window shows the results.
    // The calculation published whole: the engine publishes each field as the controller sets
    // it, WINDINGS long before BUILD COIL and the drawing, and rests only once it is done.
    void calculate() {
        const std::uint32_t before = view().entry_generations[static_cast<int>(Entry::WINDINGS)];
        click("CALCULATE_BUTTON");
        ASSERT_TRUE(waitUntil([&] {
            return view().entry_generations[static_cast<int>(Entry::WINDINGS)] != before &&
                   program->engine()->resting();
        }));
        window().refresh();
    }

    void typeOnBuildCoil(const char* keys) { QTest::keyClicks(widget("BUILD_BUTTON"), keys); }

    void closeAndFinish() {
        window().close();
        ASSERT_TRUE(waitUntil([this] { return exit_code >= 0; }));
        EXPECT_EQ(exit_code, 0);
    }

    // Which controls are enabled: CALCULATE, BUILD COIL, the entries.
    std::vector<bool> enabledState() {
        window().refresh();
        std::vector<bool> state = {widget("CALCULATE_BUTTON")->isEnabled(),
                                   widget("BUILD_BUTTON")->isEnabled()};
        for (const EntryField& entry : kEntryFields) {
            state.push_back(field(entry)->isEnabled());
        }
        return state;
    }

    // The same row, as a test expects it: every entry alike.
    static std::vector<bool> enabledRow(bool calculate, bool build, bool entries) {
        std::vector<bool> state = {calculate, build};
        state.insert(state.end(), kEntryCount, entries);
        return state;
    }

    std::unique_ptr<WindowProgram> program;
    int port_openings = 0;
    int exit_code = -1;
};

QString savedValue(const char* key) {
    QSettings saved(settingsPath(), QSettings::IniFormat);
    return saved.value(QStringLiteral("STARTUP/") + QLatin1String(key)).toString();
}

TEST_F(WindowProgramTest, RejectEndsWithoutOpeningThePortOrTouchingTheSettings) {
    start();
    QTest::mouseClick(child<QPushButton>(*program->splash(), "REJECT"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] { return exit_code >= 0; }));
    EXPECT_EQ(exit_code, 0);
    EXPECT_EQ(port_openings, 0);
    EXPECT_EQ(program->mainWindow(), nullptr);
    EXPECT_FALSE(QFile::exists(settingsPath()));
}

TEST_F(WindowProgramTest, FirstRunShowsTheDefaults) {
    startAndAccept();
    EXPECT_EQ(port_openings, 1);
    for (const EntryField& entry : kEntryFields) {
        EXPECT_EQ(field(entry)->text().toStdString(), entry.default_text) << entry.name;
    }
    EXPECT_TRUE(child<QRadioButton>(window(), "Option1_0")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(window(), "Option2_0")->isChecked());
    EXPECT_TRUE(window().windowTitle().startsWith(
        "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on "));
    ASSERT_TRUE(waitUntil([this] {
        window().refresh();
        return child<QLabel>(window(), "StatusBar1_Panel1")->text() ==
               "Simulated machine: no parallel port is used and no motor turns.";
    })) << "a simulated machine is no verified parallel connection";
    EXPECT_EQ(enabledState(), enabledRow(true, false, true));
    EXPECT_TRUE(field("WIRE_DIA")->text().isEmpty());
    EXPECT_EQ(child<QLabel>(window(), "PORT_NOTE")->text(), "SIMULATED MACHINE");
    EXPECT_FALSE(QFile::exists(settingsPath())) << "loading writes nothing";
    EXPECT_EQ(QString::fromStdString(settingsFilePath()), settingsPath())
        << "under XDG_CONFIG_HOME";
}

TEST_F(WindowProgramTest, SavedEntriesComeBackAsSavedAndABadPortIndexFallsBack) {
    {
        QSettings saved(settingsPath(), QSettings::IniFormat);
        saved.setValue("STARTUP/CORE_DIA", "not a number");
        saved.setValue("STARTUP/WINDINGS", "500");
        saved.setValue("STARTUP/PRINTER_PORT", "7");
        saved.setValue("STARTUP/MOTOR_MODE", "1");
    }
    startAndAccept();
    EXPECT_EQ(field("CORE_DIA")->text(), "not a number");
    EXPECT_EQ(field("WINDINGS")->text(), "500");
    EXPECT_EQ(field("LENGTH")->text(), "1.000");
    EXPECT_TRUE(child<QRadioButton>(window(), "Option1_0")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(window(), "Option2_1")->isChecked());
}

// A settings file the program cannot read cleanly is said in the window, where the operator
// looks (not only on stderr), and nothing blocks on it (a FIFO). Closing always saves: a damaged
// file is kept whole under a new name beside it first, as the box said; a FIFO in its place is
// left as found.
TEST_F(WindowProgramTest, ASettingsFileNotReadCleanlyIsToldInTheWindowAndKeptOnClose) {
    struct Case {
        const char* name;
        bool fifo;  // a FIFO where the file should be, else a file of these bytes
        QByteArray bytes;
        const char* says;  // in the box, besides the path
    };
    const Case cases[] = {
        {"unclosed header", false, "[STARTUP\nCORE_DIA=0.5\nWINDINGS=500\n", "kept whole as"},
        {"fifo", true, "", "FIFO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::removeSettings();
        QDir().mkpath(QFileInfo(settingsPath()).path());
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(settingsPath().toLocal8Bit().constData(), 0644), 0);
        } else {
            QFile file(settingsPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.bytes);
        }
        startAndAccept();
        QMessageBox* box = boxTitled(QStringLiteral("SETTINGS FILE"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->text().contains(settingsPath())) << box->text().toStdString();
        EXPECT_TRUE(box->text().contains(c.says)) << box->text().toStdString();
        EXPECT_EQ(field("WINDINGS")->text(), "1760") << "nothing of it is read as saved";
        if (!c.fifo) {
            EXPECT_TRUE(box->text().contains(settingsPath() + QStringLiteral(".damaged")))
                << box->text().toStdString();
        }
        box->accept();
        closeAndFinish();
        program.reset();
        exit_code = -1;
        if (c.fifo) {
            struct stat info {};
            ASSERT_EQ(::lstat(settingsPath().toLocal8Bit().constData(), &info), 0);
            EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
        } else {
            QFile kept(settingsPath() + QStringLiteral(".damaged"));
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the damaged file was not kept";
            EXPECT_EQ(kept.readAll(), c.bytes);
            EXPECT_EQ(savedValue("WINDINGS"), "1760") << "closing saves";
            EXPECT_EQ(savedValue("DELAY"), "3");
            QFile::remove(kept.fileName());
        }
    }
    ::unlink(settingsPath().toLocal8Bit().constData());
}

// A saved entry the calculation refuses: the refusal's box, its title and words as always, says
// below them that the text came from the settings file, naming it; what the operator typed
// is not blamed on the file.
// A recipe given on the command line (the file manager's double click on a .kcoil file) opens
// into the window over the saved entries; one that cannot be read is told in the window and
// leaves the saved entries as they were.
TEST_F(WindowProgramTest, ARecipeGivenOnTheCommandLineOpensIntoTheWindow) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string good = folder.filePath(QStringLiteral("relay.kcoil")).toStdString();
    std::ofstream(good) << "format = 1\nname = relay\ngauge = 30\nturns = 500\n";
    const std::string bad = folder.filePath(QStringLiteral("bad.kcoil")).toStdString();
    std::ofstream(bad) << "format = 1\ngauge = 30\ngauge = 36\n";
    const struct {
        std::string file;
        const char* gauge;  // WIRE_GAUGE once the window is shown
        const char* turns;
        bool told;  // a message in the window says the file could not be opened
    } cases[] = {
        {good, "30", "500", false},
        {bad, "32", "1760", true},
        {folder.filePath(QStringLiteral("none.kcoil")).toStdString(), "32", "1760", true},
    };
    for (const auto& c : cases) {
        WindowProgramOptions options{"sim", ""};
        options.recipe_file = c.file;
        startAndAccept(options);
        EXPECT_EQ(field("WIRE_GAUGE")->text().toStdString(), c.gauge) << c.file;
        EXPECT_EQ(field("WINDINGS")->text().toStdString(), c.turns) << c.file;
        EXPECT_EQ(field("CORE_DIA")->text().toStdString(), "0.25") << c.file;
        QMessageBox* told = window().recipeBar().openMessage();
        EXPECT_EQ(told != nullptr, c.told) << c.file;
        if (told != nullptr) {
            told->close();
        } else {
            EXPECT_EQ(window().recipeBar().filePath().toStdString(), c.file);
        }
        closeAndFinish();
        program.reset();
        testing::removeSettings();
        exit_code = -1;
    }
}

TEST_F(WindowProgramTest, ARefusedSavedEntryIsSaidToComeFromTheSettingsFile) {
    struct Case {
        const char* name;
        const char* key;  // saved in the settings file with value
        const char* value;
        const char* typed;  // then typed into CORE_DIA by the operator, if any
        const char* title;
        const char* text;
        const char* says;  // below the text, before the path; empty for nothing
    };
    const Case cases[] = {
        {"saved core", "CORE_DIA", "abc", nullptr, "ILLEGAL CORE DIAMETER",
         "Core diameter must be a number, in inches",
         "(the CORE_DIA \"abc\" comes from the settings file "},
        {"saved gauge, rewritten then refused", "WIRE_GAUGE", "45.0", nullptr, "ILLEGAL WIRE GAUGE",
         "Wire gauge must be between 20 and 40 inclusive",
         "(the WIRE_GAUGE \"45.0\" comes from the settings file "},
        {"typed by the operator", "CORE_DIA", "0.5", "x", "ILLEGAL CORE DIAMETER",
         "Core diameter must be a number, in inches", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::removeSettings();
        {
            QSettings saved(settingsPath(), QSettings::IniFormat);
            saved.setValue(QStringLiteral("STARTUP/") + QLatin1String(c.key), c.value);
        }
        startAndAccept();
        if (c.typed != nullptr) {
            QTest::keyClicks(field("CORE_DIA"), c.typed);
        }
        click("CALCULATE_BUTTON");
        QMessageBox* box = boxTitled(QString::fromUtf8(c.title));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), c.text);
        const QString expected =
            *c.says == '\0' ? QString() : QString::fromUtf8(c.says) + settingsPath();
        EXPECT_TRUE(box->informativeText().startsWith(expected) &&
                    box->informativeText().isEmpty() == expected.isEmpty())
            << box->informativeText().toStdString();
        box->accept();
        closeAndFinish();
        program.reset();
        exit_code = -1;
    }
}

// A trace the window cannot open, and a disk that fills while it traces (the process's file
// size limit stands in for it): said at once in the window, a note in the status bar and a box
// naming the files, and the wind goes on.
TEST_F(WindowProgramTest, TraceTroubleIsToldInTheWindow) {
    QTemporaryDir folder;
    const std::string base = folder.path().toStdString() + "/coil";
    struct Case {
        const char* name;
        std::string port;
        std::string trace;
        bool fill_the_disk;
        const char* title;
        std::string note;
        std::vector<std::string> box_says;
    };
    const Case cases[] = {
        {"cannot open",
         "sim",
         folder.path().toStdString() + "/no_such_folder/coil",
         false,
         "TRACE NOT OPENED",
         "NO TRACE",
         {"no_such_folder/coil.csv", "going on without a trace"}},
        {"disk fills",
         "sim",
         base,
         true,
         "TRACE STOPPED",
         "TRACE STOPPED",
         {base + ".csv", base + ".vcd", "file size limit", "winding goes on"}},
        // The port writes into the file the trace would be: the trace gives way.
        {"the register file",
         "file:" + base + "_port.csv",
         base + "_port",
         false,
         "TRACE NOT OPENED",
         "REGISTER FILE: writes go to " + base + "_port.csv | NO TRACE",
         {"never the register file", "going on without a trace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        startAndAccept({c.port, c.trace});
        if (c.fill_the_disk) {
            rlimit small = saved;
            small.rlim_cur = 32 * 1024;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            setEntries(entriesWith({{Entry::DELAY, "0"}}));
            calculate();
            click("BUILD_BUTTON");
            typeOnBuildCoil("HS");
        }
        QMessageBox* box = boxTitled(QString::fromUtf8(c.title));
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_NE(box, nullptr);
        for (const std::string& words : c.box_says) {
            EXPECT_TRUE(box->text().contains(QString::fromStdString(words)))
                << words << " not in: " << box->text().toStdString();
        }
        EXPECT_TRUE(
            child<QLabel>(window(), "PORT_NOTE")->text().contains(QString::fromStdString(c.note)))
            << child<QLabel>(window(), "PORT_NOTE")->text().toStdString();
        box->accept();
        closeAndFinish();
        program.reset();
        exit_code = -1;
    }
    QFile table(QString::fromStdString(base + ".csv"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QByteArray kept = table.readAll();
    EXPECT_TRUE(kept.startsWith("time_us,data\n")) << kept.left(100).toStdString();
    // Both files stop at the same write, when the first of them (the dump) is full.
    EXPECT_GT(QFileInfo(QString::fromStdString(base + ".vcd")).size(), 16 * 1024)
        << "less was kept than the disk held";
    EXPECT_TRUE(kept.endsWith("\n")) << "the table ends inside a line";
}

TEST_F(WindowProgramTest, EnabledStatesAfterCalculateBuildAndEnd) {
    startAndAccept();
    calculate();
    EXPECT_EQ(enabledState(), enabledRow(true, true, true));
    // The engine publishes one flag at a time, so the test waits for the whole row: waiting for
    // the first flag alone would read the others while the engine is still setting them.
    const std::vector building = enabledRow(false, true, false);
    click("BUILD_BUTTON");
    waitUntil([&] { return enabledState() == building; });
    EXPECT_EQ(enabledState(), building);
    const std::vector ended = enabledRow(true, false, true);
    typeOnBuildCoil("t");
    waitUntil([&] { return enabledState() == ended; });
    EXPECT_EQ(enabledState(), ended);
    closeAndFinish();
}

TEST_F(WindowProgramTest, ACalculationWithNothingToWindLeavesBuildCoilDisabledAndSaysWhy) {
    startAndAccept();
    field("WINDINGS")->setText("10");  // under half a layer: no whole layer to wind
    calculate();
    EXPECT_EQ(field("WINDINGS")->text(), "0");
    EXPECT_FALSE(widget("BUILD_BUTTON")->isEnabled());
    const QString status = child<QLabel>(window(), "StatusBar1_Panel1")->text();
    EXPECT_FALSE(status.isEmpty());
    EXPECT_NE(status, "Simulated machine: no parallel port is used and no motor turns.");
    closeAndFinish();
}

// What BUILD COIL winds is what the screen shows: opening a recipe puts its entries in and takes
// away the last calculation's results, drawing and estimates, and BUILD COIL with them, until
// CALCULATE works the recipe out; a recipe the calculation refuses says so then.
TEST_F(WindowProgramTest, OpeningACoilClearsTheResultsAndBuildCoilUntilCalculate) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString big = folder.filePath(QStringLiteral("big.kcoil"));
    const QString refused = folder.filePath(QStringLiteral("refused.kcoil"));
    std::ofstream(big.toStdString()) << "format = 1\nname = Big coil\nturns = 7800\n";
    std::ofstream(refused.toStdString()) << "format = 1\ngauge = 50\n";
    startAndAccept();
    calculate();  // the saved 1760 turns
    ASSERT_TRUE(widget("BUILD_BUTTON")->isEnabled());
    ASSERT_FALSE(field("WIRE_DIA")->text().isEmpty());

    ASSERT_TRUE(window().recipeBar().openCoil(big));
    EXPECT_EQ(field("WINDINGS")->text(), "7800");
    // The engine publishes each field as the controller sets it, so a frame may show BUILD COIL
    // off a moment before the note: wait for both.
    ASSERT_TRUE(waitUntil([this] {
        window().refresh();
        return !widget("BUILD_BUTTON")->isEnabled() &&
               child<QLabel>(window(), "StatusBar1_Panel1")->text().toStdString() ==
                   kNewEntriesNote;
    })) << "BUILD COIL would wind the 1760 turns of the last calculation";
    for (const char* result :
         {"WIRE_DIA", "STEPR", "WINDSPERLAYER", "CAL_LAYERS", "STEPS", "CAL_FEET", "RESISTANCE",
          "MAXVOLTAGE", "CAL_DIA_0", "INDUCTANCE", "WIND_TIME"}) {
        EXPECT_TRUE(field(result)->text().isEmpty()) << result;
    }
    EXPECT_TRUE(widget("COIL_WINDINGS")->isHidden());
    EXPECT_EQ(child<QLabel>(window(), "StatusBar1_Panel1")->text().toStdString(), kNewEntriesNote);
    EXPECT_EQ(window().recipeBar().title(), "Big coil") << "the opened coil is unchanged";

    calculate();
    EXPECT_EQ(field("WINDINGS")->text(), "7832") << "89 whole layers of 88";
    EXPECT_TRUE(widget("BUILD_BUTTON")->isEnabled());
    EXPECT_FALSE(widget("COIL_WINDINGS")->isHidden());
    EXPECT_FALSE(field("INDUCTANCE")->text().isEmpty());
    EXPECT_EQ(view().total_windings, 7832);

    // A recipe the calculation refuses: nothing of the last coil stays to be wound.
    ASSERT_TRUE(window().recipeBar().openCoil(refused));
    click("CALCULATE_BUTTON");
    ASSERT_TRUE(waitUntil([this] { return view().message.has_value(); }));
    EXPECT_EQ(view().message->title, "ILLEGAL WIRE GAUGE");
    window().refresh();
    EXPECT_FALSE(widget("BUILD_BUTTON")->isEnabled());
    EXPECT_TRUE(field("WIRE_DIA")->text().isEmpty());
    program->engine()->acknowledgeMessage(view().message->id);
    closeAndFinish();
}

TEST_F(WindowProgramTest, ClosingSavesWhatTheWindowShowsWithWindingsInWholeLayers) {
    startAndAccept();
    field("WINDINGS")->setText("1000");  // 88 turns a layer: 11 whole layers
    calculate();
    QTest::mouseClick(child<QRadioButton>(window(), "Option1_2"), Qt::LeftButton);
    QTest::mouseClick(child<QRadioButton>(window(), "Option2_1"), Qt::LeftButton);
    closeAndFinish();
    EXPECT_EQ(savedValue("WINDINGS"), "968");
    EXPECT_EQ(savedValue("CORE_DIA"), "0.25");
    EXPECT_EQ(savedValue("PRINTER_PORT"), "2");
    EXPECT_EQ(savedValue("MOTOR_MODE"), "1");
}

// The machine settings are the operator's too: a close that saves the window's entries keeps
// them as they were, never the four-coil defaults in their place.
TEST_F(WindowProgramTest, ClosingKeepsTheMachineSettings) {
    {
        QSettings saved(settingsPath(), QSettings::IniFormat);
        saved.setValue("MACHINE/OUTPUT_MODE", "step-dir");
        saved.setValue("MACHINE/WINDER_MICROSTEPS", "32");
        saved.setValue("MACHINE/CARRIAGE_LEAD_IN", "0.314961");
    }
    startAndAccept();
    closeAndFinish();
    QSettings saved(settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("MACHINE/OUTPUT_MODE").toString(), "step-dir");
    EXPECT_EQ(saved.value("MACHINE/WINDER_MICROSTEPS").toString(), "32");
    EXPECT_EQ(saved.value("MACHINE/CARRIAGE_LEAD_IN").toString(), "0.314961");
    EXPECT_EQ(saved.value("MACHINE/CARRIAGE_MICROSTEPS").toString(), "16");
}

// Machine... changes what the window saves; the box hears it at its next connection.
TEST_F(WindowProgramTest, TheMachineDialogChangesTheSavedMachine) {
    startAndAccept();
    window().editMachine();
    auto* dialog = window().findChild<MachineDialog*>("MACHINE_DIALOG");
    ASSERT_NE(dialog, nullptr);
    child<QLineEdit>(*dialog, "OUTPUT_MODE")->setText("step-dir");
    child<QLineEdit>(*dialog, "WINDER_MICROSTEPS")->setText("8");
    dialog->takeRows();
    closeAndFinish();
    QSettings saved(settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(saved.value("MACHINE/OUTPUT_MODE").toString(), "step-dir");
    EXPECT_EQ(saved.value("MACHINE/WINDER_MICROSTEPS").toString(), "8");
}

TEST_F(WindowProgramTest, ClosingWhileWindingSwitchesTheCoilsOffAndSavesTheEntries) {
    startAndAccept();
    setEntries(kQuickCoil);
    calculate();
    click("BUILD_BUTTON");
    typeOnBuildCoil("hs");
    ASSERT_TRUE(waitUntil([this] { return view().winding && view().coils != 0; }));
    closeAndFinish();
    ASSERT_NE(program->simulatedMachine(), nullptr);
    EXPECT_EQ(program->simulatedMachine()->dataRegister(), 0);
    EXPECT_EQ(savedValue("WINDINGS"), "176");
    EXPECT_EQ(savedValue("DELAY"), "1");
}

// --- A whole session, read back from its trace ------------------------------------------------

// The same coil wound headless in virtual time: build, "H", "S", to the end of the coil.
std::vector<std::uint8_t> dryRunBytes(const CoilEntries& entries) {
    SimulatedMachine machine;
    RecordingPort port(machine);
    VirtualClock clock;
    Engine engine(port, clock, "test");
    engine.start();
    using Kind = EngineCommand::Kind;
    engine.post({Kind::SelectPort, 0, {}});
    engine.post({Kind::SelectMotorMode, 0, {}});
    engine.post({Kind::InitialiseConstants, 0, {}});
    engine.post({Kind::Calculate, 0, entries});
    engine.post({Kind::Build, 0, {}});
    engine.post({Kind::Key, 'H', {}});
    engine.post({Kind::Key, 'S', {}});
    EXPECT_TRUE(waitUntil([&] {
        PanelView view;
        engine.snapshot(view);
        // Six commands done (the build command runs on), and the coil finished.
        return engine.commandsApplied() >= 6 && !view.winding &&
               view.revcount == view.total_windings && view.total_windings > 0;
    }));
    engine.shutdown();
    return port.bytes();
}

std::vector<std::uint8_t> traceBytes(const std::string& csv_path) {
    std::ifstream csv(csv_path);
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "time_us,data");
    std::vector<std::uint8_t> bytes;
    while (std::getline(csv, line)) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(line.find(',') + 1))));
    }
    return bytes;
}

// From the first byte that turns the winder (its nibble not 0) to the next 0.
std::vector<std::uint8_t> windingFrom(const std::vector<std::uint8_t>& bytes, std::size_t& at) {
    while (at < bytes.size() && (bytes[at] & 0x0F) == 0) {
        ++at;
    }
    std::vector<std::uint8_t> run;
    while (at < bytes.size() && bytes[at] != 0) {
        run.push_back(bytes[at++]);
    }
    return run;
}

TEST_F(WindowProgramTest, ASessionWritesWhatTheHeadlessWinderWrites) {
    QTemporaryDir trace_dir;
    const std::string trace = (trace_dir.path() + "/session").toStdString();
    startAndAccept({"sim", trace});
    setEntries(kQuickCoil);
    calculate();

    // Jog right, stop, home; then change the plan: end, calculate again, build, home, wind.
    click("BUILD_BUTTON");
    typeOnBuildCoil("r");
    ASSERT_TRUE(waitUntil([this] { return view().slidecount >= 2; }));
    typeOnBuildCoil("ph");
    ASSERT_TRUE(waitUntil([this] { return view().slidecount == 0 && !view().jogging; }));
    typeOnBuildCoil("t");
    ASSERT_TRUE(waitUntil([this] { return view().enabled[0]; }));
    calculate();
    click("BUILD_BUTTON");
    typeOnBuildCoil("hs");
    ASSERT_TRUE(waitUntil([this] { return view().revcount >= 2; }));
    typeOnBuildCoil("p");
    // The revolution "P" cut short runs out writing 0 before the loop rests; a "C" typed while it
    // runs out would go on with that revolution's phases, so wait for the rest.
    ASSERT_TRUE(waitUntil([this] {
        return !view().winding && program->simulatedMachine()->dataRegister() == 0 &&
               program->engine()->resting();
    }));
    const std::int32_t paused_at = view().revcount;
    typeOnBuildCoil("c");
    // Wound on: a coil byte on the lines again, a revolution after the pause's. (The count alone
    // could rise from the revolution "P" cut short, counted when it runs out.)
    ASSERT_TRUE(waitUntil([&] {
        return program->simulatedMachine()->dataRegister() != 0 && view().revcount >= paused_at + 1;
    }));
    typeOnBuildCoil("t");
    ASSERT_TRUE(waitUntil([this] { return !view().winding; }));
    closeAndFinish();
    program.reset();  // the trace is written out as the port goes

    const std::vector<std::uint8_t> bytes = traceBytes(trace + ".csv");
    ASSERT_FALSE(bytes.empty());
    std::size_t at = 0;
    const std::vector<std::uint8_t> first_wind = windingFrom(bytes, at);
    const std::size_t first_wind_start = at - first_wind.size();
    for (std::size_t index = 0; index < first_wind_start; ++index) {
        ASSERT_EQ(bytes[index] & 0x0F, 0) << "the winder stood still until S, write " << index;
    }
    // From "S" to the pause, byte for byte what the headless winder writes for these entries.
    const std::vector<std::uint8_t> dry = dryRunBytes(kQuickCoil);
    std::size_t dry_at = 0;
    const std::vector<std::uint8_t> dry_wind = windingFrom(dry, dry_at);
    ASSERT_GE(first_wind.size(), 2u * 48u);
    ASSERT_LE(first_wind.size(), dry_wind.size());
    EXPECT_TRUE(std::equal(first_wind.begin(), first_wind.end(), dry_wind.begin()));

    // "C" resumes with a new revolution, the winder's phases in their order, until "T".
    const std::vector<std::uint8_t> resumed = windingFrom(bytes, at);
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front() & 0x0F, 1);
    for (std::size_t index = 0; index < resumed.size(); ++index) {
        ASSERT_EQ(resumed[index] & 0x0F, kWaveNibbles[index % 4]) << index;
    }
    for (; at < bytes.size(); ++at) {
        EXPECT_EQ(bytes[at], 0) << "coils off after T and at the close, write " << at;
    }
    EXPECT_EQ(bytes.back(), 0);
}

}  // namespace
}  // namespace keldravost
