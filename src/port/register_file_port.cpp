#include "port/register_file_port.h"

#include "port/coils_off_call.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "calculator/message_text.h"
#include "port/file_in_folder.h"
#include "port/file_system.h"
#include "port/file_without_devices.h"
#include "port/legacy_ports.h"

namespace keldravost {

namespace {

constexpr off_t kDataOffset = 0;
constexpr off_t kStatusOffset = 1;
constexpr off_t kRegisterFileSize = 2;

std::string failure(const std::string& what, const std::string& path, int error_number,
                    const std::string& fix) {
    return what + " " + pathForMessage(path) + ": " + std::strerror(error_number) + " (" + fix +
           ")";
}

std::string hexByte(std::uint8_t byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    return std::string("0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

std::string notARegisterFile(const std::string& path, const std::string& why) {
    return pathForMessage(path) + " is not a register file: " + why +
           ". It was not written into (give a new file name, e.g. /tmp/coils.reg, and the "
           "program makes the register file)";
}

// What was found at the path and opened, before it is claimed.
struct FoundRegisterFile {
    int fd = -1;
    bool created = false;  // made by this open, so taken away again if it cannot be claimed
    bool existed = false;
    struct stat looked {};  // the file as it was looked at, when it existed
};

// An existing file is opened only when it is a plain file of a register file's size; a missing
// one is made, unless missing is Refuse. Returns why not, or empty with found.fd open.
std::string openFoundFile(const std::string& path, RegisterFilePort::Missing missing,
                          FoundRegisterFile& found) {
    struct stat link {};
    const bool anything_there = lookAtName(path, link) == 0;
    if (!anything_there && errno != ENOENT) {
        return failure("cannot open register file", path, errno,
                       "choose a file in a folder that exists and that you may write to");
    }
    // Looked at without opening, and what is opened later is the inode looked at: a slip of the
    // keyboard, or a swap meanwhile, must never open a device (a serial line's open resets the
    // board behind it).
    OpenedWithoutDevices opened;
    const char* kernel = nullptr;
    if (anything_there) {
        // A file of the kernel's is not opened either: opening some of them acts.
        opened = openWithoutDevices(path, O_RDWR | kOpenNeverWaits, [&](const struct stat& looked) {
            kernel = S_ISREG(looked.st_mode) ? kernelFileSystem(path) : nullptr;
            return S_ISREG(looked.st_mode) && kernel == nullptr;
        });
    }
    const struct stat& info = opened.info;
    found.looked = info;
    found.existed = anything_there && opened.error != ENOENT && opened.error != ELOOP;
    if (anything_there && !found.existed) {
        return notARegisterFile(path, opened.error == ELOOP
                                          ? "it is a symlink that leads round in a loop"
                                          : "it is a symlink to a file that does not exist");
    }
    if (found.existed && opened.error != 0) {
        return failure("cannot open register file", path, opened.error,
                       "choose a file in a folder that exists and that you may write to");
    }
    if (found.existed) {
        if (kernel != nullptr) {
            return notARegisterFile(path, std::string("it is a file of ") + kernel +
                                              ", which cannot hold the registers");
        }
        if (!opened.accepted()) {
            // Refused so that a slip of the keyboard never writes coil bytes into a device or a
            // pipe.
            return path +
                   " is not an ordinary file (a register file must be a plain file; give "
                   "/dev/parportN without file: for a parallel port)";
        }
        if (info.st_size != 0 && info.st_size != kRegisterFileSize) {
            ::close(opened.fd);
            return notARegisterFile(path, "it holds " + std::to_string(info.st_size) +
                                              (info.st_size == 1 ? " byte" : " bytes") +
                                              ", and a register file is empty or "
                                              "exactly 2 (the data and status registers)");
        }
        found.fd = opened.fd;
        return {};
    }
    if (missing == RegisterFilePort::Missing::Refuse) {
        return path +
               " does not exist (the check looks at an existing register file and "
               "makes none; wind or open the window with --port file:" +
               path + " to make it)";
    }
    // O_EXCL: made only where nothing is, never through a symlink put there meanwhile.
    found.fd = createNewFile(path, false);
    found.created = found.fd >= 0;
    if (found.fd < 0) {
        return failure("cannot open register file", path, errno,
                       "choose a file in a folder that exists and that you may write to");
    }
    // Which file this open made, so that only it is taken away again.
    lookAtOpenFile(found.fd, found.looked);
    return {};
}

// Locks the opened file, looks at it again through the descriptor (the file looked at before
// may have been replaced), and gives a new file its two registers. Returns why not, or empty.
std::string claimRegisterFile(const std::string& path, const FoundRegisterFile& found) {
    const int fd = found.fd;
    if (lockFile(fd, FileLock::Exclusive) != 0) {
        if (errno == EWOULDBLOCK) {
            return path +
                   " is in use by another program (close the other program that drives "
                   "it, or choose another file)";
        }
        return failure("cannot lock register file", path, errno, "choose a file on a local disk");
    }
    struct stat opened {};
    if (lookAtOpenFile(fd, opened) != 0) {
        return failure("cannot examine register file", path, errno, "choose another file");
    }
    if (!S_ISREG(opened.st_mode) ||
        (found.existed &&
         (opened.st_dev != found.looked.st_dev || opened.st_ino != found.looked.st_ino)) ||
        (opened.st_size != 0 && opened.st_size != kRegisterFileSize)) {
        return notARegisterFile(path,
                                "it was changed by another program while it was "
                                "opened");
    }
    if (opened.st_size == kRegisterFileSize) {
        // Two bytes of the operator's ("hi", a tiny file of another program's) are not
        // registers: the status byte must be one a machine gives, else the file is left whole.
        std::uint8_t registers[kRegisterFileSize] = {};
        if (readAt(fd, registers, sizeof registers, 0) !=
            static_cast<std::int64_t>(sizeof registers)) {
            return failure("cannot read register file", path, errno, "choose another file");
        }
        if (!statusAMachineGives(registers[kStatusOffset])) {
            return notARegisterFile(path, "its second byte (the status register) is " +
                                              hexByte(registers[kStatusOffset]) +
                                              ", which no machine gives (only the connection "
                                              "line, 0x40, is ever set)");
        }
    }
    if (opened.st_size == 0) {
        // Data 0 (coils off), status 0 (powered).
        const std::uint8_t zeros[kRegisterFileSize] = {0, 0};
        if (writeAt(fd, zeros, sizeof zeros, 0) != static_cast<std::int64_t>(sizeof zeros)) {
            return failure("cannot write register file", path, errno,
                           "free some disk space or choose another file");
        }
        if (lookAtOpenFile(fd, opened) != 0 || opened.st_size != kRegisterFileSize) {
            return notARegisterFile(path, "what is written to it does not stay there");
        }
    }
    return {};
}

}  // namespace

PortOpenResult RegisterFilePort::open(const std::string& path, Missing missing) {
    FoundRegisterFile found;
    if (std::string error = openFoundFile(path, missing, found); !error.empty()) {
        return portNotOpened(std::move(error));
    }
    // Owns the descriptor from here on, so that every way out closes it.
    std::unique_ptr<RegisterFilePort> port(new RegisterFilePort(path, found.fd));
    if (std::string error = claimRegisterFile(path, found); !error.empty()) {
        if (found.created) {
            removeIfStill(path, found.looked);
        }
        return portNotOpened(std::move(error));
    }
    announcePortOpened(port->coilsOffCall());
    PortOpenResult result;
    result.port = std::move(port);
    return result;
}

RegisterFilePort::RegisterFilePort(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

RegisterFilePort::~RegisterFilePort() {
    announcePortClosing(fd_);
    ::close(fd_);
}  // also releases the lock

void RegisterFilePort::out32(std::int16_t /*address*/, std::int16_t value) {
    const auto byte = static_cast<std::uint8_t>(value & 0xFF);
    // Nothing confirms a port write; a failed one is as silent as a broken cable.
    [[maybe_unused]] const std::int64_t written = writeAt(fd_, &byte, 1, kDataOffset);
}

std::int16_t RegisterFilePort::inp32(std::int16_t /*address*/) {
    std::uint8_t status = 0;
    if (readAt(fd_, &status, 1, kStatusOffset) != 1) {
        return kNoPortStatus;
    }
    return status;
}

void RegisterFilePort::emergencyZero() noexcept {
    performCoilsOffCall(coilsOffCall(), fd_);
}

CoilsOffCall RegisterFilePort::coilsOffCall() const noexcept {
    return {CoilsOffCall::Kind::WriteAt, fd_, kDataOffset, 0};
}

}  // namespace keldravost
