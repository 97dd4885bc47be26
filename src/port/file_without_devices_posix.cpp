#include "port/file_without_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace keldravost {

int lookWithoutOpening(const std::string& path, struct stat& info) {
    // stat(2) opens nothing either, but the O_PATH descriptor is what a later open goes
    // through; the two looks are one so that both answer alike.
    const int look = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (look < 0) {
        return errno;
    }
    const int error = ::fstat(look, &info) == 0 ? 0 : errno;
    ::close(look);
    return error;
}

OpenedWithoutDevices openWithoutDevices(const std::string& path, int flags,
                                        const std::function<bool(const struct stat&)>& accept,
                                        const std::function<void()>& after_look) {
    OpenedWithoutDevices result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    const int look = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (look < 0) {
        result.error = errno;
        return result;
    }
    if (::fstat(look, &result.info) != 0) {
        result.error = errno;
        ::close(look);
        return result;
    }
    const bool acceptable = accept ? accept(result.info) : S_ISREG(result.info.st_mode);
    if (!acceptable) {
        ::close(look);
        return result;
    }
    if (after_look) {
        after_look();
    }
    // The descriptor's own link in /proc reopens the inode looked at, whatever the path names
    // by now.
    const std::string same_inode = "/proc/self/fd/" + std::to_string(look);
    const int fd = ::open(same_inode.c_str(), (flags & ~O_CREAT) | O_NOCTTY | O_CLOEXEC);
    const int open_error = errno;
    ::close(look);
    if (fd < 0) {
        result.error = open_error;
        return result;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != result.info.st_dev ||
        opened.st_ino != result.info.st_ino) {
        // Only without /proc (or with a foreign one) could this be another file: never used.
        ::close(fd);
        result.error = EXDEV;
        return result;
    }
    result.info = opened;
    result.fd = fd;
    return result;
}

}  // namespace keldravost
