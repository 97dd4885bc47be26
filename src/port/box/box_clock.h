#pragma once

#include "port/box/box_link.h"
#include "time/clock.h"

namespace keldravost {

// The clock the stepping loop waits on while it drives a step box. The box times the steps, so a
// wait ends as soon as the step may be sent, a bounded horizon before it is due (a few
// milliseconds or two steps, and never more unplayed steps than the box's queue holds), and the
// time read is the box's timeline. Every wait keeps the box's host-silence check fed.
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
