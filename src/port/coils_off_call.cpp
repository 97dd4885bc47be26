/*
 * Hands each announcement to the installed listener on the caller's own thread, and drops it when
 * none is installed.
 */
#include "port/coils_off_call.h"

#include <atomic>

namespace keldravost {

namespace {

std::atomic<void (*)(const CoilsOffCall&)> opened_listener{nullptr};
std::atomic<void (*)(int)> closing_listener{nullptr};

}  // namespace

void setOpenPortListener(OpenPortListener listener) noexcept {
    opened_listener.store(listener.opened);
    closing_listener.store(listener.closing);
}

void announcePortOpened(const CoilsOffCall& call) noexcept {
    // One load serves both the test and the call, so a listener cleared in between cannot cause a
    // null call.
    if (auto* listener = opened_listener.load()) {
        listener(call);
    }
}

void announcePortClosing(int fd) noexcept {
    if (auto* listener = closing_listener.load()) {
        listener(fd);
    }
}

}  // namespace keldravost
