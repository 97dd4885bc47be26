#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "calculator/message_text.h"
#include "port/file_system.h"
#include "port/overlapped_io.h"
#include "port/windows_paths.h"

namespace keldravost {

const char* const kFolderSeparators = "/\\";

namespace {

HANDLE handleOf(int fd) {
    return static_cast<HANDLE>(handleOfDescriptor(fd));
}

int failed(int error) {
    errno = error;
    return error;
}

int failedWith(DWORD error) {
    return failed(errnoOfWindowsError(error));
}

// Windows locks are mandatory: a lock on the bytes themselves would keep every other reader
// (a program watching a register file's lines) out. One byte far beyond the end of any file
// of ours is locked instead; it is never read or written, so it only says who holds the file.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

const int kOpenNeverWaits = 0;

std::int64_t readAt(int fd, void* bytes, std::size_t n, std::int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFU);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32U);
    DWORD got = 0;
    if (ReadFile(handleOf(fd), bytes, static_cast<DWORD>(n), &got, &at) == 0) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        failedWith(GetLastError());
        return -1;
    }
    return got;
}

std::int64_t writeAt(int fd, const void* bytes, std::size_t n, std::int64_t offset) {
    const HandleWrite written = writeToHandle(handleOf(fd), static_cast<const std::uint8_t*>(bytes),
                                              n, offset, kWaitForever);
    if (written.error != 0 && written.written == 0) {
        failedWith(written.error);
        return -1;
    }
    return static_cast<std::int64_t>(written.written);
}

int lockFile(int fd, FileLock kind) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    const DWORD how =
        LOCKFILE_FAIL_IMMEDIATELY | (kind == FileLock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(handleOf(fd), how, 0, 1, 0, &at) == 0) {
        return failedWith(GetLastError());  // ERROR_LOCK_VIOLATION: EWOULDBLOCK
    }
    return 0;
}

int cutFile(int fd, std::int64_t size) {
    const errno_t error = _chsize_s(fd, size);
    return error == 0 ? 0 : failed(error);
}

int syncFileData(int fd) {
    return FlushFileBuffers(handleOf(fd)) != 0 ? 0 : failedWith(GetLastError());
}

int freeFileSpace(int fd, std::int64_t length) {
    // No holes to punch in every file system: zeros written over bytes the file already has take
    // no more space either, and read back the same.
    static const std::array<std::uint8_t, 4096> kZeros{};
    for (std::int64_t at = 0; at < length; at += static_cast<std::int64_t>(kZeros.size())) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(length - at, kZeros.size()));
        if (writeAt(fd, kZeros.data(), n, at) != static_cast<std::int64_t>(n)) {
            return errno;
        }
    }
    return 0;
}

int createNewFile(const std::string& path, bool, unsigned permissions) {
    if (isDeviceName(path)) {
        failed(EEXIST);  // a device is always there
        return -1;
    }
    // CREATE_NEW: made only where nothing is, a link included. Others may read and rename it
    // while it is open (a viewer of the register file, a save beside it).
    const DWORD attributes =
        (permissions & 0222U) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    const HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failedWith(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        failed(EMFILE);
    }
    return fd;
}

int lookAtOpenFile(int fd, struct stat& info) {
    const int error = lookAtHandle(handleOf(fd), info);
    return error == 0 ? 0 : failed(error);
}

int lookAtFile(const std::string& path, struct stat& info) {
    // No link is followed on Windows: what the name is, is what it leads to.
    return lookAtName(path, info);
}

int lookAtName(const std::string& path, struct stat& info) {
    bool is_link = false;
    const int error = lookAtPath(path, info, is_link);
    return error == 0 ? 0 : failed(error);
}

int makePrivateFolder(const std::string& folder) {
    // The user's own profile folders are private already; a new folder takes their rights.
    if (CreateDirectoryW(widePath(folder).c_str(), nullptr) != 0) {
        return 0;
    }
    return failedWith(GetLastError());
}

void syncFolder(const std::string&) {
    // NTFS journals its folders itself, and the renames of a save are written through.
}

bool isDiskFull(int error_number) {
    return error_number == ENOSPC;
}

void writesMayWait(int) {}

void keepFileSizeLimitFromKilling() {
    // Windows has no file size signal: a write past a limit fails, and the trace says so.
}

bool isByteSink(const struct stat&) {
    // NUL is a device name, refused before anything is opened: on Windows a trace is a file.
    return false;
}

std::string notAFileText(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) {
        return "a folder, not a file";
    }
    if (S_ISCHR(info.st_mode)) {
        return "a device name (CON, NUL, COMn, LPTn...), not a file";
    }
    return "a link (a reparse point) or something else that is not a plain file; the Windows "
           "build follows no links: name the file itself";
}

const char* kernelFileSystem(const std::string&) {
    return nullptr;
}

std::string userStateFolder() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || local[0] == '\0') {
        return {};
    }
    return local;
}

std::string userConfigFolder() {
    const char* roaming = std::getenv("APPDATA");
    return roaming != nullptr ? roaming : "";
}

bool isLink(const std::string& path) {
    struct stat info {};
    bool is_link = false;
    return lookAtPath(path, info, is_link) == 0 && is_link;
}

int syncFile(int fd) {
    return syncFileData(fd);  // FlushFileBuffers writes the file's data and its entry alike
}

std::int64_t modifiedNanoseconds(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_mtime) * 1'000'000'000;
}

std::int64_t changedNanoseconds(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_ctime) * 1'000'000'000;
}

int renameWithoutReplacing(const std::string& from, const std::string& to) {
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return 0;
    }
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
                                                                       : errnoOfWindowsError(error);
}

void giveRightsOfReplaced(int, const struct stat*) {}

const char* fileKindText(unsigned mode) {
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode)) {
        return "a device";
    }
    return "not a regular file";
}

std::string pathForMessage(std::string_view path) {
    return escapedForMessage(path, Quotes::AsTheyAre);
}

}  // namespace keldravost
