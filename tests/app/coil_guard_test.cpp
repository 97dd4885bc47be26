// The coil guard a program starts anew (its first one killed), run from the program's own
// binary and spoken to as the program speaks to it.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include "app/coil_guard_messages.h"

namespace keldravost {
namespace {

using coil_guard::GuardEnvelope;
using coil_guard::GuardMessage;

// A guard started as the program starts a new one: its end of the socket on the descriptor the
// guard expects, the binary executed with the guard's argument.
pid_t startGuard(int guard_end) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(guard_end, coil_guard::kGuardSocketFd) < 0) {
            _exit(126);
        }
        execl(KELDRAVOST_BINARY, "keldravost", coil_guard::kGuardEntryArgument,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void sendWatch(int socket_fd, const CoilsOffCall& call) {
    GuardEnvelope envelope;
    envelope.message.type = GuardMessage::Type::Watch;
    envelope.message.call = call;
    envelope.attach(call.fd);
    ASSERT_EQ(sendmsg(socket_fd, &envelope.header, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof envelope.message));
}

// A program may be killed at any moment: here after its guard said "ready" and before the
// program read it, with a port announced that the guard has not read yet (the guard stopped in
// between, as a loaded machine may hold it). The kernel tells the guard of the program's end as a
// reset ahead of the port still queued for it; the guard still switches that port off.
TEST(NewCoilGuard, SwitchesOffAPortStillQueuedWhenTheProgramWentBeforeReadingItsReady) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    // The port: a device that takes an all-off command byte, here the write end of a pipe.
    int port[2] = {-1, -1};
    ASSERT_EQ(pipe2(port, O_CLOEXEC), 0);
    constexpr std::uint8_t kAllOff = 0x5A;

    const pid_t guard = startGuard(pair[1]);
    ASSERT_GT(guard, 0);
    close(pair[1]);
    pollfd ready{pair[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 30'000), 1) << "the guard never started";
    kill(guard, SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(guard, &status, WUNTRACED), guard);
    ASSERT_TRUE(WIFSTOPPED(status));
    sendWatch(pair[0], CoilsOffCall{CoilsOffCall::Kind::Write, port[1], 0, kAllOff});
    close(port[1]);
    close(pair[0]);  // the program is gone, the guard's "ready" unread
    kill(guard, SIGCONT);

    ASSERT_EQ(waitpid(guard, &status, 0), guard);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::uint8_t written = 0;
    EXPECT_EQ(read(port[0], &written, 1), 1) << "the guard left the coils as they were";
    EXPECT_EQ(written, kAllOff);
    close(port[0]);
}

}  // namespace
}  // namespace keldravost
