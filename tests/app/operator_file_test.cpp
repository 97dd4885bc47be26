// The operator's files as found on disk (a regular file, a link to one, a FIFO, a device, a
// directory, a full disk, a file being rewritten) and what reading and saving them do: a save
// replaces a regular file whole or not at all, and anything else is left exactly as it was.
#include "app/operator_file.h"

#include "app/datasheet_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "operator_file_fixtures.h"

namespace keldravost {
namespace {

using testing_files::readFile;
using testing_files::TemporaryFolder;
using testing_files::whatIsAt;
using testing_files::writeFile;

// The two contents differ in length, 18 bytes against 30, and in the DELAY digit, so a file that
// holds a mixture of them equals neither.
constexpr const char* kOld = "[STARTUP]\nDELAY=7\n";
constexpr const char* kNew = "[STARTUP]\nDELAY=9\nWINDINGS=88\n";

// Lists one level of the folder, without what its subfolders hold. Names with a leading dot are
// kept, so a hidden temporary file would show up too. A folder that cannot be opened gives the
// empty set, the same as an empty folder.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure here
// ends this helper but not the test that called it, which goes on with the failure recorded.
void makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison is strict so that one byte of sun_path stays zero from the initialisation
    // above and ends the name; copy() adds no terminator itself.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    // It is bind that makes the socket's name on the disk. The name outlives the descriptor, so
    // closing the descriptor still leaves a socket to be found.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// How a folder looks before the program touches "settings.conf" in it.
struct FoundOnDisk {
    // Becomes part of the test's name, so it must be unique in the table and hold nothing but
    // letters, digits and underscores.
    const char* name;
    // Runs once per test, in a folder of that test's own, before the reader or the saver is
    // called.
    std::function<void(const std::string& folder)> make;
    // Independent of the read outcome. A dangling link reads as absent and yet a save through it
    // is refused, while a name with nothing behind it also reads as absent and can be saved.
    bool saves;                 // a save succeeds
    const char* read_outcome;   // "read", "absent" or "refused"
    // Looked for both in the problem of a refused read and in that of a failed save, so one
    // wording has to fit the two.
    const char* message_words;  // in a refusal, besides the path
    // What each name of the folder holds after a save: whatIsAt, with "NEW" for the new
    // contents as a file.
    std::map<std::string, std::string> after_save;
    // Another program at work between the reader's look at the path and its open: given the
    // folder and a terminal device of the test's own, which must never be opened.
    std::function<void(const std::string& folder, const std::string& device)> after_look = {};
};

// Every case puts its object under this one name, so the table, the read and the save all speak of
// the same path.
const std::string kFile = "settings.conf";

// Each entry is run twice, by the reading test and by the saving test, each time made afresh. The
// saving test does not call after_look, which is why the last entry expects its read to be refused
// and yet its save to go through: the save finds the plain file that make wrote.
std::vector<FoundOnDisk> foundOnDisk() {
    return {
        {"Absent", [](const std::string&) {}, true, "absent", "", {{kFile, "NEW"}}},
        {"RegularFile",
         [](const std::string& f) { writeFile(f + "/" + kFile, kOld); },
         true,
         "read",
         "",
         {{kFile, "NEW"}}},
        {"LinkToAFileBeside",
         [](const std::string& f) {
             // The link made next holds a relative target, which the system resolves from the
             // folder the link is in, not from the working directory of the test.
             writeFile(f + "/real.conf", kOld);
             ::symlink("real.conf", (f + "/" + kFile).c_str());
         },
         true,
         "read",
         "",
         {{kFile, "link:real.conf"}, {"real.conf", "NEW"}}},
        {"ChainOfLinksIntoASubfolder",
         [](const std::string& f) {
             ::mkdir((f + "/dotfiles").c_str(), 0755);
             // The second link's target is relative to dotfiles. The way goes from settings.conf
             // to dotfiles/middle and on to dotfiles/real.conf; resolving the last step from the
             // top folder would end at a real.conf that is not there. Both links must survive the
             // save, and the file at the end gets the new contents.
             writeFile(f + "/dotfiles/real.conf", kOld);
             ::symlink("dotfiles/middle", (f + "/" + kFile).c_str());
             ::symlink("real.conf", (f + "/dotfiles/middle").c_str());
         },
         true,
         "read",
         "",
         {{kFile, "link:dotfiles/middle"},
          {"dotfiles/middle", "link:real.conf"},
          {"dotfiles/real.conf", "NEW"}}},
        {"DanglingLink",
         [](const std::string& f) { ::symlink("gone.conf", (f + "/" + kFile).c_str()); },
         false,
         "absent",
         "does not exist",
         {{kFile, "link:gone.conf"}}},
        {"LinkLoop",
         [](const std::string& f) {
             ::symlink("other", (f + "/" + kFile).c_str());
             ::symlink(kFile.c_str(), (f + "/other").c_str());
         },
         false,
         "refused",
         "",
         {{kFile, "link:other"}, {"other", "link:" + kFile}}},
        {"Directory",
         [](const std::string& f) { ::mkdir((f + "/" + kFile).c_str(), 0755); },
         false,
         "refused",
         "a directory",
         {{kFile, "dir"}}},
        {"Fifo",
         [](const std::string& f) { ::mkfifo((f + "/" + kFile).c_str(), 0644); },
         false,
         "refused",
         "FIFO",
         {{kFile, "fifo"}}},
        {"LinkToAFifo",
         [](const std::string& f) {
             ::mkfifo((f + "/pipe").c_str(), 0644);
             ::symlink("pipe", (f + "/" + kFile).c_str());
         },
         false,
         "refused",
         "FIFO",
         {{kFile, "link:pipe"}, {"pipe", "fifo"}}},
        {"LinkToADevice",
         [](const std::string& f) { ::symlink("/dev/null", (f + "/" + kFile).c_str()); },
         false,
         "refused",
         "character device",
         {{kFile, "link:/dev/null"}}},
        {"Socket",
         [](const std::string& f) { makeSocket(f + "/" + kFile); },
         false,
         "refused",
         "socket",
         {{kFile, "socket"}}},
        // Opening a serial line resets the board behind it; a rewind of a tape is as bad.
        {"SwappedForALinkToADeviceAfterTheLook",
         [](const std::string& f) { writeFile(f + "/" + kFile, kOld); },
         true,
         "refused",
         "character device",
         {{kFile, "NEW"}},
         [](const std::string& f, const std::string& device) {
             ::unlink((f + "/" + kFile).c_str());
             ::symlink(device.c_str(), (f + "/" + kFile).c_str());
         }},
    };
}

// googletest builds a new fixture object for each test, so no case sees the folder or the terminal
// of another.
class OperatorFileFound : public testing::TestWithParam<FoundOnDisk> {
  protected:
    std::string path() const { return folder_.path() + "/" + kFile; }
    // A picture of the folder, by name, to compare with a later one. It covers the top level: in
    // the chain of links, dotfiles is one entry and the files in it are not listed.
    std::map<std::string, std::string> folderAsItIs() const {
        std::map<std::string, std::string> all;
        for (const std::string& name : namesIn(folder_.path())) {
            all[name] = whatIsAt(folder_.path() + "/" + name);
        }
        return all;
    }
    TemporaryFolder folder_;
    testing_files::WatchedTerminal device_;
};

// Takes a picture of the folder, reads, and compares. The outcome, the bytes or the words of the
// refusal come from the table; the folder must look as before in each case, whether the read
// succeeded or not.
TEST_P(OperatorFileFound, ReadingTellsWhatItFoundAndTouchesNothing) {
    GetParam().make(folder_.path());
    // Not const, because the hook below takes the picture again when another program has changed
    // the folder in the middle of the read.
    std::map<std::string, std::string> before = folderAsItIs();
    const auto after_look = [&] {
        if (GetParam().after_look) {
            GetParam().after_look(folder_.path(), device_.path());
            // Without this second picture the swap made by the other program would be taken for
            // something the reader did.
            before = folderAsItIs();
        }
    };

    // The limit of 4096 is far above the 18 bytes of kOld, so size plays no part in these
    // outcomes. The two hooks come last: the first, left empty here, is the one the rewriting
    // tests further down use, the second runs between the look at the path and the open.
    const OperatorFileRead read = readOperatorFile(path(), 4096, "settings file", {}, after_look);
    // Checked in every case, though just the swapped one links to this terminal. Refusing after
    // the open would be too late, since the open itself is what does the harm, so the right
    // message alone does not pass.
    EXPECT_FALSE(device_.wasOpened()) << "a device was opened";
    // Turned into the table's words, so that a mismatch prints as text and not as a number.
    const std::string outcome = read.outcome == OperatorFileRead::Outcome::Read     ? "read"
                                : read.outcome == OperatorFileRead::Outcome::Absent ? "absent"
                                                                                    : "refused";
    EXPECT_EQ(outcome, GetParam().read_outcome) << read.problem;
    if (outcome == "read") {
        // Holds for links as well: the bytes are those of the file at the end of the chain.
        EXPECT_EQ(read.bytes, kOld);
    }
    if (outcome == "refused") {
        // The message has to name the path that was asked for, even where a link leads somewhere
        // else, since that is the name the operator knows.
        EXPECT_NE(read.problem.find(path()), std::string::npos) << read.problem;
        EXPECT_NE(read.problem.find(GetParam().message_words), std::string::npos) << read.problem;
    }
    // This loop finds a name that vanished or changed. It cannot see a name that was added, and
    // the count after it closes that gap.
    for (const auto& [name, what] : before) {
        EXPECT_EQ(whatIsAt(folder_.path() + "/" + name), what) << name;
    }
    EXPECT_EQ(namesIn(folder_.path()).size(), before.size());
}

// Saves over each kind of object and compares the whole folder with the table, so that a link
// turned into a file, a FIFO replaced or a stray temporary file each fail the test.
TEST_P(OperatorFileFound, SavingReplacesOnlyARegularFileAndLeavesNoTemporaryFile) {
    GetParam().make(folder_.path());
    // No stamp is passed, so there is no earlier read for the save to be held against. The stamp
    // has a test of its own below.
    const std::string problem = saveOperatorFile(path(), kNew, "settings file");
    // An empty string is the sign of success; anything else is the text for the operator.
    EXPECT_EQ(problem.empty(), GetParam().saves) << problem;
    if (!GetParam().saves) {
        EXPECT_NE(problem.find(path()), std::string::npos) << problem;
        EXPECT_NE(problem.find(GetParam().message_words), std::string::npos) << problem;
    } else {
        // Reading through the path follows links, so this also shows that a saved link still leads
        // to the new contents.
        EXPECT_EQ(readFile(path()), kNew);
    }
    std::set<std::string> expected_names;
    for (const auto& [name, what] : GetParam().after_save) {
        // Cuts a name to its first part: "dotfiles/real.conf" gives "dotfiles". Without a slash,
        // find returns npos and substr keeps the whole name. The set folds the two entries under
        // dotfiles into one, to match the one level that namesIn lists.
        expected_names.insert(name.substr(0, name.find('/')));
        // "NEW" stands for a regular file with kNew in it, which whatIsAt spells as "file:" and
        // the contents. The other values are already in its spelling.
        const std::string expected = what == "NEW" ? std::string("file:") + kNew : what;
        EXPECT_EQ(whatIsAt(folder_.path() + "/" + name), expected) << name;
    }
    // Equality of the two sets works both ways: a name too many fails it, and so does one that is
    // missing.
    EXPECT_EQ(namesIn(folder_.path()), expected_names)
        << "a temporary file was left behind, or something was made";
}

// The last argument names each test after its case, so a failure reads as the kind of object and
// not as an index.
INSTANTIATE_TEST_SUITE_P(Kinds, OperatorFileFound, testing::ValuesIn(foundOnDisk()),
                         [](const testing::TestParamInfo<FoundOnDisk>& param_info) {
                             return std::string(param_info.param.name);
                         });

// An existing file keeps its permission bits whatever the umask; a new one gets 0666 less the
// umask, as the operator's other programs would make it.
TEST(OperatorFileSave, KeepsTheOldFilesPermissionsAndMakesANewOneAsTheUmaskSays) {
    struct Case {
        const char* name;
        mode_t umask;
        int existing_mode;  // of the file found, or -1 for none
        mode_t afterwards;
    };
    // The existing modes are chosen to differ from what a new file would get. Under umask 022 a
    // new file is 0644 and not 0640, and under 002 it is 0664 and not 0600, so a save that forgets
    // the old bits is caught. For a new file, 0666 without the bits of 027 leaves 0640.
    const Case cases[] = {
        {"existing 0640, umask 022", 022, 0640, 0640},
        {"existing 0600, umask 002", 002, 0600, 0600},
        {"new, umask 022", 022, -1, 0644},
        {"new, umask 002", 002, -1, 0664},
        {"new, umask 077", 077, -1, 0600},
        {"new, umask 027", 027, -1, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string path = folder.path() + "/KELDRAVOST.conf";
        if (c.existing_mode >= 0) {
            writeFile(path, kOld, static_cast<mode_t>(c.existing_mode));
        }
        // The umask belongs to the whole process. It is put back straight after the save and
        // before any assertion, so a failing case cannot leave its mask to the tests that follow.
        const mode_t before = ::umask(c.umask);
        const std::string said = saveOperatorFile(path, kNew, "settings file");
        ::umask(before);
        ASSERT_EQ(said, "");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask 07777 drops the file type and keeps the permissions together with the set-user,
        // set-group and sticky bits, so one of those turning up would fail as well.
        EXPECT_EQ(info.st_mode & 07777, c.afterwards);
        EXPECT_EQ(readFile(path), kNew);
    }
}

// The parent folder is what is missing here. An empty listing shows that the save neither created
// it nor put a temporary file one level higher.
TEST(OperatorFileSave, AFolderThatDoesNotExistIsNamedAndNothingIsMade) {
    TemporaryFolder folder;
    const std::string path = folder.path() + "/missing/settings.conf";
    const std::string problem = saveOperatorFile(path, kNew, "settings file");
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

// A disk that fills during the save: the file size limit of the process stands in for it
// (RLIMIT_FSIZE, no root needed). The old file stays whole and no temporary file is left.
TEST(OperatorFileSave, AFullDiskLeavesTheOldFileWhole) {
    TemporaryFolder folder;
    const std::string path = folder.path() + "/settings.conf";
    writeFile(path, kOld);
    // At 65536 bytes this is sixteen times the limit of 4096 set below, so the save cannot finish
    // writing it.
    const std::string big(64 * 1024, 'x');

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails with
    // EFBIG instead, and the save gets an error it can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string problem = saveOperatorFile(path, big, "settings file");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);

    // The checks wait until the limit and the signal are back as they were, because the limit
    // holds for every file the process writes, a test report included.
    EXPECT_NE(problem.find(path), std::string::npos) << problem;
    EXPECT_NE(problem.find("left as it is"), std::string::npos) << problem;
    EXPECT_EQ(readFile(path), kOld);
    EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"settings.conf"});
}

// Read, then changed by another program, then saved: the other program's change stays.
TEST(OperatorFileSave, NeverReplacesWhatAnotherProgramWroteSinceTheRead) {
    struct Change {
        const char* name;
        std::function<void(const std::string& path)> change;
        bool saves;
    };
    // The appended case keeps the same file and grows it from 18 to 22 bytes; the rename puts a
    // different file under the same name. The first entry is the control: with no change, the same
    // stamp must let the save through.
    const Change changes[] = {
        {"nothing", [](const std::string&) {}, true},
        {"appended",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
             ASSERT_EQ(::write(fd, "X=1\n", 4), 4);
             ::close(fd);
         },
         false},
        {"replaced by rename",
         [](const std::string& path) {
             // Written under a second name and then moved over the first, which leaves
             // settings.conf as the sole name in the folder, as the last check expects.
             writeFile(path + ".other", "[OTHER]\n");
             ::rename((path + ".other").c_str(), path.c_str());
         },
         false},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const std::string path = folder.path() + "/settings.conf";
        writeFile(path, kOld);
        const OperatorFileRead read = readOperatorFile(path, 4096, "settings file");
        ASSERT_EQ(read.outcome, OperatorFileRead::Outcome::Read);
        c.change(path);
        // Taken before the save, so the expected contents are what the other program left,
        // whichever change it made.
        const std::string after_change = readFile(path);
        // The stamp from the read is what ties the save to the file that was read.
        const std::string problem = saveOperatorFile(path, kNew, "settings file", &read.stamp);
        EXPECT_EQ(problem.empty(), c.saves) << problem;
        EXPECT_EQ(readFile(path), c.saves ? std::string(kNew) : after_change);
        if (!c.saves) {
            EXPECT_NE(problem.find("another program changed it"), std::string::npos) << problem;
        }
        EXPECT_EQ(namesIn(folder.path()), std::set<std::string>{"settings.conf"});
    }
}

// Tries both sides of the limit with a file of 101 bytes: a limit of 100 refuses it, a limit of
// 101 reads it, so the limit itself is still allowed.
TEST(OperatorFileRead, AFileLargerThanTheLimitIsRefusedAndTheLimitSaid) {
    TemporaryFolder folder;
    const std::string path = folder.path() + "/settings.conf";
    writeFile(path, std::string(101, '#'));
    const OperatorFileRead read = readOperatorFile(path, 100, "settings file");
    EXPECT_EQ(read.outcome, OperatorFileRead::Outcome::Refused);
    EXPECT_NE(read.problem.find("at most 100 bytes"), std::string::npos) << read.problem;
    EXPECT_NE(read.problem.find(path), std::string::npos) << read.problem;
    EXPECT_EQ(readOperatorFile(path, 101, "settings file").outcome,
              OperatorFileRead::Outcome::Read);
}

// Another program rewriting the file while it is read, played between the read and the check.
struct RewriteDuringRead {
    const char* name;
    // With a value of n, the hook rewrites the file on its first n calls and leaves it alone from
    // then on.
    int rewrites;  // how many reads are disturbed
    std::function<void(const std::string& path, int time)> rewrite;
    bool read;                 // read at last (else refused as changing)
    const char* final_prefix;  // what the bytes read start with
};

class FileRewrittenDuringRead : public testing::TestWithParam<RewriteDuringRead> {};

// The reader calls the hook after each attempt, so the number of calls follows the number of
// attempts. A disturbed attempt must be thrown away: either a later, quiet one gives the bytes, or
// the read ends in a refusal.
TEST_P(FileRewrittenDuringRead, IsReadAgainOrReportedNeverHalfRead) {
    TemporaryFolder folder;
    const std::string path = folder.path() + "/settings.conf";
    writeFile(path, kOld);
    int calls = 0;
    const OperatorFileRead read = readOperatorFile(path, 4096, "settings file", [&] {
        // With two rewrites, calls 0 and 1 each change the file behind the reader, and the third
        // attempt is the first that can stand.
        if (calls < GetParam().rewrites) {
            GetParam().rewrite(path, calls);
        }
        ++calls;
    });
    if (GetParam().read) {
        ASSERT_EQ(read.outcome, OperatorFileRead::Outcome::Read) << read.problem;
        // rfind with position 0 looks at the start of the string and nowhere else, which makes
        // this a test for a prefix.
        EXPECT_EQ(read.bytes.rfind(GetParam().final_prefix, 0), 0u) << read.bytes;
    } else {
        ASSERT_EQ(read.outcome, OperatorFileRead::Outcome::Refused);
        EXPECT_NE(read.problem.find("kept changing"), std::string::npos) << read.problem;
        EXPECT_NE(read.problem.find(path), std::string::npos) << read.problem;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rewrites, FileRewrittenDuringRead,
    testing::Values(RewriteDuringRead{"ReplacedByRenameOnce", 1,
                                      [](const std::string& path, int) {
                                          // The rename gives the name to another file, while a
                                          // descriptor the reader still holds goes on showing the
                                          // old one.
                                          writeFile(path + ".new", kNew);
                                          ::rename((path + ".new").c_str(), path.c_str());
                                      },
                                      true, kNew},
                    RewriteDuringRead{"SameSizeInPlaceOnce", 1,
                                      [](const std::string& path, int) {
                                          std::string same(kOld);
                                          // One character is exchanged for another, so the length
                                          // stays at 18 bytes and a check of the size alone would
                                          // miss the change.
                                          same.back() = ' ';
                                          // Opened without O_TRUNC, so the file does not become
                                          // shorter for a moment and the overwrite is the one
                                          // thing to notice.
                                          const int fd = ::open(path.c_str(), O_WRONLY);
                                          ::pwrite(fd, same.data(), same.size(), 0);
                                          ::close(fd);
                                      },
                                      true, "[STARTUP]\nDELAY=7 "},
                    RewriteDuringRead{"TruncatedThenWrittenTwice", 2,
                                      [](const std::string& path, int time) {
                                          // The two calls write different contents, so the second
                                          // attempt is overtaken just as the first was.
                                          writeFile(path, time == 0 ? "" : kNew);
                                      },
                                      true, kNew},
                    RewriteDuringRead{"GrowingAllTheTime", 1000,
                                      [](const std::string& path, int time) {
                                          const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                                          // Each call adds at least four bytes, so no two attempts
                                          // find the same size. The case relies on the reader
                                          // giving up before 1000 attempts; after that the file
                                          // would lie still and be read.
                                          const std::string line =
                                              "; " + std::to_string(time) + "\n";
                                          ::write(fd, line.data(), line.size());
                                          ::close(fd);
                                      },
                                      false, ""}),
    [](const testing::TestParamInfo<RewriteDuringRead>& param_info) {
        return std::string(param_info.param.name);
    });

// Another program swapping a link between an empty file and a file the program keeps, over and
// over, while datasheets are saved through the link: the kept file is never replaced, whichever
// way the link points at each moment of a save. Every save either writes the empty file or is
// refused; a kept file holds its own bytes after every one.
struct KeptFileRace {
    const char* name;
    // Also used as the target of the link, which works because the link lies in the same folder.
    const char* kept_name;  // in the folder
    const char* what;
};

class SaveRacingALinkSwap : public testing::TestWithParam<KeptFileRace> {};

// One thread turns the link back and forth while this one saves through it, and the kept file is
// read after each save.
TEST_P(SaveRacingALinkSwap, NeverReplacesTheKeptFile) {
    // Enough saves for the swap to fall between the check and the rename often: the unchecked
    // rename replaced the kept file in about one save in a hundred.
    constexpr int kSaves = 3000;
    TemporaryFolder folder;
    const std::string kept = folder.path() + "/" + GetParam().kept_name;
    const std::string empty = folder.path() + "/empty.pdf";
    const std::string sheet = folder.path() + "/sheet.pdf";
    writeFile(kept, kOld);
    writeFile(empty, "");
    ASSERT_EQ(::symlink("empty.pdf", sheet.c_str()), 0);
    // The list handed to every save, naming the file that must not be written over and what to
    // call it.
    const std::vector<KeptFile> keeps{{kept, GetParam().what}};

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // The new link is made under this name and renamed over sheet.pdf. A rename replaces the
        // old name in one step, so the saver finds a link there at each moment, to one file or to
        // the other.
        const std::string link = folder.path() + "/.swap";
        for (bool to_kept = true; !stop.load(std::memory_order_relaxed); to_kept = !to_kept) {
            ::unlink(link.c_str());
            ::symlink(to_kept ? GetParam().kept_name : "empty.pdf", link.c_str());
            ::rename(link.c_str(), sheet.c_str());
        }
    });
    int replaced = 0;
    int saved = 0;
    for (int i = 0; i < kSaves; ++i) {
        // An empty answer means the datasheet was written; a refusal is expected too and is not
        // counted as a failure.
        if (saveDatasheetFile(sheet, "%PDF-1.4\n%%EOF\n", keeps).empty()) {
            ++saved;
        }
        if (readFile(kept) != kOld) {
            ++replaced;
            // Put back so that each loss counts once and the next save starts from the same state.
            writeFile(kept, kOld);
        }
        ::truncate(empty.c_str(), 0);
    }
    // The thread must be joined before the function ends, since destroying a running std::thread
    // ends the program. For that reason no ASSERT stands between its start and this point: it
    // would return too early.
    stop = true;
    swapper.join();
    EXPECT_EQ(replaced, 0) << "of " << kSaves << " saves (" << saved << " saved)";
    // If every save were refused, the count of replaced files would be zero without proving
    // anything.
    EXPECT_GT(saved, 0) << "no save went through: the race was never run";
}

INSTANTIATE_TEST_SUITE_P(KeptFiles, SaveRacingALinkSwap,
                         testing::Values(KeptFileRace{"Recipe", "coil.kcoil", "coil recipe"},
                                         KeptFileRace{"Settings", "KELDRAVOST.conf",
                                                      "settings file"}),
                         [](const testing::TestParamInfo<KeptFileRace>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace keldravost
