#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/panel.h"

namespace keldravost {

// An operator panel that remembers what the controller showed it and lets a test act at the
// loop's yields, as the window's event handling would.
class RecordingPanel final : public Panel {
  public:
    struct MessageBoxShown {
        std::string text;
        std::string title;
        MessageIcon icon;
    };

    CoilEntries entries;  // every text empty until a test or the controller sets it
    std::array<std::string, kResultCount> results{};
    std::array<std::optional<bool>, kControlCount> enabled{};  // empty: never switched
    std::vector<std::uint8_t> indicators;
    std::optional<StatusLine> last_status;
    std::int64_t status_updates = 0;
    std::string fixed_status_text;
    std::optional<std::pair<double, std::int32_t>> drawing;  // top, height in twips
    std::vector<MessageBoxShown> message_boxes;
    std::vector<YieldPoint> yields;

    // Runs at every yield, with the yield's number (from 1) and place.
    std::function<void(std::int64_t, YieldPoint)> on_yield;
    std::function<void()> on_message_box;  // called as a box opens, before it is closed

    std::string entryText(Entry entry) override { return entries[entry]; }
    void setEntryText(Entry entry, std::string_view text) override {
        entries[entry] = std::string(text);
    }
    void setResultText(Result result, std::string_view text) override {
        results[index(result)] = std::string(text);
    }
    void setEnabled(Control control, bool on) override { enabled[index(control)] = on; }
    void setIndicators(std::uint8_t coils) override { indicators.push_back(coils); }
    void showStatus(const StatusLine& line) override {
        last_status = line;
        ++status_updates;
    }
    void setStatusText(std::string_view text) override { fixed_status_text = std::string(text); }
    void showCoilDrawing(double top_twips, std::int32_t height_twips) override {
        drawing = std::make_pair(top_twips, height_twips);
    }
    void setCaption(std::string_view) override {}
    void messageBox(std::string_view text, std::string_view title, MessageIcon icon) override {
        message_boxes.push_back({std::string(text), std::string(title), icon});
        if (on_message_box) {
            on_message_box();
        }
    }
    void yieldToEvents(YieldPoint point) override {
        yields.push_back(point);
        if (on_yield) {
            on_yield(static_cast<std::int64_t>(yields.size()), point);
        }
    }

    std::optional<bool> isEnabled(Control control) const { return enabled[index(control)]; }

  private:
    template <typename E>
    static std::size_t index(E e) {
        return static_cast<std::size_t>(e);
    }
};

}  // namespace keldravost
