#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

namespace keldravost {

// A name in a folder that is held open. A save looks at what it replaces and renames over it
// through the one folder descriptor, so that swapping a link, or a folder on the way, between the
// look and the rename cannot change which file is replaced: the path is followed once, and from
// then on only the final name in that folder counts. Every save and every removal of a file of
// the operator's goes through this (the few system calls of it live here and nowhere else).
class FolderEntry {
  public:
    FolderEntry() = default;
    FolderEntry(int folder_fd, std::string name) : folder_(folder_fd), name_(std::move(name)) {}
    ~FolderEntry();
    FolderEntry(FolderEntry&& other) noexcept;
    FolderEntry& operator=(FolderEntry&& other) noexcept;
    FolderEntry(const FolderEntry&) = delete;
    FolderEntry& operator=(const FolderEntry&) = delete;

    bool held() const { return folder_ >= 0; }
    const std::string& name() const { return name_; }

    // What the name holds now, a symlink not followed: 0 and info filled, or the errno.
    int look(struct stat& info) const;
    // Makes a new, empty, private file beside the name (".name.XXXXXX"), open for writing: its
    // descriptor, with temporary_name set; or -1 and errno set.
    int makeTemporary(std::string& temporary_name) const;
    // Renames the temporary file over the name, in this folder: 0 or the errno.
    int renameOver(const std::string& temporary_name) const;
    // Removes another name of this folder (a temporary file of ours).
    void removeName(const std::string& other_name) const;
    // Removes the name only while it is still the regular file looked at (device and inode):
    // true when it was removed.
    bool removeIfStill(const struct stat& looked_at) const;
    // Makes a rename or removal in the folder durable.
    void syncFolder() const;

  private:
    int folder_ = -1;  // O_PATH | O_DIRECTORY
    std::string name_;
};

// Where a path finally leads, its symlinks followed one at a time, each relative to the folder
// the link is in.
struct FinalEntry {
    FolderEntry entry;   // held unless error is set or a folder on the way does not exist
    std::string shown;   // the final file's path, as the operator reads it (path when no link)
    bool found = false;  // something that is not a symlink is there
    struct stat info {};
    std::string error;  // a loop, a link that cannot be read, a look that failed
    // The path's own folder could not be opened (it does not exist, say): its errno, error empty.
    int folder_error = 0;
    std::string folder;  // that folder
};

FinalEntry followToFinalEntry(const std::string& path);

// Removes path (a symlink is not followed) only while it is the regular file with the device and
// inode of looked_at: a file some other program put there meanwhile is left alone.
bool removeIfStill(const std::string& path, const struct stat& looked_at);

}  // namespace keldravost
