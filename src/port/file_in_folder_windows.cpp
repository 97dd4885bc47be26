/*
 * Reaches a file through its parent folder, which is kept open as a descriptor while the entry in
 * it is looked at, replaced or deleted. followToFinalEntry splits a path, opens the folder and
 * hands the descriptor to a FolderEntry, which closes it on destruction. The entry's methods ask
 * the system for the held folder's present path each time and append a name to it. A save goes
 * through makeTemporary, then renameOver, or removeName to give up. Links are reported, not
 * followed.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <random>
#include <utility>

#include "port/file_in_folder.h"
#include "port/windows_paths.h"

namespace keldravost {

namespace {

// Names tried for a temporary file before giving up (each taken one is another program's).
constexpr int kTemporaryNameTries = 100;

struct Split {
    std::string folder;  // "." when the path names no folder
    std::string name;
};

// The slash stays with the folder: "C:\a.txt" gives "C:\" and "a.txt", since "C:" alone would mean
// the drive's current folder.
Split split(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        // "C:name" is relative to drive C's own current folder: kept whole as the folder's.
        const auto colon = path.find(':');
        if (colon != std::string::npos) {
            return {path.substr(0, colon + 1), path.substr(colon + 1)};
        }
        return {".", path};
    }
    Split parts{path.substr(0, slash + 1), path.substr(slash + 1)};
    // A trailing slash leaves no name: "logs/" becomes folder "logs/" and name ".".
    if (parts.name.empty()) {
        parts.name = ".";
    }
    return parts;
}

// The descriptor still owns the handle, so callers must not close what this returns.
HANDLE handleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// The folder held open, so that it cannot be renamed or removed under the save: its descriptor.
int openFolder(const std::string& folder) {
    // Leaving out FILE_SHARE_DELETE is what blocks a rename or removal while the handle is open.
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE handle =
        CreateFileW(widePath(folder).c_str(), FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOfWindowsError(GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (GetFileInformationByHandle(handle, &about) == 0 ||
        (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        CloseHandle(handle);
        errno = ENOTDIR;
        return -1;
    }
    // On success the descriptor owns the handle and _close releases both; on failure the handle is
    // still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// The held folder's own path, as the system has it now, and name in it.
std::wstring pathIn(int folder, const std::string& name) {
    // Returns an empty path when the system cannot name the folder.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handleOf(folder), path.data(),
                                                       static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        // On success the length excludes the terminator; when the buffer is too small it is the
        // size needed, terminator included. A path of 300 characters returns 301 against the first
        // 260, the buffer grows to 302, and the next call returns 300.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.back() != L'\\') {
        path += L'\\';
    }
    return path + widePath(name);
}

std::string narrow(const std::wstring& wide) {
    // The first call only measures: a single "é" needs two bytes. Empty input gives length 0 and
    // an empty string.
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
    return text;
}

}  // namespace

FolderEntry::~FolderEntry() {
    if (folder_ >= 0) {
        _close(folder_);
    }
}

// The source is left with -1, so only one of the two objects closes the folder.
FolderEntry::FolderEntry(FolderEntry&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)) {}

FolderEntry& FolderEntry::operator=(FolderEntry&& other) noexcept {
    // Without this check a self-move would close the folder it is meant to keep.
    if (this != &other) {
        if (folder_ >= 0) {
            _close(folder_);
        }
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

// Returns 0 or an errno value. A device name is answered as a character device without touching
// the disk, so removeIfStill, which wants a regular file, refuses it.
int FolderEntry::look(struct stat& info) const {
    if (isDeviceName(name_)) {
        info = {};
        info.st_mode = S_IFCHR;
        return 0;
    }
    bool is_link = false;
    const int error = lookAtPath(narrow(pathIn(folder_, name_)), info, is_link);
    if (error == 0 && is_link) {
        // Mode 0 is the mark followToFinalEntry tests to recognise a link.
        info.st_mode = 0;  // never followed: no file of any kind
    }
    return error;
}

int FolderEntry::makeTemporary(std::string& temporary_name) const {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    // The bounds are inclusive: the array holds 62 characters and a terminator, 63 bytes, so the
    // last index is 61.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        // For "a.txt" a candidate looks like ".a.txt.k3ZpQ9". It lies in the same folder as the
        // target, so renameOver never has to cross volumes.
        std::string candidate = "." + name_ + ".";
        for (int i = 0; i < 6; ++i) {
            candidate += kLetters[letter(pick)];
        }
        // CREATE_NEW fails on a taken name instead of opening another's file. FILE_SHARE_DELETE
        // allows the file to be renamed or deleted while the returned descriptor is open.
        const HANDLE handle = CreateFileW(pathIn(folder_, candidate).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd =
                _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (fd < 0) {
                CloseHandle(handle);
                errno = EMFILE;
                return -1;
            }
            temporary_name = std::move(candidate);
            return fd;
        }
        // Only a taken name is worth another try; any other error would just repeat.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = errnoOfWindowsError(GetLastError());
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Returns the errno value, or 0 once the temporary has taken the place of whatever file had the
// name.
int FolderEntry::renameOver(const std::string& temporary_name) const {
    // Written through: the call returns once the new name is on the disk, as the sync of the
    // folder does on Linux.
    if (MoveFileExW(pathIn(folder_, temporary_name).c_str(), pathIn(folder_, name_).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
        return 0;
    }
    return errnoOfWindowsError(GetLastError());
}

// Best effort: a failed delete is not reported.
void FolderEntry::removeName(const std::string& other_name) const {
    DeleteFileW(pathIn(folder_, other_name).c_str());
}

// Looks again and compares volume and file index, so a file saved anew under the same name, with
// another index, is left alone and false comes back.
bool FolderEntry::removeIfStill(const struct stat& looked_at) const {
    struct stat now {};
    if (look(now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != looked_at.st_dev ||
        now.st_ino != looked_at.st_ino) {
        return false;
    }
    return DeleteFileW(pathIn(folder_, name_).c_str()) != 0;
}

void FolderEntry::syncFolder() const {
    // The renames are written through (MOVEFILE_WRITE_THROUGH), and NTFS journals its folders.
}

// The outcomes differ by field: error holds a message, folder_error an errno for the folder, and
// found is true when something is there. A device name also counts as found, so info.st_mode has
// to be checked.
FinalEntry followToFinalEntry(const std::string& path) {
    FinalEntry final_entry;
    final_entry.shown = path;
    if (path.empty()) {
        final_entry.error = "the file name is empty";
        return final_entry;
    }
    const Split parts = split(path);
    const int folder = openFolder(parts.folder);
    if (folder < 0) {
        final_entry.folder_error = errno;
        final_entry.folder = parts.folder;
        return final_entry;
    }
    final_entry.entry = FolderEntry(folder, parts.name);
    const int error = final_entry.entry.look(final_entry.info);
    // Nothing there yet is no error: found stays false, but entry is ready for creating the file.
    if (error == ENOENT) {
        return final_entry;
    }
    if (error != 0) {
        final_entry.error = final_entry.shown + ": Windows could not look at it";
        return final_entry;
    }
    if (final_entry.info.st_mode == 0) {
        final_entry.error = final_entry.shown +
                            " is a link (a reparse point), which the Windows build does not "
                            "follow: name the file itself";
        return final_entry;
    }
    final_entry.found = true;
    return final_entry;
}

bool removeIfStill(const std::string& path, const struct stat& looked_at) {
    const Split parts = split(path);
    const int folder = openFolder(parts.folder);
    if (folder < 0) {
        return false;
    }
    // The temporary FolderEntry takes the descriptor and closes the folder once the member
    // function has returned.
    return FolderEntry(folder, parts.name).removeIfStill(looked_at);
}

}  // namespace keldravost
