/*
 * Opens and sets up a serial descriptor, then writes to it in full. If the lock or the settings
 * fail, the descriptor is closed before returning, so the caller gets either an open one that it
 * must close or -1 with a problem text. Writing reports an outcome instead, and leaves the wording
 * to the caller.
 */
#include "port/box/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "port/box/box_texts.h"

namespace keldravost {

int openSerialLine(const std::string& device, std::string& problem) {
    // O_NONBLOCK also keeps open() from waiting for a carrier signal, and O_NOCTTY keeps the
    // device from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = boxOpenProblem(device, errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close() may overwrite errno.
        const int error_number = errno;
        close(fd);
        problem = boxOpenProblem(device, error_number);
        return -1;
    }
    termios settings{};
    // Doubles as the test for a terminal: a regular file opens and locks but fails here.
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        problem = boxNotSerialProblem(device);
        return -1;
    }
    // flock() binds only programs that ask for the lock; this makes later ordinary opens fail too.
    ioctl(fd, TIOCEXCL);
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    // CLOCAL ignores the modem lines and CREAD enables receiving.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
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
    while (n > 0) {
        const ssize_t written = ::write(fd, bytes, n);
        if (written > 0) {
            // A short write moves on: 2 of 5 bytes taken leaves 3, starting at the third.
            bytes += written;
            n -= static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            pollfd out{fd, POLLOUT, 0};
            if (poll(&out, 1, static_cast<int>(stuck_after.count())) <= 0) {
                return {SerialWrite::Outcome::Stuck, 0};
            }
            continue;
        }
        return {SerialWrite::Outcome::Failed, errno};
    }
    return {};
}

}  // namespace keldravost
