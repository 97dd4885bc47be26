// The journal file: what the program reads and writes, what it refuses, and that nothing it
// refuses is changed or can block it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <span>

#include "journal/journal_file.h"
#include "support/entries_with.h"
#include "support/temp_folder.h"

namespace keldravost {
namespace {

// Checks the journal by building its bytes by hand, or through JournalFile, and reading them back
// with readJournal. The file holds two slots, and the whole record with the higher sequence is the
// one to offer. Sync decides which slot the next write may use, so the tests write, sync, tear or
// reopen in a set order and then look at both slots. The turn count in REVCOUNT serves as the
// label that tells one record from another.
WindRecord recordAt(std::uint64_t sequence, std::int32_t turns) {
    WindRecord r;
    r.sequence = sequence;
    r.wind_id = 42;
    r.stage = WindStage::Winding;
    r.entries = entriesWith({{Entry::WINDINGS, "1776"}});
    r.targets = WindingTargets{17, 2, 1496, 1776, 3};
    r.REVCOUNT = turns;
    r.CARRIAGE_LOOPSTEP = 1;
    r.direction = CarriageState::FORWARD;
    return r;
}

// The encoded record goes at the start of the slot and zeros fill the rest, so two slots built
// from the same record are equal byte for byte and can be compared as strings.
std::string slotBytes(const WindRecord& record) {
    std::array<std::uint8_t, kRecordBytes> bytes{};
    EXPECT_TRUE(encodeWindRecord(record, bytes));
    std::string slot(kJournalSlotBytes, '\0');
    std::copy(bytes.begin(), bytes.end(), slot.begin());
    return slot;
}

// A slot of zeros must decode to no record, which lets a journal hold just one record in either
// slot.
std::string blankSlot() {
    return std::string(kJournalSlotBytes, '\0');
}

// One thing that may be found at the journal's path, with the outcome expected from both reading
// and opening it.
struct FoundCase {
    const char* what;
    std::function<void(const std::string& path)> make;  // puts it at path
    bool problem;                                       // refused, with a message
    int latest_turns;                                   // -1: no record
};

// Every case runs the same body, so a new kind of file needs only another FoundCase in the list
// below.
class JournalAsFound : public ::testing::TestWithParam<FoundCase> {};

// Reads first, then opens for writing, and expects the same verdict from both. The order matters:
// an accepted open may alter the file, so the read has to see it as it was made.
TEST_P(JournalAsFound, IsReadOrRefusedAndLeftAsItWas) {
    TempFolder folder;
    const std::string path = folder.file("wind.journal");
    GetParam().make(path);
    // Zeroed because lstat leaves nothing usable here when the path is absent. The mode is then 0,
    // S_ISREG is false and no attempt is made to read the bytes.
    struct stat before {};
    // lstat looks at a symlink itself, not at what it points to, so a link replaced by a file
    // would show as a changed mode.
    const bool existed = ::lstat(path.c_str(), &before) == 0;
    const std::string bytes_before = S_ISREG(before.st_mode) ? readBytes(path) : "";

    const JournalContents contents = readJournal(path);
    EXPECT_EQ(!contents.problem.empty(), GetParam().problem) << contents.problem;
    if (GetParam().problem) {
        // The message has to name the path, so the operator can tell which file was refused.
        EXPECT_NE(contents.problem.find(path), std::string::npos) << contents.problem;
    }
    EXPECT_FALSE(contents.in_use);
    // -1 stands for no record, so the cases must use turn counts of 0 or more.
    EXPECT_EQ(contents.latest ? contents.latest->REVCOUNT : -1, GetParam().latest_turns);

    // Opening it to write is refused for the same files, and the refused ones are unchanged.
    JournalFile::OpenResult opened = JournalFile::open(path);
    EXPECT_EQ(opened.file == nullptr, GetParam().problem) << opened.problem;
    if (opened.file) {
        EXPECT_EQ(opened.file->found() ? opened.file->found()->REVCOUNT : -1,
                  GetParam().latest_turns);
        opened.file.reset();
    } else {
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after) == 0, existed);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Only a regular file has its bytes compared. Reading a FIFO with no writer would block
        // the test, and for a link or folder the mode is what is checked.
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(readBytes(path), bytes_before);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, JournalAsFound,
    ::testing::Values(
        FoundCase{"absent", [](const std::string&) {}, false, -1},
        FoundCase{"empty, as a power cut may leave a new one",
                  [](const std::string& p) { writeBytes(p, ""); }, false, -1},
        FoundCase{
            "one record, other slot blank",
            [](const std::string& p) { writeBytes(p, slotBytes(recordAt(5, 30)) + blankSlot()); },
            false, 30},
        FoundCase{"the newer record is in the second slot",
                  [](const std::string& p) {
                      writeBytes(p, slotBytes(recordAt(5, 30)) + slotBytes(recordAt(6, 31)));
                  },
                  false, 31},
        FoundCase{"the newer record is torn: the older one counts",
                  [](const std::string& p) {
                      std::string torn = slotBytes(recordAt(6, 31));
                      // Keeps the first 200 bytes and zeroes the rest, as if only the start of the
                      // write had reached the disk. Sequence 6 would win if it still decoded, so a
                      // result of 30 shows that the damage was noticed.
                      std::fill(torn.begin() + 200, torn.end(), '\0');
                      writeBytes(p, slotBytes(recordAt(5, 30)) + torn);
                  },
                  false, 30},
        FoundCase{"a symlink to a journal",
                  [](const std::string& p) {
                      // The real file sits beside the link, inside the same temporary folder.
                      writeBytes(p + ".real", slotBytes(recordAt(5, 30)) + blankSlot());
                      ASSERT_EQ(::symlink((p + ".real").c_str(), p.c_str()), 0);
                  },
                  false, 30},
        FoundCase{"a text file",
                  [](const std::string& p) { writeBytes(p, "CORE_DIA=0.25\nLENGTH=1\n"); }, true,
                  -1},
        FoundCase{"another file of the journal's size",
                  [](const std::string& p) { writeBytes(p, std::string(kJournalFileBytes, 'z')); },
                  true, -1},
        FoundCase{"a journal followed by other data",
                  [](const std::string& p) {
                      // A good record in the first slot is not enough: the second slot is neither
                      // blank nor a record, so the whole file is refused and not overwritten.
                      writeBytes(p,
                                 slotBytes(recordAt(5, 30)) + std::string(kJournalSlotBytes, 'q'));
                  },
                  true, -1},
        FoundCase{"a FIFO, which must not block",
                  [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true, -1},
        FoundCase{"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); },
                  true, -1},
        FoundCase{"a symlink to a device",
                  [](const std::string& p) { ASSERT_EQ(::symlink("/dev/null", p.c_str()), 0); },
                  true, -1}),
    [](const ::testing::TestParamInfo<FoundCase>& param) {
        // GoogleTest allows only letters, digits and underscores in these names, so the index is
        // used instead of the description, which has spaces and commas.
        return "case" + std::to_string(param.index);
    });

// Opening an absent path makes a journal, but a dangling link must be refused, or the new file
// would appear wherever the link points.
TEST(JournalFile, ASymlinkToNothingIsNotFollowedToMakeAFile) {
    TempFolder folder;
    const std::string path = folder.file("wind.journal");
    const std::string target = folder.file("elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    const JournalFile::OpenResult opened = JournalFile::open(path);
    EXPECT_EQ(opened.file, nullptr);
    EXPECT_NE(opened.problem.find(path), std::string::npos) << opened.problem;
    EXPECT_NE(::access(target.c_str(), F_OK), 0) << "created the link's target";
}

// What a journal that can no longer follow its wind leaves: no record to offer, and the file
// (kept by the operator as a link, here) still there, a journal with room for the next wind.
TEST(JournalFile, ForgettingItsRecordsLeavesNoWindToOfferAndKeepsTheLink) {
    TempFolder folder;
    const std::string real = folder.file("kept.journal");
    const std::string path = folder.file("wind.journal");
    // The target must exist before the link is opened, since a link to nothing is refused. An
    // empty file is accepted as a new journal.
    writeBytes(real, "");
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    JournalFile::OpenResult opened = JournalFile::open(path);
    ASSERT_NE(opened.file, nullptr) << opened.problem;
    // The sync between the two writes sends them to different slots. Forgetting must therefore
    // clear both: clearing only the newest would bring back the wind at 10 turns.
    ASSERT_TRUE(opened.file->write(recordAt(1, 10)));
    ASSERT_TRUE(opened.file->sync());
    ASSERT_TRUE(opened.file->write(recordAt(2, 11)));
    EXPECT_NE(opened.file->forgetRecords().find("cleared"), std::string::npos);
    opened.file.reset();

    const JournalContents contents = readJournal(path);
    EXPECT_EQ(contents.problem, "");
    // The streamed value is evaluated only when the check fails, which is when latest holds a
    // record, so the dereference is never reached on an empty one.
    EXPECT_FALSE(contents.latest.has_value()) << contents.latest->REVCOUNT;
    struct stat link {};
    ASSERT_EQ(::lstat(path.c_str(), &link), 0);
    // The link must survive as a link, so the records have to be cleared in the file it points to
    // and not by putting a new file at the path.
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(readBytes(real).size(), kJournalFileBytes);
    EXPECT_NE(JournalFile::open(path).file, nullptr);
}

TEST(JournalFile, MakesItsFolders) {
    TempFolder folder;
    // Neither "state" nor the folder inside it exists yet, so open has to make both levels.
    const std::string path = folder.file("state/KELDRAVOST/wind.journal");
    JournalFile::OpenResult opened = JournalFile::open(path);
    ASSERT_NE(opened.file, nullptr) << opened.problem;
    ASSERT_TRUE(opened.file->write(recordAt(1, 3)));
    ASSERT_TRUE(opened.file->sync());
    opened.file.reset();
    // A single record already gives the file its full size, with the unused slot included.
    EXPECT_EQ(readBytes(path).size(), kJournalFileBytes);
    const JournalContents contents = readJournal(path);
    ASSERT_TRUE(contents.latest.has_value());
    EXPECT_EQ(contents.latest->REVCOUNT, 3);
}

// Between two syncs every record goes into the same slot, so a power cut that tears it still
// finds the last synced record whole in the other.
TEST(JournalFile, TheSlotNotInUseHoldsTheLastSyncedRecord) {
    TempFolder folder;
    const std::string path = folder.file("wind.journal");
    JournalFile::OpenResult opened = JournalFile::open(path);
    ASSERT_NE(opened.file, nullptr) << opened.problem;
    JournalFile& file = *opened.file;
    ASSERT_TRUE(file.write(recordAt(1, 10)));
    ASSERT_TRUE(file.sync());
    // Sequences run from 2 to 5 as turns run from 11 to 14, with no sync between them. All four
    // must land in one slot, each replacing the one before.
    for (int turns = 11; turns <= 14; ++turns) {
        ASSERT_TRUE(file.write(recordAt(static_cast<std::uint64_t>(turns - 9), turns)));
    }
    const JournalContents after_crash = readJournal(path);
    ASSERT_TRUE(after_crash.latest.has_value());
    EXPECT_EQ(after_crash.latest->REVCOUNT, 14) << "a crash keeps what was written";

    std::string bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), kJournalFileBytes);
    // Decodes one slot directly, without the choice readJournal makes between the two. A slot that
    // does not decode gives -1, which would also fail the check for 10 below.
    const auto turnsIn = [&bytes](std::size_t slot) {
        const auto record = decodeWindRecord(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + slot * kJournalSlotBytes,
            kJournalSlotBytes));
        return record ? record->REVCOUNT : -1;
    };
    // One slot holds the synced record, the other the newest.
    ASSERT_EQ(std::min(turnsIn(0), turnsIn(1)), 10);
    ASSERT_EQ(std::max(turnsIn(0), turnsIn(1)), 14);
    // Tear the slot in use, as a power cut in the middle of its write would.
    const std::size_t in_use = turnsIn(0) == 14 ? 0 : kJournalSlotBytes;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(in_use + 300),
              bytes.begin() + static_cast<std::ptrdiff_t>(in_use + kJournalSlotBytes), '\0');
    writeBytes(path, bytes);
    const JournalContents after_cut = readJournal(path);
    ASSERT_TRUE(after_cut.latest.has_value());
    EXPECT_EQ(after_cut.latest->REVCOUNT, 10);
}

// The newest record sits in the second slot, so a writer that has just opened the file must begin
// with the first. If that first write were torn, the record at 50 turns would still be whole.
TEST(JournalFile, ANewWriterNeverWritesFirstOverTheNewestRecord) {
    TempFolder folder;
    const std::string path = folder.file("wind.journal");
    writeBytes(path, blankSlot() + slotBytes(recordAt(9, 50)));
    JournalFile::OpenResult opened = JournalFile::open(path);
    ASSERT_NE(opened.file, nullptr) << opened.problem;
    ASSERT_TRUE(opened.file->write(recordAt(10, 0)));
    opened.file.reset();
    const std::string bytes = readBytes(path);
    // Compares the entire second slot, padding included, so even a rewrite of part of it would
    // show.
    EXPECT_EQ(bytes.substr(kJournalSlotBytes), slotBytes(recordAt(9, 50)));
}

TEST(JournalFile, OneWriterAtATimeAndReadersSeeItIsInUse) {
    TempFolder folder;
    const std::string path = folder.file("wind.journal");
    JournalFile::OpenResult first = JournalFile::open(path);
    ASSERT_NE(first.file, nullptr) << first.problem;
    ASSERT_TRUE(first.file->write(recordAt(1, 7)));

    // This open comes from the same process as the first, so the exclusion must hold between two
    // opens and not just between two programs.
    const JournalFile::OpenResult second = JournalFile::open(path);
    EXPECT_EQ(second.file, nullptr);
    EXPECT_NE(second.problem.find("in use"), std::string::npos) << second.problem;
    // Reading is still allowed while a writer holds the journal: the reader gets the latest record
    // and is told that the file is in use.
    const JournalContents seen = readJournal(path);
    EXPECT_TRUE(seen.in_use);
    ASSERT_TRUE(seen.latest.has_value());
    EXPECT_EQ(seen.latest->REVCOUNT, 7);

    // Destroying the writer releases the journal, after which it reads as free and can be opened
    // again.
    first.file.reset();
    EXPECT_FALSE(readJournal(path).in_use);
    EXPECT_NE(JournalFile::open(path).file, nullptr);
}

TEST(JournalFile, LivesInTheUsersStateFolder) {
    const char* old_state = std::getenv("XDG_STATE_HOME");
    const char* old_home = std::getenv("HOME");
    // The values are copied before the loop because setenv and unsetenv may invalidate what getenv
    // returned. Afterwards the old pointers serve only to tell whether a variable was set.
    const std::string keep_state = old_state ? old_state : "";
    const std::string keep_home = old_home ? old_home : "";
    struct Case {
        const char* state;  // nullptr: unset
        const char* home;
        const char* path;
    };
    // A relative XDG_STATE_HOME is ignored and the path falls back to .local/state under HOME.
    // With neither variable set there is no place for a journal, and the path is empty.
    for (const Case& c :
         {Case{"/var/tmp/st", "/home/op", "/var/tmp/st/KELDRAVOST/wind.journal"},
          Case{nullptr, "/home/op", "/home/op/.local/state/KELDRAVOST/wind.journal"},
          Case{"relative/st", "/home/op", "/home/op/.local/state/KELDRAVOST/wind.journal"},
          Case{nullptr, nullptr, ""}}) {
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(windJournalPath(), c.path);
    }
    // A variable that was unset at the start is unset again, not left as an empty string, so later
    // tests in this process find the environment as it was.
    old_state ? ::setenv("XDG_STATE_HOME", keep_state.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    old_home ? ::setenv("HOME", keep_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace keldravost
