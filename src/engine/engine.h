#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calculator/coil_calculation.h"
#include "controller/controller.h"
#include "controller/panel.h"
#include "port/port.h"
#include "time/clock.h"

namespace keldravost {

// What the operator did, as the window hands it to the engine.
struct EngineCommand {
    enum class Kind : std::uint8_t {
        InitialiseConstants,  // the machine constants, once at start-up
        SelectPort,           // Option1_Click(value)
        SelectMotorMode,      // Option2_Click(value)
        Calculate,            // CALCULATE_BUTTON_Click with the entry texts as they stand
        Build,                // BUILD_BUTTON_Click
        Key,                  // BUILD_BUTTON_KeyPress(value), a key typed on BUILD COIL
        ResumeWind,           // restorePausedWind(position), after Calculate and Build
        ForgetCalculation,    // forgetCalculation: a coil was opened, its results are not shown
    };
    EngineCommand() = default;
    EngineCommand(Kind kind_, std::int16_t value_ = 0, CoilEntries entries_ = {})
        : kind(kind_), value(value_), entries(std::move(entries_)) {}

    Kind kind = Kind::Key;
    std::int16_t value = 0;
    CoilEntries entries;    // for Calculate
    WindPosition position;  // for ResumeWind: where the journal's unfinished wind stood
};

// The title of the box that says the port stopped taking steps mid-wind.
inline constexpr std::string_view kSteppingStoppedTitle = "STEPPING STOPPED";

// Status panel 1 beside that box: what failed only (problemHeadline), short enough to read
// whole; the box holds the rest, the fix.
std::string steppingStoppedNote(std::string_view problem);

// A message box the engine waits on.
struct MessageRequest {
    std::uint64_t id = 0;
    std::string text;
    std::string title;
    MessageIcon icon = MessageIcon::Information;
    // The entry a refused calculation names (CORE_DIA, LENGTH, WIRE_GAUGE, WINDINGS, DELAY), so
    // that the window can say where its text came from; empty for every other box.
    std::string refused_entry;
};

// Everything the window draws, as the engine last published it.
struct PanelView {
    // Entry texts the controller rewrote (WIRE_GAUGE, WINDINGS after a calculation); the
    // generation of an entry rises each time, so the window copies a text only when it changed
    // and never overwrites what the operator is typing otherwise.
    CoilEntries entry_texts;
    std::array<std::uint32_t, kEntryCount> entry_generations{};

    std::array<std::string, kResultCount> results;
    std::array<bool, kControlCount> enabled{};
    std::string caption;
    std::string status_text;  // panel 1 of the status bar as it stands
    bool coil_visible = false;
    double coil_top_twips = 0;
    std::int32_t coil_height_twips = 0;
    std::uint8_t coils = 0;  // the indicator byte

    // For the progress display and the carriage drawn on the bobbin.
    std::int32_t revcount = 0;
    std::int32_t slidecount = 0;
    std::int32_t total_windings = 0;
    std::int32_t max_slidesteps = 0;
    std::int32_t turns_per_layer = 0;
    std::int32_t layers = 0;
    std::int16_t ramp_base_ms = 0;  // MILLISECOND_DELAY of the last calculation
    bool winding = false;           // COMMAND_STATE is STARTWIND
    bool jogging = false;           // the carriage is being jogged
    bool paused = false;            // a wind stopped by "P" (turns done, waiting for "C" or "S")
    // What the machine's inputs said of the wind under way, or of the last one (nothing fitted
    // on a machine without them).
    SensedWind sensed;
    // What a restart's soft start still adds to the time left, beyond the estimate's plain wind:
    // the whole ramp while paused, the rest of it after "C" or "S", 0 otherwise.
    std::int64_t restart_extra_ms = 0;

    // Estimates of the last calculation.
    bool has_estimates = false;
    std::int64_t wind_estimate_ms = 0;
    double inductance_uH = 0;
    double inductance_wheeler_uH = 0;
    // Relative uncertainties of the two figures, and how the first was summed.
    double inductance_uncertainty = 0;
    double wheeler_uncertainty = 0;
    InductanceMethod inductance_method = InductanceMethod::None;
    double resistance_ohms = 0;  // before rounding for RESISTANCE, for measured values

    std::optional<MessageRequest> message;  // a box the engine is waiting on
};

// The engine thread: owns the controller, applies the operator's commands at the stepping
// loop's yield points (or as they come while no loop runs), and publishes what the window
// draws. The window never touches the controller or the port while the engine runs; it posts
// commands and reads snapshots, neither of which blocks for longer than a copy.
class JournalFeed;

class Engine final : private Panel {
  public:
    Engine(Port& port, Clock& clock, std::string system_name);
    ~Engine() override;

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void start();

    // Keeps the wind journal from the engine's thread: every calculation, yield and command
    // is shown to the feed, which hands a changed progress on without waiting. Before start().
    void keepJournal(JournalFeed* feed) { journal_ = feed; }
    // Which of the machine's inputs are fitted (the machine settings). Before start().
    void setMachineInputs(const MachineInputSettings& inputs) {
        controller_.setMachineInputs(inputs);
    }

    // Queues a command; true when it was taken. A key that is no command is taken without
    // queuing (it would do nothing), and a safety command ("P", "T", "H", build) repeated right
    // after itself is the same command. Ordinary commands may fill the queue only up to a reserve
    // kept for the safety commands, so a pause typed after a flood of keys (during a ramped wait
    // of seconds) still reaches the loop at its next yield. False, and not queued, when even that
    // is full or the engine is shutting down: the caller tells the operator.
    bool post(EngineCommand command);

    // The latest published state. Cheap; meant to be called at the window's frame rate.
    void snapshot(PanelView& view) const;

    // The operator closed the message box with this id.
    void acknowledgeMessage(std::uint64_t id);

    // The engine half of closing the window: the stepping loop gets no further step (a wait in
    // progress ends at once), the engine thread ends, and 0 is written to the chosen port.
    // Idempotent; the destructor calls it.
    void shutdown();

    // True while the engine waits for a command with nothing left to publish: the machine stands
    // still with its coils off and everything shown is current. Nothing changes until the next
    // post (or shut-down), so the window may stop drawing until then.
    bool resting() const;

    // Commands handled so far, for tests that wait for the engine to catch up.
    std::uint64_t commandsApplied() const { return commands_applied_.load(); }

    // The stepping loop's line gate, for the signal handlers that switch the coils off.
    LineGate& lineGate() { return controller_.lineGate(); }

  private:
    // Panel, called on the engine thread by the controller.
    std::string entryText(Entry entry) override;
    void setEntryText(Entry entry, std::string_view text) override;
    void setResultText(Result result, std::string_view text) override;
    void setEnabled(Control control, bool enabled) override;
    void setIndicators(std::uint8_t coils) override;
    void showStatus(const StatusLine& line) override;
    void setStatusText(std::string_view text) override;
    void showCoilDrawing(double top_twips, std::int32_t height_twips) override;
    void setCaption(std::string_view caption) override;
    void messageBox(std::string_view text, std::string_view title, MessageIcon icon) override;
    void yieldToEvents(YieldPoint point) override;
    void waitForOperator() override;

    void run();
    void apply(EngineCommand& command);
    // Applies what is queued; with wait_for_one, first blocks until something is.
    void applyQueued(bool wait_for_one);
    void publishProgress();
    void publishSensed();
    void resumeWind(const WindPosition& position);
    // The stepping loop ended without a shut-down: the port failed. Tells the operator why,
    // in the back end's own words, in a box and in the status panel.
    void tellSteppingStopped();
    bool pausedMidWind() const;
    bool buildButtonEnabled() const;

    Port& port_;
    Clock& clock_;
    Controller controller_;
    JournalFeed* journal_ = nullptr;
    // False at the yield inside each winder step, where a turn is under way.
    bool between_revolutions_ = true;
    std::thread thread_;

    // Commands: a fixed ring, filled by the window, emptied by the engine.
    static constexpr std::size_t kQueueCapacity = 256;
    static constexpr std::size_t kSafetyReserve = 64;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_ready_;
    std::vector<EngineCommand> queue_;  // kQueueCapacity slots
    std::size_t queue_head_ = 0;
    std::size_t queue_size_ = 0;
    std::atomic<bool> commands_pending_{false};
    std::atomic<bool> stopping_{false};
    bool resting_ = false;  // under queue_mutex_: waiting for a command, nothing unpublished
    std::atomic<std::uint64_t> commands_applied_{0};

    // The entry texts of the last Calculate, read by the controller through entryText.
    CoilEntries entries_;
    bool calculating_ = false;  // within a Calculate: a box raised now is its refusal

    // Published state: texts under a mutex (they change at human rates), the per-step values
    // as atomics (they change on every step and must cost next to nothing).
    mutable std::mutex view_mutex_;
    PanelView view_;  // texts, flags, drawing, estimates, message
    std::condition_variable message_closed_;
    std::uint64_t next_message_id_ = 1;
    std::uint64_t acknowledged_message_id_ = 0;

    std::atomic<std::uint8_t> coils_{0};
    // Status panel 1 as numbers. The three are stored one by one, so a frame may read a state
    // and counts from two neighbouring steps (SLIDECOUNT already one further than REVCOUNT, say):
    // each value is one the machine really had, the text is only shown, never acted on, and the
    // next frame 33 ms later reads the newer values. Publishing them under the view's lock
    // would cost a lock on every step for that one frame.
    std::atomic<bool> status_is_line_{false};
    std::atomic<std::uint8_t> status_state_{0};
    std::atomic<std::int32_t> status_slidecount_{0};
    std::atomic<std::int32_t> status_revcount_{0};
    std::atomic<std::int32_t> revcount_{0};
    std::atomic<std::int32_t> slidecount_{0};
    std::atomic<bool> winding_{false};
    std::atomic<bool> jogging_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::int16_t> restart_ramp_left_{0};
    // The inputs' counts and stops as last copied into view_ (engine thread): they change at most
    // once a turn, so the copy under the view's lock is made only when they did.
    SensedWind sensed_published_;   // soft-start steps a restart still adds
    bool restart_ramping_ = false;  // engine thread: the ramp running began with a restart

    bool shut_down_ = false;
};

}  // namespace keldravost
