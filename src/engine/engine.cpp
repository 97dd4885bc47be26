#include "engine/engine.h"

#include <pthread.h>

#include <iostream>
#include <string_view>
#include <utility>

#include "calculator/wind_estimate.h"
#include "controller/key_commands.h"
#include "controller/states.h"
#include "journal/journal_feed.h"
#include "port/problem_text.h"

namespace keldravost {

namespace {

// The letters that make a key command, either case; any other key does nothing.
bool isKeyCommand(std::int16_t key) {
    return key > 0 && key <= 0x7F && findKeyCommand(static_cast<char>(key)) != nullptr;
}

// What stops or re-arms the machine: a pause, an end, a homing, the build command. These must
// reach the loop whatever was typed before them.
bool isSafetyCommand(const EngineCommand& command) {
    if (command.kind == EngineCommand::Kind::Build) {
        return true;
    }
    if (command.kind != EngineCommand::Kind::Key) {
        return false;
    }
    const KeyCommand* key = findKeyCommand(static_cast<char>(command.value));
    return key != nullptr && key->stops;
}

bool sameEffect(const EngineCommand& a, const EngineCommand& b) {
    return a.kind == b.kind &&
           (a.kind != EngineCommand::Kind::Key || upperCaseKey(a.value) == upperCaseKey(b.value));
}

}  // namespace

std::string steppingStoppedNote(std::string_view problem) {
    return "Stepping stopped: " + std::string(problemHeadline(problem));
}

Engine::Engine(Port& port, Clock& clock, std::string system_name)
    : port_(port), clock_(clock), controller_(port, clock, *this), queue_(kQueueCapacity) {
    controller_.setSystemName(std::move(system_name));
    // As the window opens: CALCULATE usable, BUILD COIL not until a calculation, entries open.
    view_.enabled.fill(true);
    view_.enabled[controlIndex(Control::BUILD_BUTTON)] = false;
}

Engine::~Engine() {
    shutdown();
}

void Engine::start() {
    if (!thread_.joinable() && !shut_down_) {
        thread_ = std::thread([this] { run(); });
    }
}

bool Engine::post(EngineCommand command) {
    if (command.kind == EngineCommand::Kind::Key && !isKeyCommand(command.value)) {
        return true;  // a key that is no command does nothing; there is nothing to queue
    }
    const bool safety = isSafetyCommand(command);
    {
        std::lock_guard lock(queue_mutex_);
        if (stopping_.load()) {
            return false;
        }
        if (safety && queue_size_ > 0 &&
            sameEffect(queue_[(queue_head_ + queue_size_ - 1) % kQueueCapacity], command)) {
            // The same safety command right after itself changes nothing more: it is obeyed.
            return true;
        }
        // Ordinary commands leave the last slots to the safety commands, so that a pause, an
        // end, a homing or a build typed after a flood of keys still gets in.
        const std::size_t room = safety ? kQueueCapacity : kQueueCapacity - kSafetyReserve;
        if (queue_size_ >= room) {
            return false;
        }
        queue_[(queue_head_ + queue_size_) % kQueueCapacity] = std::move(command);
        ++queue_size_;
        commands_pending_.store(true, std::memory_order_release);
    }
    queue_ready_.notify_one();
    return true;
}

void Engine::snapshot(PanelView& view) const {
    {
        std::lock_guard lock(view_mutex_);
        view = view_;
    }
    view.coils = coils_.load(std::memory_order_relaxed);
    if (status_is_line_.load(std::memory_order_acquire)) {
        StatusLine line;
        line.state = static_cast<DisplayState>(status_state_.load(std::memory_order_relaxed));
        line.slidecount = status_slidecount_.load(std::memory_order_relaxed);
        line.revcount = status_revcount_.load(std::memory_order_relaxed);
        view.status_text = statusText(line);
    }
    view.revcount = revcount_.load(std::memory_order_relaxed);
    view.slidecount = slidecount_.load(std::memory_order_relaxed);
    view.winding = winding_.load(std::memory_order_relaxed);
    view.jogging = jogging_.load(std::memory_order_relaxed);
    view.paused = paused_.load(std::memory_order_relaxed);
    const std::int16_t ramp_left = restart_ramp_left_.load(std::memory_order_relaxed);
    view.restart_extra_ms =
        ramp_left > 0 ? softStartExtraMilliseconds(view.ramp_base_ms, ramp_left) : 0;
}

bool Engine::resting() const {
    std::lock_guard lock(queue_mutex_);
    return resting_ && queue_size_ == 0;
}

void Engine::acknowledgeMessage(std::uint64_t id) {
    {
        std::lock_guard lock(view_mutex_);
        if (view_.message && view_.message->id == id) {
            view_.message.reset();
        }
        if (id > acknowledged_message_id_) {
            acknowledged_message_id_ = id;
        }
    }
    message_closed_.notify_all();
}

void Engine::shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    {
        std::lock_guard lock(queue_mutex_);
        stopping_.store(true);
    }
    controller_.requestStop();
    queue_ready_.notify_all();
    {
        // Passing through the box's lock means a waiter is either asleep, and woken below, or
        // has still to test its predicate, and will see stopping_: no wake-up is lost.
        std::lock_guard lock(view_mutex_);
    }
    message_closed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (journal_ != nullptr) {
        journal_->settle();  // the engine's thread is gone: its last progress is ours to hand
    }
    // The engine thread has ended, so the controller and the port are ours now. The data lines
    // keep their last value after the program ends: switch the coils off.
    port_.out32(controller_.PORTADDRESS, 0);
}

void Engine::run() {
    // Named so that top, a debugger and the timing benchmark can tell it from the window's.
    pthread_setname_np(pthread_self(), "step-engine");
    // Only steps on the machine's clock have a moment to keep; the clock knows which it is.
    clock_.adoptWaitingThread(std::cerr);
    // Before the first build command there is no loop: commands are applied as they come. The
    // first build command runs the stepping loop inside it until shut-down.
    while (!stopping_.load()) {
        applyQueued(true);
    }
    clock_.releaseWaitingThread();
}

void Engine::applyQueued(bool wait_for_one) {
    EngineCommand command;
    for (;;) {
        {
            std::unique_lock lock(queue_mutex_);
            if (wait_for_one) {
                // Everything the turn changed was published before this wait began.
                resting_ = true;
                queue_ready_.wait(lock, [this] { return queue_size_ > 0 || stopping_.load(); });
                resting_ = false;
                wait_for_one = false;
            }
            if (stopping_.load() || queue_size_ == 0) {
                commands_pending_.store(false, std::memory_order_relaxed);
                return;
            }
            command = std::move(queue_[queue_head_]);
            queue_head_ = (queue_head_ + 1) % kQueueCapacity;
            --queue_size_;
            commands_pending_.store(queue_size_ > 0, std::memory_order_relaxed);
        }
        // Each command runs to completion, outside the queue's lock so the window can post.
        apply(command);
        commands_applied_.fetch_add(1);
        publishProgress();
        if (controller_.stopRequested()) {
            return;
        }
    }
}

void Engine::apply(EngineCommand& command) {
    switch (command.kind) {
        case EngineCommand::Kind::InitialiseConstants:
            controller_.initialiseConstants();
            break;
        case EngineCommand::Kind::SelectPort:
            controller_.Option1_Click(command.value);
            break;
        case EngineCommand::Kind::SelectMotorMode:
            controller_.Option2_Click(command.value);
            break;
        case EngineCommand::Kind::Calculate: {
            // The journal keeps the entries as typed, before the calculation rewrites any.
            const CoilEntries typed = command.entries;
            entries_ = std::move(command.entries);
            calculating_ = true;
            controller_.CALCULATE_BUTTON_Click();
            calculating_ = false;
            const CoilCalculation& calculation = controller_.lastCalculation();
            if (calculation.refusal) {
                break;  // a refused calculation changes nothing, its estimates included
            }
            if (journal_ != nullptr) {
                journal_->coilCalculated(typed, calculation);
            }
            // Worked out before taking the view's lock, so the window's frames never wait on it;
            // a coil with nothing to wind takes no time.
            const std::int64_t wind_ms = estimateWindMilliseconds(calculation.targets);
            std::lock_guard lock(view_mutex_);
            view_.has_estimates = true;
            view_.inductance_uH = calculation.estimates.inductance_uH;
            view_.inductance_wheeler_uH = calculation.estimates.inductance_wheeler_uH;
            view_.inductance_uncertainty = calculation.estimates.inductance_uncertainty;
            view_.wheeler_uncertainty = calculation.estimates.wheeler_uncertainty;
            view_.inductance_method = calculation.estimates.method;
            view_.resistance_ohms = calculation.resistance_ohms;
            view_.wind_estimate_ms = wind_ms;
            view_.turns_per_layer = calculation.turns_per_layer;
            view_.layers = calculation.layers;
            view_.total_windings = controller_.TOTAL_WINDINGS;
            view_.max_slidesteps = controller_.MAX_SLIDESTEPS;
            view_.ramp_base_ms = controller_.MILLISECOND_DELAY;
            break;
        }
        case EngineCommand::Kind::ResumeWind:
            resumeWind(command.position);
            break;
        case EngineCommand::Kind::ForgetCalculation: {
            {
                // The engine's own figures first: a frame that sees BUILD COIL off sees them gone.
                std::lock_guard lock(view_mutex_);
                view_.coil_visible = false;
                view_.has_estimates = false;
            }
            controller_.forgetCalculation();
            break;
        }
        case EngineCommand::Kind::Build:
        case EngineCommand::Kind::Key: {
            // Both come from BUILD COIL. A "T" applied before them has switched it off, and a
            // disabled button takes neither a click nor a key: what the operator typed after
            // the "T" must not start a jog or re-arm the machine.
            if (!buildButtonEnabled()) {
                break;
            }
            if (command.kind == EngineCommand::Kind::Build) {
                // The first build command returns only when the loop ends: at shut-down, or
                // when the port can take no further step (a step box that stopped answering).
                controller_.BUILD_BUTTON_Click();
                if (!stopping_.load() && !controller_.loopRunning()) {
                    tellSteppingStopped();
                }
                break;
            }
            const bool was_paused = pausedMidWind();
            controller_.BUILD_BUTTON_KeyPress(command.value);
            // "C" or "S" after a pause starts a soft start the plain wind's estimate never had.
            if (was_paused && controller_.COMMAND_STATE == CommandState::STARTWIND) {
                restart_ramping_ = true;
            }
            break;
        }
    }
}

void Engine::resumeWind(const WindPosition& position) {
    if (controller_.restorePausedWind(position)) {
        if (journal_ != nullptr) {
            journal_->windRestored(controller_);
        }
        return;
    }
    messageBox(
        "The interrupted wind could not be taken up: its position does not fit the coil as "
        "calculated now. Nothing was changed; wind the rest by hand or start the coil afresh.",
        "RESUME", MessageIcon::Information);
}

void Engine::tellSteppingStopped() {
    // Whatever stood on the lines is switched off where the port still listens (a box that has
    // stopped answering has switched itself off), and the indicators show it.
    controller_.switchCoilsOff();
    std::string problem = port_.connectionProblem(controller_.PORTADDRESS);
    if (problem.empty()) {
        problem = "the port took no further step.";
    }
    setStatusText(steppingStoppedNote(problem));
    messageBox(problemSentence(problem) +
                   "\n\nNo further step is sent. Close the program and start it again to "
                   "connect afresh.",
               kSteppingStoppedTitle, MessageIcon::Exclamation);
}

bool Engine::pausedMidWind() const {
    // "H" sets REVCOUNT to 0, so turns done in the command state of a homed machine mean a pause.
    return controller_.COMMAND_STATE == CommandState::INITHOME && controller_.REVCOUNT > 0;
}

bool Engine::buildButtonEnabled() const {
    // Written only on this thread, so reading it here needs the lock only for the window's sake.
    std::lock_guard lock(view_mutex_);
    return view_.enabled[controlIndex(Control::BUILD_BUTTON)];
}

void Engine::publishProgress() {
    if (journal_ != nullptr) {
        journal_->observe(controller_, between_revolutions_);
    }
    revcount_.store(controller_.REVCOUNT, std::memory_order_relaxed);
    slidecount_.store(controller_.SLIDECOUNT, std::memory_order_relaxed);
    winding_.store(controller_.COMMAND_STATE == CommandState::STARTWIND, std::memory_order_relaxed);
    jogging_.store(controller_.JOGMODE && (controller_.CARRIAGE_STATE == CarriageState::FORWARD ||
                                           controller_.CARRIAGE_STATE == CarriageState::BACKWARD),
                   std::memory_order_relaxed);
    const bool paused = pausedMidWind();
    paused_.store(paused, std::memory_order_relaxed);
    if (controller_.MYCOUNT == 0 || controller_.COMMAND_STATE != CommandState::STARTWIND) {
        restart_ramping_ = false;
    }
    const std::int16_t ramp_left = paused             ? controller_.DELAY_STEP
                                   : restart_ramping_ ? controller_.MYCOUNT
                                                      : std::int16_t{0};
    restart_ramp_left_.store(ramp_left, std::memory_order_relaxed);
    publishSensed();
}

void Engine::publishSensed() {
    const SensedWind& now = controller_.sensed;
    const SensedWind& shown = sensed_published_;
    if (now.counts == shown.counts && now.stop_count == shown.stop_count &&
        now.turn_sensor_fitted == shown.turn_sensor_fitted &&
        now.wire_switch_fitted == shown.wire_switch_fitted &&
        now.emergency_stop_fitted == shown.emergency_stop_fitted) {
        return;
    }
    sensed_published_ = now;
    std::lock_guard lock(view_mutex_);
    view_.sensed = now;
}

// --- Panel, on the engine thread -------------------------------------------------------------

std::string Engine::entryText(Entry entry) {
    return entries_[entry];
}

void Engine::setEntryText(Entry entry, std::string_view text) {
    entries_[entry].assign(text);
    std::lock_guard lock(view_mutex_);
    view_.entry_texts[entry].assign(text);
    ++view_.entry_generations[entryIndex(entry)];
}

void Engine::setResultText(Result result, std::string_view text) {
    std::lock_guard lock(view_mutex_);
    view_.results[static_cast<std::size_t>(result)].assign(text);
}

void Engine::setEnabled(Control control, bool enabled) {
    std::lock_guard lock(view_mutex_);
    view_.enabled[controlIndex(control)] = enabled;
}

void Engine::setIndicators(std::uint8_t coils) {
    coils_.store(coils, std::memory_order_relaxed);
}

void Engine::showStatus(const StatusLine& line) {
    status_state_.store(static_cast<std::uint8_t>(line.state), std::memory_order_relaxed);
    status_slidecount_.store(line.slidecount, std::memory_order_relaxed);
    status_revcount_.store(line.revcount, std::memory_order_relaxed);
    status_is_line_.store(true, std::memory_order_release);
}

void Engine::setStatusText(std::string_view text) {
    std::lock_guard lock(view_mutex_);
    view_.status_text.assign(text);
    status_is_line_.store(false, std::memory_order_release);
}

void Engine::showCoilDrawing(double top_twips, std::int32_t height_twips) {
    std::lock_guard lock(view_mutex_);
    view_.coil_visible = true;
    view_.coil_top_twips = top_twips;
    view_.coil_height_twips = height_twips;
}

void Engine::setCaption(std::string_view caption) {
    std::lock_guard lock(view_mutex_);
    view_.caption.assign(caption);
}

void Engine::messageBox(std::string_view text, std::string_view title, MessageIcon icon) {
    // Modal, as the operator expects: the engine waits until the box is closed, or the program
    // shuts down.
    std::unique_lock lock(view_mutex_);
    const std::uint64_t id = next_message_id_++;
    view_.message = MessageRequest{id, std::string(text), std::string(title), icon, {}};
    if (const std::optional<Refusal>& refusal = controller_.lastCalculation().refusal;
        calculating_ && refusal) {
        view_.message->refused_entry = refusal->entry;
    }
    message_closed_.wait(lock, [&] { return acknowledged_message_id_ >= id || stopping_.load(); });
    if (view_.message && view_.message->id == id) {
        view_.message.reset();
    }
}

void Engine::yieldToEvents(YieldPoint point) {
    between_revolutions_ = point != YieldPoint::WinderStep;
    publishProgress();
    if (commands_pending_.load(std::memory_order_acquire)) {
        applyQueued(false);
    }
}

void Engine::waitForOperator() {
    // The lines are off and the status is current: sleep until the operator does something.
    publishProgress();
    if (journal_ != nullptr) {
        journal_->settle();  // a pause or an end must not wait for the next command
    }
    applyQueued(true);
}

}  // namespace keldravost
