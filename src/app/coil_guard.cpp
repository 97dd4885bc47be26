#include "app/coil_guard.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "port/coils_off_call.h"

namespace keldravost {

namespace {

// One message on the socket; a Watch carries the descriptor alongside (SCM_RIGHTS).
struct GuardMessage {
    enum class Type : std::uint8_t { Watch, Forget, Release };
    Type type = Type::Watch;
    CoilsOffCall call;  // for Watch; call.fd is the program's own number, the key for Forget
};

// A program drives one port, and the window's automatic choice at most one device per LPT
// button; room to spare.
constexpr std::size_t kMaxWatched = 8;

int guard_socket = -1;
pid_t guard_pid = -1;
std::mutex send_mutex;

// --- The guard process ------------------------------------------------------------------------

struct Watched {
    CoilsOffCall call;  // fd: the program's number
    int copy = -1;      // ours
};

[[noreturn]] void switchOffAndExit(const std::array<Watched, kMaxWatched>& watched, bool ended) {
    bool switched = false;
    for (const Watched& w : watched) {
        if (w.copy >= 0 && !ended) {
            switched = performCoilsOffCall(w.call, w.copy) || switched;
        }
    }
    if (switched) {
        static constexpr char kNote[] =
            "keldravost: the program ended without its shut-down; its guard switched the coils "
            "off\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    }
    _exit(0);
}

[[noreturn]] void runGuard(int socket_fd) {
    prctl(PR_SET_NAME, "keldravost-grd", 0, 0, 0);
    // The guard outlives no program: it ends when the program's end of the socket closes. Until
    // then the keyboard's signals (which reach the whole process group) and a broad kill must
    // not take it away before the program it guards.
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU,
                                    SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
        std::signal(signal_number, SIG_IGN);
    }
    // Nothing of the program's but the socket and stderr: no pipe a reader waits on stays open.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
    }
    const int kept = 3;
    if (socket_fd != kept) {
        dup2(socket_fd, kept);
    }
    close_range(kept + 1, ~0U, 0);

    std::array<Watched, kMaxWatched> watched{};
    for (;;) {
        GuardMessage message;
        iovec data{&message, sizeof message};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr header{};
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(kept, &header, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            switchOffAndExit(watched, false);  // the program is gone
        }
        int copy = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                std::memcpy(&copy, CMSG_DATA(c), sizeof copy);
            }
        }
        switch (message.type) {
            case GuardMessage::Type::Watch: {
                bool kept_it = false;
                for (Watched& w : watched) {
                    if (w.copy < 0 && copy >= 0) {
                        w = {message.call, copy};
                        kept_it = true;
                        break;
                    }
                }
                if (!kept_it && copy >= 0) {
                    close(copy);
                }
                break;
            }
            case GuardMessage::Type::Forget:
                for (Watched& w : watched) {
                    if (w.copy >= 0 && w.call.fd == message.call.fd) {
                        close(w.copy);
                        w.copy = -1;
                    }
                }
                break;
            case GuardMessage::Type::Release:
                switchOffAndExit(watched, true);
        }
        if (copy >= 0 && message.type != GuardMessage::Type::Watch) {
            close(copy);
        }
    }
}

// --- The program's side -----------------------------------------------------------------------

void send(const GuardMessage& message, int fd) noexcept {
    std::lock_guard lock(send_mutex);
    if (guard_socket < 0) {
        return;
    }
    iovec data{const_cast<GuardMessage*>(&message), sizeof message};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof fd);
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    // A guard that is gone (killed on its own) costs its protection, not the program.
    while (sendmsg(guard_socket, &header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void onPortOpened(const CoilsOffCall& call) {
    GuardMessage message;
    message.type = GuardMessage::Type::Watch;
    message.call = call;
    send(message, call.fd);
}

void onPortClosing(int fd) {
    GuardMessage message;
    message.type = GuardMessage::Type::Forget;
    message.call.fd = fd;
    send(message, -1);
}

}  // namespace

void startCoilGuard() noexcept {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        std::fprintf(stderr,
                     "keldravost: no coil guard (%s): a killed program may leave the coils "
                     "on\n",
                     std::strerror(errno));
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        runGuard(pair[1]);
    }
    close(pair[1]);
    if (pid < 0) {
        std::fprintf(stderr,
                     "keldravost: no coil guard (%s): a killed program may leave the coils "
                     "on\n",
                     std::strerror(errno));
        close(pair[0]);
        return;
    }
    guard_socket = pair[0];
    guard_pid = pid;
    setOpenPortListener({onPortOpened, onPortClosing});
}

void releaseCoilGuard() noexcept {
    if (guard_pid < 0) {
        return;
    }
    setOpenPortListener({});
    GuardMessage message;
    message.type = GuardMessage::Type::Release;
    send(message, -1);
    {
        std::lock_guard lock(send_mutex);
        close(guard_socket);
        guard_socket = -1;
    }
    int status = 0;
    while (waitpid(guard_pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard_pid = -1;
}

}  // namespace keldravost
