#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calculator/coil_entries.h"
#include "controller/states.h"

namespace keldravost {

// The operator panel's named fields, as the controller sees them. The controller reaches the
// window only through this seam; the window program implements it on the engine thread, tests
// with a recording fake, the headless winder with a key script.

enum class Result : std::uint8_t {
    WIRE_DIA,
    STEPR,
    WINDSPERLAYER,
    CAL_LAYERS,
    STEPS,
    CAL_FEET,
    RESISTANCE,
    MAXVOLTAGE,
    CAL_DIA,  // CAL_DIA(0) of the form
};
inline constexpr int kResultCount = 9;

// Everything whose enabled flag the logic switches: the two buttons, and after them each entry
// (entryControl), in the order of kEntryFields.
enum class Control : std::uint8_t { CALCULATE_BUTTON, BUILD_BUTTON };
inline constexpr int kButtonCount = 2;
inline constexpr int kControlCount = kButtonCount + kEntryCount;

constexpr std::size_t controlIndex(Control control) {
    return static_cast<std::size_t>(control);
}

constexpr Control entryControl(Entry entry) {
    return static_cast<Control>(kButtonCount + entryIndex(entry));
}

// The entry a control is; empty for a button.
constexpr std::optional<Entry> controlEntry(Control control) {
    if (controlIndex(control) < kButtonCount) {
        return std::nullopt;
    }
    return static_cast<Entry>(controlIndex(control) - kButtonCount);
}

enum class MessageIcon : std::uint8_t { Information, Exclamation };

// Where in the stepping loop a yield happens. The loop yields once in every winder step (after
// the winder set its phase, before the carriage acts) and once after every loop turn. After a
// turn it also says whether that turn began with the machine standing still: such a turn wrote 0
// (or nothing) and had no wait of its own, so the lines are off. A turn that ended a revolution
// (the coil's last, or one cut short by "T" or "P") did not begin idle: its next turn switches
// the coils off and refreshes the status first.
enum class YieldPoint : std::uint8_t { WinderStep, LoopTurn, LoopTurnBeganIdle };

// Panel 1 of the status bar while the loop runs: the display state with the two counters it
// may show. Kept as numbers so that a step costs no text formatting; statusText() makes the text
// when somebody looks.
struct StatusLine {
    DisplayState state = DisplayState::EMPTY;
    std::int32_t slidecount = 0;
    std::int32_t revcount = 0;
};

// The text of status panel 1 for a display state; empty for NOUPDATE and EMPTY, which leave the
// panel as it is.
std::string statusText(const StatusLine& line);

class Panel {
  public:
    virtual ~Panel() = default;

    virtual std::string entryText(Entry entry) = 0;
    virtual void setEntryText(Entry entry, std::string_view text) = 0;
    virtual void setResultText(Result result, std::string_view text) = 0;
    virtual void setEnabled(Control control, bool enabled) = 0;

    // The eight indicators, Shape1(k) red when bit k of coils is 1; all eight repainted at once.
    virtual void setIndicators(std::uint8_t coils) = 0;

    // Panel 1 of the status bar from a display state that has a text.
    virtual void showStatus(const StatusLine& line) = 0;
    // Panel 1 of the status bar set to a fixed message (the connection check's).
    virtual void setStatusText(std::string_view text) = 0;

    // COIL_WINDINGS made visible with this top and height, in twips. The top may be a half twip.
    virtual void showCoilDrawing(double top_twips, std::int32_t height_twips) = 0;

    virtual void setCaption(std::string_view caption) = 0;

    // A modal message box: returns when the operator has closed it.
    virtual void messageBox(std::string_view text, std::string_view title, MessageIcon icon) = 0;

    // Lets pending operator events run, each to completion (the first half of UPDATE_DISPLAY).
    virtual void yieldToEvents(YieldPoint point) = 0;

    // Nothing moves, the lines are off and the status is current: returns once the operator has
    // done something, after letting it run. A panel whose events are all known beforehand (a
    // script, a test) has nothing to wait for.
    virtual void waitForOperator() {}
};

}  // namespace keldravost
