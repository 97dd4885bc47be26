#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "port/box/serial_line.h"
#include "port/overlapped_io.h"

namespace keldravost {

namespace {

// COM1 to COM9 open by their names; COM10 and up only through the device namespace, which
// works for every one of them.
std::wstring deviceName(const std::string& device) {
    std::wstring name = L"\\\\.\\";
    if (device.rfind("\\\\.\\", 0) == 0) {
        name.clear();
    }
    for (const char c : device) {
        name += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return name;
}

std::string openProblem(const std::string& device, DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "no such port " + device +
                   ": is the step box plugged in? `keldravost probe` lists the COM ports there "
                   "are (Device Manager shows which one the box is, under Ports (COM & LPT))";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return device +
                   " is in use by another program (a serial terminal, the Arduino IDE's serial "
                   "monitor, another keldravost): close it and try again";
        default:
            return device + " cannot be opened (Windows error " + std::to_string(error) +
                   "): unplug the step box, plug it in again, and look in Device Manager "
                   "which COM port it is";
    }
}

std::string setupProblem(const std::string& device, DWORD error) {
    return device + " is no serial port that takes 115200 baud (Windows error " +
           std::to_string(error) + "): is it the step box?";
}

bool setUpLine(HANDLE line) {
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (GetCommState(line, &settings) == 0) {
        return false;
    }
    settings.BaudRate = CBR_115200;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fBinary = TRUE;
    settings.fParity = FALSE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    settings.fDtrControl = DTR_CONTROL_ENABLE;
    settings.fDsrSensitivity = FALSE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fNull = FALSE;
    settings.fRtsControl = RTS_CONTROL_ENABLE;
    settings.fAbortOnError = FALSE;
    if (SetCommState(line, &settings) == 0) {
        return false;
    }
    // A read returns at once with what has arrived, none included, as a non-blocking read does;
    // the waits for bytes look at the line's input count (waitForSerialLine). Writes are bounded by
    // the caller's wait.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    return SetCommTimeouts(line, &timeouts) != 0;
}

HANDLE lineOf(int fd) {
    return static_cast<HANDLE>(handleOfDescriptor(fd));
}

// The request's end, after a wait or a cancel: its OVERLAPPED must outlive it.
DWORD finishRequest(HANDLE line, OVERLAPPED& request, bool cancel) {
    if (cancel) {
        CancelIoEx(line, &request);
    }
    DWORD done = 0;
    GetOverlappedResult(line, &request, &done, TRUE);
    return done;
}

}  // namespace

int openSerialLine(const std::string& device, std::string& problem) {
    // No sharing: a second program (or a second keldravost) is refused the port at once.
    const HANDLE line = CreateFileW(deviceName(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (line == INVALID_HANDLE_VALUE) {
        problem = openProblem(device, GetLastError());
        return -1;
    }
    if (GetFileType(line) != FILE_TYPE_CHAR || !setUpLine(line)) {
        problem = setupProblem(device, GetLastError());
        CloseHandle(line);
        return -1;
    }
    PurgeComm(line, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(line), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        problem = setupProblem(device, ERROR_TOO_MANY_OPEN_FILES);
        CloseHandle(line);
        return -1;
    }
    return fd;
}

void closeSerialLine(int fd) noexcept {
    _close(fd);  // closes the handle as well
}

SerialWrite writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t n,
                          std::chrono::milliseconds stuck_after) {
    while (n > 0) {
        const HandleWrite written = writeToHandle(lineOf(fd), bytes, n, kNoOffset,
                                                  static_cast<unsigned long>(stuck_after.count()));
        bytes += written.written;
        n -= written.written;
        if (written.timed_out && written.written == 0) {
            return {SerialWrite::Outcome::Stuck, 0};
        }
        if (written.error != 0) {
            return {SerialWrite::Outcome::Failed, EIO};
        }
    }
    return {};
}

std::size_t readArrivedBytes(int fd, std::uint8_t* bytes, std::size_t n) {
    const HANDLE line = lineOf(fd);
    // Only what is there is asked for, so that the read ends at once whatever a system makes of
    // the line's timeouts (Wine holds a read for more bytes than have come).
    COMSTAT state{};
    DWORD errors = 0;
    if (ClearCommError(line, &errors, &state) == 0 || state.cbInQue == 0) {
        return 0;
    }
    OVERLAPPED request{};
    request.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (request.hEvent == nullptr) {
        return 0;
    }
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(n, state.cbInQue));
    if (ReadFile(line, bytes, asked, &got, &request) == 0) {
        got = GetLastError() == ERROR_IO_PENDING ? finishRequest(line, request, false) : 0;
    }
    CloseHandle(request.hEvent);
    return got;
}

void drainSerialLine(int fd) noexcept {
    FlushFileBuffers(lineOf(fd));
}

SerialWake::SerialWake()
    : handle_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

SerialWake::~SerialWake() {
    if (handle_ != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

void SerialWake::wake() noexcept {
    SetEvent(reinterpret_cast<HANDLE>(handle_));
}

// WaitCommEvent would be the way to sleep until a byte comes, but Wine's (the tests' Windows)
// cannot be cancelled once pending, and a wait must end at its time and at a wake. So the line's
// input count is looked at each millisecond (the timer period while a wind runs), sleeping on the
// wake in between: a word of the box is seen within a millisecond, far inside the horizon the
// steps are sent ahead, and the wake still ends the wait at once.
SerialWait waitForSerialLine(int fd, const SerialWake& wake, std::chrono::milliseconds wait) {
    const HANDLE line = lineOf(fd);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        COMSTAT state{};
        DWORD errors = 0;
        if (ClearCommError(line, &errors, &state) == 0) {
            return SerialWait::HungUp;  // the board was unplugged
        }
        if (state.cbInQue > 0) {
            return SerialWait::Arrived;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return SerialWait::TimedOut;
        }
        const DWORD slice = static_cast<DWORD>(std::min<std::int64_t>(left.count(), 1));
        if (WaitForSingleObject(reinterpret_cast<HANDLE>(wake.handle()), slice) == WAIT_OBJECT_0) {
            return SerialWait::Woken;
        }
    }
}

}  // namespace keldravost
