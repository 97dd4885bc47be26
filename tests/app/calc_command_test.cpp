// The calc subcommand as a user runs it: the built program in a child process, with a home of
// its own so that no real saved settings are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_store.h"
#include "program_run.h"

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

using CalcRun = ProgramRun;

class CalcCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keldravost-calc-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(home_); }

    // The program with args, stdout and stderr captured into files of the temporary home.
    CalcRun calc(const std::vector<std::string>& args) const {
        std::vector<std::string> command{"calc"};
        command.insert(command.end(), args.begin(), args.end());
        return runKeldravost(command, home_, [this] { useTemporaryHome(); });
    }

    // Saves entries as the window program would, in a child with the temporary home, so the
    // test does not depend on where or in which format the store keeps them.
    void saveEntries(const CoilEntries& entries) const {
        const pid_t child = fork();
        if (child == 0) {
            useTemporaryHome();
            SavedSettings settings = defaultSettings();
            settings.entries = entries;
            _exit(saveSettings(settings, std::cerr) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    void useTemporaryHome() const {
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }

    std::filesystem::path home_;
};

TEST_F(CalcCommand, JsonOfTheDefaultCoil) {
    const CalcRun run = calc({"--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out,
                AllOf(HasSubstr(R"("fields":{"WIRE_GAUGE":"32","WIRE_DIA":".01136","STEPR":"2",)"
                                R"("WINDSPERLAYER":"88","CAL_LAYERS":"20","WINDINGS":"1760",)"
                                R"("STEPS":"1496","CAL_FEET":"215.","RESISTANCE":"35.2",)"
                                R"("MAXVOLTAGE":"18.7","CAL_DIA":".68"})"),
                      HasSubstr(R"("controller":{"SLIDESTEPS_PER_WIND":17,"STEP_RATIO":2,)"
                                R"("MAX_SLIDESTEPS":1496,"TOTAL_WINDINGS":1760,)"
                                R"("MILLISECOND_DELAY":3})"),
                      HasSubstr(R"("drawing":{"top":294,"height":682})"),
                      HasSubstr(R"("estimates":{"inductance_uH":)"),
                      HasSubstr(R"("inductance_wheeler_uH":)"), HasSubstr(R"("wind_seconds":)"),
                      HasSubstr(R"("can_build":true})"), Not(HasSubstr("nothing_to_wind"))));
    EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(CalcCommand, JsonKeepsEmptyTextsZeroRatiosAndHalfTwips) {
    const CalcRun gauge20 = calc({"--gauge", "20", "--json"});
    ASSERT_EQ(gauge20.exit_code, 0) << gauge20.err;
    EXPECT_THAT(gauge20.out, AllOf(HasSubstr(R"("STEPR":"")"), HasSubstr(R"("STEP_RATIO":0)")));

    const CalcRun two_layers = calc({"--turns", "176", "--json"});
    EXPECT_THAT(two_layers.out, HasSubstr(R"("drawing":{"top":498.5,"height":273})"));
}

TEST_F(CalcCommand, JsonSaysWhenThereIsNothingToWind) {
    const CalcRun run = calc({"--turns=10", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, AllOf(HasSubstr(R"("CAL_FEET":".")"), HasSubstr(R"("WINDINGS":"0")"),
                               HasSubstr(R"("can_build":false,"nothing_to_wind":"Nothing to )")));
}

TEST_F(CalcCommand, RefusedCalculationsExitTwoWithTheMessageOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    for (const Case& c :
         {Case{{"--gauge", "19.9"}, "Wire gauge must be between 20 and 40 inclusive"},
          Case{{"--gauge", "40.1", "--json"}, "Wire gauge must be between 20 and 40 inclusive"},
          Case{{"--core", "quarter"}, "Core diameter must be a number, in inches"},
          Case{{"--length", "0"}, "Winding length must be more than 0 inches"},
          Case{{"--delay", "99999"}, "Delay is too long: enter at most 32767 milliseconds"}}) {
        const CalcRun run = calc(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.message;
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.out, IsEmpty());
    }
}

TEST_F(CalcCommand, TableUsesTheWindowsLabels) {
    const CalcRun run = calc({});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out,
                AllOf(HasSubstr("Wire Gauge"), HasSubstr("Winds per Layer"),
                      HasSubstr("Carriage Steps per Layer"), HasSubstr("Estimated Feet of Wire"),
                      HasSubstr("215."), HasSubstr("Recommended Max Voltage"),
                      HasSubstr("Estimated  Coil Diameter in inches"), HasSubstr(".68"),
                      HasSubstr("Estimated Inductance"), HasSubstr("Wind Time")));
}

// Two inductance figures, each named, in the window's units; and what the machine will not do
// as entered, as the window's status line says it.
TEST_F(CalcCommand, TableNamesBothInductancesAndSaysWhatTheMachineCannotDo) {
    const CalcRun small = calc({"--turns", "88"});
    ASSERT_EQ(small.exit_code, 0) << small.err;
    EXPECT_THAT(small.out, AllOf(HasSubstr("Estimated Inductance (summed over every turn)"),
                                 HasSubstr("Inductance by Wheeler's approximation"),
                                 HasSubstr("11.6 \u00b5H"), Not(HasSubstr("uH"))));
    EXPECT_THAT(small.out, Not(HasSubstr("cannot")));

    const CalcRun thick_and_fast = calc({"--gauge", "20", "--delay", "0"});
    ASSERT_EQ(thick_and_fast.exit_code, 0) << thick_and_fast.err;
    EXPECT_THAT(thick_and_fast.out,
                AllOf(HasSubstr("Estimated Wind Time                            0:00:00"),
                      HasSubstr("Delay 0 ms: the motors cannot step at that rate"),
                      HasSubstr("Gauge 20 needs 49 carriage steps a turn")));
}

TEST_F(CalcCommand, EntriesComeFromTheSavedSettingsUnlessGiven) {
    saveEntries(CoilEntries{"0.25", "1.000", "30", "1000", "3"});
    const CalcRun saved = calc({"--json"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_THAT(saved.out,
                AllOf(HasSubstr(R"("WIRE_GAUGE":"30")"), HasSubstr(R"("WINDINGS":"1000")")));

    const CalcRun given = calc({"--gauge", "032", "--json"});
    EXPECT_THAT(given.out,
                AllOf(HasSubstr(R"("WIRE_GAUGE":"32")"), HasSubstr(R"("WINDINGS":"968")")));
}

TEST_F(CalcCommand, HelpAndUnknownOptions) {
    const CalcRun help = calc({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out,
                AllOf(HasSubstr("keldravost calc"), HasSubstr("--gauge"), HasSubstr("--json")));

    const CalcRun typo = calc({"--guage", "30"});
    EXPECT_EQ(typo.exit_code, 2);
    EXPECT_THAT(typo.err, HasSubstr("--guage"));
}

}  // namespace
}  // namespace keldravost
