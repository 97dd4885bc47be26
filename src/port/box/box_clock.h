#pragma once

#include "port/box/box_link.h"
#include "time/clock.h"

namespace keldravost {

// The box times the steps, so the loop's wait ends a bounded horizon before a step is due (never
// more unplayed than the box's queue holds), and the time it reads is the box's timeline.
class BoxClock final : public Clock {
  public:
    explicit BoxClock(BoxLink& link) : link_(link) {}
    ClockTime now() override { return link_.now(); }
    bool sleepUntil(ClockTime deadline) override { return link_.sleepUntil(deadline); }
    void interrupt() noexcept override { link_.interrupt(); }

  private:
    BoxLink& link_;
};

}  // namespace keldravost
