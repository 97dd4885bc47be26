/*
 * Carries out a CoilsOffCall as a single system call, and hands word of opened and closing
 * descriptors to the installed listener, kept in two atomic pointers that start out null.
 */
#include "port/coils_off_call.h"

#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace keldravost {

namespace {

std::atomic<void (*)(const CoilsOffCall&)> opened_listener{nullptr};
std::atomic<void (*)(int)> closing_listener{nullptr};

}  // namespace

bool performCoilsOffCall(const CoilsOffCall& call, int fd) noexcept {
    unsigned char byte = call.byte;
    switch (call.kind) {
        case CoilsOffCall::Kind::WriteAt:
            // pwrite leaves the file offset alone, which a copied descriptor shares with the
            // original.
            return ::pwrite(fd, &byte, 1, static_cast<off_t>(call.offset)) == 1;
        case CoilsOffCall::Kind::Write:
            return ::write(fd, &byte, 1) == 1;
        case CoilsOffCall::Kind::ParportData:
            return ::ioctl(fd, PPWDATA, &byte) == 0;
    }
    return false;
}

// A default OpenPortListener holds two null pointers, so passing one silences both announcements.
void setOpenPortListener(OpenPortListener listener) noexcept {
    opened_listener.store(listener.opened);
    closing_listener.store(listener.closing);
}

void announcePortOpened(const CoilsOffCall& call) noexcept {
    // Loaded once, so the pointer tested is the one called even if the listener is replaced
    // meanwhile.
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
