#include <windows.h>

#include <cstdint>

#include "time/interruptible_sleep.h"

namespace keldravost {

namespace {

// Not in every SDK's headers yet; Windows 10 1803 and later honour it, earlier systems refuse
// the flag and get an ordinary timer (then the timer period decides, see StepThreadScheduling).
constexpr DWORD kHighResolutionTimer = 0x00000002;

// A relative due time for SetWaitableTimer: negative, in units of 100 ns.
constexpr std::int64_t kHundredNanoseconds = 100;

}  // namespace

struct InterruptibleSleep::Waiter {
    HANDLE timer = nullptr;
    HANDLE interrupt = nullptr;  // manual reset: once set it stays set
};

InterruptibleSleep::InterruptibleSleep() : waiter_(std::make_unique<Waiter>()) {
    waiter_->timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer,
                                            TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (waiter_->timer == nullptr) {
        waiter_->timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    waiter_->interrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

InterruptibleSleep::~InterruptibleSleep() {
    if (waiter_->timer != nullptr) {
        CloseHandle(waiter_->timer);
    }
    if (waiter_->interrupt != nullptr) {
        CloseHandle(waiter_->interrupt);
    }
}

void InterruptibleSleep::sleepUntil(std::chrono::steady_clock::time_point wake) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
        wake - std::chrono::steady_clock::now());
    if (left.count() <= 0 || interrupted()) {
        return;
    }
    LARGE_INTEGER due{};
    due.QuadPart =
        -static_cast<LONGLONG>((left.count() + kHundredNanoseconds - 1) / kHundredNanoseconds);
    if (waiter_->timer != nullptr && waiter_->interrupt != nullptr &&
        SetWaitableTimer(waiter_->timer, &due, 0, nullptr, nullptr, FALSE) != 0) {
        const HANDLE both[2] = {waiter_->interrupt, waiter_->timer};
        WaitForMultipleObjects(2, both, FALSE, INFINITE);
        return;
    }
    // No timer to be had (out of handles): a plain sleep in whole milliseconds, rounded down so
    // that the clock's spin still ends the wait on time.
    Sleep(static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

void InterruptibleSleep::interrupt() noexcept {
    interrupted_.store(true, std::memory_order_release);
    if (waiter_->interrupt != nullptr) {
        SetEvent(waiter_->interrupt);
    }
}

}  // namespace keldravost
