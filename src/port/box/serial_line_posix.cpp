/*
 * Opens the serial device as a locked, raw, non-blocking descriptor and builds bounded writes and
 * waits on poll(2). A caller sleeps in waitForSerialLine, then collects the bytes with
 * readArrivedBytes, which does not wait itself. Another thread or a signal handler ends that sleep
 * through SerialWake's eventfd, polled beside the line.
 */
#include "port/box/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "port/box/box_texts.h"

namespace keldravost {

int openSerialLine(const std::string& device, std::string& problem) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = boxOpenProblem(device, errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int error_number = errno;
        close(fd);
        problem = boxOpenProblem(device, error_number);
        return -1;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        problem = boxNotSerialProblem(device);
        return -1;
    }
    ioctl(fd, TIOCEXCL);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    // With both at zero, a read finding no input returns 0 at once.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        const int error_number = errno;
        close(fd);
        problem = boxSetupProblem(device, error_number);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

SerialWrite writeAllBytes(int fd, const std::uint8_t* bytes, std::size_t n,
                          std::chrono::milliseconds stuck_after) {
    // The device may take only part: if 4 of 10 bytes go, the pointer moves on 4 and 6 remain.
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written > 0) {
            bytes += written;
            n -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            // The allowance starts anew at each full buffer, so the whole call can last longer
            // than stuck_after.
            if (poll(&out, 1, static_cast<int>(stuck_after.count())) <= 0) {
                return {SerialWrite::Outcome::Stuck, 0};
            }
            continue;
        }
        return {SerialWrite::Outcome::Failed, errno};
    }
    return {};
}

void closeSerialLine(int fd) noexcept {
    ::close(fd);
}

std::size_t readArrivedBytes(int fd, std::uint8_t* bytes, std::size_t n) {
    const ssize_t got = ::read(fd, bytes, n);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

void drainSerialLine(int fd) noexcept {
    tcdrain(fd);
}

SerialWake::SerialWake() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SerialWake::~SerialWake() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

void SerialWake::wake() noexcept {
    // An eventfd adds up what is written: three wakes before a wait leave a count of 3, which one
    // read clears, so they end one wait together.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(handle_), &one, sizeof one);
}

SerialWait waitForSerialLine(int fd, const SerialWake& wake, std::chrono::milliseconds wait) {
    const int wake_fd = static_cast<int>(wake.handle());
    // poll skips a negative descriptor, so without an eventfd the line is still watched.
    std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    const int ready = poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
    if (ready == 0) {
        return SerialWait::TimedOut;
    }
    if (ready < 0) {
        return SerialWait::Woken;  // by a signal (the program continued after a stop)
    }
    // Tested first, so a lost line outranks a wake, which then stays pending.
    if ((watched[0].revents & (POLLHUP | POLLERR)) != 0) {
        return SerialWait::HungUp;
    }
    // If bytes came too, they stay unread and the next wait returns at once.
    if ((watched[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
        return SerialWait::Woken;
    }
    return SerialWait::Arrived;
}

}  // namespace keldravost
