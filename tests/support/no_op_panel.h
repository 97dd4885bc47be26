#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "controller/panel.h"

namespace keldravost {

// An operator panel that shows nothing and does nothing: entries read empty, every other call is
// dropped. A test or a benchmark derives from it and overrides only the calls it watches or
// answers.
class NoOpPanel : public Panel {
  public:
    std::string entryText(Entry) override { return {}; }
    void setEntryText(Entry, std::string_view) override {}
    void setResultText(Result, std::string_view) override {}
    void setEnabled(Control, bool) override {}
    void setIndicators(std::uint8_t) override {}
    void showStatus(const StatusLine&) override {}
    void setStatusText(std::string_view) override {}
    void showCoilDrawing(double, std::int32_t) override {}
    void setCaption(std::string_view) override {}
    void messageBox(std::string_view, std::string_view, MessageIcon) override {}
    void yieldToEvents(YieldPoint) override {}
};

}  // namespace keldravost
