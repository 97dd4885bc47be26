#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "calculator/message_text.h"
#include "port/file_system.h"

namespace keldravost {

const char* const kFolderSeparators = "/";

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

std::string userConfigFolder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME");
        config != nullptr && config[0] == '/') {
        return config;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int syncFile(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

std::int64_t modifiedNanoseconds(const struct stat& info) {
    return info.st_mtim.tv_sec * std::int64_t{1'000'000'000} + info.st_mtim.tv_nsec;
}

std::int64_t changedNanoseconds(const struct stat& info) {
    return info.st_ctim.tv_sec * std::int64_t{1'000'000'000} + info.st_ctim.tv_nsec;
}

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // Where the file system has no such rename, a hard link and an unlink do the same, in two
    // steps that each keep the file whole.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

namespace {

// The process's umask as the kernel reports it. umask() can only read it by setting it, which
// would race with any other thread creating a file meanwhile.
std::optional<mode_t> processUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string status(8192, '\0');
    std::size_t filled = 0;
    while (filled < status.size()) {
        const ssize_t got = ::read(fd, status.data() + filled, status.size() - filled);
        if (got <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    status.resize(filled);
    const std::size_t line = status.find("\nUmask:");
    if (line == std::string::npos) {
        return std::nullopt;
    }
    const char* digits = status.c_str() + line + std::strlen("\nUmask:");
    char* end = nullptr;
    const unsigned long mask = std::strtoul(digits, &end, 8);
    if (end == digits || mask > 0777) {
        return std::nullopt;
    }
    return static_cast<mode_t>(mask);
}

}  // namespace

void giveRightsOfReplaced(int fd, const struct stat* replaced) {
    if (replaced != nullptr) {
        // The operator's choice of who may read the file outlives a save; a save by root of a
        // user's file leaves it the user's.
        ::fchmod(fd, replaced->st_mode & 07777);
        if (::geteuid() == 0) {
            [[maybe_unused]] const int owned = ::fchown(fd, replaced->st_uid, replaced->st_gid);
        }
    } else if (const std::optional<mode_t> mask = processUmask()) {
        // A new file is made as any other program would make it, not as a private temporary;
        // unknown, it stays the owner's alone.
        ::fchmod(fd, 0666 & ~*mask);
    }
}

const char* fileKindText(unsigned mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO (named pipe)";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

std::string pathForMessage(std::string_view path) {
    return escapedForMessage(path);
}

}  // namespace keldravost
