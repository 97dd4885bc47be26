#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace keldravost {

// What the windows need of the engine thread: post the operator's actions, read what it last
// published, answer its message boxes, and stop it when the window closes. The windows hold this
// seam rather than the engine itself, so the panel can be driven by a fake in tests and the
// window library does not depend on the program around it.
class EngineChannel {
  public:
    virtual ~EngineChannel() = default;

    virtual bool post(EngineCommand command) = 0;
    virtual void snapshot(PanelView& view) const = 0;
    // The engine waits for a command with everything published (see Engine::resting).
    virtual bool resting() const = 0;
    virtual void acknowledgeMessage(std::uint64_t id) = 0;
    // Bounded: the loop gets no further step, a wait in progress ends, the coils go off.
    virtual void shutdown() = 0;
};

// The channel to a real engine (or anything with the same operations).
template <class EngineType>
class EngineChannelTo final : public EngineChannel {
  public:
    explicit EngineChannelTo(EngineType& engine) : engine_(engine) {}

    bool post(EngineCommand command) override { return engine_.post(std::move(command)); }
    void snapshot(PanelView& view) const override { engine_.snapshot(view); }
    bool resting() const override { return engine_.resting(); }
    void acknowledgeMessage(std::uint64_t id) override { engine_.acknowledgeMessage(id); }
    void shutdown() override { engine_.shutdown(); }

  private:
    EngineType& engine_;
};

}  // namespace keldravost
