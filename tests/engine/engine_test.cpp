// The engine thread between the window and the controller: commands reach the controller only
// at the loop's yields, published state follows the machine, message boxes block the engine
// until answered, and shut-down ends a wait at once and leaves the coils off.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#if __has_include("time/real_clock.h")
#include "time/real_clock.h"
#define KELDRAVOST_HAVE_REAL_CLOCK 1
#endif

namespace keldravost {
namespace {

// Remembers every data-register write; reads a powered machine.
class RecordingPort final : public Port {
  public:
    void out32(std::int16_t, std::int16_t value) override {
        std::lock_guard lock(mutex_);
        writes_.push_back(static_cast<std::uint8_t>(value));
    }
    std::int16_t inp32(std::int16_t) override { return 0; }
    void emergencyZero() noexcept override {}

    std::vector<std::uint8_t> writes() {
        std::lock_guard lock(mutex_);
        return writes_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::uint8_t> writes_;
};

EngineCommand command(EngineCommand::Kind kind, std::int16_t value = 0) {
    EngineCommand c;
    c.kind = kind;
    c.value = value;
    return c;
}

EngineCommand calculate(CoilEntries entries) {
    EngineCommand c = command(EngineCommand::Kind::Calculate);
    c.entries = std::move(entries);
    return c;
}

EngineCommand key(char k) {
    return command(EngineCommand::Kind::Key, k);
}

// Polls the published state until the condition holds; the test's own timeout ends a hang.
PanelView waitFor(Engine& engine, const std::function<bool(const PanelView&)>& condition) {
    PanelView view;
    for (;;) {
        engine.snapshot(view);
        if (condition(view)) {
            return view;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void startUp(Engine& engine) {
    engine.start();
    engine.post(command(EngineCommand::Kind::SelectPort, 0));
    engine.post(command(EngineCommand::Kind::SelectMotorMode, 0));
    engine.post(command(EngineCommand::Kind::InitialiseConstants));
}

const CoilEntries kSmallCoil{"0.25", "0.25", "32", "44", "0"};  // 22 turns a layer, 2 layers

TEST(Engine, WindsACoilFromCalculationToCompletionAndPublishesIt) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    engine.post(calculate(kSmallCoil));
    PanelView view = waitFor(engine, [](const PanelView& v) {
        return v.enabled[static_cast<std::size_t>(Control::BUILD_BUTTON)];
    });
    EXPECT_EQ(view.results[static_cast<std::size_t>(Result::WINDSPERLAYER)], "22");
    EXPECT_EQ(view.total_windings, 44);
    EXPECT_TRUE(view.coil_visible);
    EXPECT_EQ(view.caption,
              "KELDRAVOST Version 1.0.2 using port LPT1 (378) running on Test System");

    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    view = waitFor(engine, [](const PanelView& v) { return v.revcount == 44 && !v.winding; });
    // 748 carriage steps: up to 375 (one past the layer's 374), then 373 back down.
    EXPECT_EQ(view.slidecount, 2);
    EXPECT_FALSE(view.enabled[static_cast<std::size_t>(Control::CALCULATE_BUTTON)]);

    engine.shutdown();
    const std::vector<std::uint8_t> writes = port.writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), 0) << "the coils must be off after shut-down";
}

TEST(Engine, MessageBoxBlocksTheEngineUntilTheOperatorClosesIt) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries bad_gauge = kSmallCoil;
    bad_gauge.WIRE_GAUGE = "41";
    engine.post(calculate(bad_gauge));
    engine.post(calculate(kSmallCoil));

    PanelView view = waitFor(engine, [](const PanelView& v) { return v.message.has_value(); });
    EXPECT_EQ(view.message->title, "ILLEGAL WIRE GAUGE");
    EXPECT_EQ(view.message->text, "Wire gauge must be between 20 and 40 inclusive");
    // The second calculation waits behind the box.
    EXPECT_FALSE(view.enabled[static_cast<std::size_t>(Control::BUILD_BUTTON)]);

    engine.acknowledgeMessage(view.message->id);
    view = waitFor(engine, [](const PanelView& v) {
        return v.enabled[static_cast<std::size_t>(Control::BUILD_BUTTON)];
    });
    EXPECT_FALSE(view.message.has_value());
}

TEST(Engine, QueueIsBoundedWhileTheEngineWaitsOnABox) {
    RecordingPort port;
    VirtualClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries bad_gauge = kSmallCoil;
    bad_gauge.WIRE_GAUGE = "12";
    engine.post(calculate(bad_gauge));
    waitFor(engine, [](const PanelView& v) { return v.message.has_value(); });

    int accepted = 0;
    while (engine.post(key('X')) && accepted < 10000) {
        ++accepted;
    }
    EXPECT_LT(accepted, 10000) << "posting must refuse once the queue is full";
    engine.shutdown();  // must not hang on the open box
}

#ifdef KELDRAVOST_HAVE_REAL_CLOCK
TEST(Engine, ShutdownEndsALongWaitAtOnceAndSwitchesTheCoilsOff) {
    RecordingPort port;
    RealClock clock;
    Engine engine(port, clock, "Test System");
    startUp(engine);
    CoilEntries slow = kSmallCoil;
    slow.DELAY = "30000";  // the first ramped wait would last hours
    engine.post(calculate(slow));
    waitFor(engine, [](const PanelView& v) {
        return v.enabled[static_cast<std::size_t>(Control::BUILD_BUTTON)];
    });
    engine.post(command(EngineCommand::Kind::Build));
    engine.post(key('H'));
    engine.post(key('S'));
    waitFor(engine, [](const PanelView& v) { return v.winding; });

    const std::size_t writes_before = port.writes().size();
    engine.shutdown();
    const std::vector<std::uint8_t> writes = port.writes();
    ASSERT_EQ(writes.size(), writes_before + 1) << "no further step, only the coils-off write";
    EXPECT_EQ(writes.back(), 0);
}
#endif

}  // namespace
}  // namespace keldravost
