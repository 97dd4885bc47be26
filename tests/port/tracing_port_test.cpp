/*
 * Checks a port that hands coil bytes on to the machine behind it and records them with their
 * times in two files, a table (FILE.csv) and a waveform dump (FILE.vcd). The fixture gives each
 * test a folder, a clock moved by hand and a simulated machine; a test opens the port on them,
 * writes bytes, moves the clock and compares the files with exact text. The port buffers, so the
 * files are read after it is closed or flushed, except where the buffering itself is tested. Two
 * tables of cases cover what may already lie at the file names and how a trace ends early.
 */
#include "port/tracing_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/simulated_machine.h"
#include "support/watched_terminal.h"
#include "time/clock.h"

namespace keldravost {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using ::testing::HasSubstr;

// The usual base address of a PC's first parallel port: the data register is here and the status
// register one above it.
constexpr std::int16_t kBase = 0x378;

// The port reads clock_ and writes to machine_ for as long as it is open. Both belong to the
// fixture and the port to the test's body, so the port is gone before they are, and before
// TearDown removes the folder.
class TracingPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test processes running side by side out of each other's folders.
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("trace_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // An earlier run may have had the same process id and left files behind, which would
        // change what the trace finds on opening.
        std::filesystem::remove_all(folder_);
        // Makes parent folders as well: a parameterised test's name holds a slash, as in
        // OpensEveryFileBeforeEmptyingAny/nothing_there, and so names a folder within a folder.
        std::filesystem::create_directories(folder_);
        base_ = (folder_ / "run").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A failed opening is only noted here, as EXPECT does not end the test, and the null port is
    // returned. Callers that write through the port assert first that it is not null.
    std::unique_ptr<TracingPort> openOrFail() {
        TraceOpenResult opened = TracingPort::open(base_, machine_, clock_);
        EXPECT_EQ(opened.error, "");
        return std::move(opened.port);
    }
    // The port takes its times from the same clock, so the times in the files are known to the
    // microsecond.
    void advance(nanoseconds by) { clock_.sleepUntil(clock_.now() + by); }
    // A file that cannot be opened reads as an empty string, not as an error.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string csv() const { return read(base_ + ".csv"); }
    std::string vcd() const { return read(base_ + ".vcd"); }
    // Returns what follows the dump's header. A header without its end gives a text of its own,
    // because an empty result is a valid answer: it means a dump without a single write.
    std::string vcdChanges() const {
        const std::string text = vcd();
        const std::string end = "$enddefinitions $end\n";
        const auto at = text.find(end);
        return at == std::string::npos ? "<no definitions>" : text.substr(at + end.size());
    }

    std::filesystem::path folder_;
    std::string base_;
    VirtualClock clock_;
    SimulatedMachine machine_;
};

// The table gets a row for each write, even the second 0x24 at the same time, while the dump shows
// changes only and has nothing for that repeat. The inner block closes the port, so that both
// files are complete when they are read.
TEST_F(TracingPortTest, RecordsEveryWriteWithItsTimeInBothFiles) {
    {
        auto port = openOrFail();
        ASSERT_NE(port, nullptr);
        port->out32(kBase, 0x11);
        advance(milliseconds(664));
        port->out32(kBase, 0x12);
        advance(milliseconds(544));
        port->out32(kBase, 0x24);
        port->out32(kBase, 0x24);
        // The clock then stands at 1,208,001.999 us, and the row says 1208001.
        advance(nanoseconds(1999));  // whole microseconds, rounded down
        port->out32(kBase, 0x00);
    }
    EXPECT_EQ(csv(),
              "time_us,data\n"
              "0,17\n"
              "664000,18\n"
              "1208000,36\n"
              "1208000,36\n"
              "1208001,0\n");
    // The first write lists all eight lines, later ones only those that change. From 0x11 to 0x12
    // bit 0 falls and bit 1 rises, so a and b appear, while e (bit 4) stays at 1 and is left out.
    EXPECT_EQ(vcdChanges(),
              "#0\n$dumpvars\nb00010001 !\n1a\n0b\n0c\n0d\n1e\n0f\n0g\n0h\n$end\n"
              "#664000\nb00010010 !\n0a\n1b\n"
              "#1208000\nb00100100 !\n0b\n1c\n0e\n1f\n"
              "#1208001\nb00000000 !\n0c\n0f\n");
    // Passed on to the machine behind.
    EXPECT_EQ(machine_.writes(), 5);
    EXPECT_EQ(machine_.dataRegister(), 0);
}

// The port is opened and closed without a write, so what stands in the files comes from opening
// and closing alone: the dump's header and the table's heading.
TEST_F(TracingPortTest, DumpDeclaresEveryLineAsAWireOfItsOwn) {
    openOrFail().reset();
    const std::string text = vcd();
    EXPECT_THAT(text, HasSubstr("$timescale 1 us $end\n"));
    EXPECT_THAT(text, HasSubstr("$var wire 8 ! coils [7:0] $end\n"));
    // The identifiers run from a for bit 0 to h for bit 7, and "!" stands for the whole byte. Bits
    // 0 to 3 are the winder's coils and 4 to 7 the carriage's: bit 5 is carriage_coil1 with the
    // identifier f.
    const char ids[] = "abcdefgh";
    for (int line = 0; line < 8; ++line) {
        const std::string name =
            (line < 4 ? "winder_coil" : "carriage_coil") + std::to_string(line % 4);
        EXPECT_THAT(text,
                    HasSubstr(std::string("$var wire 1 ") + ids[line] + " " + name + " $end\n"));
    }
    EXPECT_EQ(vcdChanges(), "");
    EXPECT_EQ(csv(), "time_us,data\n");
}

TEST_F(TracingPortTest, TimesCountFromTheOrigin) {
    // Moves the clock off its start before opening, so that a time counted from the clock's own
    // zero would show as 5000 instead of 0.
    advance(milliseconds(5));
    auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x01);  // 0 at opening
    advance(milliseconds(5));
    // The origin lies 10 us ahead, so a write made now is at -10, and one made 25 us later at 15.
    // The row already written keeps the time it had.
    port->setOrigin(clock_.now() + microseconds(10));
    port->out32(kBase, 0x02);  // before the new origin
    advance(microseconds(25));
    port->out32(kBase, 0x04);
    // The port is still open, so the rows have to be pushed out before the files are read.
    ASSERT_TRUE(port->flush());
    EXPECT_EQ(csv(), "time_us,data\n0,1\n-10,2\n15,4\n");
    // The dump never goes back in time: the early write shows at the latest time so far.
    EXPECT_EQ(vcdChanges(),
              "#0\n$dumpvars\nb00000001 !\n1a\n0b\n0c\n0d\n0e\n0f\n0g\n0h\n$end\n"
              "b00000010 !\n0a\n1b\n"
              "#15\nb00000100 !\n0b\n1c\n");
}

// Time and byte both follow from the write's number, so a lost, doubled or swapped row shows at
// once: write 257 has to read "771,1" and the last one "299997,159".
TEST_F(TracingPortTest, LongRunsCrossTheBufferWithoutLosingALine) {
    constexpr int kWrites = 100'000;
    {
        auto port = openOrFail();
        ASSERT_NE(port, nullptr);
        for (int write = 0; write < kWrites; ++write) {
            port->out32(kBase, static_cast<std::int16_t>(write % 256));
            advance(microseconds(3));
        }
    }
    std::ifstream in(base_ + ".csv");
    std::string line;
    std::getline(in, line);
    ASSERT_EQ(line, "time_us,data");
    for (int write = 0; write < kWrites; ++write) {
        ASSERT_TRUE(std::getline(in, line)) << "missing line " << write;
        ASSERT_EQ(line, std::to_string(3 * write) + "," + std::to_string(write % 256));
    }
    // Nothing may follow the last row, which rules out a piece of the buffer written twice at the
    // end.
    EXPECT_FALSE(std::getline(in, line));
}

TEST_F(TracingPortTest, StatusAndEmergencyStopPassThrough) {
    // Declared before the port, and so destroyed after it, because the port passes its calls on to
    // this machine.
    SimulatedMachine unpowered(false);
    TraceOpenResult opened = TracingPort::open(base_, unpowered, clock_);
    ASSERT_NE(opened.port, nullptr);
    opened.port->out32(kBase, 0x88);
    EXPECT_EQ(opened.port->inp32(kBase + 1) & 0x40, 0x40);
    opened.port->emergencyZero();
    EXPECT_EQ(unpowered.dataRegister(), 0);
    // Closing the port writes out the row for 0x88, which the table is then checked for.
    opened.port.reset();
    EXPECT_EQ(csv(), "time_us,data\n0,136\n");  // the emergency stop is the machine's, not traced
}

TEST_F(TracingPortTest, AnUnwritableTraceNamesItsFile) {
    // Opening makes no folders, so the missing one makes the table, the file named in the error,
    // impossible to create.
    const std::string base = (folder_ / "no_such_folder" / "run").string();
    TraceOpenResult opened = TracingPort::open(base, machine_, clock_);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr(base + ".csv"));
}

// Without the refusal an empty name would give files called just ".csv" and ".vcd".
TEST_F(TracingPortTest, EmptyNameIsRefused) {
    const TraceOpenResult opened = TracingPort::open("", machine_, clock_);
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr("trace file name is empty"));
}

TEST_F(TracingPortTest, FullDiskIsReportedNotHidden) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    // On Linux /dev/full can be opened, but writes to it fail for want of space. Opening therefore
    // succeeds, and the trouble comes to light only when the buffer is written out.
    std::filesystem::create_symlink("/dev/full", base_ + ".csv");
    auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x11);
    EXPECT_FALSE(port->flush());
    EXPECT_THAT(port->error(), HasSubstr(base_ + ".csv"));
    // The dump is still whole, and the machine still got the write.
    EXPECT_THAT(vcdChanges(), HasSubstr("b00010001 !"));
    EXPECT_EQ(machine_.dataRegister(), 0x11);
}

// What may be at FILE.csv and FILE.vcd before a trace opens, and what is there afterwards: a
// trace that is refused has emptied nothing and made nothing.
struct TraceFilesCase {
    // Also becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    std::string name;
    // Leaves the folder as found; base is FILE, register_file a file the port writes into.
    std::function<void(const std::string& base, const std::string& register_file)> make;
    const char* refusal;  // words of the refusal; nullptr when the trace opens
    // What the two files are afterwards: "trace" (a fresh trace), "old" (the old bytes),
    // "absent", "dangling" (a link to nothing, still to nothing), "loop" (a link in a loop),
    // "device" (a link to a character device), "dir", "fifo", "register" (the register file's
    // bytes).
    const char* csv_after;
    // Either file may also be "contacts", the operator's own bytes left as they were.
    const char* vcd_after;
};

// Has one row more than the trace the test writes, which is the heading and "0,17", so comparing
// the bytes tells an old table from a fresh one.
const std::string kOldTrace = "time_us,data\n0,17\n664000,18\n";
const std::string kOldDump = "$version keldravost coil trace $end\n#0\nb00010001 !\n";
// What a mistyped trace name may find: the operator's own file.
const std::string kContacts = "name,phone\nAda,0123\n";
// The length is given because the first byte is zero: built from the literal alone, the string
// would end there and be empty.
const std::string kRegisterBytes = std::string("\x00\x40", 2);

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the port opens it.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The stand-in for the step box's serial line, alive for every case of the table.
const WatchedTerminal& serialLine() {
    // Made on the first call and kept until the program ends, so the link made by one case and the
    // check made by all of them concern the same terminal.
    static const WatchedTerminal terminal;
    return terminal;
}

class TraceFilesAsFound : public TracingPortTest,
                          public ::testing::WithParamInterface<TraceFilesCase> {
  protected:
    // Names what lies at a path in the words of TraceFilesCase. The order of the tests matters:
    // whatever cannot simply be read is sorted out first, and only then are bytes compared.
    std::string kindOf(const std::string& path) const {
        // This status is of the path itself, the next one of what its links lead to. The second
        // takes an error code because a loop of links would otherwise throw.
        const auto status = std::filesystem::symlink_status(path);
        std::error_code unreachable;
        const auto reached = std::filesystem::status(path, unreachable);
        // Comes before the test for a dangling link: a loop reaches nothing either and would be
        // taken for one.
        if (unreachable == std::errc::too_many_symbolic_link_levels) {
            return "loop";
        }
        if (std::filesystem::is_symlink(status) && !std::filesystem::exists(reached)) {
            return "dangling";
        }
        // Has to come before the reading below, since /dev/zero never ends.
        if (std::filesystem::is_character_file(reached)) {
            return "device";
        }
        if (!std::filesystem::exists(status)) {
            return "absent";
        }
        if (std::filesystem::is_directory(status)) {
            return "dir";
        }
        // Opening a FIFO to read would wait for a writer, and none is there.
        if (std::filesystem::is_fifo(status)) {
            return "fifo";
        }
        // Reads through a link to an ordinary file, so a dump linked to the register file comes
        // out as "register", and one linked to the table as "old".
        const std::string bytes = read(path);
        if (bytes == kOldTrace || bytes == kOldDump) {
            return "old";
        }
        if (bytes == kContacts) {
            return "contacts";
        }
        if (bytes == kRegisterBytes) {
            return "register";
        }
        // A fresh table needs its first row at time 0 as well as the heading. A table with the
        // heading alone comes out as "other" with its bytes, which the failure message then shows.
        return bytes.rfind("time_us,data\n0,", 0) == 0 || bytes.rfind("$version", 0) == 0
                   ? "trace"
                   : "other: " + bytes;
    }
};

TEST_P(TraceFilesAsFound, OpensEveryFileBeforeEmptyingAny) {
    const TraceFilesCase& c = GetParam();
    const std::string register_file = (folder_ / "port.reg").string();
    // Written before make runs, because two of the cases move this file or link to it.
    writeText(register_file, kRegisterBytes);
    c.make(base_, register_file);
    const WatchedTerminal& terminal = serialLine();
    TraceOptions options;
    // Files that the trace must refuse to write into, by whatever name or link it reaches them.
    options.never_these.push_back(register_file);
    {
        TraceOpenResult opened = TracingPort::open(base_, machine_, clock_, options);
        if (c.refusal == nullptr) {
            // Stops the test when the opening failed, as the next line uses the port. The write
            // there gives the table the row at time 0 that kindOf looks for.
            ASSERT_EQ(opened.error, "");
            opened.port->out32(kBase, 0x11);
        } else {
            EXPECT_EQ(opened.port, nullptr);
            EXPECT_THAT(opened.error, HasSubstr(c.refusal));
            EXPECT_THAT(opened.error, HasSubstr(base_));
        }
    }
    EXPECT_EQ(kindOf(base_ + ".csv"), c.csv_after);
    EXPECT_EQ(kindOf(base_ + ".vcd"), c.vcd_after);
    // Holds for the moved register file too: its old path is then a link to the table's name,
    // where the bytes now are.
    EXPECT_EQ(read(register_file), kRegisterBytes) << "the register file was written into";
    EXPECT_FALSE(terminal.wasOpened()) << "a terminal was opened";
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TraceFilesAsFound,
    ::testing::Values(
        TraceFilesCase{"nothing_there", [](const std::string&, const std::string&) {}, nullptr,
                       "trace", "trace"},
        TraceFilesCase{"old_traces_are_replaced",
                       [](const std::string& base, const std::string&) {
                           writeText(base + ".csv", kOldTrace);
                           writeText(base + ".vcd", kOldDump);
                       },
                       nullptr, "trace", "trace"},
        TraceFilesCase{"traces_cut_in_their_first_line_and_empty_files_are_replaced",
                       [](const std::string& base, const std::string&) {
                           // The beginning of a heading, or nothing at all, is what a trace cut
                           // short may leave, so neither counts as somebody's own file.
                           writeText(base + ".csv", "time_us,da");
                           writeText(base + ".vcd", "");
                       },
                       nullptr, "trace", "trace"},
        TraceFilesCase{"table_is_the_operators_own_file",
                       [](const std::string& base, const std::string&) {
                           // The refusal over the table must leave no new dump behind: "absent" is
                           // expected for it.
                           writeText(base + ".csv", kContacts);
                       },
                       "something other than a trace", "contacts", "absent"},
        TraceFilesCase{"dump_is_the_operators_own_file",
                       [](const std::string& base, const std::string&) {
                           // The table could be replaced here, yet it has to keep its old bytes
                           // because the dump is refused. Emptying the table before looking at the
                           // dump would lose them.
                           writeText(base + ".csv", kOldTrace);
                           writeText(base + ".vcd", kContacts);
                       },
                       "something other than a trace", "old", "contacts"},
        TraceFilesCase{"table_holds_a_dump",
                       [](const std::string& base, const std::string&) {
                           // Each file has to begin as its own kind does: a dump's opening words
                           // do not make a file replaceable as a table.
                           writeText(base + ".csv", kOldDump);
                           writeText(base + ".vcd", kOldDump);
                       },
                       "a trace begins \"time_us,data\"", "old", "old"},
        TraceFilesCase{"dump_is_a_directory",
                       [](const std::string& base, const std::string&) {
                           writeText(base + ".csv", kOldTrace);
                           std::filesystem::create_directory(base + ".vcd");
                       },
                       "a directory", "old", "dir"},
        TraceFilesCase{"table_is_a_directory",
                       [](const std::string& base, const std::string&) {
                           std::filesystem::create_directory(base + ".csv");
                       },
                       "a directory", "dir", "absent"},
        TraceFilesCase{"dump_is_a_fifo",
                       [](const std::string& base, const std::string&) {
                           // A plain opening of a FIFO for writing waits until somebody reads from
                           // it, which would hang the program instead of refusing.
                           writeText(base + ".csv", kOldTrace);
                           ::mkfifo((base + ".vcd").c_str(), 0644);
                       },
                       "FIFO", "old", "fifo"},
        TraceFilesCase{"table_is_the_register_file",
                       [](const std::string& base, const std::string& register_file) {
                           // The file now has the table's name, and the name given in never_these
                           // is only a link to it. Comparing the two paths as text would miss that
                           // they are one file.
                           std::filesystem::rename(register_file, base + ".csv");
                           std::filesystem::create_symlink(base + ".csv", register_file);
                       },
                       "never the register file", "register", "absent"},
        TraceFilesCase{"dump_links_to_the_register_file",
                       [](const std::string& base, const std::string& register_file) {
                           // The other way round: the dump's name is the link and the register
                           // file keeps its own path. The table, replaceable by itself, must stay
                           // as it was.
                           writeText(base + ".csv", kOldTrace);
                           std::filesystem::create_symlink(register_file, base + ".vcd");
                       },
                       "never the register file", "old", "register"},
        TraceFilesCase{"dump_links_to_the_table",
                       [](const std::string& base, const std::string&) {
                           // Written as two files, table and dump would overwrite each other. Both
                           // names still read as the old table afterwards.
                           writeText(base + ".csv", kOldTrace);
                           std::filesystem::create_symlink(base + ".csv", base + ".vcd");
                       },
                       "the same file as", "old", "old"},
        TraceFilesCase{"table_is_a_dangling_link",
                       [](const std::string& base, const std::string&) {
                           // Opening this link with leave to create would make the file it points
                           // at; it has to point at nothing afterwards as well.
                           std::filesystem::create_symlink(base + ".gone", base + ".csv");
                       },
                       "does not exist", "dangling", "absent"},
        TraceFilesCase{"table_is_a_link_in_a_loop",
                       [](const std::string& base, const std::string&) {
                           std::filesystem::create_symlink(base + ".other", base + ".csv");
                           std::filesystem::create_symlink(base + ".csv", base + ".other");
                       },
                       "leads round in a loop", "loop", "absent"},
        TraceFilesCase{"table_links_to_a_serial_line",
                       [](const std::string& base, const std::string&) {
                           // Here wasOpened matters most: the line must be recognised and refused
                           // without being opened even once.
                           std::filesystem::create_symlink(serialLine().path(), base + ".csv");
                       },
                       "a terminal or serial line", "device", "absent"},
        TraceFilesCase{"dump_links_to_another_character_device",
                       [](const std::string& base, const std::string&) {
                           // The device takes writes without complaint, so the refusal has to come
                           // from what kind of file it is. The table, which was not there before,
                           // must not be left behind.
                           std::filesystem::create_symlink("/dev/zero", base + ".vcd");
                       },
                       "a character device, not a file", "absent", "device"},
        TraceFilesCase{
            "table_is_the_bin",
            [](const std::string& base,
               const std::string&) { std::filesystem::create_symlink("/dev/null", base + ".csv"); },
            nullptr, "device", "trace"}),
    [](const ::testing::TestParamInfo<TraceFilesCase>& param_info) {
        return param_info.param.name;
    });

// Every line of a table that was cut short still reads as a time and a byte.
void expectWholeLines(const std::string& table) {
    // Ends only this function, not the calling test, but spares back() a call on an empty string,
    // which is undefined.
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table.back(), '\n') << "the table ends inside a line";
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time_us,data");
    int number = 1;
    while (std::getline(lines, line)) {
        ++number;
        const auto comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << "line " << number << ": " << line;
        // Refuses a minus sign too, so this suits only traces without a write before their origin.
        EXPECT_EQ(line.find_first_not_of("0123456789,"), std::string::npos) << line;
    }
}

struct StopCase {
    const char* name;
    bool disk_full;  // else the size limit stops the trace
    const char* says;
};

class TraceStopsEarly : public TracingPortTest, public ::testing::WithParamInterface<StopCase> {};

// A disk that fills (the process's file size limit stands in for it, no root needed) or the
// size limit: said once, naming both files, the winding's writes still reach the machine, and
// what was written stays readable.
TEST_P(TraceStopsEarly, SaysSoOnceAndKeepsWhatWasWritten) {
    const StopCase& c = GetParam();
    constexpr rlim_t kFileBytes = 48 * 1024;
    TraceOptions options;
    // Lives outside the block that holds the port, since the callback writes into it while the
    // port is open.
    std::vector<std::string> said;
    options.on_stop = [&said](const std::string& what) { said.push_back(what); };
    if (!c.disk_full) {
        options.limit_bytes = kFileBytes;
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (c.disk_full) {
        rlimit small = saved;
        // Only the soft limit is lowered, so the process may raise it again without special
        // rights. Past it the system sends SIGXFSZ, which ends the process by default; the write
        // fails with EFBIG instead when the signal is ignored.
        small.rlim_cur = kFileBytes;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    bool flushed = true;
    {
        TraceOpenResult opened = TracingPort::open(base_, machine_, clock_, options);
        ASSERT_NE(opened.port, nullptr) << opened.error;
        // Even at four bytes a row the table would need 80,000 bytes, well over the 49,152
        // allowed, so the trace must stop on the way. The bytes run from 1 to 255 and leave out 0,
        // which would write the buffer out at once. The 6 s of clock time let the once-a-second
        // writing happen several times.
        for (int write = 0; write < 20'000; ++write) {
            opened.port->out32(kBase, static_cast<std::int16_t>(1 + write % 255));
            advance(microseconds(300));
        }
        // The last write is 1 + 109 = 110, made long after the files were full.
        EXPECT_EQ(machine_.dataRegister(), 1 + 19'999 % 255)
            << "the writes stopped reaching the port";
        flushed = opened.port->flush();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Reaching the chosen size limit is no failure and flush still succeeds; a disk that refused
    // bytes makes it return false.
    EXPECT_EQ(flushed, !c.disk_full);
    // One message for both files, although the writes, the flush and the closing all come after
    // the stop.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_THAT(said[0], HasSubstr(c.says));
    EXPECT_THAT(said[0], HasSubstr(base_ + ".csv"));
    EXPECT_THAT(said[0], HasSubstr(base_ + ".vcd"));
    EXPECT_THAT(said[0], HasSubstr("winding goes on"));
    const std::string table = csv();
    const std::string dump = vcd();
    // The dump fills first: a write costs it a time line and a 12-byte line for the byte, besides
    // the changed coils, against at most 12 bytes for a row of the table.
    EXPECT_LE(table.size(), kFileBytes);
    EXPECT_LE(dump.size(), kFileBytes);
    // Both stop at the same write, when the first of them is full.
    EXPECT_GT(std::max(table.size(), dump.size()), kFileBytes / 2)
        << "less was kept than the disk held";
    expectWholeLines(table);
    EXPECT_EQ(dump.back(), '\n');
}

// The limit is less than one megabyte, so the message says 0 MB and gives the exact 48 x 1024 =
// 49152 bytes beside it.
INSTANTIATE_TEST_SUITE_P(
    Ends, TraceStopsEarly,
    ::testing::Values(StopCase{"full_disk", true, "the file size limit was reached"},
                      StopCase{"size_limit", false, "size limit of 0 MB a file (49152 bytes"}),
    [](const ::testing::TestParamInfo<StopCase>& param_info) {
        return std::string(param_info.param.name);
    });

// What reaches the disk without an explicit flush: everything, once a second of the clock has
// passed, and at once when the coils are switched off (a stand-still may follow).
TEST_F(TracingPortTest, WritesReachTheDiskEverySecondAndWhenTheCoilsGoOff) {
    struct Step {
        milliseconds after;  // clock time before the write
        std::int16_t byte;
        const char* on_disk;  // the table's lines on disk after the write
    };
    // The waits add up to 0, 400, 1100, 1200 and 1300 ms. The write at 1100 ms is the first with a
    // second gone by and takes the waiting rows to the disk with its own. The one at 1200 ms stays
    // in the buffer, and 0x00 brings it out 100 ms later, long before the next second is up.
    const Step steps[] = {
        {milliseconds(0), 0x11, ""},
        {milliseconds(400), 0x12, ""},
        {milliseconds(700), 0x14, "0,17\n400000,18\n1100000,20\n"},
        {milliseconds(100), 0x18, "0,17\n400000,18\n1100000,20\n"},
        {milliseconds(100), 0x00, "0,17\n400000,18\n1100000,20\n1200000,24\n1300000,0\n"},
    };
    auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    for (const Step& step : steps) {
        advance(step.after);
        port->out32(kBase, step.byte);
        // Read while the port is open and without a flush, so it shows only what has already left
        // the buffer. An empty file and one with just the heading both count as no rows.
        const std::string on_disk = csv();
        const std::string lines =
            on_disk.empty() ? "" : on_disk.substr(std::string("time_us,data\n").size());
        EXPECT_EQ(lines, step.on_disk) << "after the write of " << step.byte;
    }
}

}  // namespace
}  // namespace keldravost
