#include "app/signal_safety.h"

#include "port/tracing_port.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <mutex>
#include <system_error>

namespace keldravost {

namespace {

std::atomic<Port*> active_port{nullptr};
static_assert(std::atomic<Port*>::is_always_lock_free);

// --- Fatal signals -------------------------------------------------------------------------------

constexpr std::array kCrashSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// A crash by stack overflow leaves no stack to run the handler on.
alignas(16) char crash_stack[64 * 1024];

std::terminate_handler previous_terminate = nullptr;

void onCrashSignal(int signal_number) {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
    // SA_RESETHAND has put the default action back; SA_NODEFER lets it arrive at once.
    raise(signal_number);
}

[[noreturn]] void onTerminate() {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
    if (previous_terminate != nullptr) {
        previous_terminate();  // says which exception ended the program, then aborts
    }
    std::abort();
}

// --- Shut-down signals ---------------------------------------------------------------------------

constexpr std::array kShutdownSignals{SIGINT, SIGTERM, SIGHUP};

std::atomic<int> requested_signal{0};
int shutdown_pipe[2] = {-1, -1};
static_assert(std::atomic<int>::is_always_lock_free);

void onShutdownSignal(int signal_number) {
    const int saved_errno = errno;
    int expected = 0;
    if (!requested_signal.compare_exchange_strong(expected, signal_number)) {
        // Asked twice: the ordinary shut-down did not finish. End now, coils off.
        switchActivePortOff();
        TracingPort::flushTraceForSignal();
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
        raise(signal_number);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(shutdown_pipe[1], &byte, 1);
    errno = saved_errno;
}

void throwErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

void setActivePort(Port* port) noexcept {
    active_port.store(port);
}

Port* activePort() noexcept {
    return active_port.load();
}

void switchActivePortOff() noexcept {
    if (Port* port = active_port.load()) {
        port->emergencyZero();
    }
}

void installCrashHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        stack_t stack{};
        stack.ss_sp = crash_stack;
        stack.ss_size = sizeof crash_stack;
        sigaltstack(&stack, nullptr);

        struct sigaction action {};
        action.sa_handler = onCrashSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        for (const int signal_number : kCrashSignals) {
            sigaction(signal_number, &action, nullptr);
        }
        previous_terminate = std::set_terminate(onTerminate);
    });
}

int installShutdownSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (pipe2(shutdown_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            throwErrno("shut-down signal pipe");
        }
        struct sigaction action {};
        action.sa_handler = onShutdownSignal;
        sigemptyset(&action.sa_mask);
        // Restart interrupted calls: the shut-down is noticed through the pipe, not by EINTR
        // somewhere in the middle of a write.
        action.sa_flags = SA_RESTART;
        for (const int signal_number : kShutdownSignals) {
            sigaction(signal_number, &action, nullptr);
        }
    });
    return shutdown_pipe[0];
}

bool shutdownRequested() noexcept {
    return requested_signal.load() != 0;
}

int shutdownSignal() noexcept {
    return requested_signal.load();
}

void drainShutdownSignals() noexcept {
    char bytes[64];
    while (read(shutdown_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

ShutdownWatcher::ShutdownWatcher(std::function<void()> on_shutdown)
    : on_shutdown_(std::move(on_shutdown)) {
    installShutdownSignals();
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        throwErrno("shut-down watcher pipe");
    }
    thread_ = std::thread([this] { watch(); });
}

ShutdownWatcher::~ShutdownWatcher() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(stop_pipe_[1], &byte, 1);
    thread_.join();
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void ShutdownWatcher::watch() {
    // The signal may have come before the watcher started.
    if (shutdownRequested()) {
        on_shutdown_();
        return;
    }
    std::array<pollfd, 2> watched{{{shutdown_pipe[0], POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}}};
    while (true) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (watched[1].revents != 0) {
            return;
        }
        if (watched[0].revents != 0) {
            drainShutdownSignals();
            if (shutdownRequested()) {
                on_shutdown_();
                return;
            }
        }
    }
}

}  // namespace keldravost
