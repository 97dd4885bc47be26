#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstring>

#include "port/coils_off_call.h"

// What the program and its coil guard say to each other on the socket between them, and how a
// new guard is started: the guard's side and the program's must agree on every byte.
namespace keldravost::coil_guard {

// One message on the socket; a Watch carries the descriptor alongside (SCM_RIGHTS).
struct GuardMessage {
    enum class Type : std::uint8_t { Watch, Forget, Release };
    Type type = Type::Watch;
    CoilsOffCall call;  // for Watch; call.fd is the program's own number, the key for Forget
};

// One message with room for the descriptor beside it, laid out as sendmsg and recvmsg take it:
// as made, it receives; to send, attach(fd), or sendAlone() for a message without one. Nothing
// here allocates or throws: the program sends from paths that must not.
struct GuardEnvelope {
    GuardMessage message;
    iovec data{&message, sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    GuardEnvelope() noexcept {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    GuardEnvelope(const GuardEnvelope&) = delete;  // the header points into the envelope
    GuardEnvelope& operator=(const GuardEnvelope&) = delete;

    // Sends fd along (SCM_RIGHTS).
    void attach(int fd) noexcept {
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    void sendAlone() noexcept {
        header.msg_control = nullptr;
        header.msg_controllen = 0;
    }
    // The descriptor a received message brought, or -1.
    int attached() noexcept {
        int fd = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
            }
        }
        return fd;
    }
};

// The new guard's argument, and the descriptor its socket is handed on.
inline constexpr const char* kGuardEntryArgument = "--keldravost-coil-guard";
inline constexpr int kGuardSocketFd = 3;
// The one message a guard sends: it has started and takes messages.
inline constexpr char kReady = 'R';

}  // namespace keldravost::coil_guard
