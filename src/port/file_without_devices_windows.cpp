#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "port/file_without_devices.h"
#include "port/windows_paths.h"

namespace keldravost {

namespace {

DWORD accessOf(int flags) {
    switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
        case _O_WRONLY:
            return GENERIC_WRITE;
        case _O_RDWR:
            return GENERIC_READ | GENERIC_WRITE;
        default:
            return GENERIC_READ;
    }
}

}  // namespace

int lookWithoutOpening(const std::string& path, struct stat& info) {
    bool is_link = false;
    const int error = lookAtPath(path, info, is_link);
    if (error == 0 && is_link) {
        info.st_mode = 0;  // a link is not followed, so it is no file of any kind here
    }
    return error;
}

// On Windows a device is reached by its name (COM3, NUL), which is refused before anything is
// opened, and a reparse point (a symbolic link, a junction) is never followed: what is opened
// is the name itself, and only a plain file on a disk is taken.
OpenedWithoutDevices openWithoutDevices(const std::string& path, int flags,
                                        const std::function<bool(const struct stat&)>& accept,
                                        const std::function<void()>& after_look) {
    OpenedWithoutDevices result;
    if (path.empty()) {
        result.error = ENOENT;
        return result;
    }
    if (const int error = lookWithoutOpening(path, result.info); error != 0) {
        result.error = error;
        return result;
    }
    const bool acceptable = accept ? accept(result.info) : S_ISREG(result.info.st_mode);
    if (!acceptable || !S_ISREG(result.info.st_mode)) {
        return result;
    }
    if (after_look) {
        after_look();
    }
    const HANDLE handle =
        CreateFileW(widePath(path).c_str(), accessOf(flags),
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = errnoOfWindowsError(GetLastError());
        return result;
    }
    struct stat opened {};
    if (GetFileType(handle) != FILE_TYPE_DISK || lookAtHandle(handle, opened) != 0 ||
        !S_ISREG(opened.st_mode) || opened.st_dev != result.info.st_dev ||
        opened.st_ino != result.info.st_ino) {
        // Swapped between the look and the open: never used.
        CloseHandle(handle);
        result.error = EXDEV;
        return result;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        result.error = EMFILE;
        return result;
    }
    result.info = opened;
    result.fd = fd;
    return result;
}

}  // namespace keldravost
