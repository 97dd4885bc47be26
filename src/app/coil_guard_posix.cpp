#include "app/coil_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "app/coil_guard_messages.h"
#include "port/coils_off_call.h"

namespace keldravost {

namespace {

using coil_guard::GuardBoard;
using coil_guard::GuardEnvelope;
using coil_guard::GuardMessage;
using coil_guard::kGuardBoardFd;
using coil_guard::kGuardEntryArgument;
using coil_guard::kGuardSocketFd;
using coil_guard::kReady;

// A program drives one port, and the window's automatic choice at most one device per LPT
// button; room to spare.
constexpr std::size_t kMaxWatched = 8;

// Two guards watch at all times, each with every port, so that the death of one never leaves
// the ports unwatched while the program starts the next.
constexpr std::size_t kGuards = 2;

// How long a new guard may take to start before the program gives up on it, and how soon it
// tries again after that: at first at once, then less and less often, as long as it runs.
constexpr int kStartTimeoutMs = 5000;
constexpr int kFirstRetryMs = 50;
constexpr int kLongestRetryMs = 1000;

// How often a guard looks whether its program is stopped (SIGSTOP, a debugger), and how long
// it lets a stop last before it switches the coils off: a motor must not hold its current for
// as long as somebody forgets a stopped program; a step box switches itself off after 200 ms.
constexpr int kStopLookMs = 20;
constexpr int kStopGraceMs = 100;

struct GuardSlot {
    int socket = -1;
    pid_t pid = -1;
};

std::array<GuardSlot, kGuards> guards;
std::mutex send_mutex;
// The ports open now, as announced (fd -1: a free place), for a new guard.
std::array<CoilsOffCall, kMaxWatched> announced = [] {
    std::array<CoilsOffCall, kMaxWatched> all{};
    for (CoilsOffCall& call : all) {
        call.fd = -1;
    }
    return all;
}();

// The board shared with the guards, and its memory file for a guard started anew.
std::atomic<GuardBoard*> board{nullptr};
int board_fd = -1;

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
using WatchedPorts = std::array<Watched, kMaxWatched>;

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

bool switchAllOff(const WatchedPorts& watched) {
    bool switched = false;
    for (const Watched& w : watched) {
        if (w.copy >= 0) {
            switched = switchOffWhenThereIsRoom(w) || switched;
        }
    }
    return switched;
}

[[noreturn]] void switchOffAndExit(const WatchedPorts& watched, GuardBoard& shared, bool ended) {
    const bool switched = !ended && switchAllOff(watched);
    // Both guards switch off; one of them says so.
    if (switched && shared.end_note_said.exchange(1) == 0) {
        static constexpr char kNote[] =
            "keldravost: the program ended without its shut-down; its guard switched the coils "
            "off\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
    }
    _exit(0);
}

// Whether the program is stopped, from its state in /proc ("T" stopped, "t" held by a
// debugger). A program that cannot be read is not: its socket tells of its end.
bool programStopped(int stat_fd) {
    char text[512];
    const ssize_t got = pread(stat_fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    // "pid (name) state ...": the name may hold anything, so read from its last ')'.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

// What a guard keeps of its program's stops between its looks.
struct StopWatch {
    int stat_fd = -1;
    std::int64_t stopped_since_ms = -1;  // -1: running
    bool handled = false;                // this stop's coils are off
};

std::int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// A program stopped with its coils on (SIGSTOP, which no handler sees) has them switched off
// once the grace is over, and finds it told on the board when it continues.
void lookAtProgram(StopWatch& stop, const WatchedPorts& watched, GuardBoard& shared) {
    if (stop.stat_fd < 0 || !programStopped(stop.stat_fd)) {
        stop.stopped_since_ms = -1;
        stop.handled = false;
        return;
    }
    const std::int64_t now = monotonicMs();
    if (stop.stopped_since_ms < 0) {
        stop.stopped_since_ms = now;
    }
    if (stop.handled || now - stop.stopped_since_ms < kStopGraceMs) {
        return;
    }
    stop.handled = true;
    if (shared.stopped_with_coils_off.load() != 0) {
        return;  // Ctrl+Z: the program switched them off itself before it stopped
    }
    // Told before the lines go off, so that a program continued meanwhile cannot miss it.
    shared.cuts_while_stopped.fetch_add(1);
    switchAllOff(watched);
}

// One message of the program's: keeps or forgets a port. False for the release.
bool takeMessage(GuardEnvelope& envelope, WatchedPorts& watched) {
    const GuardMessage& message = envelope.message;
    const int copy = envelope.attached();
    switch (message.type) {
        case GuardMessage::Type::Watch: {
            for (Watched& w : watched) {
                if (w.copy < 0 && copy >= 0) {
                    w = {message.call, copy};
                    return true;
                }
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
            return false;
    }
    if (copy >= 0) {
        close(copy);
    }
    return true;
}

// The guard's own setting: a session of its own, so that neither a kill of the program's
// process group nor the end of its terminal takes it along; no signal blocked; nothing of the
// program's kept open but the socket and stderr. Returns the socket's descriptor.
int settleGuard(int socket_fd) {
    setsid();
    prctl(PR_SET_NAME, "keldravost-grd", 0, 0, 0);
    // A guard started from a thread of the program inherits its mask; none of the guard's
    // signals is blocked.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The guard outlives no program: it ends when the program's end of the socket closes. Until
    // then the keyboard's signals and a broad kill must not take it away before the program it
    // guards.
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU,
                                    SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) {
        std::signal(signal_number, SIG_IGN);
    }
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
    }
    const int kept = kGuardSocketFd;
    if (socket_fd != kept) {
        dup2(socket_fd, kept);
    }
    close_range(kept + 1, ~0U, 0);
    return kept;
}

[[noreturn]] void runGuard(int socket_fd, GuardBoard& shared) {
    const pid_t program = getppid();
    const int kept = settleGuard(socket_fd);
    StopWatch stop;
    stop.stat_fd =
        ::open(("/proc/" + std::to_string(program) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    while (::send(kept, &kReady, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }

    WatchedPorts watched{};
    for (;;) {
        const bool watching = std::any_of(watched.begin(), watched.end(),
                                          [](const Watched& w) { return w.copy >= 0; });
        pollfd socket_ready{kept, POLLIN, 0};
        const int polled = poll(&socket_ready, 1, watching ? kStopLookMs : -1);
        lookAtProgram(stop, watched, shared);
        if (polled <= 0) {
            continue;  // time to look again, or EINTR
        }
        GuardEnvelope envelope;
        const ssize_t got = recvmsg(kept, &envelope.header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        // A program that went before it read this guard's "ready" leaves its end of the socket
        // reset, and the kernel says so once, ahead of the messages the program left queued:
        // those still name the ports to switch off, and the end of the socket follows them.
        if (got < 0 && (errno == EINTR || errno == ECONNRESET || errno == EAGAIN)) {
            continue;
        }
        if (got <= 0) {
            switchOffAndExit(watched, shared, false);  // the program is gone
        }
        if (!takeMessage(envelope, watched)) {
            switchOffAndExit(watched, shared, true);
        }
    }
}

// --- The program's side -----------------------------------------------------------------------

// With send_mutex held: to one guard.
void sendTo(const GuardSlot& slot, const GuardMessage& message, int fd) noexcept {
    if (slot.socket < 0) {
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
    while (sendmsg(slot.socket, &envelope.header, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// With send_mutex held: to every guard.
void sendLocked(const GuardMessage& message, int fd) noexcept {
    for (const GuardSlot& slot : guards) {
        sendTo(slot, message, fd);
    }
}

GuardMessage watchMessage(const CoilsOffCall& call) noexcept {
    GuardMessage message;
    message.type = GuardMessage::Type::Watch;
    message.call = call;
    return message;
}

void onPortOpened(const CoilsOffCall& call) {
    std::lock_guard lock(send_mutex);
    for (CoilsOffCall& place : announced) {
        if (place.fd < 0) {
            place = call;
            break;
        }
    }
    sendLocked(watchMessage(call), call.fd);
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

bool anyPortOpen() {
    return std::any_of(announced.begin(), announced.end(),
                       [](const CoilsOffCall& call) { return call.fd >= 0; });
}

// The child of a new guard's fork, up to its exec: only async-signal-safe calls. Its socket and
// the board must outlive the exec, on the descriptors the guard expects; copies above them first,
// so that neither is overwritten by the other on its way.
[[noreturn]] void execGuard(int socket_fd, const char* program, char* const argv[]) {
    setsid();
    constexpr int kAbove = 10;
    const int socket_copy = fcntl(socket_fd, F_DUPFD, kAbove);
    const int board_copy = board_fd >= 0 ? fcntl(board_fd, F_DUPFD, kAbove) : -1;
    if (socket_copy < 0 || dup2(socket_copy, kGuardSocketFd) < 0) {
        _exit(126);
    }
    if (board_copy >= 0) {
        dup2(board_copy, kGuardBoardFd);
    }
    execv(program, argv);
    _exit(127);
}

// With send_mutex held: a new guard in slot (which is free), started by a fork and an exec (a
// program with threads may do only that much in its child), handed every port still open.
// Returns why it could not be, or empty.
std::string startNewGuard(GuardSlot& slot) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::string("no new guard could be made (") + std::strerror(errno) + ")";
    }
    // The ports go into the socket before the guard exists: a program killed at any moment
    // after the fork leaves a guard that finds every port waiting for it.
    const GuardSlot unborn{pair[0], -1};
    for (const CoilsOffCall& call : announced) {
        if (call.fd >= 0) {
            sendTo(unborn, watchMessage(call), call.fd);
        }
    }
    const std::string program = guard_program;
    std::string name = "keldravost";
    std::string argument = kGuardEntryArgument;
    char* argv[] = {name.data(), argument.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execGuard(pair[1], program.c_str(), argv);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return std::string("no new guard could be started (") + std::strerror(errno) + ")";
    }
    if (!guardStarted(pair[0])) {
        close(pair[0]);
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return "no new guard could be started from " + guard_program;
    }
    slot = {pair[0], pid};
    return {};
}

// The other guard than slot's, for the news: its process id, or -1 when there is none.
pid_t otherGuard(const GuardSlot& slot) {
    for (const GuardSlot& other : guards) {
        if (&other != &slot && other.pid > 0) {
            return other.pid;
        }
    }
    return -1;
}

// With send_mutex held: what the ports are left with while a slot stays empty.
std::string whileUnwatched(const GuardSlot& slot) {
    const pid_t other = otherGuard(slot);
    const std::string retry = "; the program tries again as long as it runs";
    if (other > 0) {
        return "the other guard (process " + std::to_string(other) + ") still watches the port" +
               retry;
    }
    return std::string(anyPortOpen() ? "nothing watches the port now: a killed program may "
                                       "leave the coils on"
                                     : "nothing would watch a port opened now") +
           retry;
}

// What the watcher keeps of slots it could not fill: when it tries again.
struct Retry {
    int wait_ms = -1;  // -1: nothing to retry
    std::int64_t due_ms = 0;
};
std::array<Retry, kGuards> retries;

// With send_mutex held: fills the slot, or arranges to try again later. Returns the news.
std::string refill(std::size_t index, bool after_a_failure) {
    GuardSlot& slot = guards[index];
    Retry& retry = retries[index];
    const std::string failed = startNewGuard(slot);
    if (failed.empty()) {
        retry.wait_ms = -1;
        const std::string watches =
            anyPortOpen() ? ") watches the port again" : ") will watch the port once one is open";
        return (after_a_failure ? "the coil guard is back: a new one (process "
                                : "a new one (process ") +
               std::to_string(slot.pid) + watches;
    }
    retry.wait_ms =
        retry.wait_ms < 0 ? kFirstRetryMs : std::min(retry.wait_ms * 2, kLongestRetryMs);
    retry.due_ms = monotonicMs() + retry.wait_ms;
    // Said at the first failure; the later ones stay quiet until one succeeds.
    return after_a_failure ? std::string() : failed + ": " + whileUnwatched(slot);
}

// With send_mutex held: a guard's end of its socket closed (it ended), or its socket failed
// (then the guard is ended here, so that the wait cannot hang and the slot holds no stale one).
std::string guardEnded(std::size_t index, bool socket_failed) {
    GuardSlot& slot = guards[index];
    if (socket_failed) {
        kill(slot.pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
    }
    const pid_t old_pid = slot.pid;
    close(slot.socket);
    slot = {};
    return "the coil guard (process " + std::to_string(old_pid) + ") ended on its own (" +
           howItEnded(status) + "); " + refill(index, false);
}

// The watcher's wait: until a guard's socket has news, the program releases its guards, or a
// retry is due. Returns false for the release.
bool awaitNews(std::array<pollfd, kGuards + 1>& watched) {
    int timeout_ms = -1;
    {
        std::lock_guard lock(send_mutex);
        const std::int64_t now = monotonicMs();
        for (std::size_t i = 0; i < kGuards; ++i) {
            watched[i] = {guards[i].socket, POLLIN, 0};
            if (retries[i].wait_ms >= 0) {
                const int until =
                    static_cast<int>(std::max<std::int64_t>(0, retries[i].due_ms - now));
                timeout_ms = timeout_ms < 0 ? until : std::min(timeout_ms, until);
            }
        }
    }
    watched[kGuards] = {stop_watching, POLLIN, 0};
    if (poll(watched.data(), watched.size(), timeout_ms) < 0) {
        watched.fill({-1, 0, 0});  // EINTR: look again
    }
    return watched[kGuards].revents == 0;
}

// The watcher's thread: replaces each guard that ended on its own, and tries again for as long
// as the program runs when it could not.
void watchGuards() {
    std::array<pollfd, kGuards + 1> watched{};
    while (awaitNews(watched)) {
        for (std::size_t i = 0; i < kGuards; ++i) {
            std::string news;
            if (watched[i].fd >= 0 && watched[i].revents != 0) {
                char byte = 0;
                const ssize_t got = recv(watched[i].fd, &byte, 1, MSG_DONTWAIT);
                if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR))) {
                    continue;  // the guard's "ready"
                }
                std::lock_guard lock(send_mutex);
                news = guardEnded(i, got < 0);
            } else {
                std::lock_guard lock(send_mutex);
                if (retries[i].wait_ms >= 0 && monotonicMs() >= retries[i].due_ms) {
                    news = refill(i, true);
                }
            }
            if (!news.empty()) {
                tell(news);
            }
        }
    }
}

// The first guards, forked before any thread exists. False when the fork failed.
bool forkGuard(GuardSlot& slot, GuardBoard& shared) {
    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        runGuard(pair[1], shared);  // closes every descriptor of the program's but its socket
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return false;
    }
    slot = {pair[0], pid};
    return true;
}

// The board, in a memory file that a guard started anew maps too; a private page when there
// is no memory file to be had (the guards then cannot see a stop's cut, but still guard).
GuardBoard* makeBoard() {
    board_fd = memfd_create("keldravost-coil-guard", MFD_CLOEXEC);
    void* page = MAP_FAILED;
    if (board_fd >= 0 && ftruncate(board_fd, sizeof(GuardBoard)) == 0) {
        page = mmap(nullptr, sizeof(GuardBoard), PROT_READ | PROT_WRITE, MAP_SHARED, board_fd, 0);
    }
    if (page == MAP_FAILED) {
        if (board_fd >= 0) {
            close(board_fd);
            board_fd = -1;
        }
        static GuardBoard alone;
        return &alone;
    }
    return new (page) GuardBoard;
}

}  // namespace

void startCoilGuard() noexcept {
    GuardBoard* shared = makeBoard();
    board.store(shared);
    std::size_t started = 0;
    for (std::size_t i = 0; i < kGuards; ++i) {
        if (forkGuard(guards[i], *shared)) {
            ++started;
        } else {
            retries[i] = {kFirstRetryMs, monotonicMs() + kFirstRetryMs};
        }
    }
    if (started == 0) {
        std::fprintf(stderr,
                     "keldravost: no coil guard (%s): a killed program may leave the coils "
                     "on\n",
                     std::strerror(errno));
        return;
    }
    setOpenPortListener({onPortOpened, onPortClosing});
    // The guards' "ready" is read by the watcher, like a new guard's.
    stop_watching = eventfd(0, EFD_CLOEXEC);
    if (stop_watching < 0) {
        return;  // the guards still guard; only a guard killed on its own goes unnoticed
    }
    // No asynchronous signal is ever delivered to the watcher's thread: it holds none of the
    // program's shut-down, and the mask it inherits says so.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        watcher = std::thread(watchGuards);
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
    // The board the program handed over; without one (a guard started otherwise), a page of
    // its own.
    void* page =
        mmap(nullptr, sizeof(GuardBoard), PROT_READ | PROT_WRITE, MAP_SHARED, kGuardBoardFd, 0);
    static GuardBoard alone;
    runGuard(kGuardSocketFd, page != MAP_FAILED ? *static_cast<GuardBoard*>(page) : alone);
}

void noteStoppedWithCoilsOff(bool stopped) noexcept {
    if (GuardBoard* shared = board.load()) {
        shared->stopped_with_coils_off.store(stopped ? 1 : 0);
    }
}

const std::atomic<std::uint64_t>* coilGuardCutsWhileStopped() noexcept {
    GuardBoard* shared = board.load();
    return shared != nullptr ? &shared->cuts_while_stopped : nullptr;
}

void releaseCoilGuard() noexcept {
    if (watcher.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_watching, &one, sizeof one);
        watcher.join();
    }
    setOpenPortListener({});
    std::array<pid_t, kGuards> released{};
    {
        std::lock_guard lock(send_mutex);
        GuardMessage message;
        message.type = GuardMessage::Type::Release;
        sendLocked(message, -1);
        for (std::size_t i = 0; i < kGuards; ++i) {
            if (guards[i].socket >= 0) {
                close(guards[i].socket);
            }
            released[i] = guards[i].pid;
            guards[i] = {};
        }
    }
    for (const pid_t pid : released) {
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace keldravost
