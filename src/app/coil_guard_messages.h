#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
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

// A page the program and all its guards share (a memory file mapped by each): what a guard
// cannot learn from the socket while the program is stopped, and what two guards agree on.
struct GuardBoard {
    // Set by the program's own stop handler (Ctrl+Z) once it has switched the coils off itself,
    // cleared when it continues: a guard that finds the program stopped then has nothing to cut.
    std::atomic<std::uint32_t> stopped_with_coils_off{0};
    // Bumped by a guard before it switches the coils off of a program stopped with them on: the
    // program, continued, finds its lines cut by somebody else and pauses its wind.
    std::atomic<std::uint64_t> cuts_while_stopped{0};
    // The note that the coils were switched off after the program's end is said once, by the
    // first guard to get here.
    std::atomic<std::uint32_t> end_note_said{0};
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The new guard's argument, and the descriptors its socket and the board are handed on.
inline constexpr const char* kGuardEntryArgument = "--keldravost-coil-guard";
inline constexpr int kGuardSocketFd = 3;
inline constexpr int kGuardBoardFd = 4;
// The one message a guard sends: it has started and takes messages.
inline constexpr char kReady = 'R';

}  // namespace keldravost::coil_guard
