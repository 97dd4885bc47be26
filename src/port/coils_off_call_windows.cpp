#include "port/coils_off_call.h"
#include "port/overlapped_io.h"

namespace keldravost {

namespace {

// An all-off that the device has not taken within this is no all-off: the caller goes on to
// close the line, which also ends the box's host, and the box's own watchdog switches it off.
constexpr unsigned long kCoilsOffWriteMilliseconds = 1000;

}  // namespace

// On Windows the call comes from the console's control thread, not a signal handler: any
// system call is allowed there, and the write waits only for its own completion.
bool performCoilsOffCall(const CoilsOffCall& call, int fd) noexcept {
    void* handle = handleOfDescriptor(fd);
    if (handle == nullptr) {
        return false;
    }
    const std::uint8_t byte = call.byte;
    switch (call.kind) {
        case CoilsOffCall::Kind::WriteAt:
            return writeToHandle(handle, &byte, 1, call.offset, kCoilsOffWriteMilliseconds)
                       .written == 1;
        case CoilsOffCall::Kind::Write:
            return writeToHandle(handle, &byte, 1, kNoOffset, kCoilsOffWriteMilliseconds).written ==
                   1;
        case CoilsOffCall::Kind::ParportData:
            return false;  // no parallel port in the Windows build
    }
    return false;
}

}  // namespace keldravost
