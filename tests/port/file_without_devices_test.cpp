// What a look through a descriptor that opens nothing finds, and that only the inode looked at
// is ever opened: a path swapped meanwhile for a link to a device never opens the device.
#include "port/file_without_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/watched_terminal.h"

namespace keldravost {
namespace {

namespace fs = std::filesystem;

// Reads through the descriptor with pread at offset 0, so it shows the inode that was opened
// whatever the path names by now. Takes at most 64 bytes.
std::string contentsOf(int fd) {
    std::string bytes(64, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
    // A failed read gives -1, which cast to size_t would ask for a huge string; an error and an
    // empty file both become "".
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

TEST(OpenWithoutDevices, OpensOnlyWhatTheLookAcceptedAndOnlyTheInodeLookedAt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& at, const std::string& terminal)> make;
        std::function<void(const fs::path& at, const std::string& terminal)> after_look;
        // 0 with opened false means the look succeeded but the kind was refused; ENOENT and ELOOP
        // mean the look itself failed.
        int error;             // as found
        bool opened;           // a descriptor came back
        const char* contents;  // of what was opened
    };
    const auto file = [](const fs::path& at, const std::string&) { std::ofstream(at) << "old"; };
    const Case cases[] = {
        {"a file", file, {}, 0, true, "old"},
        {"a link to a file",
         [](const fs::path& at, const std::string&) {
             std::ofstream(at.string() + ".real") << "real";
             fs::create_symlink(at.string() + ".real", at);
         },
         {},
         0,
         true,
         "real"},
        {"nothing", [](const fs::path&, const std::string&) {}, {}, ENOENT, false, ""},
        {"a link to nothing",
         [](const fs::path& at, const std::string&) { fs::create_symlink("gone", at); },
         {},
         ENOENT,
         false,
         ""},
        {"a loop of links",
         [](const fs::path& at, const std::string&) {
             // The two links name each other, file to file.b and back, so following them never
             // ends and gives ELOOP.
             fs::create_symlink(at.string() + ".b", at);
             fs::create_symlink(at, at.string() + ".b");
         },
         {},
         ELOOP,
         false,
         ""},
        {"a FIFO",
         [](const fs::path& at, const std::string&) { ::mkfifo(at.c_str(), 0600); },
         {},
         0,
         false,
         ""},
        {"a directory",
         [](const fs::path& at, const std::string&) { fs::create_directory(at); },
         {},
         0,
         false,
         ""},
        {"a link to a terminal",
         [](const fs::path& at, const std::string& terminal) { fs::create_symlink(terminal, at); },
         {},
         0,
         false,
         ""},
        {"a file swapped for a link to a terminal after the look", file,
         [](const fs::path& at, const std::string& terminal) {
             // The old file loses its only name here, so "old" can still be read only if the look
             // kept hold of that inode.
             fs::remove(at);
             fs::create_symlink(terminal, at);
         },
         0, true, "old"},
        {"a file replaced by another after the look", file,
         [](const fs::path& at, const std::string&) {
             // The rename puts another regular file under the same name. Its kind would be
             // accepted, so only the contents, "old" and not "new", tell whether the path was
             // followed a second time.
             std::ofstream(at.string() + ".new") << "new";
             fs::rename(at.string() + ".new", at);
         },
         0, true, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mkdtemp writes the folder's name over the X's, so the pattern is a writable array made
        // anew for each case.
        char pattern[] = "/tmp/keldravost-look-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const fs::path folder = pattern;
        const fs::path at = folder / "file";
        const WatchedTerminal terminal;
        c.make(at, terminal.path());
        // The empty third argument leaves the default choice, a regular file. Without O_NONBLOCK,
        // wrongly opening the FIFO for reading would wait for a writer and hang the test.
        const OpenedWithoutDevices found =
            openWithoutDevices(at.string(), O_RDONLY | O_NONBLOCK, {}, [&] {
                // Calling an empty std::function throws, and the rows without a swap leave this
                // one empty.
                if (c.after_look) {
                    c.after_look(at, terminal.path());
                }
            });
        EXPECT_EQ(found.error, c.error);
        EXPECT_EQ(found.accepted(), c.opened);
        if (found.accepted()) {
            EXPECT_EQ(contentsOf(found.fd), c.contents);
            EXPECT_TRUE(S_ISREG(found.info.st_mode));
            ::close(found.fd);
        }
        // Checked for the refused rows too: a terminal opened and closed again would leave error
        // and accepted() as expected.
        EXPECT_FALSE(terminal.wasOpened()) << "a terminal was opened";
        fs::remove_all(folder);
    }
}

// A caller may accept more than a regular file; what it refuses is never opened.
TEST(OpenWithoutDevices, TheCallersChoiceDecidesAndARefusalOpensNothing) {
    const WatchedTerminal terminal;
    const auto terminals = [](const struct stat& info) { return S_ISCHR(info.st_mode); };
    // With no choice given a terminal is refused: error stays 0 because no call failed, and info
    // still tells what was found.
    const OpenedWithoutDevices refused = openWithoutDevices(terminal.path(), O_RDWR);
    EXPECT_FALSE(refused.accepted());
    EXPECT_EQ(refused.error, 0);
    EXPECT_TRUE(S_ISCHR(refused.info.st_mode));
    EXPECT_FALSE(terminal.wasOpened());
    const OpenedWithoutDevices chosen =
        openWithoutDevices(terminal.path(), O_RDWR | O_NONBLOCK, terminals);
    ASSERT_TRUE(chosen.accepted());
    ::close(chosen.fd);
    // Shows that the watch can notice an open; otherwise the wasOpened() checks that expect false
    // would prove nothing. It has to follow the refusal's check, made while the terminal was still
    // unopened.
    EXPECT_TRUE(terminal.wasOpened()) << "the watch sees an open";
}

}  // namespace
}  // namespace keldravost
