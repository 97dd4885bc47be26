/*
 * Finds the file a path finally leads to, and replaces or removes it by name within a folder
 * descriptor held open. followToFinalEntry() walks the symlinks and yields a FolderEntry, which
 * owns the last folder's descriptor. A save can then look at the name, make a temporary file
 * beside it, rename that over it and sync the folder, in that order. Failures come back as an
 * errno, a false or a text, and nothing here throws on a failed system call.
 */
#include "port/file_in_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace keldravost {

namespace {

// Symlinks followed before a chain counts as a loop (the kernel's own limit).
constexpr int kMaxLinks = 40;
// Names tried for a temporary file before giving up (each taken one is another program's).
constexpr int kTemporaryNameTries = 100;

struct Split {
    std::string folder;  // "." when the path has no slash
    std::string name;
};

Split split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    // "/a/b" gives "/a" and "b"; "/b" gives "/" and "b", where a plain substr would leave the
    // folder empty. openFolder() calls front() on it, so it must hold at least one character.
    Split parts{slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
    // "folder/" names the folder itself: looked at as "." in it, it is a directory.
    if (parts.name.empty()) {
        parts.name = ".";
    }
    return parts;
}

// A relative folder starts at the descriptor from, an absolute one ignores it. O_PATH gives a
// descriptor that only locates the folder, so read permission on it is not needed.
int openFolder(int from, const std::string& folder) {
    return ::openat(folder.front() == '/' ? AT_FDCWD : from, folder.c_str(),
                    O_PATH | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FolderEntry::~FolderEntry() {
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

// The source is left at -1, so only one of the two objects closes the descriptor.
FolderEntry::FolderEntry(FolderEntry&& other) noexcept
    : folder_(std::exchange(other.folder_, -1)), name_(std::move(other.name_)) {}

FolderEntry& FolderEntry::operator=(FolderEntry&& other) noexcept {
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        if (folder_ >= 0) {
            ::close(folder_);
        }
        folder_ = std::exchange(other.folder_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

int FolderEntry::look(struct stat& info) const {
    return ::fstatat(folder_, name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FolderEntry::makeTemporary(std::string& temporary_name) const {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand pick(seed());
    // The array holds 62 letters and a terminating zero, 63 bytes, so the highest index drawn is
    // 61.
    std::uniform_int_distribution<std::size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        std::string candidate = "." + name_ + ".";
        for (int i = 0; i < 6; ++i) {
            candidate += kLetters[letter(pick)];
        }
        // O_EXCL makes the call fail on a name already taken, even by a dangling symlink, so the
        // file is always a new one.
        const int fd =
            ::openat(folder_, candidate.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary_name = std::move(candidate);
            return fd;
        }
        // Any other error, such as a folder without write permission, would meet the next name
        // too.
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

int FolderEntry::renameOver(const std::string& temporary_name) const {
    return ::renameat(folder_, temporary_name.c_str(), folder_, name_.c_str()) == 0 ? 0 : errno;
}

void FolderEntry::removeName(const std::string& other_name) const {
    ::unlinkat(folder_, other_name.c_str(), 0);
}

bool FolderEntry::removeIfStill(const struct stat& looked_at) const {
    struct stat now {};
    // Inode numbers are unique only within one file system, so the device must match as well.
    if (look(now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != looked_at.st_dev ||
        now.st_ino != looked_at.st_ino) {
        return false;
    }
    return ::unlinkat(folder_, name_.c_str(), 0) == 0;
}

void FolderEntry::syncFolder() const {
    // An O_PATH descriptor cannot be synced; the folder itself, opened through it, can.
    const int fd = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

FinalEntry followToFinalEntry(const std::string& path) {
    FinalEntry final_entry;
    final_entry.shown = path;
    if (path.empty()) {
        final_entry.error = "the file name is empty";
        return final_entry;
    }
    Split parts = split(path);
    int folder = openFolder(AT_FDCWD, parts.folder);
    if (folder < 0) {
        final_entry.folder_error = errno;
        final_entry.folder = parts.folder;
        return final_entry;
    }
    final_entry.entry = FolderEntry(folder, parts.name);
    // The pass with links at 0 looks at the path itself, so a chain of exactly 40 symlinks still
    // resolves and a longer one ends as a loop.
    for (int links = 0; links <= kMaxLinks; ++links) {
        const int error = final_entry.entry.look(final_entry.info);
        // A free name is no error: the entry stays held with found false, so a new file can be put
        // there.
        if (error == ENOENT) {
            return final_entry;
        }
        if (error != 0) {
            final_entry.error = final_entry.shown + ": " + std::strerror(error);
            return final_entry;
        }
        if (!S_ISLNK(final_entry.info.st_mode)) {
            final_entry.found = true;
            return final_entry;
        }
        // Some file systems report a symlink's size as 0, hence the spare 256 bytes. A target that
        // fills the whole buffer may have been cut short, so it is refused below.
        std::vector<char> target(static_cast<std::size_t>(final_entry.info.st_size) + 256);
        const ssize_t length =
            ::readlinkat(folder, final_entry.entry.name().c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            final_entry.error = final_entry.shown + ": the symlink cannot be read";
            return final_entry;
        }
        const std::string next(target.data(), static_cast<std::size_t>(length));
        if (next.empty()) {
            final_entry.error = final_entry.shown + ": the symlink is empty";
            return final_entry;
        }
        // For display only, and not tidied: "/a/link" pointing to "../b" shows as "/a/../b". The
        // lookup itself goes through the descriptors.
        final_entry.shown =
            next.front() == '/' ? next : split(final_entry.shown).folder + "/" + next;
        parts = split(next);
        folder = openFolder(folder, parts.folder);
        if (folder < 0) {
            // A link into a folder that is not there leads to nothing, as a dangling link does.
            const int open_error = errno;
            // This closes the old folder, which may change errno, so open_error was taken first.
            final_entry.entry = FolderEntry();
            if (open_error != ENOENT) {
                final_entry.error = final_entry.shown + ": " + std::strerror(open_error);
            }
            return final_entry;
        }
        // The assignment closes the previous folder, which had to stay open until openFolder() had
        // resolved a relative link from it.
        final_entry.entry = FolderEntry(folder, parts.name);
    }
    final_entry.error = path + ": too many symlinks (a loop?)";
    return final_entry;
}

bool removeIfStill(const std::string& path, const struct stat& looked_at) {
    const Split parts = split(path);
    const int folder = openFolder(AT_FDCWD, parts.folder);
    if (folder < 0) {
        return false;
    }
    // The temporary entry owns the descriptor and closes it at the end of this statement.
    return FolderEntry(folder, parts.name).removeIfStill(looked_at);
}

}  // namespace keldravost
