#pragma once

#include <string>

namespace keldravost {

// Reading and saving the files the operator owns (recipes, datasheets), so that none is ever
// damaged.

struct FileRead {
    std::string bytes;
    std::string error;  // "PATH: why", empty when read
};

// Reads a regular file of at most max_bytes. Anything else (a directory, a device, a FIFO, which
// is never waited on) is refused with a message naming it.
FileRead readOwnedFile(const std::string& path, std::size_t max_bytes);

// Replaces path with bytes so that, whatever happens, the file holds either all of its old
// content or all of the new: a temporary file in the same folder, synced, then renamed over it,
// and the folder synced. A symbolic link to a regular file is followed (the link stays); only a
// regular file is ever replaced: a directory, device or FIFO is refused. A new file gets the
// usual permissions (0666 less the umask); a replaced one keeps its own. Returns "PATH: why" on
// failure, with the old file untouched; empty when saved.
std::string saveOwnedFile(const std::string& path, const std::string& bytes);

}  // namespace keldravost
