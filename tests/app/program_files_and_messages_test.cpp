// The program run as an operator runs it, on traces and register files left in every state,
// and with the entries and options a careless hand types: the exit code, what it says, and
// what the files hold afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace keldravost {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two cases leave this table behind as an earlier file and expect the same bytes afterwards. Its
// header is 13 characters long, newline included.
const std::string kOldTrace = "time_us,data\n0,17\n664000,18\n";
const std::string kRecipe = "format = 1\ngauge = 28\nturns = 500\n";
const std::string kOldPdf = "%PDF-1.4\n% an earlier datasheet\n";

// A folder of the test's own, removed with all it holds on destruction, so also when an ASSERT
// leaves the test early. It is handed on by const reference, because a copy's destructor would
// remove the folder too.
class Scratch {
  public:
    Scratch() {
        // mkdtemp writes over the six X's in place, so the pattern has to be a string that can be
        // changed.
        std::string pattern = ::testing::TempDir() + "program_files_XXXXXX";
        path_ = ::mkdtemp(pattern.data());
    }
    ~Scratch() { std::filesystem::remove_all(path_); }
    std::string at(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The stream is a temporary, flushed and closed at the end of the statement, so the bytes are in
// the file before the program starts. The parent folder must exist already, since an ofstream
// makes none.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Puts a path's kind or its contents into one string, so that a single comparison serves files,
// folders and absences. A file holding exactly the word absent or dir could not be told from
// those.
std::string kindOf(const std::string& path) {
    // symlink_status looks at the link itself: a link to a folder is not reported as dir, and a
    // link to nothing is not absent.
    const auto status = std::filesystem::symlink_status(path);
    if (!std::filesystem::exists(status)) {
        return "absent";
    }
    if (std::filesystem::is_directory(status)) {
        return "dir";
    }
    return readWholeFile(path);
}

// Every line after the header a time and a byte, and the table ends at a line's end.
bool wholeLines(const std::string& table) {
    // rfind with position 0 matches at the front only. The order matters: back() needs a string
    // that is not empty, and it is reached only once the 13-character header has been found.
    if (table.rfind("time_us,data\n", 0) != 0 || table.back() != '\n') {
        return false;
    }
    std::istringstream lines(table.substr(13));
    std::string line;
    while (std::getline(lines, line)) {
        // A row such as 664000,18 passes; one cut to 6640 has no comma and fails, as does a blank
        // line. The characters are checked, not the number of fields or the order of the times.
        if (line.find(',') == std::string::npos ||
            line.find_first_not_of("0123456789,") != std::string::npos) {
            return false;
        }
    }
    return true;
}

// The rows below fill these fields by position, so moving a field changes the meaning of each row.
struct TraceRun {
    const char* name;
    std::function<void(const Scratch&)> make;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    rlim_t file_size_limit;         // RLIM_INFINITY, or a full disk that holds this many bytes
    int exit_code;
    std::vector<const char*> says;  // on stderr
    // What each file is afterwards: its bytes, "absent", "dir", or "whole lines" (a readable
    // trace table).
    std::vector<std::pair<std::string, std::string>> after;
    std::vector<const char*> never_says = {};  // on stderr
};

class TraceFromTheCommandLine : public ::testing::TestWithParam<TraceRun> {};

// Lays out the files, runs the program on them, then compares exit code, stderr and files. The
// checks are EXPECTs, so a wrong exit code still gets its files looked at.
TEST_P(TraceFromTheCommandLine, RefusesAtStartOrKeepsWhatItWrote) {
    const TraceRun& c = GetParam();
    Scratch scratch;
    c.make(scratch);
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        // The argument file:@/T.csv becomes file:, the folder's path and /T.csv. Each search
        // starts from the front again, so the loop ends only if the folder's path has no @ of its
        // own.
        for (auto at = arg.find('@'); at != std::string::npos; at = arg.find('@')) {
            arg.replace(at, 1, scratch.path().string());
        }
        args.push_back(arg);
    }
    const std::string config = scratch.at("config");
    const std::string state = scratch.at("state");
    const rlim_t limit = c.file_size_limit;
    // The lambda runs in the child between fork and exec, so the test's own environment and limits
    // stay as they are. It may hold config and state by reference, since both are built before the
    // fork.
    const ProgramRun run = runKeldravost(args, scratch.path(), [&config, &state, limit] {
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);  // a wind journal of the run's own
        if (limit != RLIM_INFINITY) {
            // Sets the soft and the hard limit alike, for each file the child writes, its captured
            // stdout and stderr included. A write past it raises SIGXFSZ, which by default ends a
            // process; exit_code would then be -1, so the expected 1 also shows that the program
            // ended by itself.
            rlimit small{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
    });
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const char* words : c.says) {
        EXPECT_THAT(run.err, HasSubstr(words));
    }
    for (const char* words : c.never_says) {
        EXPECT_THAT(run.err, Not(HasSubstr(words)));
    }
    for (const auto& [name, expected] : c.after) {
        const std::string found = kindOf(scratch.at(name));
        // Where a trace was cut off is not known beforehand, so only its form can be expected;
        // other files have to match byte for byte.
        if (expected == "whole lines") {
            EXPECT_TRUE(wholeLines(found)) << name << ": " << found.substr(0, 200);
        } else {
            EXPECT_EQ(found, expected) << name;
        }
    }
}

// In these rows the exit code is 2 where an option's value or a recipe's text is refused, 1 where
// a trace or datasheet cannot be written as asked, and 0 where the run goes through, even if it
// had something to say on the way.
INSTANTIATE_TEST_SUITE_P(
    Runs, TraceFromTheCommandLine,
    ::testing::Values(TraceRun{"TheTraceIsTheRegisterFile",
                               [](const Scratch&) {},
                               {"wind", "--port", "file:@/T.csv", "--trace", "@/T", "--keys", "T"},
                               RLIM_INFINITY,
                               1,
                               {"never the register file"},
                               {{"T.csv", std::string(2, '\0')}, {"T.vcd", "absent"}}},
                      TraceRun{"ARefusedTraceEmptiesNothing",
                               [](const Scratch& s) {
                                   // The first file of the trace could be overwritten, the second
                                   // cannot be opened as a file. F.csv must keep its old rows, so
                                   // both paths have to be checked before either file is emptied.
                                   writeText(s.at("F.csv"), kOldTrace);
                                   std::filesystem::create_directory(s.at("F.vcd"));
                               },
                               {"wind", "--dry-run", "--trace", "@/F"},
                               RLIM_INFINITY,
                               1,
                               {"F.vcd", "a directory"},
                               {{"F.csv", kOldTrace}, {"F.vcd", "dir"}}},
                      TraceRun{"AFullDiskNamesBothFilesAndKeepsWhatWasWritten",
                               [](const Scratch&) {},
                               {"wind", "--dry-run", "--trace", "@/X", "--delay", "0"},
                               64 * 1024,
                               1,
                               {"X.csv", "X.vcd", "file size limit", "winding goes on"},
                               {{"X.csv", "whole lines"}}},
                      TraceRun{"TheSizeLimitStopsTheTraceNotTheWind",
                               [](const Scratch&) {},
                               {"wind", "--dry-run", "--trace", "@/X", "--trace-limit", "1",
                                "--turns", "5000"},
                               RLIM_INFINITY,
                               0,
                               {"size limit of 1 MB", "--trace-limit", "winding goes on"},
                               {{"X.csv", "whole lines"}}},
                      TraceRun{"ASizeLimitOfNothingIsRefused",
                               [](const Scratch&) {},
                               {"wind", "--dry-run", "--trace", "@/X", "--trace-limit", "0"},
                               RLIM_INFINITY,
                               2,
                               {"--trace-limit '0' is out of range", "from 1 to 1000000"},
                               {{"X.csv", "absent"}}},
                      TraceRun{"TheJournalIsThePortsRegisterFile",
                               [](const Scratch& s) {
                                   // Only the folder is made, not the file. The run's
                                   // XDG_STATE_HOME is the scratch folder's state, so the port's
                                   // register file and the wind journal fall on one path. The wind
                                   // must still end with 0 and leave two zero bytes there.
                                   std::filesystem::create_directories(s.at("state/KELDRAVOST"));
                               },
                               {"wind", "--port", "file:@/state/KELDRAVOST/wind.journal", "--turns",
                                "100", "--delay", "0"},
                               RLIM_INFINITY,
                               0,
                               {"state/KELDRAVOST/wind.journal is not a wind journal"},
                               {{"state/KELDRAVOST/wind.journal", std::string(2, '\0')}},
                               {"another program"}},
                      TraceRun{"ADatasheetNeverReplacesTheRecipeItIsMadeFrom",
                               [](const Scratch& s) { writeText(s.at("r.kcoil"), kRecipe); },
                               {"calc", "--recipe", "@/r.kcoil", "--datasheet", "@/r.kcoil"},
                               RLIM_INFINITY,
                               1,
                               {"it is the coil recipe", "left as it is"},
                               {{"r.kcoil", kRecipe}}},
                      TraceRun{"ADatasheetNeverReplacesTheSettingsFile",
                               [](const Scratch& s) {
                                   std::filesystem::create_directories(s.at("config/KELDRAVOST"));
                                   writeText(s.at("config/KELDRAVOST/KELDRAVOST.conf"), "");
                               },
                               {"calc", "--datasheet", "@/config/KELDRAVOST/KELDRAVOST.conf"},
                               RLIM_INFINITY,
                               1,
                               {"it is the settings file"},
                               {{"config/KELDRAVOST/KELDRAVOST.conf", ""}}},
                      TraceRun{"ADatasheetNeverReplacesTheWindJournalThroughALink",
                               [](const Scratch& s) {
                                   std::filesystem::create_directories(s.at("state/KELDRAVOST"));
                                   writeText(s.at("state/KELDRAVOST/wind.journal"), "");
                                   // The name sheet.pdf gives no hint of the journal, so comparing
                                   // names as typed would not be enough: the link has to be
                                   // followed. The check afterwards reads the journal itself.
                                   std::filesystem::create_symlink(
                                       s.at("state/KELDRAVOST/wind.journal"), s.at("sheet.pdf"));
                               },
                               {"calc", "--datasheet", "@/sheet.pdf"},
                               RLIM_INFINITY,
                               1,
                               {"it is the wind journal"},
                               {{"state/KELDRAVOST/wind.journal", ""}}},
                      TraceRun{"ADatasheetNeverReplacesAFileOfAnotherKind",
                               [](const Scratch& s) { writeText(s.at("T.csv"), kOldTrace); },
                               {"calc", "--datasheet", "@/T.csv"},
                               RLIM_INFINITY,
                               1,
                               {"it holds something other than a datasheet"},
                               {{"T.csv", kOldTrace}}},
                      // What a file holds, and the names a folder lists, reach the terminal
                      // escaped: a CSI (U+009B) would act as ESC [ does, an override (U+202E)
                      // turns the text round, and bytes that are not UTF-8 are not text.
                      TraceRun{"ARecipeLineWithACsiIsShownEscaped",
                               [](const Scratch& s) {
                                   // The literal is split because a hex escape takes every hex
                                   // digit that follows: \x9b2J in one piece would be read as
                                   // \x9b2 and a J.
                                   writeText(s.at("r.kcoil"),
                                             "format = 1\n\xc2\x9b"
                                             "2J\n");
                               },
                               {"calc", "--recipe", "@/r.kcoil"},
                               RLIM_INFINITY,
                               2,
                               {"found '\\u009B2J'"},
                               {{"r.kcoil",
                                 "format = 1\n\xc2\x9b"
                                 "2J\n"}},
                               {"\xc2\x9b"}},
                      TraceRun{"AnEntryTurnedRoundIsShownEscaped",
                               [](const Scratch& s) {
                                   // Split for the same reason: the 8 is a hex digit and would
                                   // join \xae.
                                   writeText(s.at("r.kcoil"),
                                             "format = 1\ngauge = 2\xe2\x80\xae"
                                             "8\n");
                               },
                               {"calc", "--recipe", "@/r.kcoil"},
                               RLIM_INFINITY,
                               2,
                               {"\"2\\u202E8\""},
                               {{"r.kcoil",
                                 "format = 1\ngauge = 2\xe2\x80\xae"
                                 "8\n"}},
                               {"\xe2\x80\xae"}},
                      TraceRun{"AFileNameThatIsNotUtf8IsShownEscaped",
                               [](const Scratch& s) {
                                   std::filesystem::create_directory(s.at("m"));
                                   // No split is needed here, as neither a backslash nor [ is a
                                   // hex digit. The file is no recipe, yet the run ends with 0: it
                                   // is left out and named.
                                   writeText(s.at("m/x\xff\x1b[2J.kcoil"), "junk\n");
                               },
                               {"calc", "--learn-from", "@/m"},
                               RLIM_INFINITY,
                               0,
                               {"left out ", "/m/x\\xFF\\x1B[2J.kcoil"},
                               {{"m/x\xff\x1b[2J.kcoil", "junk\n"}},
                               {"\xff", "\x1b"}},
                      TraceRun{"ADatasheetReplacesAnEarlierOne",
                               [](const Scratch& s) { writeText(s.at("old.pdf"), kOldPdf); },
                               {"calc", "--datasheet", "@/old.pdf"},
                               RLIM_INFINITY,
                               0,
                               {},
                               {},
                               {"cannot save"}}),
    [](const ::testing::TestParamInfo<TraceRun>& param_info) {
        // GoogleTest puts this name at the end of the test's full name; it must be unique in the
        // suite and hold only letters, digits and underscores.
        return std::string(param_info.param.name);
    });

// The size limit holds: the trace's files stop short of it, and the wind still winds its coil.
TEST(TraceSizeLimit, HoldsWhileTheWindGoesOn) {
    Scratch scratch;
    const ProgramRun run = runKeldravost(
        {"wind", "--dry-run", "--trace", scratch.at("X"), "--trace-limit", "1", "--turns", "5000"},
        scratch.path(), [&scratch] { ::setenv("XDG_CONFIG_HOME", scratch.at("c").c_str(), 1); });
    // An ASSERT, since file_size throws when the file is missing, and a failed run may not have
    // made it.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The 1 of --trace-limit is counted as 1,000,000 bytes, not 1,048,576, and each of the two
    // files is held to it by itself.
    EXPECT_LE(std::filesystem::file_size(scratch.at("X.csv")), 1'000'000u);
    EXPECT_LE(std::filesystem::file_size(scratch.at("X.vcd")), 1'000'000u);
    // A wind that ended with its trace would show fewer than the 5000 turns asked for. The four
    // spaces are part of the match.
    EXPECT_THAT(run.out, HasSubstr("REVCOUNT    5016"));
    EXPECT_THAT(run.out, HasSubstr("ended: the machine stood still"));
}

// A smaller row than TraceRun, for runs judged by exit code and stderr alone. not_says has to hold
// some text: every string contains the empty one, so the check would always fail.
struct MessageRun {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;      // on stderr
    const char* not_says;  // nor this
};

class MessagesNameTheRealProblem : public ::testing::TestWithParam<MessageRun> {};

TEST_P(MessagesNameTheRealProblem, ExitAndSay) {
    const MessageRun& c = GetParam();
    Scratch scratch;
    // Points the settings at a folder that does not exist when the run starts, so the settings of
    // whoever runs the tests do not affect the result.
    const ProgramRun run = runKeldravost(c.args, scratch.path(), [&scratch] {
        ::setenv("XDG_CONFIG_HOME", scratch.at("config").c_str(), 1);
    });
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says));
    EXPECT_THAT(run.err, Not(HasSubstr(c.not_says)));
}

// That is 10 to the power of -5001, far below the smallest positive double of about 4.9e-324. A
// conversion can report underflow and overflow with the same range error, as strtod does, so the
// case checks that the value is called too small and not too large.
const std::string kTinyCore = "0." + std::string(5000, '0') + "1";

// The rows pair mistakes that are easily confused. 99999999999999999999 is a whole number but
// exceeds 9223372036854775807, the largest signed 64-bit value, so it has to be called too large;
// -45 has to be called negative, not taken as nothing to wind. The bytes 7F and 1B must come back
// as visible escapes.
INSTANTIATE_TEST_SUITE_P(
    Entries, MessagesNameTheRealProblem,
    ::testing::Values(
        MessageRun{"TinyCoreWrittenOut",
                   {"calc", "--core", kTinyCore},
                   2,
                   "Core diameter is too small: enter at least 0.01 inches",
                   "too large"},
        MessageRun{"AbsurdCore",
                   {"calc", "--core", "99999999999"},
                   2,
                   "Core diameter is too large: enter at most 100 inches",
                   "feet"},
        MessageRun{
            "HugeCoreWithExponent", {"calc", "--core", "1e30"}, 2, "from 0.01 to 100 inches", "mH"},
        MessageRun{"MinusOneTurn",
                   {"calc", "--turns", "-1"},
                   2,
                   "Number of turns must not be negative",
                   "Nothing to wind"},
        MessageRun{"MinusFortyFiveTurns",
                   {"calc", "--turns", "-45"},
                   2,
                   "Number of turns must not be negative",
                   "Nothing to wind"},
        MessageRun{"TurnsInWords",
                   {"calc", "--turns", "abc"},
                   2,
                   "Number of turns must be a number",
                   "whole number"},
        MessageRun{"HugeYieldCountInAKeyScript",
                   {"wind", "--dry-run", "--keys", "H:99999999999999999999"},
                   2,
                   "too large (at most 9223372036854775807)",
                   "no whole number"},
        MessageRun{"HugeMaxYields",
                   {"wind", "--dry-run", "--max-yields", "99999999999999999999"},
                   2,
                   "--max-yields '99999999999999999999' is too large",
                   "not a whole number"},
        MessageRun{"DeleteInAKeyScript",
                   {"wind", "--dry-run", "--keys", "H \x7f"},
                   2,
                   "item 2 \"\\x7F\"",
                   "\x7f"},
        MessageRun{"ARecipeWithoutAName",
                   {"calc", "--recipe", ""},
                   2,
                   "the recipe file name is empty",
                   ": no such file"},
        MessageRun{"ADatasheetWithoutAName",
                   {"calc", "--datasheet", ""},
                   1,
                   "the datasheet file name is empty",
                   "renaming failed"},
        MessageRun{"EscapeInAKeyScript",
                   {"wind", "--dry-run", "--keys", "\x1b[31mS"},
                   2,
                   "\\x1B[31mS",
                   "\x1b"}),
    [](const ::testing::TestParamInfo<MessageRun>& param_info) {
        return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace keldravost
