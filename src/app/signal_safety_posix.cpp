#include "app/signal_safety.h"

#include "app/coil_guard.h"
#include "port/tracing_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

namespace keldravost {

namespace {

static_assert(sizeof(sigset_t) <= sizeof(AsynchronousSignalsBlocked::SavedMask));
static_assert(alignof(sigset_t) <= alignof(AsynchronousSignalsBlocked::SavedMask));

sigset_t& savedMask(AsynchronousSignalsBlocked::SavedMask& saved) noexcept {
    return *reinterpret_cast<sigset_t*>(saved.bytes);
}

// --- What each signal does ----------------------------------------------------------------------

enum class SignalRole : std::uint8_t {
    Fatal,       // coils off, then the default action; may be synchronous (a fault)
    FatalAsync,  // the same, always sent from outside: blocked on the stepping thread
    Stop,        // coils off, stop; ramp afresh when continued
    Continue,    // the next step ramps up again
    Ignore,      // SIGPIPE, SIGXFSZ: the failed write reports it
};

struct SignalRule {
    int signal_number;
    SignalRole role;
};

// The shut-down signals (SIGINT, SIGTERM, SIGHUP) have their own handler below; the real-time
// signals, whose numbers are known only at run time, are fatal asynchronous ones as well.
constexpr std::array kSignalRules{
    SignalRule{SIGSEGV, SignalRole::Fatal},        SignalRule{SIGABRT, SignalRole::Fatal},
    SignalRule{SIGBUS, SignalRole::Fatal},         SignalRule{SIGFPE, SignalRole::Fatal},
    SignalRule{SIGILL, SignalRole::Fatal},         SignalRule{SIGTRAP, SignalRole::Fatal},
    SignalRule{SIGSYS, SignalRole::Fatal},         SignalRule{SIGXFSZ, SignalRole::Ignore},
    SignalRule{SIGQUIT, SignalRole::FatalAsync},   SignalRule{SIGUSR1, SignalRole::FatalAsync},
    SignalRule{SIGUSR2, SignalRole::FatalAsync},   SignalRule{SIGALRM, SignalRole::FatalAsync},
    SignalRule{SIGVTALRM, SignalRole::FatalAsync}, SignalRule{SIGPROF, SignalRole::FatalAsync},
    SignalRule{SIGXCPU, SignalRole::FatalAsync},   SignalRule{SIGSTKFLT, SignalRole::FatalAsync},
    SignalRule{SIGPWR, SignalRole::FatalAsync},    SignalRule{SIGTSTP, SignalRole::Stop},
    SignalRule{SIGTTIN, SignalRole::Stop},         SignalRule{SIGTTOU, SignalRole::Stop},
    SignalRule{SIGCONT, SignalRole::Continue},     SignalRule{SIGPIPE, SignalRole::Ignore},
};

constexpr std::array kShutdownSignals{SIGINT, SIGTERM, SIGHUP};

// Every signal that may come from outside at any moment, for AsynchronousSignalsBlocked.
sigset_t asynchronousSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (const SignalRule& rule : kSignalRules) {
        if (rule.role != SignalRole::Fatal && rule.role != SignalRole::Ignore) {
            sigaddset(&set, rule.signal_number);
        }
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&set, signal_number);
    }
    for (const int signal_number : kShutdownSignals) {
        sigaddset(&set, signal_number);
    }
    return set;
}

sigset_t continueSignal() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCONT);
    return set;
}

// --- Handlers -----------------------------------------------------------------------------------

// A crash by stack overflow leaves no stack to run the handler on.
alignas(16) char crash_stack[64 * 1024];

std::terminate_handler previous_terminate = nullptr;

void onFatalSignal(int signal_number) {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
    // SA_RESETHAND has put the default action back; SA_NODEFER lets it arrive at once.
    raise(signal_number);
}

void onStopSignal(int signal_number);

void installStopHandler(int signal_number) {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_ONSTACK;
    sigaction(signal_number, &action, nullptr);
}

void onStopSignal(int signal_number) {
    const int saved_errno = errno;
    switchActivePortOff();
    noteStoppedWithCoilsOff(true);
    // Stop as the signal asks (the default action, so the shell sees the usual stop), and carry
    // on here once continued.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    noteStoppedWithCoilsOff(false);
    installStopHandler(signal_number);
    if (LineGate* gate = activeLineGate()) {
        gate->reopen();
    }
    errno = saved_errno;
}

void onContinueSignal(int) {
    if (LineGate* gate = activeLineGate()) {
        gate->noteContinued();
    }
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

void installCrashHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        stack_t stack{};
        stack.ss_sp = crash_stack;
        stack.ss_size = sizeof crash_stack;
        sigaltstack(&stack, nullptr);

        struct sigaction fatal {};
        fatal.sa_handler = onFatalSignal;
        sigemptyset(&fatal.sa_mask);
        fatal.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
        struct sigaction continued {};
        continued.sa_handler = onContinueSignal;
        sigemptyset(&continued.sa_mask);
        continued.sa_flags = SA_RESTART;
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        sigemptyset(&ignored.sa_mask);
        for (const SignalRule& rule : kSignalRules) {
            switch (rule.role) {
                case SignalRole::Fatal:
                case SignalRole::FatalAsync:
                    sigaction(rule.signal_number, &fatal, nullptr);
                    break;
                case SignalRole::Stop:
                    installStopHandler(rule.signal_number);
                    break;
                case SignalRole::Continue:
                    sigaction(rule.signal_number, &continued, nullptr);
                    break;
                case SignalRole::Ignore:
                    sigaction(rule.signal_number, &ignored, nullptr);
                    break;
            }
        }
        for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
            sigaction(signal_number, &fatal, nullptr);
        }
        previous_terminate = std::set_terminate(onTerminate);
    });
}

void leaveContinueSignalToTheSteppingThread() noexcept {
    const sigset_t continue_signal = continueSignal();
    pthread_sigmask(SIG_BLOCK, &continue_signal, nullptr);
}

AsynchronousSignalsBlocked::AsynchronousSignalsBlocked() noexcept {
    sigset_t blocked = asynchronousSignals();
    sigdelset(&blocked, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask(previous_));
    const sigset_t continue_signal = continueSignal();
    pthread_sigmask(SIG_UNBLOCK, &continue_signal, nullptr);
}

AsynchronousSignalsBlocked::~AsynchronousSignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &savedMask(previous_), nullptr);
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

std::string shutdownCause() {
    const int signal_number = requested_signal.load();
    return "signal " + std::to_string(signal_number) + " (SIG" +
           (signal_number > 0 ? sigabbrev_np(signal_number) : "?") + ")";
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
    int stop_pipe[2] = {-1, -1};
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
        throwErrno("shut-down watcher pipe");
    }
    stop_[0] = stop_pipe[0];
    stop_[1] = stop_pipe[1];
    thread_ = std::thread([this] { watch(); });
}

ShutdownWatcher::~ShutdownWatcher() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(static_cast<int>(stop_[1]), &byte, 1);
    thread_.join();
    close(static_cast<int>(stop_[0]));
    close(static_cast<int>(stop_[1]));
}

void ShutdownWatcher::watch() {
    // Started perhaps by a thread that blocks them: this one takes the asynchronous signals,
    // but for the continue signal, which is the stepping thread's.
    sigset_t taken = asynchronousSignals();
    sigdelset(&taken, SIGCONT);
    pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
    bool told = false;
    auto tellOnce = [&] {
        if (!told && shutdownRequested()) {
            told = true;
            on_shutdown_();
        }
    };
    // The signal may have come before the watcher started.
    tellOnce();
    std::array<pollfd, 2> watched{
        {{shutdown_pipe[0], POLLIN, 0}, {static_cast<int>(stop_[0]), POLLIN, 0}}};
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
            tellOnce();
        }
    }
}

}  // namespace keldravost
