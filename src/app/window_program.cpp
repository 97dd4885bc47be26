#include "app/window_program.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "app/coil_file_access.h"
#include "app/command_line.h"
#include "app/recipe_file.h"
#include "app/settings_store.h"
#include "app/signal_safety.h"
#include "app/subcommands.h"
#include "app/system_name.h"
#include "calculator/message_text.h"
#include "engine/engine.h"
#include "engine/engine_channel.h"
#include "journal/journal_feed.h"
#include "journal/journal_file.h"
#include "journal/resume_offer.h"
#include "ui/main_window.h"
#include "ui/resume_offer_dialog.h"
#include "ui/splash_screen.h"
#include "ui/svg_picture.h"

namespace keldravost {

namespace {

// The program's help: the window program's own options and the commands beside it. Laid out as
// help2man reads it (usage lines, indented options, "Heading:" blocks), as the manual is made
// from it.
std::string programUsageTemplate() {
    return "Usage: keldravost [--port PORT] [--trace FILE] [--trace-limit MB] [RECIPE]\n"
           "  or:  keldravost calc [ENTRIES] [--recipe FILE] [--json] [--datasheet FILE]\n"
           "  or:  keldravost wind [ENTRIES] [--recipe FILE] [--mode MODE] [--keys KEYS]\n"
           "                       [--port PORT] [OPTION...]\n"
           "  or:  keldravost wind --resume [--keys KEYS] [--port PORT] [OPTION...]\n"
           "  or:  keldravost probe [--port PORT] [--lpt 1|2|3]\n"
           "Runs a two-stepper coil winding machine from a parallel port, a USB step box\n"
           "or a simulated machine, and works out beforehand what a coil will be like.\n"
           "Without a command: the start-up agreement, then the main window, with the coil\n"
           "recipe RECIPE (a .kcoil file) opened into it if one is given.\n"
           "\n"
           "Commands:\n"
           "  calc          the coil calculation, printed; no window\n"
           "  wind          wind a coil without a window, driven by a key script\n"
           "  probe         which device each LPT button reaches, and the connection check\n"
           "Each command has its own --help, e.g. keldravost wind --help.\n"
           "\n"
           "Options:\n" +
           optionRows(programOptions()) + optionRows(informationOptions()) +
           "\n"
           "ENTRIES: " +
           entryOptionsLine() +
           "\n"
           "Each entry comes from its option if given, else from the recipe of --recipe if\n"
           "it has it, else from the saved setting of the window program.\n"
           "\n"
           "%PORTS%\n"
           "\n"
           "Exit status:\n"
           "  0  the program ended: the agreement declined, or the main window closed\n"
           "  1  no display to open the window on (run calc or wind instead)\n"
           "  2  a mistake on the command line, or a word that is neither a command nor a\n"
           "     coil recipe file\n"
           "  4  the output (this help, the version) could not be written\n"
           "Each command's own exit codes are in its --help.\n";
}

// Why the window could not open here, or empty when a display seems to be there. Qt ends the
// program with an abort when its platform cannot connect, so the plain cases are told first: no
// display named at all, or a local X display whose socket nobody listens on.
std::string missingDisplay() {
    const char* platform_env = std::getenv("QT_QPA_PLATFORM");
    const std::string platform = platform_env != nullptr ? platform_env : "";
    const char* display_env = std::getenv("DISPLAY");
    const std::string display = display_env != nullptr ? display_env : "";
    const char* wayland_env = std::getenv("WAYLAND_DISPLAY");
    const bool wayland = wayland_env != nullptr && *wayland_env != '\0';
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) {
        return {};  // offscreen, vnc, eglfs and the like need no display server
    }
    if (platform.rfind("wayland", 0) == 0) {
        return wayland ? std::string() : "no display found (WAYLAND_DISPLAY is not set)";
    }
    if (display.empty()) {
        return wayland && platform.empty() ? std::string()
                                           : "no display found (DISPLAY is not set)";
    }
    // ":N" or ":N.S": the local server's socket.
    if (display[0] == ':') {
        const std::string number = display.substr(1, display.find('.') - 1);
        const std::string path = "/tmp/.X11-unix/X" + number;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return {};
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Abstract first, as the X library tries, then the file.
        bool reached = false;
        for (const bool abstract : {true, false}) {
            std::memset(address.sun_path, 0, sizeof address.sun_path);
            std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(),
                        std::min(path.size(), sizeof address.sun_path - 2));
            const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                                            (abstract ? 1 : 0) + path.size());
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
                reached = true;
                break;
            }
        }
        ::close(fd);
        if (!reached && !wayland) {
            return "no display found (nothing answers on DISPLAY " + display + ")";
        }
    }
    return {};
}

// A box that does not block: the window and the engine go on while it is open. It waits its
// turn behind any other box over the window.
void showFileProblem(MainWindow& window, const QString& title, std::string text) {
    for (const std::string prefix : {"keldravost: warning: ", "keldravost: "}) {
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix)) {
            text.erase(at, prefix.size());
        }
    }
    QString shown = QString::fromStdString(text).trimmed();
    if (!shown.isEmpty()) {
        shown[0] = shown[0].toUpper();  // a sentence in a box, not a line of a log
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, shown, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    window.dialogs().show(box);
}

}  // namespace

WindowProgram::WindowProgram(WindowProgramOptions options, PortOpener open_port)
    : options_(std::move(options)), open_port_(std::move(open_port)) {}

WindowProgram::~WindowProgram() {
    if (machine_) {
        machine_->stopCoilGuardNews();
    }
    // The window goes first, then the engine (stopped, coils off), then the machine it drove:
    // nothing feeds the journal then, and what it was given is written and synced.
    window_.reset();
    if (engine_) {
        engine_->shutdown();
    }
    gate_registration_.reset();
    engine_.reset();
    machine_.reset();
}

void WindowProgram::start() {
    splash_ = std::make_unique<SplashScreen>();
    connect(splash_.get(), &QDialog::accepted, this, &WindowProgram::accepted);
    connect(splash_.get(), &QDialog::rejected, this, [this] {
        // Nothing was opened or loaded, so nothing is written and nothing saved.
        QTimer::singleShot(0, this, [this] { emit finished(0); });
    });
    splash_->show();
}

void WindowProgram::openMachine() {
    {
        std::ostringstream told_later;  // the settings are read again, and any warning told, below
        const SavedSettings saved = loadSettings(told_later);
        machine_settings_ = saved.machine;
        // A step box chosen on an earlier command line is the port choice until another is
        // given.
        if (options_.port_choice.empty() && !saved.step_box.empty()) {
            options_.port_choice = stepBoxChoice(saved.step_box);
        }
    }
    if (!open_port_) {
        open_port_ = [machine = machine_settings_](std::string_view choice) {
            return openPortFor(choice, machine);
        };
    }
    // Each report comes from another thread; the window says it on its own.
    const auto onWindowThread = [this](void (WindowProgram::*say)(const std::string&)) {
        return [this, say](const std::string& text) {
            QMetaObject::invokeMethod(
                this, [this, say, text] { (this->*say)(text); }, Qt::QueuedConnection);
        };
    };
    machine_ = std::make_unique<MachineAssembly>(MachineReports{
        .trace_stopped = onWindowThread(&WindowProgram::traceStopped),
        .journal_problem = onWindowThread(&WindowProgram::tellJournalProblem),
        .coil_guard = onWindowThread(&WindowProgram::coilGuardEnded),
    });
    if (const std::string error =
            machine_->openPort(options_.port_choice, open_port_, SlowPortOpening::AtFirstUse);
        !error.empty()) {
        QMessageBox::warning(
            nullptr, QStringLiteral("PORT NOT OPENED"),
            QString::fromStdString(error + "\n\nThe program goes on without a machine: "
                                           "nothing it writes reaches a port."));
        std::cerr << "keldravost: " << error << '\n';
        machine_->goOnWithoutAPort();
    }
    std::string trace_problem;
    if (!options_.trace_file.empty()) {
        trace_problem = machine_->trace(options_.trace_file, options_.trace_limit_bytes);
        if (!trace_problem.empty()) {
            trace_problem += " (going on without a trace)";
            std::cerr << "keldravost: " << trace_problem << '\n';
        }
    }
    machine_->guardCoils();
    machine_->keepJournal();
    engine_ = std::make_unique<Engine>(machine_->port(), machine_->stepClock(), getVersion());
    gate_registration_ = std::make_unique<ActiveLineGateRegistration>(engine_->lineGate());
    engine_->keepJournal(machine_->journal());
    engine_->setMachineInputs(machine_settings_.inputs);
    channel_ = std::make_unique<EngineChannelTo<Engine>>(*engine_);
    window_ = std::make_unique<MainWindow>(*channel_);
    window_->recipeBar().setFileAccess(coilFileAccess());
    port_note_ = QString::fromStdString(machine_->opened().operator_note);
    window_->setPortNote(port_note_);
    if (!trace_problem.empty()) {
        addToPortNote(QStringLiteral("NO TRACE"));
        showFileProblem(*window_, QStringLiteral("TRACE NOT OPENED"), trace_problem);
    }
}

void WindowProgram::addToPortNote(const QString& addition) {
    port_note_ = port_note_.isEmpty() ? addition : port_note_ + QStringLiteral(" | ") + addition;
    window_->setPortNote(port_note_);
}

void WindowProgram::coilGuardEnded(const std::string& what_happened) {
    std::cerr << "keldravost: " << what_happened << '\n';
    if (window_) {
        // The guard's news name what watches the port now: a new guard, the other one alone
        // while a new one is tried again, or nothing.
        const bool replaced = what_happened.find("a new one") != std::string::npos;
        const bool one_left = what_happened.find("still watches") != std::string::npos;
        addToPortNote(replaced   ? QStringLiteral("COIL GUARD RESTARTED")
                      : one_left ? QStringLiteral("ONE COIL GUARD")
                                 : QStringLiteral("NO COIL GUARD"));
        showFileProblem(*window_, QStringLiteral("COIL GUARD"), what_happened);
    }
}

void WindowProgram::traceStopped(const std::string& what) {
    std::cerr << "keldravost: " << what << '\n';
    if (window_) {
        addToPortNote(QStringLiteral("TRACE STOPPED"));
        showFileProblem(*window_, QStringLiteral("TRACE STOPPED"), what);
    }
}

void WindowProgram::accepted() {
    splash_->hide();
    openMachine();
    connect(window_.get(), &MainWindow::unloading, this, &WindowProgram::saveOnUnload);
    {
        // The engine thread is born with the asynchronous signals blocked: a handler that
        // switches the coils off runs on another thread and never inside the engine's write.
        const AsynchronousSignalsBlocked blocked;
        engine_->start();
    }
    std::ostringstream settings_said;
    const SavedSettings saved = loadSettings(settings_said);
    window_->formLoad(saved.entries, saved.printer_port, saved.motor_mode, settingsFilePath());
    window_->setLearnFolder(saved.learn_from_folder);
    window_->setMachine(machine_settings_);
    window_->show();
    if (!settings_said.str().empty()) {
        // Told in the window too: whoever started the program from a menu sees no stderr.
        std::cerr << settings_said.str();
        showFileProblem(*window_, QStringLiteral("SETTINGS FILE"), settings_said.str());
    }
    // The recipe given over the saved entries, as Open coil... would; a file that cannot be read
    // is told in the window (whoever double-clicked it sees no stderr) and leaves the saved
    // entries. Before the resume offer, which then still has the last word.
    if (!options_.recipe_file.empty()) {
        window_->recipeBar().openCoil(QString::fromStdString(options_.recipe_file));
    }
    offerResume();
}

void WindowProgram::offerResume() {
    const JournalContents journal = readJournal(windJournalPath());
    if (!journal.problem.empty()) {
        tellJournalProblem(journal.problem);
        return;
    }
    // A journal another program holds belongs to a wind that is running, not interrupted.
    if (journal.in_use || !journal.latest || !unfinished(journal.latest->stage)) {
        return;
    }
    const WindRecord record = *journal.latest;
    if (const std::string refusal = resumeRefusal(record, windJournalPath()); !refusal.empty()) {
        tellJournalProblem(refusal);
        return;
    }
    auto* offer =
        new ResumeOfferDialog(QString::fromStdString(resumeQuestion(record)),
                              QString::fromStdString(resumeExplanation(record)), window_.get());
    offer->setAttribute(Qt::WA_DeleteOnClose);
    connect(offer, &QMessageBox::accepted, this, [this, record] {
        machine_->journal()->coilCalculated(record.entries, calculateCoil(record.entries),
                                            record.coil_name);
        window_->resumeWind(record.entries, record.motor_mode, windPosition(record));
    });
    window_->dialogs().show(offer);
}

void WindowProgram::tellJournalProblem(const std::string& problem) {
    std::cerr << "keldravost: " << problem << '\n';
    if (window_) {
        showFileProblem(*window_, QStringLiteral("WIND JOURNAL"), problem);
    }
}

void WindowProgram::saveOnUnload() {
    SavedSettings settings;
    settings.entries = window_->entryTexts();
    settings.printer_port = window_->chosenPort();
    settings.motor_mode = window_->chosenMotorMode();
    settings.learn_from_folder = window_->learnFolder();
    settings.machine = window_->machine();
    settings.step_box = machine_->opened().step_box_device;
    saveSettings(settings, std::cerr);
    QTimer::singleShot(0, this, [this] { emit finished(0); });
}

void WindowProgram::endOnShutdownSignals() {
    auto* shutdown_signals =
        new QSocketNotifier(installShutdownSignals(), QSocketNotifier::Read, this);
    connect(shutdown_signals, &QSocketNotifier::activated, this, [this] {
        drainShutdownSignals();
        requestShutdown();
    });
}

void WindowProgram::requestShutdown() {
    if (window_) {
        window_->close();
        return;
    }
    if (splash_) {
        splash_->hide();
    }
    QTimer::singleShot(0, this, [this] { emit finished(0); });
}

std::string programUsage() {
    return withPortChoices(programUsageTemplate());
}

int runWindowProgram(int argc, char** argv) {
    std::vector<std::string> args;
    for (int index = 1; index < argc; ++index) {
        args.emplace_back(argv[index]);
    }
    OptionParser parser("keldravost", programUsage());
    parser.add(programOptions());
    parser.takeOperand("recipe FILE");
    if (const std::optional<int> exit_code = parser.parse(args, std::cout, std::cerr)) {
        // A help or version that never reached the reader is an error, as for every command.
        return finishOutput("keldravost", *exit_code);
    }
    const std::optional<std::uint64_t> trace_limit =
        traceLimitBytes(parser, std::cerr, "keldravost");
    if (!trace_limit) {
        return kExitUsage;
    }
    WindowProgramOptions options;
    options.port_choice = parser.value("port", "");
    options.trace_file = parser.value("trace");
    options.trace_limit_bytes = *trace_limit;
    options.recipe_file = parser.operand().value_or("");
    if (const std::string missing = missingDisplay(); !missing.empty()) {
        std::cerr << "keldravost: " << missing
                  << "\nThe window needs a graphical session. Without one, 'keldravost calc' "
                     "prints the calculation and 'keldravost wind' winds a coil (see "
                     "'keldravost --help').\n";
        return kExitFailure;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KELDRAVOST"));
    QApplication::setOrganizationName(QStringLiteral("KELDRAVOST"));
    QApplication::setWindowIcon(programIcon());
    // The installed desktop entry's name, by which a Wayland compositor finds the program's icon
    // and name for its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELDRAVOST_APP_ID));
    // The program ends when the main window has saved, not when the start-up screen closes.
    QApplication::setQuitOnLastWindowClosed(false);

    installCrashHandlers();
    WindowProgram program(options);
    QObject::connect(&program, &WindowProgram::finished, &application, &QApplication::exit);
    // SIGINT, SIGTERM and SIGHUP end the program as a close of the window would.
    program.endOnShutdownSignals();
    program.start();
    return QApplication::exec();
}

}  // namespace keldravost
