#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "port/file_system.h"

namespace keldravost {

const int kOpenNeverWaits = O_NONBLOCK;

std::int64_t readAt(int fd, void* bytes, std::size_t n, std::int64_t offset) {
    return ::pread(fd, bytes, n, static_cast<off_t>(offset));
}

std::int64_t writeAt(int fd, const void* bytes, std::size_t n, std::int64_t offset) {
    return ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
}

int lockFile(int fd, FileLock kind) {
    return ::flock(fd, (kind == FileLock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : errno;
}

int cutFile(int fd, std::int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int syncFileData(int fd) {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int freeFileSpace(int fd, std::int64_t length) {
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0,
                       static_cast<off_t>(length)) == 0
               ? 0
               : errno;
}

int createNewFile(const std::string& path, bool never_waits, unsigned permissions) {
    // O_EXCL: made only where nothing is, never through a symlink put there meanwhile.
    return ::open(path.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC | (never_waits ? O_NONBLOCK : 0),
                  static_cast<mode_t>(permissions));
}

int lookAtOpenFile(int fd, struct stat& info) {
    return ::fstat(fd, &info) == 0 ? 0 : errno;
}

int lookAtFile(const std::string& path, struct stat& info) {
    return ::stat(path.c_str(), &info) == 0 ? 0 : errno;
}

int lookAtName(const std::string& path, struct stat& info) {
    return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

int makePrivateFolder(const std::string& folder) {
    return ::mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
}

void syncFolder(const std::string& folder) {
    const int dir =
        ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool isDiskFull(int error_number) {
    return error_number == ENOSPC || error_number == EDQUOT;
}

void writesMayWait(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
}

// A write past the process's file size limit raises SIGXFSZ, whose default ends the program
// with the coils as they are. Ignored, the write fails with EFBIG, and the trace says so.
void keepFileSizeLimitFromKilling() {
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
    }
}

// Besides a regular file, only /dev/null and the full disk of tests (/dev/full): any other device
// may act on what it is sent, as the step box's serial line would take the trace for commands.
bool isByteSink(const struct stat& info) {
    constexpr unsigned kMemoryDevices = 1;
    constexpr unsigned kNull = 3;
    constexpr unsigned kFull = 7;
    return S_ISCHR(info.st_mode) && major(info.st_rdev) == kMemoryDevices &&
           (minor(info.st_rdev) == kNull || minor(info.st_rdev) == kFull);
}

namespace {

// Character devices whose major number the kernel gives to terminals and serial lines.
bool isTerminal(const struct stat& info) {
    const unsigned kind = major(info.st_rdev);
    return kind == 4 || kind == 5 || (kind >= 136 && kind <= 143) || kind == 166 || kind == 188 ||
           kind == 204;
}

}  // namespace

std::string notAFileText(const struct stat& info) {
    const mode_t mode = info.st_mode;
    if (S_ISDIR(mode)) {
        return "a directory, not a file";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe), not a file";
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a file";
    }
    if (S_ISBLK(mode)) {
        return "a block device, not a file";
    }
    if (S_ISCHR(mode) && isTerminal(info)) {
        return "a terminal or serial line (a character device), which would take the trace's "
               "text as input; a trace is a file, or /dev/null";
    }
    if (S_ISCHR(mode)) {
        return "a character device, not a file; a trace is a file, or /dev/null";
    }
    return "not a file";
}

// The kernel's own file systems: their files take no bytes of ours, and a write says something
// beside the point ("Illegal seek").
const char* kernelFileSystem(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) {
        return nullptr;
    }
    switch (static_cast<unsigned long>(info.f_type)) {
        case PROC_SUPER_MAGIC:
            return "the kernel's /proc file system";
        case SYSFS_MAGIC:
            return "the kernel's /sys file system";
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case SECURITYFS_MAGIC:
        case BPF_FS_MAGIC:
            return "a file system of the kernel";
        default:
            return nullptr;
    }
}

std::string userStateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return state;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state";
    }
    return {};
}

}  // namespace keldravost
