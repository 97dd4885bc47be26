#pragma once

#include <optional>
#include <string_view>

#include "calculator/coil_calculation.h"
#include "controller/sensed_wind.h"
#include "journal/journal_progress.h"

namespace keldravost {

class Controller;
class JournalWriter;

// Turns what the controller does into the journal's progress, on the stepping thread: it sees
// a wind start ("S" after homing), its revolutions, its pauses and its end, and offers the
// journal a new progress whenever one of them changed. observe() is called at every yield of
// the stepping loop and after every command, so it only compares a few numbers unless
// something changed, and allocates nothing.
class JournalFeed {
  public:
    explicit JournalFeed(JournalWriter& writer) : writer_(writer) {}

    // A calculation succeeded: its coil is the one the next wind winds. Not on the hot path.
    void coilCalculated(const CoilEntries& entries, const CoilCalculation& calculation,
                        std::string_view coil_name = {});

    // The controller was just restored to the journal's unfinished wind, paused.
    void windRestored(const Controller& controller);

    // between_revolutions: no revolution is under way, so the carriage's position belongs to
    // the last full revolution (false at the yield inside each winder step).
    void observe(const Controller& controller, bool between_revolutions);

    // Hands over what the journal has not taken yet, waiting for its lock if need be: for the
    // moments the machine stands still (the engine about to wait for the operator, the end of a
    // wind), when no later yield would offer it again.
    void settle();

  private:
    void offer();
    // Which inputs the wind's machine has, and their counts so far.
    void takeInputs(const SensedWind& sensed);
    void notePause(PauseCause cause, std::int32_t at_turn);
    // The stops the machine's inputs made since the last look, each noted as a pause of its
    // cause; the newest one's cause, if there was one.
    std::optional<PauseCause> noteInputStops(const Controller& controller);
    // Where the wind stands after its last full revolution.
    void notePosition(const Controller& controller, WindStage stage, bool between_revolutions);

    JournalWriter& writer_;
    JournalCoil coil_;
    JournalProgress progress_;
    bool active_ = false;           // a wind is under way (winding or paused)
    bool unsent_ = false;           // progress_ changed and the journal has not taken it yet
    std::uint32_t stops_seen_ = 0;  // the controller's stop_count when last looked at
};

}  // namespace keldravost
