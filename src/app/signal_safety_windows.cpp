// Windows has no signals from outside: the console tells a program of Ctrl+C, Ctrl+Break and its
// own end through a handler that runs on a thread the system starts for it, and a crash reaches
// the unhandled-exception filter. Both switch the coils off as the signal handlers do on Linux.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include "app/signal_safety.h"
#include "port/tracing_port.h"

namespace keldravost {

namespace {

// What a second Ctrl+C ends the program with, as the console's default handler does.
constexpr UINT kEndedByControlC = 0xC000013A;
// How long a console close, a log-off or a system shut-down leaves the ordinary shut-down before
// the handler returns, after which Windows ends the program (it allows about five seconds).
constexpr DWORD kEndingGraceMs = 4000;

std::atomic<int> requested_signal{0};
HANDLE shutdown_event = nullptr;  // set once a shut-down is asked for, never reset
std::terminate_handler previous_terminate = nullptr;

int signalOfEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        default:
            return SIGTERM;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
    const int signal_number = signalOfEvent(event);
    const bool ending = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    if (ending) {
        // The program is ended once this returns, whether its shut-down finished or not.
        switchActivePortOff();
        TracingPort::flushTraceForSignal();
    }
    int expected = 0;
    if (!requested_signal.compare_exchange_strong(expected, signal_number) && !ending) {
        // Asked twice: the ordinary shut-down did not finish. End now, coils off.
        switchActivePortOff();
        TracingPort::flushTraceForSignal();
        ExitProcess(kEndedByControlC);
    }
    SetEvent(shutdown_event);
    if (ending) {
        Sleep(kEndingGraceMs);
    }
    return TRUE;  // handled: the console's default handler would end the program at once
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS*) {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
    return EXCEPTION_CONTINUE_SEARCH;  // then the system's own report and end
}

[[noreturn]] void onTerminate() {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
    if (previous_terminate != nullptr) {
        previous_terminate();
    }
    std::abort();
}

void onAbort(int) {
    switchActivePortOff();
    TracingPort::flushTraceForSignal();
}

}  // namespace

void installCrashHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        SetUnhandledExceptionFilter(onUnhandledException);
        std::signal(SIGABRT, onAbort);
        previous_terminate = std::set_terminate(onTerminate);
    });
}

void leaveContinueSignalToTheSteppingThread() noexcept {}

AsynchronousSignalsBlocked::AsynchronousSignalsBlocked() noexcept = default;

AsynchronousSignalsBlocked::~AsynchronousSignalsBlocked() = default;

int installShutdownSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        shutdown_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (shutdown_event == nullptr) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "shut-down event");
        }
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    });
    return -1;  // no descriptor: the window program, which would watch one, is not on Windows
}

bool shutdownRequested() noexcept {
    return requested_signal.load() != 0;
}

int shutdownSignal() noexcept {
    return requested_signal.load();
}

std::string shutdownCause() {
    switch (requested_signal.load()) {
        case SIGINT:
            return "Ctrl+C";
        case SIGBREAK:
            return "Ctrl+Break";
        case SIGTERM:
            return "the console's close (or the end of the session)";
        default:
            return "an unknown cause";
    }
}

void drainShutdownSignals() noexcept {}

ShutdownWatcher::ShutdownWatcher(std::function<void()> on_shutdown)
    : on_shutdown_(std::move(on_shutdown)) {
    installShutdownSignals();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "shut-down watcher event");
    }
    stop_[0] = reinterpret_cast<std::intptr_t>(stop);
    thread_ = std::thread([this] { watch(); });
}

ShutdownWatcher::~ShutdownWatcher() {
    HANDLE stop = reinterpret_cast<HANDLE>(stop_[0]);
    SetEvent(stop);
    thread_.join();
    CloseHandle(stop);
}

void ShutdownWatcher::watch() {
    const HANDLE watched[] = {shutdown_event, reinterpret_cast<HANDLE>(stop_[0])};
    // The shut-down first: asked for before the watcher started, it is still told.
    if (WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0) {
        on_shutdown_();
    }
}

}  // namespace keldravost
