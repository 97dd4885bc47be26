#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace keldravost {

// The files the operator owns (settings, recipes, the wind journal) are read and written only
// through these two functions, so that none of them is ever lost or damaged by the program:
// nothing is opened that can block (a FIFO) or that is not a regular file (a device, a
// directory), a save never leaves a half-written file behind, and a file that could not be read
// is never written over by accident. Plain POSIX, no Qt. `what` names the file in messages, e.g.
// "settings file".

// Which file, and which state of it: what a save compares with, so that it never replaces what
// another program wrote after the file was read.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a file as fstat or stat found it.
FileStamp fileStampOf(const struct stat& info);

struct OperatorFileRead {
    enum class Outcome {
        Read,     // bytes holds the whole file, as it stood while nothing changed it
        Absent,   // no such file (first run); a dangling symlink counts as absent
        Refused,  // problem says why, naming the path; the file was not touched
    };
    Outcome outcome = Outcome::Absent;
    std::string bytes;
    std::string problem;
    FileStamp stamp;  // of the file read, when Read
};

// Reads the whole file at path (a symlink is followed). Refused: anything but a regular file,
// a file larger than max_bytes (the limit is said in the message), a file that cannot be opened
// or read, and a file that kept changing while it was read. A file that changes while it is
// read (another program rewriting it) is read again, a few times, until two looks at it agree.
// between_reads, when given, runs after each read and before the check that the file did not
// change, and after_look between looking at the path and opening what it names: tests use them
// to play the other program.
OperatorFileRead readOperatorFile(const std::string& path, std::size_t max_bytes,
                                  std::string_view what,
                                  const std::function<void()>& between_reads = {},
                                  const std::function<void()>& after_look = {});

// Replaces the file at path by contents, all or nothing: written to a temporary file in the
// same folder, synced, then renamed over the old one, and the folder synced. A symlink to a
// regular file is followed (dotfiles are often links), so the file it points to is replaced and
// the link stays. Refused (with a message naming the path, the old file untouched): a directory,
// FIFO, device or socket, a dangling symlink, a folder that does not exist, a write that fails
// (a full disk). An existing file keeps its permission bits; a new one gets what any program
// would give it, 0666 less the process's umask (0600 when the umask cannot be read). Given
// read_as, the file must still be as it was read (its stamp): a file another program changed
// since is left as it is, and the save refused. Returns the empty text on success.
//
// may_replace, when given, is asked last, right before the rename, about exactly what the
// rename replaces (nullptr: nothing, a new file): a refusal it gives (the reason, in words that
// follow "cannot save the <what> <path>: ") leaves everything as it is.
using ReplaceCheck = std::function<std::string(const FileStamp* there)>;
std::string saveOperatorFile(const std::string& path, std::string_view contents,
                             std::string_view what, const FileStamp* read_as = nullptr,
                             const ReplaceCheck& may_replace = {});

// Where a symlink at path finally points when nothing is there (a link to nothing, which a
// read counts as absent and a save refuses); empty when path is no such link.
std::string danglingLinkTarget(const std::string& path);

}  // namespace keldravost
