#include "app/operator_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "calculator/message_text.h"
#include "port/file_in_folder.h"
#include "port/file_system.h"
#include "port/file_without_devices.h"

namespace keldravost {

namespace {

// How often a file that changes under the reader is read again before the reader gives up.
constexpr int kReadAttempts = 5;

// A path from a file or a folder listing is shown escaped: a control character in a name
// must not reach the operator's terminal or window as itself.
std::string shownPath(const std::string& path) {
    return pathForMessage(path);
}

std::string shownFolder(const std::string& path) {
    // Windows separates folders with either slash.
    const auto slash = path.find_last_of(kFolderSeparators);
    return shownPath(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

std::string quoted(std::string_view what, const std::string& path) {
    return std::string(what) + " " + shownPath(path);
}

const char* kindOf(unsigned mode) {
    return fileKindText(mode);
}

}  // namespace

FileStamp fileStampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified_ns = modifiedNanoseconds(info);
    stamp.changed_ns = changedNanoseconds(info);
    return stamp;
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool unchanged(const struct stat& a, const struct stat& b) {
    return sameFile(a, b) && a.st_size == b.st_size &&
           modifiedNanoseconds(a) == modifiedNanoseconds(b) &&
           changedNanoseconds(a) == changedNanoseconds(b);
}

// Reads fd from offset 0 to its end, at most limit + 1 bytes (so that a file grown past the
// limit shows as such). False with errno set on a read error.
bool readAll(int fd, std::size_t limit, std::string& bytes) {
    bytes.clear();
    char chunk[8192];
    std::int64_t offset = 0;
    while (bytes.size() <= limit) {
        const std::int64_t got = readAt(fd, chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        offset += got;
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

std::string systemError(int error_number) {
    if (isDiskFull(error_number)) {
        return std::string(std::strerror(error_number)) + ": the disk is full";
    }
    if (error_number == EFBIG) {
        return std::string(std::strerror(error_number)) + ": the file size limit was reached";
    }
    return std::strerror(error_number);
}

}  // namespace

OperatorFileRead readOperatorFile(const std::string& path, std::size_t max_bytes,
                                  std::string_view what, const std::function<void()>& between_reads,
                                  const std::function<void()>& after_look) {
    OperatorFileRead result;
    const auto refuse = [&result, &path, what](const std::string& why) {
        result.outcome = OperatorFileRead::Outcome::Refused;
        result.bytes.clear();
        result.problem = "the " + quoted(what, path) + " " + why;
        return result;
    };
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // Looked at before it is opened, through a descriptor that opens nothing: opening a
        // device can do things of its own (rewind a tape, reset a board), and opening a FIFO
        // waits for a writer. What is opened is then the inode looked at, whatever the path
        // names by then.
        const OpenedWithoutDevices file =
            openWithoutDevices(path, O_RDONLY | kOpenNeverWaits, {}, after_look);
        if (file.error == ENOENT) {
            result.outcome = OperatorFileRead::Outcome::Absent;
            return result;
        }
        if (file.error == ELOOP) {
            return refuse(
                "is a symlink that leads round in a loop; it was not read and is left "
                "as it is");
        }
        if (file.error == EXDEV) {
            continue;
        }
        if (file.error != 0) {
            return refuse(std::string("cannot be read: ") + std::strerror(file.error) +
                          "; it was left as it is");
        }
        if (!file.accepted()) {
            return refuse(std::string("is ") + kindOf(file.info.st_mode) +
                          ", not a regular file; it was not read and is left as it is");
        }
        const int fd = file.fd;
        const struct stat& opened = file.info;
        if (static_cast<std::size_t>(opened.st_size) > max_bytes) {
            ::close(fd);
            return refuse("is " + std::to_string(opened.st_size) + " bytes, far larger than any " +
                          std::string(what) + " (at most " + std::to_string(max_bytes) +
                          " bytes); it was not read and is left as it is");
        }
        std::string first;
        std::string second;
        const bool read_ok = readAll(fd, max_bytes, first);
        const int read_errno = errno;
        if (between_reads) {
            between_reads();
        }
        struct stat after {};
        struct stat now {};
        const bool looked =
            read_ok && lookAtOpenFile(fd, after) == 0 && lookWithoutOpening(path, now) == 0;
        // A second read catches a rewrite in place too quick for the time stamps to show.
        const bool stable = looked && unchanged(opened, after) && sameFile(now, opened) &&
                            readAll(fd, max_bytes, second) && second == first;
        ::close(fd);
        if (!read_ok) {
            return refuse(std::string("cannot be read: ") + std::strerror(read_errno) +
                          "; it was left as it is");
        }
        if (first.size() > max_bytes) {
            return refuse("grew past " + std::to_string(max_bytes) +
                          " bytes while it was read, far larger than any " + std::string(what) +
                          "; it is left as it is");
        }
        if (stable) {
            result.outcome = OperatorFileRead::Outcome::Read;
            result.bytes = std::move(first);
            result.stamp = fileStampOf(after);
            return result;
        }
    }
    return refuse("kept changing while it was read (" + std::to_string(kReadAttempts) +
                  " tries; is another program writing it?); it is left as it is");
}

std::string danglingLinkTarget(const std::string& path) {
    const FinalEntry target = followToFinalEntry(path);
    return target.error.empty() && !target.found && target.shown != path ? target.shown
                                                                         : std::string();
}

namespace {

// The new contents in a temporary file beside the final name, with the old file's permissions,
// synced and closed: empty, or why not (the temporary file is gone again then).
std::string writeTemporary(const FinalEntry& target, std::string_view contents,
                           std::string& temporary) {
    const int fd = target.entry.makeTemporary(temporary);
    if (fd < 0) {
        return "no temporary file can be made in " + shownFolder(target.shown) + ": " +
               systemError(errno);
    }
    const auto fail = [&](int error_number, const char* step) {
        ::close(fd);
        target.entry.removeName(temporary);
        return std::string(step) + ": " + systemError(error_number);
    };
    if (!writeAll(fd, contents)) {
        return fail(errno, "writing failed");
    }
    giveRightsOfReplaced(fd, target.found ? &target.info : nullptr);
    if (const int error_number = syncFile(fd); error_number != 0) {
        return fail(error_number, "syncing failed");
    }
    if (::close(fd) != 0) {
        const int error_number = errno;
        target.entry.removeName(temporary);
        return "closing failed: " + systemError(error_number);
    }
    return {};
}

}  // namespace

std::string saveOperatorFile(const std::string& path, std::string_view contents,
                             std::string_view what, const FileStamp* read_as,
                             const ReplaceCheck& may_replace) {
    const std::string cannot = "cannot save the " + quoted(what, path) + ": ";
    // Followed once: from here on the save works in the final file's folder, on its name, so
    // that a link swapped meanwhile cannot send the rename anywhere else.
    const FinalEntry target = followToFinalEntry(path);
    if (target.folder_error != 0) {
        return cannot + "no temporary file can be made in " + shownPath(target.folder) + ": " +
               systemError(target.folder_error) + "; nothing was written";
    }
    if (!target.error.empty()) {
        return cannot + shownPath(target.error) + "; nothing was written";
    }
    if (!target.found && target.shown != path) {
        return cannot + "it is a symlink to " + shownPath(target.shown) +
               ", which does not exist; nothing was written (create the file it points to, or "
               "remove the link)";
    }
    if (target.found && !S_ISREG(target.info.st_mode)) {
        return cannot +
               (target.shown == path ? "it is " : "it leads to " + shownPath(target.shown) + ", ") +
               kindOf(target.info.st_mode) +
               ", not a regular file; it was left as it is (remove it, or point the link at a "
               "regular file)";
    }
    std::string temporary;
    if (const std::string failed = writeTemporary(target, contents, temporary); !failed.empty()) {
        return cannot + failed + "; the old file was left as it is";
    }
    const auto refuse = [&](const std::string& why) {
        target.entry.removeName(temporary);
        return cannot + why;
    };
    // One last look, at exactly the name the rename replaces, in the same folder: it must still
    // be the regular file (or the absence) looked at above, as it was read, and one the caller
    // lets this save replace.
    struct stat last {};
    const int look_error = target.entry.look(last);
    const bool still_there = look_error == 0;
    const bool as_checked =
        target.found ? still_there && S_ISREG(last.st_mode) && sameFile(last, target.info)
                     : look_error == ENOENT;
    if (!as_checked) {
        return refuse("it was changed by someone else while it was saved; it was left as it is");
    }
    if (read_as != nullptr && (!still_there || fileStampOf(last) != *read_as)) {
        return refuse(
            "another program changed it after it was read; it was left as it is, with that "
            "program's changes");
    }
    if (may_replace) {
        const FileStamp there = still_there ? fileStampOf(last) : FileStamp{};
        if (const std::string refused = may_replace(still_there ? &there : nullptr);
            !refused.empty()) {
            return refuse(refused);
        }
    }
    if (const int error_number = target.entry.renameOver(temporary); error_number != 0) {
        return refuse("renaming failed: " + systemError(error_number) +
                      "; the old file was left as it is");
    }
    // The rename itself reaches the disk only with its folder.
    target.entry.syncFolder();
    return {};
}

}  // namespace keldravost
