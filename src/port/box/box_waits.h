#pragma once

#include <chrono>

namespace keldravost {

// How far ahead of its time a step goes to the box, at least: enough for the frame's way there
// and a stepping thread that loses its processor for a while (without real-time priority, on a
// busy computer, its wake-ups come 10 ms late and more), and short enough that a key's 0 reaches
// the lines within it of when it would on a parallel port.
inline constexpr std::chrono::milliseconds kBoxHorizon{20};
// And at most, however late the stepping thread has woken of late (a loaded computer).
inline constexpr std::chrono::milliseconds kBoxLongestHorizon{50};
// How fast the allowance for late wake-ups fades once they come on time: a millisecond in this
// many.
inline constexpr int kBoxLatenessFadeRatio = 100;
// A step frame's way to the box: its ten bytes at the wire's pace, and the box reading it.
inline constexpr std::chrono::milliseconds kBoxTransit{1};
// How often, at most, a status reply is asked for while steps are queued, to see whether the
// box's crystal runs slower than the machine's clock.
inline constexpr std::chrono::milliseconds kBoxTimelineCheck{100};
// How long connecting waits for the box's answer: a board's boot loader runs first.
inline constexpr std::chrono::milliseconds kBoxConnectWait{3000};
// How long a box may leave a question unanswered before it counts as gone.
inline constexpr std::chrono::milliseconds kBoxAnswerWait{1000};

}  // namespace keldravost
