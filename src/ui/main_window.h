#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "calculator/coil_calculation.h"
#include "controller/panel.h"
#include "engine/engine.h"
#include "port/step_dir_machine.h"
#include "ui/dialog_queue.h"
#include "ui/recipe_bar.h"

class QAction;
class QGroupBox;
class QLabel;
class QMenuBar;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;

namespace keldravost {

class AdditionsRow;
class EngineChannel;
class FittedLabel;
class KeyCommandButton;
class ShapeWidget;

// frmMain, the operator panel. It holds no machine state: every operator action is posted to the
// engine thread, and a frame timer draws what the engine last published. Nothing here waits on
// the machine, so the window stays responsive through the longest ramp. The frames stop while
// the engine rests with nothing new to show, and start again with the operator's next action, so
// an idle window costs only its clock, redrawn once a second.
class MainWindow final : public QWidget, private CoilHost {
    Q_OBJECT
  public:
    static constexpr int kFrameIntervalMs = 33;  // about 30 frames a second

    explicit MainWindow(EngineChannel& engine, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Form_Load: the saved entries and choices, then the constants. The port's connection check
    // may ask for a message box, which the first frames show. settings_file is where the entries
    // were read from: a calculation that refuses an entry the operator has not edited since
    // says so in its box, naming the file to mend; empty when they came from no file.
    void formLoad(const CoilEntries& entries, std::int16_t port_index, std::int16_t motor_mode,
                  const std::string& settings_file = {});

    // Takes up an interrupted wind from the journal, as the operator accepted: its entries and
    // motor mode into the panel, then the calculation, the build command and the restore to
    // where it stood, paused, all posted in that order; BUILD COIL gets the focus for "C" as
    // soon as the window shows it armed.
    void resumeWind(const CoilEntries& entries, std::int16_t motor_mode,
                    const WindPosition& position);

    // A permanent note in the row of additions about the port in use, such as "SIMULATED
    // MACHINE" when no real port is; empty for none.
    void setPortNote(const QString& note);

    // The row between the panel and the status bar. Another item (a recipe's name, say) goes in
    // with additionsRow()->addItem(widget), for instance a label from makeLabel(); it is placed
    // after the progress and before the port, and nothing else moves.
    AdditionsRow* additionsRow() const { return extras_row_; }

    // What the operator sees as it stands, for saving.
    CoilEntries entryTexts() const override;
    std::int16_t chosenPort() const;                // Option1 index, 0 to 2
    std::int16_t chosenMotorMode() const override;  // Option2 index, 0 or 1

    // The coil's recipe file, datasheet and details: its name in the row of additions, its
    // commands in the Coil menu.
    RecipeBar& recipeBar() { return *recipe_bar_; }

    // The commands of the menu bar (see window_commands.h) that are the window's own.
    void calculate();            // as CALCULATE does, while it is enabled
    void buildCoil();            // as BUILD COIL does, while it is enabled
    void giveKeysToBuildCoil();  // the focus to BUILD COIL, for the letter commands
    void showWiring();
    void showAbout();
    // Design coil: a target solved on the entries' bobbin; "Use" fills the entries.
    void designCoil();
    // Machine...: the machine settings, kept by the window until the program saves them.
    void editMachine();
    // The folder of measured recipes Design coil learns from, kept in the settings.
    void setLearnFolder(std::string folder) { learn_folder_ = std::move(folder); }
    const std::string& learnFolder() const { return learn_folder_; }
    void setMachine(const MachineSettings& machine) { machine_ = machine; }
    const MachineSettings& machine() const { return machine_; }
    // The menu bar's action of that object name (a row of the command table), or null.
    QAction* commandAction(const char* object_name) const;
    QWidget* clientArea() const { return client_; }

    // Every box over the window goes through here, so that only one is open at a time.
    DialogQueue& dialogs() { return dialogs_; }

    // Every command the window sends the engine goes through here, which wakes the frames (they
    // stop while the engine rests). False when the engine's queue refused it.
    bool post(EngineCommand command);

    // One frame: takes the engine's snapshot and draws it. The frame timer calls it; tests call
    // it to draw at once.
    void refresh();

    const PanelView& lastView() const { return view_; }
    // Whether the frame timer runs: it stops while the engine rests with nothing new to show.
    bool framesRunning() const { return frame_timer_.isActive(); }

  signals:
    // Form_Unload: the engine has stopped and the coils are off; the program saves here.
    void unloading();

  protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildBobbinDrawing();
    void buildChoicesAndCommands();
    void buildEntriesAndResults();
    void buildMenuBar();
    void buildStatusBar();
    int stripsHeight() const;  // the menu bar's and the additions row's, above the client area
    bool entriesEditable() const override;
    void loadCoil(const CoilRecipe& recipe) override;
    void showEntries(const CoilEntries& entries);  // every entry field's text
    void setTabOrder();
    void connectEvents();

    void startFrames();

    void drawView();
    void focusAfterBuildCoil();
    void drawEntries();
    void drawResults();
    void drawCoil();
    void drawProgress();
    void drawSensedTurns();
    void drawClock();
    void drawChosenPort();
    void showPendingMessage();
    QString refusedEntryOrigin(const MessageRequest& request) const;
    void focusRefusedEntry(std::string_view name);

    QLineEdit* entry(Entry which) const { return entries_[entryIndex(which)]; }
    QWidget* control(Control which) const;

    EngineChannel& engine_;
    PanelView view_;
    std::array<std::uint32_t, kEntryCount> drawn_generations_{};
    std::array<std::string, kResultCount> drawn_results_;
    std::string drawn_status_;
    std::string drawn_caption_;
    std::string drawn_coil_note_;
    int drawn_coils_ = -1;
    // The estimates as last drawn: their texts are made only when a calculation changed them.
    double drawn_inductance_uH_ = -1;
    std::string learn_folder_;
    MachineSettings machine_;
    std::int64_t drawn_wind_estimate_ms_ = -1;
    qint64 drawn_clock_second_ = -1;  // seconds since the epoch the date and time panels show

    std::array<QLineEdit*, kEntryCount> entries_{};
    std::array<QLineEdit*, kResultCount> results_{};
    std::array<ShapeWidget*, 8> indicators_{};  // Shape1(k) shows bit k
    std::array<QRadioButton*, 3> port_buttons_{};
    std::array<QRadioButton*, 2> mode_buttons_{};
    QPushButton* calculate_button_ = nullptr;
    KeyCommandButton* build_button_ = nullptr;
    ShapeWidget* coil_windings_ = nullptr;
    ShapeWidget* carriage_marker_ = nullptr;
    QLineEdit* inductance_ = nullptr;
    QLineEdit* wind_time_ = nullptr;

    QMenuBar* menu_bar_ = nullptr;
    QWidget* client_ = nullptr;  // the panel's client area, 8310 x 5370 twips when opened
    struct FollowingAction {
        QAction* action;
        Control control;  // enabled while this control is
    };
    std::vector<FollowingAction> followers_;
    QStatusBar* status_bar_ = nullptr;
    FittedLabel* status_panel_ = nullptr;
    AdditionsRow* extras_row_ = nullptr;
    RecipeBar* recipe_bar_ = nullptr;
    QProgressBar* progress_ = nullptr;
    FittedLabel* sensed_turns_ = nullptr;  // what the machine's inputs counted of the wind
    std::string drawn_sensed_;
    FittedLabel* port_chosen_ = nullptr;
    FittedLabel* port_note_ = nullptr;
    FittedLabel* date_panel_ = nullptr;
    FittedLabel* time_panel_ = nullptr;

    DialogQueue dialogs_;
    QTimer frame_timer_;
    QTimer clock_timer_;  // single shot, to just after the next whole second
    QPointer<QMessageBox> open_message_;
    // The entries as read from the settings file, and which of them still hold that text: the
    // operator has not edited them, nor has a resumed wind put the journal's entries in.
    std::string settings_file_;
    CoilEntries loaded_entries_;
    std::array<bool, kEntryCount> as_loaded_{};
    std::uint64_t shown_message_id_ = 0;
    bool focus_given_ = false;
    bool focus_build_when_armed_ = false;  // a resumed wind waits for "C" on BUILD COIL
    bool unloaded_ = false;
};

}  // namespace keldravost
