/*
 * Turns UTF-8 path strings into calls on the Windows file functions and hands the answers back in
 * POSIX terms, as an errno or a struct stat. A look at a path first rules out device names by
 * their text alone, then widens the path, reads its attributes to spot a link, and opens a handle
 * whose details fill the struct. Failures go through one error table, where 0 means success.
 * Nothing is kept between calls, and the handle opened for a look is closed before it returns.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "port/windows_paths.h"

namespace keldravost {

std::wstring widePath(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    // The first call only measures. As the size is passed explicitly, the length counts no
    // terminating null, and the string gets exactly that many units.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(),
                        length);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return wide;
}

// Several Windows codes fold into one errno, so callers can't tell a missing folder from a missing
// file. Codes not listed become EIO, never 0, so a failure can't read as success.
int errnoOfWindowsError(unsigned long error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EWOULDBLOCK;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return EOPNOTSUPP;
        default:
            return EIO;
    }
}

bool isDeviceName(const std::string& path) {
    const auto slash = path.find_last_of("/\\:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cut at the first dot, not the last: "logs/nul.tar.gz" leaves "nul", which the upper-casing
    // below turns into a match. Blanks before the dot go too, so "com1 .log" ends as "COM1".
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ')) {
        name.pop_back();
    }
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    static constexpr std::array<const char*, 6> kWords = {"CON", "PRN",    "AUX",
                                                          "NUL", "CONIN$", "CONOUT$"};
    if (std::find_if(kWords.begin(), kWords.end(), [&](const char* w) { return name == w; }) !=
        kWords.end()) {
        return true;
    }
    // COM0 to COM9 and LPT0 to LPT9.
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
           std::isdigit(static_cast<unsigned char>(name[3])) != 0;
}

int lookAtHandle(void* handle, struct stat& info) {
    BY_HANDLE_FILE_INFORMATION about{};
    if (GetFileInformationByHandle(static_cast<HANDLE>(handle), &about) == 0) {
        return errnoOfWindowsError(GetLastError());
    }
    // Cleared only once the query has succeeded, so on failure the caller's info is left as it
    // was. The mode gets a file type alone, no permission bits.
    info = {};
    info.st_mode = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? S_IFDIR : S_IFREG;
    // The high half is widened before the shift; shifting it as a 32-bit value by 32 would be
    // undefined.
    info.st_size = static_cast<decltype(info.st_size)>(
        (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32U) | about.nFileSizeLow);
    info.st_dev = static_cast<decltype(info.st_dev)>(about.dwVolumeSerialNumber);
    // st_ino is 16 bits wide here: the file index's low bits, with the volume, tell two files
    // of one folder apart, which is what the identity checks compare.
    info.st_ino = static_cast<decltype(info.st_ino)>(about.nFileIndexLow ^ about.nFileIndexHigh);
    info.st_nlink = static_cast<decltype(info.st_nlink)>(about.nNumberOfLinks);
    return 0;
}

int lookAtPath(const std::string& path, struct stat& info, bool& is_link) {
    is_link = false;
    // Answered from the name without asking the system, since opening such a name would reach the
    // device. The result is a character device, with every other field zero.
    if (isDeviceName(path)) {
        info = {};
        info.st_mode = S_IFCHR;
        return 0;
    }
    const std::wstring wide = widePath(path);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &attributes) == 0) {
        return errnoOfWindowsError(GetLastError());
    }
    if ((attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        is_link = true;
    }
    // Opened for its attributes only, never followed: what the name itself is.
    const HANDLE handle = CreateFileW(
        wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return errnoOfWindowsError(GetLastError());
    }
    const int error = lookAtHandle(handle, info);
    CloseHandle(handle);
    return error;
}

}  // namespace keldravost
