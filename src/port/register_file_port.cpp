#include "port/register_file_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "port/legacy_ports.h"

namespace keldravost {

namespace {

constexpr off_t kDataOffset = 0;
constexpr off_t kStatusOffset = 1;
constexpr off_t kRegisterFileSize = 2;

std::string failure(const std::string& what, const std::string& path, int error_number,
                    const std::string& fix) {
    return what + " " + path + ": " + std::strerror(error_number) + " (" + fix + ")";
}

}  // namespace

PortOpenResult RegisterFilePort::open(const std::string& path) {
    PortOpenResult result;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        result.error = failure("cannot open register file", path, errno,
                               "choose a file in a folder that exists and that you may write to");
        return result;
    }
    // Owns fd from here on, so that every early return below closes it.
    std::unique_ptr<RegisterFilePort> port(new RegisterFilePort(path, fd));

    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.error = failure("cannot examine register file", path, errno, "choose another file");
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        // Refused so that a slip of the keyboard never writes coil bytes into a device or a pipe.
        result.error = path +
                       " is not an ordinary file (a register file must be a plain file; give "
                       "/dev/parportN without file: for a parallel port)";
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            result.error = path +
                           " is in use by another program (close the other program that drives "
                           "it, or choose another file)";
        } else {
            result.error =
                failure("cannot lock register file", path, errno, "choose a file on a local disk");
        }
        return result;
    }
    if (info.st_size < kRegisterFileSize) {
        // Zeros for whatever is missing: data 0 (coils off), status 0 (powered).
        const std::uint8_t zeros[kRegisterFileSize] = {0, 0};
        const auto missing = static_cast<std::size_t>(kRegisterFileSize - info.st_size);
        if (::pwrite(fd, zeros, missing, info.st_size) != static_cast<ssize_t>(missing)) {
            result.error = failure("cannot write register file", path, errno,
                                   "free some disk space or choose another file");
            return result;
        }
    }
    result.port = std::move(port);
    return result;
}

RegisterFilePort::RegisterFilePort(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

RegisterFilePort::~RegisterFilePort() {
    ::close(fd_);
}  // also releases the lock

void RegisterFilePort::out32(std::int16_t /*address*/, std::int16_t value) {
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    // Nothing confirms a port write; a failed one is as silent as a broken cable.
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, &byte, 1, kDataOffset);
}

std::int16_t RegisterFilePort::inp32(std::int16_t /*address*/) {
    std::uint8_t status = 0;
    if (::pread(fd_, &status, 1, kStatusOffset) != 1) {
        return kNoPortStatus;
    }
    return status;
}

void RegisterFilePort::emergencyZero() noexcept {
    static constexpr std::uint8_t kZero = 0;
    [[maybe_unused]] const ssize_t written = ::pwrite(fd_, &kZero, 1, kDataOffset);
}

}  // namespace keldravost
