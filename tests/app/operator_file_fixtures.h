/*
 * Gives a test a private folder that goes away with its object, plain system calls to fill it, and
 * a short text for whatever stands at a path, so that states of the disk can be compared as
 * strings. whatIsAt looks with lstat first and hands only regular files to readFile, so a FIFO or
 * device is described without being opened. WatchedTerminal is made reachable under this namespace
 * too.
 */
#pragma once

// Files as a test leaves them on disk and finds them afterwards, without going through the code
// under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/watched_terminal.h"

namespace keldravost {
namespace testing_files {

class TemporaryFolder {
  public:
    TemporaryFolder() {
        std::string pattern = ::testing::TempDir() + "operator_file_XXXXXX";
        // mkdtemp writes the chosen name over the X's in place, so it needs the string's own
        // writable buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~TemporaryFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    // The umask cuts the mode given to open, hence the fchmod after the write: under umask 022 a
    // wanted 0664 would otherwise end as 0644. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

inline std::string readFile(const std::string& path) {
    std::string bytes;
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return "<cannot open>";
    }
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// What is at a path, without following a link: "absent", "file:<bytes>", "link:<target>",
// "fifo", "dir", "chardev", "socket".
inline std::string whatIsAt(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return "absent";
    }
    if (S_ISLNK(info.st_mode)) {
        char target[512] = {};
        // readlink adds no terminating zero, so the text is cut by the returned length; a failure
        // (-1) counts as length 0 and gives "link:" alone.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        return "link:" +
               std::string(target, static_cast<std::size_t>(std::max<ssize_t>(0, length)));
    }
    if (S_ISREG(info.st_mode)) {
        return "file:" + readFile(path);
    }
    if (S_ISFIFO(info.st_mode)) {
        return "fifo";
    }
    if (S_ISDIR(info.st_mode)) {
        return "dir";
    }
    if (S_ISCHR(info.st_mode)) {
        return "chardev";
    }
    if (S_ISSOCK(info.st_mode)) {
        return "socket";
    }
    return "other";
}

using keldravost::WatchedTerminal;

}  // namespace testing_files
}  // namespace keldravost
