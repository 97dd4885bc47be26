// `keldravost wind` as a user runs it: the program itself, with its settings in a scratch home.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace keldravost {
namespace {

namespace fs = std::filesystem;

struct CommandRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The integer member `name` of a flat part of a JSON text; fails the test when absent.
std::int64_t member(const std::string& json, const std::string& name) {
    std::smatch match;
    const std::regex pattern("\"" + name + "\":(-?[0-9]+)");
    if (!std::regex_search(json, match, pattern)) {
        ADD_FAILURE() << name << " not in " << json;
        return -1;
    }
    return std::stoll(match[1]);
}

class WindCommandTest : public ::testing::Test {
  protected:
    fs::path home;

    void SetUp() override {
        char pattern[] = "/tmp/keldravost-wind-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
    }
    void TearDown() override { fs::remove_all(home); }

    CommandRun wind(const std::string& args) {
        const fs::path out = home / "out.txt";
        const fs::path err = home / "err.txt";
        const std::string command = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                    (home / ".config").string() + "' XDG_STATE_HOME='" +
                                    (home / ".local/state").string() +
                                    "' '" KELDRAVOST_BINARY "' wind " + args + " >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        CommandRun run;
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = slurp(out);
        run.err = slurp(err);
        return run;
    }

    std::vector<std::string> traceData(const std::string& base) {
        std::ifstream in(home / (base + ".csv"));
        std::vector<std::string> data;
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            data.push_back(line.substr(line.find(',') + 1));
        }
        return data;
    }
};

// The simulated machine sees only bytes; its count of steps must agree with the controller's.
TEST_F(WindCommandTest, DecodedMotionAgreesWithTheCountersOverManyCoils) {
    const char* coils[] = {
        "--gauge 32 --length 1.000 --turns 1760 --delay 3",
        "--gauge 20 --length 0.5 --turns 300 --delay 1",  // every winder step a step chance
        "--gauge 24 --length 0.75 --turns 90 --delay 0",
        "--gauge 30 --length 0.3 --turns 900 --delay 2",
        "--gauge 40 --length 2 --turns 2000 --delay 1 --mode hi-torque",
        "--gauge 36 --length 0.05 --turns 50 --delay 4",  // a layer of a few turns
    };
    for (const char* coil : coils) {
        const CommandRun run = wind(std::string("--dry-run --json ") + coil);
        ASSERT_EQ(run.exit_code, 0) << coil << run.err;
        EXPECT_EQ(member(run.out, "REVCOUNT") * 48, member(run.out, "winder_steps")) << coil;
        const nlohmann::json decoded = nlohmann::json::parse(run.out)["decoded"];
        EXPECT_EQ(member(run.out, "SLIDECOUNT"), decoded["carriage_net_steps"]) << coil;
        EXPECT_EQ(
            member(run.out, "carriage_steps_forward") - member(run.out, "carriage_steps_backward"),
            decoded["carriage_net_steps"])
            << coil;
        EXPECT_EQ(member(run.out, "winder_skipped_phases"), 0) << coil;
        EXPECT_EQ(member(run.out, "carriage_skipped_phases"), 0) << coil;
        // The build's 0, "H"'s, the homed turn's, the finished coil's coils-off turn, the last 0.
        EXPECT_EQ(member(run.out, "writes"), member(run.out, "REVCOUNT") * 48 + 5) << coil;
        // The same counters under the plain names scripts read.
        EXPECT_EQ(member(run.out, "turns_wound"), member(run.out, "REVCOUNT")) << coil;
        EXPECT_EQ(member(run.out, "carriage_position_steps"), member(run.out, "SLIDECOUNT"))
            << coil;
        EXPECT_EQ(member(run.out, "waits_ms"), member(run.out, "virtual_ms")) << coil;
    }
}

// A position counts from home; the decoded motion counts from wherever this run's carriage began.
// A jog before "H" sets home away from where the run began, so the two must differ and must not
// share a name.
TEST_F(WindCommandTest, APositionCountsFromHomeAndTheDecodedMotionFromTheRunsStart) {
    const CommandRun run = wind("--dry-run --json --turns 44 --length 0.25 --keys 'R:40 P H S'");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    const nlohmann::json& decoded = summary["decoded"];
    EXPECT_EQ(summary["carriage_position_steps"], summary["SLIDECOUNT"]);
    EXPECT_FALSE(decoded.contains("carriage_position_steps")) << decoded.dump();
    const std::int64_t net = decoded["carriage_net_steps"];
    EXPECT_EQ(net, decoded["carriage_steps_forward"].get<std::int64_t>() -
                       decoded["carriage_steps_backward"].get<std::int64_t>());
    EXPECT_GT(net, summary["SLIDECOUNT"].get<std::int64_t>()) << "the jog before H counts too";
}

TEST_F(WindCommandTest, DecoderReportsThePhaseSkipsAScriptCauses) {
    const struct {
        const char* keys;
        const char* skipped;
    } cases[] = {
        {"H S:1 HITORQUE", "winder_skipped_phases"},  // the winder's next phase from a new table
        {"R:3 P L:3 P", "carriage_skipped_phases"},   // "L" restarts the phase at 4
    };
    for (const auto& c : cases) {
        const CommandRun run =
            wind(std::string("--dry-run --json --turns 44 --length 0.25 --keys '") + c.keys + "'");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_GT(member(run.out, c.skipped), 0) << c.keys;
    }
}

TEST_F(WindCommandTest, KeysAreHandledByTheYieldRule) {
    const struct {
        const char* keys;
        std::int64_t yields;
        std::int64_t writes;
    } cases[] = {
        {"", 1, 2},                                       // armed: one idle turn, then the last 0
        {"T:4", 6, 7},                                    // every idle turn writes 0
        {"R:5 P", 9, 7},                                  // three jog steps; "P" at yield 7
        {"H:3 S", 5 + 44 * 49 + 1, 6 + 44 * 48 + 1 + 1},  // the coils-off turn, then the end
    };
    for (const auto& c : cases) {
        const CommandRun run =
            wind(std::string("--dry-run --json --turns 44 --length 0.25 --keys '") + c.keys + "'");
        ASSERT_EQ(run.exit_code, 0) << c.keys << run.err;
        EXPECT_EQ(member(run.out, "yields"), c.yields) << c.keys;
        EXPECT_EQ(member(run.out, "writes"), c.writes) << c.keys;
    }
}

// The largest coil the calculation takes (32767 layers of 88 turns) is rehearsed to its last
// turn without a --max-yields of its own, while an endless jog is still cut off.
TEST_F(WindCommandTest, ADryRunsDefaultBoundCoversTheCoilAskedFor) {
    const CommandRun whole = wind("--dry-run --json --turns 2883496");
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(member(whole.out, "turns_wound"), 2883496);
    EXPECT_NE(whole.out.find("\"ended\":\"standstill\""), std::string::npos);

    const CommandRun jog = wind("--dry-run --json --keys R");
    EXPECT_EQ(jog.exit_code, 3) << jog.err;
    EXPECT_EQ(member(jog.out, "yields"), 50'000'000 + 2 * 49 * 1760 + 1);
}

TEST_F(WindCommandTest, MaxYieldsEndsAnEndlessJogAndSaysItWasCutOff) {
    const CommandRun run = wind("--dry-run --json --keys R --max-yields 1000");
    EXPECT_EQ(run.exit_code, 3) << run.err;
    EXPECT_EQ(member(run.out, "yields"), 1000);
    EXPECT_NE(run.out.find("\"ended\":\"max-yields\""), std::string::npos);
    EXPECT_NE(run.err.find("cut off by --max-yields"), std::string::npos) << run.err;
}

// What a command printed and could not write is an error, said on stderr, never a silent 0.
TEST_F(WindCommandTest, OutputThatCannotBeWrittenIsAnError) {
    const struct {
        const char* command;
        const char* redirect;
    } cases[] = {
        {"calc --json", ">/dev/full"},
        {"calc", ">&-"},
        {"wind --dry-run --turns 44 --length 0.25", ">/dev/full"},
        {"wind --dry-run --json --turns 44 --length 0.25", ">&-"},
        {"probe --port sim", ">/dev/full"},
        {"calc --help", ">/dev/full"},
        {"--help", ">/dev/full"},
        {"--version", ">&-"},
    };
    for (const auto& c : cases) {
        const fs::path err = home / "err.txt";
        const std::string command = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                    (home / ".config").string() + "' '" KELDRAVOST_BINARY "' " +
                                    c.command + " " + c.redirect + " 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.command << " " << c.redirect;
        EXPECT_EQ(WEXITSTATUS(status), 4) << c.command << " " << c.redirect;
        EXPECT_NE(slurp(err).find("cannot write the output"), std::string::npos)
            << c.command << " " << c.redirect << ": " << slurp(err);
    }
}

// A reader that has gone away (keldravost wind | head) makes no signal death: the wind ends as
// it would have, and its output is an error. The pipe's reading end is closed before the program
// starts, so its first write fails.
TEST_F(WindCommandTest, AReaderThatWentAwayIsAnOutputErrorNotASignal) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    const std::string home_env = "HOME=" + home.string();
    const std::string config_env = "XDG_CONFIG_HOME=" + (home / ".config").string();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        const int err = open((home / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        // A test runner may ignore SIGPIPE itself; the program must not rely on that either way.
        signal(SIGPIPE, SIG_DFL);
        execle(KELDRAVOST_BINARY, KELDRAVOST_BINARY, "wind", "--dry-run", "--turns", "44",
               "--length", "0.25", static_cast<char*>(nullptr),
               std::array<char*, 3>{const_cast<char*>(home_env.c_str()),
                                    const_cast<char*>(config_env.c_str()), nullptr}
                   .data());
        _exit(127);
    }
    close(pipe_ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 4) << slurp(home / "err.txt");
}

TEST_F(WindCommandTest, RealClockWindWritesTheSameBytesAsTheDryRun) {
    const std::string coil = "--turns 44 --length 0.25 --delay 0 --keys 'H S:30 P:3 C' ";
    const CommandRun dry = wind("--dry-run " + coil + "--trace '" + (home / "dry").string() + "'");
    const CommandRun real =
        wind("--port sim " + coil + "--trace '" + (home / "real").string() + "'");
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    ASSERT_EQ(real.exit_code, 0) << real.err;
    const std::vector<std::string> dry_bytes = traceData("dry");
    EXPECT_GT(dry_bytes.size(), 44U * 48U);
    EXPECT_EQ(dry_bytes, traceData("real"));
    EXPECT_EQ(dry_bytes.back(), "0");
}

// The progress line is redrawn at most four times a second; the one left on the terminal when
// the wind is over says where it ended, for a finished coil and for one ended by "T".
TEST_F(WindCommandTest, TheLastProgressLineSaysWhereTheWindEnded) {
    const struct {
        const char* keys;
        const char* last_line;
    } cases[] = {
        {"'H S'", "turns 44/44  layer 2/2  time left 0:00:00"},
        {"'H S:500 T'", "turns 11/44  layer 1/2"},
    };
    const auto last_line = [](const CommandRun& run) {
        const std::size_t last = run.err.rfind('\r');
        return last == std::string::npos ? std::string() : run.err.substr(last + 1);
    };
    for (const auto& c : cases) {
        const CommandRun run =
            wind(std::string("--progress --port sim --turns 44 --length 0.25 --delay 0 --keys ") +
                 c.keys);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(last_line(run).rfind(c.last_line, 0), 0U) << c.keys << ": " << run.err;
    }

    // A wind paused at turn 31 of 44 and taken up again: the resumed run has waited only for
    // the last 13 turns, and still nothing is left when the coil is done.
    const std::string coil = "--port sim --turns 44 --length 0.25 --delay 1 ";
    ASSERT_EQ(wind(coil + "--keys 'H S:1500 P'").exit_code, 0);
    const CommandRun resumed = wind("--resume --progress --port sim");
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(last_line(resumed).rfind("turns 44/44  layer 2/2  time left 0:00:00", 0), 0U)
        << resumed.err;
}

// Where stderr is no terminal (a log, a pipe) and --progress is not given, the progress is one
// line as each layer begins and one where the wind ended, never a line rewritten with '\r'.
TEST_F(WindCommandTest, ALogGetsAProgressLineALayer) {
    const struct {
        const char* keys;
        std::vector<std::string> lines;
    } cases[] = {
        {"'H S'",
         {"turns 0/66  layer 1/3", "turns 22/66  layer 2/3", "turns 44/66  layer 3/3",
          "turns 66/66  layer 3/3  time left 0:00:00"}},
        {"'H S:1200 T'", {"turns 0/66  layer 1/3", "turns 22/66  layer 2/3", "turns 25/66"}},
    };
    for (const auto& c : cases) {
        const CommandRun run =
            wind(std::string("--port sim --turns 66 --length 0.25 --delay 0 --keys ") + c.keys);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
        std::vector<std::string> progress;
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("turns ", 0) == 0) {
                progress.push_back(line);
            }
        }
        ASSERT_EQ(progress.size(), c.lines.size()) << c.keys << ":\n" << run.err;
        for (std::size_t i = 0; i < progress.size(); ++i) {
            EXPECT_EQ(progress[i].rfind(c.lines[i], 0), 0U) << c.keys << ":\n" << run.err;
        }
    }
}

// A wind on the machine's clock steps from the program's own thread, which asks for real-time
// scheduling as the window's engine does and says once what it got; a dry run has no moment to
// keep and asks for nothing.
TEST_F(WindCommandTest, AWindOnAPortSaysOnceHowItsStepsAreTimed) {
    const auto timing_lines = [](const CommandRun& run) {
        std::size_t count = 0;
        for (std::size_t at = run.err.find("step timing: "); at != std::string::npos;
             at = run.err.find("step timing: ", at + 1)) {
            ++count;
        }
        return count;
    };
    const CommandRun on_port = wind("--port sim --turns 44 --length 0.25 --delay 0");
    ASSERT_EQ(on_port.exit_code, 0) << on_port.err;
    EXPECT_EQ(timing_lines(on_port), 1U) << on_port.err;
    const CommandRun dry = wind("--dry-run --turns 44 --length 0.25 --delay 0");
    ASSERT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_EQ(timing_lines(dry), 0U) << dry.err;
}

TEST_F(WindCommandTest, DryRunTraceTimesAreTheSumsOfTheWaits) {
    const CommandRun run = wind("--dry-run --json --turns 44 --length 0.25 --delay 3 --trace '" +
                                (home / "t").string() + "'");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string csv = slurp(home / "t.csv");
    const std::string last_line = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    EXPECT_EQ(std::stoll(last_line) / 1000, member(run.out, "virtual_ms"));
}

TEST_F(WindCommandTest, RefusesBadInputNamingWhatIsWrong) {
    const struct {
        const char* args;
        const char* says;
    } cases[] = {
        {"--dry-run --keys 'H XY'", "item 2 \"XY\""},
        {"--dry-run --keys 'H Z'", "item 2 \"Z\" is a key that is no command of BUILD COIL"},
        {"--dry-run --mode fast", "--mode 'fast'"},
        {"--dry-run --max-yields 0", "--max-yields"},
        {"--dry-run --gauge 41", "Wire gauge must be between 20 and 40 inclusive"},
        {"--dry-run --turns 10", "othing to wind"},
        {"--dry-run --port sim", "--dry-run"},
        {"--dry-run --trace /nonexistent-dir/t", "nonexistent-dir"},
        {"--dry-run --recipe /nonexistent-dir/coil.kcoil",
         "keldravost wind: /nonexistent-dir/coil.kcoil: no such file"},
    };
    for (const auto& c : cases) {
        const CommandRun run = wind(c.args);
        EXPECT_NE(run.exit_code, 0) << c.args;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.args << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.args;
    }
}

// With --json a script reads every outcome from stdout: a refused wind too, as the one object
// {"error": {...}} naming the option to mend and the exit code the program ends with.
TEST_F(WindCommandTest, JsonRefusalIsOneErrorObjectNamingTheOption) {
    // A recipe that reads well is still no coil for --resume, which winds the journal's.
    std::ofstream(home / "r.kcoil") << "format = 1\nturns = 44\n";
    const struct {
        std::string args;
        const char* field;
        int exit_code;
    } cases[] = {
        {"--dry-run --keys 'H XY'", "--keys", 2},
        {"--dry-run --mode fast", "--mode", 2},
        {"--dry-run --max-yields 0", "--max-yields", 2},
        {"--dry-run --trace-limit 0", "--trace-limit", 2},
        {"--dry-run --gauge 41", "--gauge", 2},
        {"--dry-run --turns 10", "--turns", 2},
        {"--dry-run --port sim", "--port", 2},
        {"--port nowhere", "--port", 1},
        {"--dry-run --trace /nonexistent-dir/t", "--trace", 1},
        {"--dry-run --recipe /nonexistent-dir/coil.kcoil", "--recipe", 2},
        {"--dry-run --gauge 30 --gauge 36", "--gauge", 2},
        {"--dry-run --core", "--core", 2},
        {"--resume --gauge 30", "--gauge", 2},
        {"--resume", "--resume", 2},
        {"--resume --recipe '" + (home / "r.kcoil").string() + "'", "--recipe", 2},
    };
    for (const auto& c : cases) {
        const CommandRun run = wind(c.args + " --json");
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args << ": " << run.err;
        nlohmann::json object;
        ASSERT_NO_THROW(object = nlohmann::json::parse(run.out)) << c.args << ": " << run.out;
        EXPECT_EQ(object.size(), 1U) << c.args;
        EXPECT_EQ(object["error"]["field"], c.field) << c.args;
        EXPECT_EQ(object["error"]["exit"], c.exit_code) << c.args;
        EXPECT_NE(object["error"]["message"].get<std::string>(), "") << c.args;
    }
}

// Each entry and the motor mode: the option if given, else the recipe's, else the saved one.
TEST_F(WindCommandTest, RecipeGivesTheEntriesAndModeThatNoOptionGives) {
    std::ofstream(home / "small.kcoil") << "format = 1\nmode = hi-torque\nturns = 44\n"
                                           "length = 0.25\ndelay = 0\ngauge = 30\n";
    const std::string recipe = "--recipe '" + (home / "small.kcoil").string() + "' ";
    const struct {
        std::string from_recipe;
        std::string spelled_out;
    } cases[] = {
        {recipe, "--gauge 30 --turns 44 --length 0.25 --delay 0 --mode hi-torque"},
        {recipe + "--mode wave --gauge 32",
         "--gauge 32 --turns 44 --length 0.25 --delay 0 --mode wave"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(wind("--dry-run " + c.from_recipe + " --trace '" + (home / "a").string() + "'")
                      .exit_code,
                  0);
        ASSERT_EQ(wind("--dry-run " + c.spelled_out + " --trace '" + (home / "b").string() + "'")
                      .exit_code,
                  0);
        const std::vector<std::string> bytes = traceData("a");
        EXPECT_GT(bytes.size(), 44U * 48U) << c.from_recipe;
        EXPECT_EQ(bytes, traceData("b")) << c.from_recipe;
    }
}

TEST_F(WindCommandTest, PlainSummaryShowsTheDecodedMotionBesideTheCounters) {
    const CommandRun run = wind("--dry-run --turns 44 --length 0.25 --delay 0");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("REVCOUNT    44   decoded winder steps 2112 (44 turns)"),
              std::string::npos)
        << run.out;
    // 22 turns of 17 steps a layer: out to 375, back 373 of the 748 steps, 2 from home.
    EXPECT_NE(run.out.find("SLIDECOUNT  2   decoded carriage steps 375 forward, 373 backward, "
                           "net position 2"),
              std::string::npos)
        << run.out;
}

// What the machine's inputs counted is told under the keys of the inputs fitted, and only
// those: a script reads a missing key as an input not fitted, never as a count of 0, and a
// machine without inputs prints exactly what it always did.
TEST_F(WindCommandTest, TheInputsFittedAreCountedUnderTheirOwnKeysAndNoOthers) {
    struct Case {
        const char* machine;
        std::vector<std::string> keys;  // of the four, those printed
        const char* summary_line;       // empty: no line of the inputs
    };
    const std::vector<std::string> counts = {"turns_sensed", "turns_missed", "wire_breaks",
                                             "emergency_stops"};
    for (const Case& c : {
             Case{"", {}, ""},
             Case{"--machine-turn-sensor none --machine-wire-switch none", {}, ""},
             // The simulated machine's form follows the winder and its magnet passes the sensor
             // once a turn: a wind without faults has every turn checked.
             Case{"--machine-turn-sensor low",
                  {"turns_sensed", "turns_missed"},
                  "sensed      turns checked 44 of 44, 0 missed\n"},
             Case{"--machine-wire-switch high", {"wire_breaks"}, "sensed      wire breaks 0"},
             Case{"--machine-emergency-stop high",
                  {"emergency_stops"},
                  "sensed      emergency stops 0"},
             Case{"--machine-turn-sensor high --machine-wire-switch low "
                  "--machine-emergency-stop high",
                  counts, "; wire breaks 0; emergency stops 0"},
         }) {
        SCOPED_TRACE(c.machine);
        const std::string coil = std::string("--dry-run --turns 44 --length 0.25 ") + c.machine;
        const CommandRun run = wind(coil + " --json");
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const nlohmann::json summary = nlohmann::json::parse(run.out);
        for (const std::string& key : counts) {
            const bool fitted = std::find(c.keys.begin(), c.keys.end(), key) != c.keys.end();
            ASSERT_EQ(summary.contains(key), fitted) << key << " in " << run.out;
            if (fitted) {
                EXPECT_TRUE(summary[key].is_number_integer()) << key;
                EXPECT_GE(summary[key].get<int>(), 0) << key;
            }
        }
        if (summary.contains("turns_sensed")) {
            EXPECT_EQ(summary["turns_sensed"], summary["REVCOUNT"]);
            EXPECT_EQ(summary["turns_missed"], 0);
        }
        const CommandRun plain = wind(coil);
        ASSERT_EQ(plain.exit_code, 0) << plain.err;
        const bool has_line = plain.out.find("\nsensed      ") != std::string::npos;
        EXPECT_EQ(has_line, *c.summary_line != 0) << plain.out;
        EXPECT_NE(plain.out.find(c.summary_line), std::string::npos) << plain.out;
    }
}

// An input set as fitted that the port cannot read is said on stderr before the wind: an
// emergency stop on a port with no line for it is never taken for one that acts.
TEST_F(WindCommandTest, AnInputThePortCannotReadIsSaidBeforeTheWind) {
    const std::string file = (home / "registers").string();
    struct Case {
        std::string port;
        bool told;
    };
    for (const Case& c : {Case{"--dry-run", false}, Case{"--port file:" + file, true}}) {
        SCOPED_TRACE(c.port);
        std::ofstream(file, std::ios::binary) << '\0' << '\0';
        const CommandRun run = wind(c.port +
                                    " --turns 44 --length 0.25 --delay 3 --max-yields 3 "
                                    "--machine-emergency-stop high");
        EXPECT_EQ(run.err.find("the emergency stop is set as fitted, but this port does not read "
                               "it: wire the stop into the motors' supply") != std::string::npos,
                  c.told)
            << run.err;
    }
}

}  // namespace
}  // namespace keldravost
