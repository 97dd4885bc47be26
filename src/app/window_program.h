#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "app/machine_assembly.h"
#include "port/port_back_ends.h"
#include "port/tracing_port.h"

namespace keldravost {

class ActiveLineGateRegistration;
class Engine;
class EngineChannel;
class MainWindow;
class SimulatedMachine;
class SplashScreen;

struct WindowProgramOptions {
    std::string port_choice = "auto";                           // --port; empty when none was given
    std::string trace_file;                                     // --trace, empty for none
    std::uint64_t trace_limit_bytes = kDefaultTraceLimitBytes;  // --trace-limit
    // A coil recipe to open into the window once it is shown (the file manager's double click
    // on a .kcoil file); empty for none.
    std::string recipe_file = "";
};

// The window program inside a running QApplication: the start-up screen first; on ACCEPT the
// port is opened, the engine started and the main window loaded and shown; on REJECT it ends
// without having opened the port or touched the settings. finished() says when to quit.
class WindowProgram final : public QObject {
    Q_OBJECT
  public:
    // open_port: how a port choice is opened; by default openPortFor with the saved machine
    // settings (what a step box's lines drive).
    explicit WindowProgram(WindowProgramOptions options, PortOpener open_port = {});
    ~WindowProgram() override;

    void start();

    SplashScreen* splash() const { return splash_.get(); }
    MainWindow* mainWindow() const { return window_.get(); }  // null until ACCEPT
    SimulatedMachine* simulatedMachine() const {
        return machine_ ? machine_->opened().simulated : nullptr;
    }
    Engine* engine() const { return engine_.get(); }

    // A shut-down request (SIGINT, SIGTERM, SIGHUP): the main window closes as if the operator
    // had closed it; before ACCEPT the program just ends, as REJECT would.
    void requestShutdown();
    // Makes SIGINT, SIGTERM and SIGHUP such a request, taken on this object's thread.
    void endOnShutdownSignals();

  signals:
    void finished(int exit_code);

  private:
    void accepted();
    void openMachine();
    void saveOnUnload();
    void offerResume();
    void tellJournalProblem(const std::string& problem);
    void addToPortNote(const QString& addition);
    void traceStopped(const std::string& what);
    void coilGuardEnded(const std::string& what_happened);

    WindowProgramOptions options_;
    PortOpener open_port_;
    // The machine as the settings had it at start-up: the box is told it, and the settings keep
    // it when the window saves (the window does not change it).
    MachineSettings machine_settings_;
    std::unique_ptr<SplashScreen> splash_;
    std::unique_ptr<MachineAssembly> machine_;  // outlives the engine, which drives it
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<ActiveLineGateRegistration> gate_registration_;
    std::unique_ptr<EngineChannel> channel_;
    std::unique_ptr<MainWindow> window_;
    QString port_note_;  // what the status bar's note says: the port, then any trace trouble
};

}  // namespace keldravost
