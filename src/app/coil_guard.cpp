#include "app/coil_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/coil_guard_messages.h"
#include "port/coils_off_call.h"

namespace keldravost {

namespace {

using coil_guard::GuardEnvelope;
using coil_guard::GuardMessage;
using coil_guard::kGuardEntryArgument;
using coil_guard::kGuardSocketFd;
using coil_guard::kReady;

// A program drives one port, and the window's automatic choice at most one device per LPT
// button; room to spare.
constexpr std::size_t kMaxWatched = 8;

// How long a new guard may take to start before the program gives up on it.
constexpr int kStartTimeoutMs = 5000;

int guard_socket = -1;
pid_t guard_pid = -1;
std::mutex send_mutex;
// The ports open now, as announced (fd -1: a free place), for a new guard.
std::array<CoilsOffCall, kMaxWatched> announced = [] {
    std::array<CoilsOffCall, kMaxWatched> all{};
    for (CoilsOffCall& call : all) {
        call.fd = -1;
    }
    return all;
}();

std::mutex listener_mutex;
std::function<void(const std::string&)> guard_listener;
std::string guard_program = "/proc/self/exe";

std::thread watcher;
int stop_watching = -1;  // an eventfd: the program releases its guard

// --- The guard process ------------------------------------------------------------------------

struct Watched {
    CoilsOffCall call;  // fd: the program's number
    int copy = -1;      // ours
};

// A serial line opened without blocking may be full of steps queued ahead when the program
// goes (a box that reads slowly): the all-off waits for room, a few seconds at most.
bool switchOffWhenThereIsRoom(const Watched& w) {
    constexpr int kAttempts = 30;
    constexpr int kWaitMs = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (performCoilsOffCall(w.call, w.copy)) {
            return true;
        }
        if (errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd room{w.copy, POLLOUT, 0};
        poll(&room, 1, kWaitMs);
    }
    return false;
}

[[noreturn]] void switchOffAndExit(const std::array<Watched, kMaxWatched>& watched, bool ended) {
    bool switched = false;
    for (const Watched& w : watched) {
        if (w.copy >= 0 && !ended) {
            switched = switchOffWhenThereIsRoom(w) || switched;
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
    // A guard started from a thread of the program inherits its mask; none of the guard's
    // signals is blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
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
    while (::send(kept, &kReady, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }

    std::array<Watched, kMaxWatched> watched{};
    for (;;) {
        GuardEnvelope envelope;
        const GuardMessage& message = envelope.message;
        const ssize_t got = recvmsg(kept, &envelope.header, MSG_CMSG_CLOEXEC);
        // A program that went before it read this guard's "ready" leaves its end of the socket
        // reset, and the kernel says so once, ahead of the messages the program left queued:
        // those still name the ports to switch off, and the end of the socket follows them.
        if (got < 0 && (errno == EINTR || errno == ECONNRESET)) {
            continue;
        }
        if (got <= 0) {
            switchOffAndExit(watched, false);  // the program is gone
        }
        const int copy = envelope.attached();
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

// With send_mutex held.
void sendLocked(const GuardMessage& message, int fd) noexcept {
    if (guard_socket < 0) {
        return;
    }
    GuardEnvelope envelope;
    envelope.message = message;
    if (fd >= 0) {
        envelope.attach(fd);
    } else {
        envelope.sendAlone();
    }
    // A guard that is gone (killed on its own) is replaced by the watcher, which hands the new
    // one every port still open.
    while (sendmsg(guard_socket, &envelope.header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

void watchCall(const CoilsOffCall& call) noexcept {
    GuardMessage message;
    message.type = GuardMessage::Type::Watch;
    message.call = call;
    sendLocked(message, call.fd);
}

void onPortOpened(const CoilsOffCall& call) {
    std::lock_guard lock(send_mutex);
    for (CoilsOffCall& place : announced) {
        if (place.fd < 0) {
            place = call;
            break;
        }
    }
    watchCall(call);
}

void onPortClosing(int fd) {
    std::lock_guard lock(send_mutex);
    for (CoilsOffCall& place : announced) {
        if (place.fd == fd) {
            place.fd = -1;
        }
    }
    GuardMessage message;
    message.type = GuardMessage::Type::Forget;
    message.call.fd = fd;
    sendLocked(message, -1);
}

void tell(const std::string& what_happened) {
    std::lock_guard lock(listener_mutex);
    if (guard_listener) {
        guard_listener(what_happened);
    } else {
        std::fprintf(stderr, "keldravost: %s\n", what_happened.c_str());
    }
}

std::string howItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return name != nullptr ? std::string("killed by SIG") + name
                               : "killed by signal " + std::to_string(WTERMSIG(status));
    }
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    return "status " + std::to_string(status);
}

// Waits for a guard's first message. False when it ended first, or took too long.
bool guardStarted(int socket_fd) {
    pollfd ready{socket_fd, POLLIN, 0};
    int polled = 0;
    while ((polled = poll(&ready, 1, kStartTimeoutMs)) < 0 && errno == EINTR) {
    }
    char byte = 0;
    return polled == 1 && recv(socket_fd, &byte, 1, MSG_DONTWAIT) == 1 && byte == kReady;
}

// With send_mutex held: a new guard, started by a fork and an exec (a program with threads may
// do only that much in its child), handed every port still open. The old socket is closed.
std::string startNewGuard() {
    if (guard_socket >= 0) {
        close(guard_socket);
        guard_socket = -1;
    }
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::string("no new guard could be made (") + std::strerror(errno) + ")";
    }
    // The ports go into the socket before the guard exists: a program killed at any moment
    // after the fork leaves a guard that finds every port waiting for it.
    guard_socket = pair[0];
    for (const CoilsOffCall& call : announced) {
        if (call.fd >= 0) {
            watchCall(call);
        }
    }
    guard_socket = -1;
    const std::string program = guard_program;
    std::string name = "keldravost";
    std::string argument = kGuardEntryArgument;
    char* argv[] = {name.data(), argument.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls until the exec. The socket must outlive the exec: dup2
        // makes a copy without close-on-exec, unless it is already in place.
        const bool in_place = pair[1] == kGuardSocketFd;
        if ((in_place ? fcntl(kGuardSocketFd, F_SETFD, 0) : dup2(pair[1], kGuardSocketFd)) < 0) {
            _exit(126);
        }
        execv(program.c_str(), argv);
        _exit(127);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return std::string("no new guard could be started (") + std::strerror(errno) + ")";
    }
    guard_socket = pair[0];
    guard_pid = pid;
    if (!guardStarted(guard_socket)) {
        close(guard_socket);
        guard_socket = -1;
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        guard_pid = -1;
        return "no new guard could be started from " + guard_program;
    }
    return {};
}

// The watcher's thread: blocks until the guard's end of the socket closes (the guard ended) or
// the program releases its guard.
void watchGuard() {
    for (;;) {
        int socket_fd = -1;
        {
            std::lock_guard lock(send_mutex);
            socket_fd = guard_socket;
        }
        if (socket_fd < 0) {
            return;
        }
        pollfd both[2] = {{socket_fd, POLLIN, 0}, {stop_watching, POLLIN, 0}};
        if (poll(both, 2, -1) < 0) {
            continue;  // EINTR
        }
        if (both[1].revents != 0) {
            return;
        }
        char byte = 0;
        const ssize_t got = recv(socket_fd, &byte, 1, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) {
            continue;  // the guard's "ready"
        }
        std::string what_happened;
        {
            std::lock_guard lock(send_mutex);
            int status = 0;
            const pid_t old_pid = guard_pid;
            // A socket that failed otherwise than by the guard's end: the guard is ended here, so
            // that the wait cannot hang and exactly one guard holds the ports.
            if (got < 0) {
                kill(old_pid, SIGKILL);
            }
            while (waitpid(old_pid, &status, 0) < 0 && errno == EINTR) {
            }
            what_happened = "the coil guard (process " + std::to_string(old_pid) +
                            ") ended on its own (" + howItEnded(status) + "); ";
            const std::string failed = startNewGuard();
            const bool any_port =
                std::any_of(announced.begin(), announced.end(),
                            [](const CoilsOffCall& call) { return call.fd >= 0; });
            if (failed.empty()) {
                what_happened += "a new one (process " + std::to_string(guard_pid) +
                                 (any_port ? ") watches the port again"
                                           : ") will watch the port once one is open");
            } else {
                what_happened += failed + ": a killed program may now leave the coils on";
            }
        }
        tell(what_happened);
    }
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
    // The guard's "ready" is read by the watcher, like a new guard's.
    stop_watching = eventfd(0, EFD_CLOEXEC);
    if (stop_watching < 0) {
        return;  // the guard still guards; only a guard killed on its own goes unnoticed
    }
    // No asynchronous signal is ever delivered to the watcher's thread: it holds none of the
    // program's shut-down, and the mask it inherits says so.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        watcher = std::thread(watchGuard);
    } catch (...) {
        std::fprintf(stderr,
                     "keldravost: the coil guard is not watched: a guard killed on its own "
                     "goes unnoticed\n");
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void setCoilGuardListener(std::function<void(const std::string& what_happened)> listener) {
    std::lock_guard lock(listener_mutex);
    guard_listener = std::move(listener);
}

void setCoilGuardProgram(const std::string& path) {
    std::lock_guard lock(send_mutex);
    guard_program = path;
}

bool isCoilGuardEntry(int argc, char** argv) noexcept {
    return argc == 2 && std::strcmp(argv[1], kGuardEntryArgument) == 0;
}

void runCoilGuardEntry() noexcept {
    runGuard(kGuardSocketFd);
}

void releaseCoilGuard() noexcept {
    if (watcher.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_watching, &one, sizeof one);
        watcher.join();
    }
    if (guard_pid < 0) {
        return;
    }
    setOpenPortListener({});
    GuardMessage message;
    message.type = GuardMessage::Type::Release;
    {
        std::lock_guard lock(send_mutex);
        sendLocked(message, -1);
    }
    {
        std::lock_guard lock(send_mutex);
        if (guard_socket >= 0) {
            close(guard_socket);
        }
        guard_socket = -1;
    }
    int status = 0;
    while (waitpid(guard_pid, &status, 0) < 0 && errno == EINTR) {
    }
    guard_pid = -1;
}

}  // namespace keldravost
