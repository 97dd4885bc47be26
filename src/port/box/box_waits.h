#pragma once

#include <chrono>

namespace keldravost {

// The steps a wait may run ahead of the box in time, at least.
inline constexpr std::chrono::milliseconds kBoxHorizon{5};
// How long connecting waits for the box's answer: a board's boot loader runs first.
inline constexpr std::chrono::milliseconds kBoxConnectWait{3000};
// How long a box may leave a question unanswered before it counts as gone.
inline constexpr std::chrono::milliseconds kBoxAnswerWait{1000};

}  // namespace keldravost
