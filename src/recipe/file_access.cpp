/*
 * Reads a whole file into memory within a size limit, and replaces a file by writing a temporary
 * one beside it and renaming that over it. Failures come back as text that starts with the path
 * the caller gave, not the resolved or temporary name. Saving depends on its order: find the real
 * target, create the temporary file, set its permissions, write, sync, close, rename, then sync
 * the folder. Up to the rename, each failure removes the temporary file and leaves the target as
 * it was.
 */
#include "recipe/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace keldravost {

namespace {

mode_t processUmask();

std::string failure(const std::string& path, const std::string& why) {
    return path + ": " + why;
}

std::string systemError(const std::string& path, const char* what, int error) {
    return failure(path, std::string(what) + ": " + std::strerror(error));
}

// Closes a descriptor on every way out.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Not copyable, as two owners would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, for the error close(2) can report after a write.
    int close() {
        const int result = ::close(fd_);
        // Forgotten even when close fails, so the destructor does not close the number again;
        // another thread may have been given it by then.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// write may take only part of the bytes, so the loop goes on from where it stopped, and starts
// again when a signal interrupts it. On false, errno still holds the reason for the caller's
// message.
bool writeAll(int fd, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

// "coil.txt" gives ".", "/coil.txt" gives "/" and "/a/coil.txt" gives "/a".
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The umask, read without changing it (umask(2) can only set it, and the engine thread may be
// creating a file meanwhile).
mode_t processUmask() {
    const FileRead status = readOwnedFile("/proc/self/status", 1 << 16);
    const std::size_t at = status.bytes.find("\nUmask:");
    if (at == std::string::npos) {
        // Also the way out when the status file cannot be read, since its bytes are then empty.
        return 022;
    }
    // Skips the 7 characters of "\nUmask:". strtoul passes over the blanks that follow and reads
    // octal up to the line's end, so "0022" gives 022.
    return static_cast<mode_t>(std::strtoul(status.bytes.c_str() + at + 7, nullptr, 8));
}

}  // namespace

FileRead readOwnedFile(const std::string& path, std::size_t max_bytes) {
    FileRead read;
    // Non-blocking, so that a FIFO given by mistake is refused rather than waited on.
    Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        read.error = systemError(path, "cannot open", errno);
        return read;
    }
    struct stat info {};
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the path is replaced meanwhile.
    if (::fstat(file.get(), &info) != 0) {
        read.error = systemError(path, "cannot read", errno);
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        read.error = failure(
            path, S_ISDIR(info.st_mode) ? "is a folder, not a file" : "is not a regular file");
        return read;
    }
    if (static_cast<std::size_t>(info.st_size) > max_bytes) {
        read.error = failure(path, "is too large (" + std::to_string(info.st_size) +
                                       " bytes; at most " + std::to_string(max_bytes) + ")");
        return read;
    }
    // One byte more than allowed, so that a file which is too long shows itself: with a limit of
    // 10, reading 11 bytes proves it. The size from fstat is not enough, as files under /proc
    // report 0, and processUmask reads one of them.
    std::vector<char> buffer(max_bytes + 1);
    std::size_t total = 0;
    while (total < buffer.size()) {
        const ssize_t count = ::read(file.get(), buffer.data() + total, buffer.size() - total);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            read.error = systemError(path, "cannot read", errno);
            return read;
        }
        if (count == 0) {
            break;
        }
        total += static_cast<std::size_t>(count);
    }
    if (total > max_bytes) {  // grew while we read it
        read.error =
            failure(path, "is too large (at most " + std::to_string(max_bytes) + " bytes)");
        return read;
    }
    read.bytes.assign(buffer.data(), total);
    return read;
}

std::string saveOwnedFile(const std::string& path, const std::string& bytes) {
    if (path.empty()) {
        return failure(path, "no file name");
    }
    // Where the bytes really go: through a symbolic link to its regular file, so the link stays.
    std::string target = path;
    mode_t mode = 0;
    bool exists = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            return failure(path, S_ISDIR(info.st_mode) ? "is a folder, not a file"
                                                       : "is not a regular file; not replaced");
        }
        exists = true;
        // Keeps the permission bits and drops the file type that st_mode also carries.
        mode = info.st_mode & 07777;
        char resolved[PATH_MAX];
        // rename replaces the name it is given, so renaming over the link would put a plain file
        // in its place.
        if (::realpath(path.c_str(), resolved) == nullptr) {
            return systemError(path, "cannot resolve", errno);
        }
        target = resolved;
    } else if (errno != ENOENT) {
        return systemError(path, "cannot save", errno);
    }

    const std::string folder = folderOf(target);
    // In the target's own folder because rename cannot move a file across file systems.
    std::string temporary = folder + "/." + baseName(target) + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    Descriptor file(::mkostemp(name.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return systemError(path, "cannot create a file beside it", errno);
    }
    // mkostemp has replaced the XXXXXX in the buffer with the name it chose.
    temporary = name.data();
    // Takes the finished message, so errno has been read before unlink can change it.
    const auto abandon = [&temporary](std::string error) {
        ::unlink(temporary.c_str());
        return error;
    };
    if (!exists) {
        // mkostemp creates the file for its owner alone and fchmod does not apply the umask, so it
        // is taken off here: 0666 with umask 022 gives 0644.
        mode = 0666 & ~processUmask();
    }
    if (::fchmod(file.get(), mode) != 0) {
        return abandon(systemError(path, "cannot set permissions", errno));
    }
    if (!writeAll(file.get(), bytes)) {
        return abandon(systemError(path, "cannot write", errno));
    }
    // Before the rename, or a crash could leave the new name on a file whose content never reached
    // the disk.
    if (::fsync(file.get()) != 0) {
        return abandon(systemError(path, "cannot write to disk", errno));
    }
    if (file.close() != 0) {
        return abandon(systemError(path, "cannot write", errno));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return abandon(systemError(path, "cannot replace", errno));
    }
    // The rename itself reaches the disk only with its folder.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new content is already in place, so a failure from here on is not reported as a failed
    // save.
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return {};
}

}  // namespace keldravost
