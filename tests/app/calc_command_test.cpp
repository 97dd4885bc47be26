// The calc subcommand as a user runs it: the built program in a child process, with a home of
// its own so that no real saved settings are read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/design_command.h"
#include "app/settings_store.h"
#include "program_run.h"
#include "support/entries_with.h"

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;

using CalcRun = ProgramRun;

// Runs the calc subcommand as a separate process and judges it by its exit code, stdout and
// stderr. SetUp gives every test a new folder as home, the tests fill it with saved entries,
// recipes or measured coils, and calc() then starts the program with its environment pointed
// there. What is written for a run has to be in place before calc() is called, and two runs within
// one test share the same home, so settings and a wind journal left by the first are found by the
// second. TearDown removes the folder with all that the runs left in it. Numbers the tests expect
// follow from the default coil, 1760 turns of gauge 32 in 20 layers of 88.
class CalcCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's and creates the folder, so the pattern
        // has to be a writable array; a pointer to a string literal would not do. home_ takes the
        // name afterwards, once the call is known to have succeeded.
        char pattern[] = "/tmp/keldravost-calc-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
    }
    // The removal is recursive, so recipes, sheets, extracted texts and saved settings need no
    // clean-up of their own as long as they are kept under home_.
    void TearDown() override { std::filesystem::remove_all(home_); }

    // The program with args, stdout and stderr captured into files of the temporary home.
    CalcRun calc(const std::vector<std::string>& args) const {
        // The subcommand goes in front here, so a test lists nothing but the options after it. A
        // test that runs another subcommand or needs a different environment calls runKeldravost
        // itself.
        std::vector<std::string> command{"calc"};
        command.insert(command.end(), args.begin(), args.end());
        return runKeldravost(command, home_, [this] { useTemporaryHome(); });
    }

    // Saves entries as the window program would, in a child with the temporary home, so the
    // test does not depend on where or in which format the store keeps them.
    void saveEntries(const CoilEntries& entries) const {
        // The settings are saved in a forked child because useTemporaryHome changes the
        // environment of the process that calls it. Done in the test process, the change would
        // stay in force for the tests that follow.
        const pid_t child = fork();
        if (child == 0) {
            useTemporaryHome();
            SavedSettings settings = defaultSettings();
            settings.entries = entries;
            // _exit ends the child without running exit handlers or flushing stdio buffers copied
            // from the parent, which would otherwise repeat the test runner's own output. The exit
            // code is the one thing that carries the result of the save back.
            _exit(saveSettings(settings, std::cerr) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // WIFEXITED comes first because WEXITSTATUS means something only for a child that ended by
        // itself; one killed by a signal has no exit code to read. Waiting here also makes sure
        // the settings are on disk before the next calc().
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // The one place a test's recipe lives; asking for the path does not create the file.
    // writeRecipe truncates, so a second call replaces the recipe. Its stream is a temporary that
    // is closed at the end of the statement, so the text is complete before the program reads it.
    std::string recipePath() const { return (home_ / "coil.kcoil").string(); }
    void writeRecipe(const std::string& text) const { std::ofstream(recipePath()) << text; }

    // Changes the calling process, so it is run in a forked child or handed to runKeldravost as a
    // callback, not called straight from a test. The two XDG variables are set as well as HOME
    // because, by the XDG convention, they take precedence over the folders below HOME; a
    // developer who has them set would otherwise get real settings and a real journal into the
    // test.
    void useTemporaryHome() const {
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);  // a wind journal of its own
        setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    }

    // Absolute path of this test's folder, set once in SetUp. The helpers are const and build
    // their paths from it.
    std::filesystem::path home_;
};

// With nothing saved in the new home, the built-in entries are calculated.
TEST_F(CalcCommand, JsonOfTheDefaultCoil) {
    const CalcRun run = calc({"--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The raw text is matched rather than the parsed object, so the order of the keys, the absence
    // of blanks and the quoting of field texts all count. The figures hang together: 20 layers of
    // 88 turns are 1760 turns, and 88 turns of 17 carriage steps are 1496 steps a layer.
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
                      HasSubstr(R"("inductance_wheeler_uH":)"), HasSubstr(R"("wind_time_s":)"),
                      HasSubstr(R"("can_build":true})"), Not(HasSubstr("nothing_to_wind"))));
    EXPECT_EQ(run.out.back(), '\n');
}

// An empty text and a zero ratio are answers too: they are printed as "" and 0, and the keys are
// not dropped or turned into null.
TEST_F(CalcCommand, JsonKeepsEmptyTextsZeroRatiosAndHalfTwips) {
    const CalcRun gauge20 = calc({"--gauge", "20", "--json"});
    ASSERT_EQ(gauge20.exit_code, 0) << gauge20.err;
    EXPECT_THAT(gauge20.out, AllOf(HasSubstr(R"("STEPR":"")"), HasSubstr(R"("STEP_RATIO":0)")));

    // 176 turns make two layers of 88. The drawing keeps its middle while its height changes: 294
    // + 682 / 2 = 635 for the default coil, and 635 - 273 / 2 = 498.5 here. An odd height
    // therefore puts the top on a half twip, which the output has to keep and not round.
    const CalcRun two_layers = calc({"--turns", "176", "--json"});
    EXPECT_THAT(two_layers.out, HasSubstr(R"("drawing":{"top":498.5,"height":273})"));
}

// Turns are wound in whole layers, and 10 turns do not fill one layer of 88, so 0 are left. That
// is a valid answer with exit code 0, not a refusal; can_build and the message tell a script about
// it. The length then shows as a lone "." with no digits.
TEST_F(CalcCommand, JsonSaysWhenThereIsNothingToWind) {
    const CalcRun run = calc({"--turns=10", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out,
                AllOf(HasSubstr(R"("CAL_FEET":".")"), HasSubstr(R"("WINDINGS":"0")"),
                      HasSubstr(R"("can_build":false,"nothing_to_wind_message":"Nothing to )")));
}

// Refusals are checked both ways, for a person and for a script. The two gauges lie just outside
// either end of the range, 19.9 and 40.1, so a check that rounded to whole gauges first would let
// them through.
TEST_F(CalcCommand, RefusedCalculationsExitTwoWithTheMessageOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        const char* field;  // with --json: the error object's field; nullptr: no --json
    };
    // The messages are matched as substrings. Where a case begins with "keldravost calc:" the
    // prefix is part of what is checked, and the newline that ends the "--length 0" case makes
    // sure nothing more follows on that line.
    for (const Case& c :
         {Case{{"--gauge", "19.9"}, "Wire gauge must be between 20 and 40 inclusive", nullptr},
          Case{{"--gauge", "40.1", "--json"},
               "Wire gauge must be between 20 and 40 inclusive",
               "--gauge"},
          Case{{"--core", "quarter"}, "Core diameter must be a number, in inches", nullptr},
          Case{{"--json", "--core", "quarter"},
               "Core diameter must be a number, in inches",
               "--core"},
          // The option, the value as given, the decimal mark, and the command, as every other
          // mistake of the command line is told.
          Case{{"--core=0,25"},
               "keldravost calc: --core '0,25': ILLEGAL CORE DIAMETER: Core diameter must be a "
               "number, in inches (the decimal mark is a point: 0.25)",
               nullptr},
          Case{{"--json", "--length", "1,5"},
               "--length '1,5': ILLEGAL WINDING LENGTH: Winding length must be a number, in "
               "inches (the decimal mark is a point: 1.5)",
               "--length"},
          Case{{"--length", "0"},
               "keldravost calc: --length '0': ILLEGAL WINDING LENGTH: Winding "
               "length must be more than 0 inches\n",
               nullptr},
          Case{{"--delay", "99999"},
               "Delay is too long: enter at most 32767 milliseconds",
               nullptr}}) {
        const CalcRun run = calc(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.message;
        // Looked at before the two kinds of case part, so the message has to be on stderr with
        // --json as well as without it.
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // Without --json a refusal leaves stdout empty, so a redirected table is not half written.
        // The loop goes on from here because parsing the empty text as JSON would throw.
        if (c.field == nullptr) {
            EXPECT_THAT(run.out, IsEmpty());
            continue;
        }
        // With --json a script reads the refusal from stdout as the one object there is.
        const nlohmann::json object = nlohmann::json::parse(run.out);
        // One member means that the error stands alone, with no figures beside it that a script
        // could take for a result.
        EXPECT_EQ(object.size(), 1U);
        EXPECT_EQ(object["error"]["field"], c.field);
        EXPECT_THAT(object["error"]["message"].get<std::string>(), HasSubstr(c.message));
        // The object repeats the exit code of the process, so the two must change together.
        EXPECT_EQ(object["error"]["exit"], 2);
    }
}

// The plain figures a script reads are the ones the window's fields show, before rounding: each
// rounds to its field's text, and the whole numbers are the controller's.
TEST_F(CalcCommand, PlainFiguresAreTheNumbersTheFieldsShowRounded) {
    // The empty list is the default coil. The others move the rounding about: thick wire with few
    // turns, thin wire on a wide, short core, and a gauge typed with a leading zero, which still
    // has to compare as 32.
    for (const std::vector<std::string>& coil :
         {std::vector<std::string>{}, std::vector<std::string>{"--gauge", "20", "--turns", "90"},
          std::vector<std::string>{"--gauge=40", "--core=1.5", "--length=0.5", "--delay=7"},
          std::vector<std::string>{"--gauge", "032", "--turns", "176"}}) {
        std::vector<std::string> args = coil;
        args.push_back("--json");
        const CalcRun run = calc(args);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const nlohmann::json json = nlohmann::json::parse(run.out);
        const nlohmann::json& fields = json["fields"];
        const nlohmann::json& controller = json["controller"];
        // The fields drop a zero before the decimal point and may end in the point. With "0" in
        // front, ".68" reads as 0.68, "215." as 215, and a lone ".", which std::stod would reject
        // with an exception, as 0.
        const auto shown = [&](const char* field) {
            return std::stod("0" + fields[field].get<std::string>());
        };
        // A figure agrees with its text when they differ by at most half of the last digit shown.
        // 35.22 ohm is shown as 35.2: the difference 0.02 is within 0.05. The factor 1.0001 leaves
        // room for binary rounding when a figure lies almost exactly on a half.
        const auto near = [](double figure, double text, double half_step) {
            return std::abs(figure - text) <= half_step * 1.0001;
        };
        // Gauge, turns and layers are compared exactly because their texts lose nothing to
        // rounding; the tolerance is for the fields that are cut to a number of decimals.
        EXPECT_EQ(json["wire_gauge"].get<double>(), shown("WIRE_GAUGE"));
        // Half a step follows from the decimals each field shows: five for the wire diameter, none
        // for the feet, one for ohms and volts, two for the coil diameter. A field that changes
        // its format needs its tolerance changed here.
        EXPECT_TRUE(near(json["wire_diameter_in"], shown("WIRE_DIA"), 0.000005));
        EXPECT_EQ(json["winder_steps_per_carriage_step"], controller["STEP_RATIO"]);
        EXPECT_EQ(json["turns_per_layer"].get<double>(), shown("WINDSPERLAYER"));
        EXPECT_EQ(json["layers"].get<double>(), shown("CAL_LAYERS"));
        EXPECT_EQ(json["turns"], controller["TOTAL_WINDINGS"]);
        EXPECT_EQ(json["turns"].get<double>(), shown("WINDINGS"));
        EXPECT_EQ(json["carriage_steps_per_turn"], controller["SLIDESTEPS_PER_WIND"]);
        EXPECT_EQ(json["carriage_steps_per_layer"], controller["MAX_SLIDESTEPS"]);
        EXPECT_EQ(json["step_delay_ms"], controller["MILLISECOND_DELAY"]);
        EXPECT_TRUE(near(json["wire_length_ft"], shown("CAL_FEET"), 0.5)) << run.out;
        EXPECT_TRUE(near(json["resistance_ohm"], shown("RESISTANCE"), 0.05)) << run.out;
        EXPECT_TRUE(near(json["max_voltage_v"], shown("MAXVOLTAGE"), 0.05)) << run.out;
        EXPECT_TRUE(near(json["coil_diameter_in"], shown("CAL_DIA"), 0.005)) << run.out;
        // None of the fields shows the current, so there is no text to hold it against and only
        // its sign is checked.
        EXPECT_GT(json["max_current_a"].get<double>(), 0);
        // These two figures are printed twice, at the top level and inside "estimates", and both
        // places have to give the same number.
        EXPECT_EQ(json["inductance_uH"], json["estimates"]["inductance_uH"]);
        EXPECT_EQ(json["wind_time_s"], json["estimates"]["wind_time_s"]);
    }
}

// The README's table is the schema scripts are written against: it lists exactly the plain keys
// calc prints, each a number.
TEST_F(CalcCommand, ReadmeListsEveryPlainKeyCalcPrints) {
    // The path is built from the test data folder and goes two levels up, so the README has to
    // stay beside tests/.
    std::ifstream readme(std::string(KELDRAVOST_TEST_DATA) + "/../../README.md");
    ASSERT_TRUE(readme) << "README.md beside tests/";
    std::set<std::string> documented;
    // A key's row, not a row of the naming rule's endings ("| `_in` |").
    const std::regex row(R"(^\| `([a-z][a-z_]*(_[a-zA-Z]+)?)` \| .*\|$)");
    for (std::string line; std::getline(readme, line);) {
        std::smatch match;
        // The whole line has to match, and the first group is the complete key. In `inductance_uH`
        // the lower-case part takes "inductance" and the optional ending "_uH", which is the one
        // place capitals are allowed. `_in` fails because a key starts with a letter. A key with a
        // digit in it would not be seen, so such a key needs a wider pattern.
        if (std::regex_match(line, match, row)) {
            documented.insert(match[1]);
        }
    }
    const CalcRun run = calc({"--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::set<std::string> printed;
    const nlohmann::json json = nlohmann::json::parse(run.out);
    for (auto member = json.begin(); member != json.end(); ++member) {
        const std::string& key = member.key();
        const nlohmann::json& value = member.value();
        // Nested objects such as "fields" and "controller", texts and booleans are not numbers and
        // are passed over, so they need no row in the table.
        if (value.is_number()) {
            printed.insert(key);
        }
    }
    // Equal sets catch both directions: a figure printed without a row, and a row left behind
    // after its figure was renamed or removed.
    EXPECT_EQ(documented, printed);
}

// Without --json the answer is a table for reading. The labels are matched letter for letter,
// including the two blanks in "Estimated  Coil Diameter", so tidying a label breaks this test.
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
    // 88 turns are a single layer, small enough for the inductance to come out in microhenries.
    // The table has to write the micro sign, while "uH" stays with the JSON keys.
    const CalcRun small = calc({"--turns", "88"});
    ASSERT_EQ(small.exit_code, 0) << small.err;
    EXPECT_THAT(small.out, AllOf(HasSubstr("Estimated Inductance (summed over every turn)"),
                                 HasSubstr("Inductance by Wheeler's approximation"),
                                 HasSubstr("11.6 \u00b5H"), Not(HasSubstr("uH"))));
    // A coil the machine can wind gets no remark, which shows that the remarks checked below come
    // from the entries and are not printed for every coil.
    EXPECT_THAT(small.out, Not(HasSubstr("cannot")));

    // Both entries are accepted by the calculation, so the exit code stays 0, yet each earns a
    // remark of its own. With a delay of 0 ms the estimated time is 0:00:00.
    const CalcRun thick_and_fast = calc({"--gauge", "20", "--delay", "0"});
    ASSERT_EQ(thick_and_fast.exit_code, 0) << thick_and_fast.err;
    EXPECT_THAT(thick_and_fast.out,
                AllOf(HasSubstr("Estimated Wind Time                            0:00:00"),
                      HasSubstr("Delay 0 ms: the motors cannot step at that rate"),
                      HasSubstr("Gauge 20 needs 49 carriage steps a turn")));
}

// Each inductance figure with its uncertainty and how it was summed; a coil too large to sum
// pair by pair is summed by groups instead of being left to Wheeler's figure alone.
TEST_F(CalcCommand, EveryInductanceFigureStatesItsMethodAndUncertainty) {
    struct Case {
        std::vector<std::string> args;
        const char* figure_row;
        const char* json_method;
    };
    // The default 1760 turns are summed turn by turn, the 89400 turns by groups. The runs of
    // blanks in the expected rows are the table's padding up to the column of values, so a wider
    // column changes each of these texts.
    for (const Case& c : {Case{{},
                               "Estimated Inductance (summed over every turn)  10.43 mH",
                               "summed over every turn"},
                          Case{{"--gauge", "30", "--turns", "89400"},
                               "Estimated Inductance (summed by turn groups)   1196.0 H",
                               "summed by turn groups"}}) {
        const CalcRun table = calc(c.args);
        ASSERT_EQ(table.exit_code, 0) << table.err;
        EXPECT_THAT(table.out,
                    AllOf(HasSubstr(c.figure_row),
                          HasSubstr("Uncertainty of the estimated inductance        \u00b10.02 %"),
                          HasSubstr("Uncertainty of Wheeler's approximation         \u00b1"),
                          Not(HasSubstr("too large to sum"))));
        // The same coil is asked for again as JSON, so the method named in the table's label and
        // the one in the object are known to agree.
        std::vector<std::string> json_args = c.args;
        json_args.push_back("--json");
        const CalcRun json = calc(json_args);
        ASSERT_EQ(json.exit_code, 0) << json.err;
        EXPECT_THAT(json.out,
                    AllOf(HasSubstr(std::string(R"("inductance_method":")") + c.json_method + "\""),
                          HasSubstr(R"("inductance_uncertainty":)"),
                          HasSubstr(R"("inductance_wheeler_uncertainty":)")));
    }
}

// Designing backwards on the default bobbin (core 0.25, length 1.000, delay 3): each line of
// the answer, or the mistake named with its fix and exit code 2.
TEST_F(CalcCommand, DesignsForATargetOrSaysWhatIsWrong) {
    // A case passes when every expected text occurs somewhere in the output; neither their order
    // nor the lines between them are checked.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::vector<std::string> expected;
    };
    // In the first case 331 layers of 88 turns are 29128 turns and 5004.0 ohm, 4.0 off the target,
    // while 330 layers miss it by 25.3. So 331 is the nearest, and 4.0 / 5000 gives +0.08 %. In
    // the second the flanges stop the coil at 684.0 ohm: (684 - 5000) / 5000 is -86.32 %. A target
    // out of reach still exits 0 because there is a best coil to show; 2 is kept for command lines
    // that cannot be answered.
    for (const Case& c : std::vector<Case>{
             {{"--target-ohms", "5000"},
              0,
              {"Target 5000 ohm on core 0.25 in, winding length 1.000 in, wire gauge 32",
               "   330    29040  4974.7 ohm", "   331    29128  5004.0 ohm",
               "<- nearest, +0.08 % (+4.0 ohm) off the target", "   332    29216  5033.4 ohm",
               // then the chosen coil as CALCULATE gives it
               "# of Windings                                  29128",
               "Estimated Coil Resistance                      5004.0"}},
             {{"--gauge", "40", "--target-ohms", "5000", "--max-diameter", "0.4"},
              0,
              {"    24     7752   684.0 ohm",
               "<- the most that fits between the flanges, -86.32 % (-4316.0 ohm) off the target",
               "    25     8075   719.4 ohm  129.1 mH \u00b10.02 %       0.405 in     no",
               "The target is out of reach on this bobbin with gauge 40: the most that fits "
               "between the flanges gives 684.0 ohm; a finer wire (a higher gauge), a longer "
               "winding length or larger flanges would reach it."}},
             // One layer already far beyond the target: out of reach, and said how far.
             {{"--gauge", "40", "--length", "10", "--target-uH", "32.35"},
              0,
              {"     1     3226   221.5 ohm  1.642 mH",
               "<- the fewest there are, +4975 % "
               "(+1.609 mH) off the target",
               "even one layer gives 1.642 mH; a thicker wire (a lower gauge), a shorter winding "
               "length or a smaller core would reach it."}},
             // The calculation's limit is the layer count's, not the flanges'.
             {{"--target-ohms", "1e9"},
              0,
              {"<- the most layers the layer count holds, -95.39 %",
               "the most layers the layer count holds (32767) give 46141304.0 ohm"}},
             // A fill's diameter is no flange: the flanges are the ones given, or none.
             {{"--target-fill", "0.52", "--max-diameter", "0.6"},
              0,
              {"Target fill to 0.520 in on core 0.25 in, winding length 1.000 in, flanges 0.600 "
               "in, wire gauge 32",
               "    12     1056    17.0 ohm  2.774 mH \u00b10.02 %       0.523 in     yes"}},
             {{"--target-fill", "0.5"},
              0,
              {"Target fill to 0.500 in on core 0.25 in, winding length 1.000 in, wire gauge 32",
               "    12     1056    17.0 ohm  2.774 mH \u00b10.02 %       0.523 in     -"}},
             {{"--gauge", "any", "--target-uH", "10000", "--max-diameter", "1.5"},
              0,
              {"every gauge of the wire table", "Out of reach on this bobbin with gauge 20, 21, 22",
               "   40      8     2584   192.8 ohm  10.55 mH \u00b10.02 %", "yes"}},
             {{"--gauge", "32", "--target-fill", "0.5"},
              0,
              {"Target fill to 0.500 in", "    11      968", "<- nearest"}},
             {{"--wire-dia", "0.002", "--wire-ohms", "2593", "--wire-od", "0.0024", "--target-ohms",
               "5000"},
              0,
              {"wire own wire 0.002 in bare, 0.0024 in insulated, 2593 ohm/1000 ft",
               "    49    20433  5065.6 ohm"}},
             {{"--wire-dia", "0.05mm", "--wire-ohms", "8.5/m", "--turns", "5000"},
              0,
              {"Wire own wire 0.001969 in bare, 2591 ohm/1000 ft", "    10     5080"}},
             {{"--gauge", "any"}, 2, {"--gauge any makes a table of the gauges for a target"}},
             {{"--target-ohms", "5000", "--target-uH", "3"},
              2,
              {"give one target: --target-ohms or --target-uH, not both"}},
             {{"--target-ohms", "lots"},
              2,
              {"'lots' is not a resistance in ohms: enter a number above 0"}},
             {{"--target-fill", "flanges"},
              2,
              {"filling to the flanges needs their diameter: add --max-diameter D"}},
             {{"--target-ohms", "10", "--max-diameter", "0.26"},
              2,
              {"No layer fits within the flanges: the core and one layer of gauge 32 need 0.273 "
               "in, more than 0.260 in"}},
             {{"--wire-dia", "0.002", "--target-ohms", "10"},
              2,
              {"--wire-ohms: enter the copper's resistance in ohms per 1000 feet"}},
             {{"--gauge", "any", "--wire-dia", "0.002", "--wire-ohms", "1", "--target-ohms", "5"},
              2,
              {"an own wire takes the place of the gauge"}},
             // No option is passed over without a word.
             {{"--gauge", "30", "--wire-dia", "0.002", "--wire-ohms", "2593"},
              2,
              {"an own wire takes the place of the gauge: leave out --gauge 30 or the --wire "
               "options"}},
             {{"--gauge", "ANY", "--target-ohms", "500"},
              0,
              {"every gauge of the wire table", "   40 "}},
             {{"--max-diameter", "0.5"},
              0,
              {"Fits between the flanges (--max-diameter)      NO, it does not fit: 0.704 in over "
               "the outer layer, more than the flanges' 0.500 in",
               // The two diameters, each named for what it is.
               "Estimated  Coil Diameter in inches             .68\n",
               "Outer Diameter in inches (over the last layer) 0.704\n"}},
             {{"--max-diameter", "0.8"},
              0,
              {"Fits between the flanges (--max-diameter)      yes: 0.704 in over the outer "
               "layer, within the flanges' 0.800 in"}},
             {{"--max-diameter", "wide"},
              2,
              {"'wide' is not a flange diameter in inches: enter a number above 0"}},
         }) {
        const CalcRun run = calc(c.args);
        // The arguments are joined so that a failure names the case it came from; the loop gives
        // no other hint.
        std::string line;
        for (const std::string& arg : c.args) {
            line += arg + ' ';
        }
        EXPECT_EQ(run.exit_code, c.exit_code) << line << '\n' << run.out << run.err;
        for (const std::string& expected : c.expected) {
            // Both streams are searched as one text, so a case lists tables and refusals alike
            // without saying which stream it expects them on.
            EXPECT_THAT(run.out + run.err, HasSubstr(expected)) << line;
        }
    }
}

// Every example a message gives is accepted as typed, as one argument: "0.05mm", not "0.05 mm",
// which a shell splits in two.
TEST_F(CalcCommand, TheExamplesOfTheWireMessagesAreAcceptedAsTyped) {
    // Each case pairs one bad option with the other one in good order. That second option is kept
    // in rest, so when the examples are tried later nothing else can be the cause of a refusal.
    const struct {
        std::vector<std::string> bad;
        std::string option;
        std::vector<std::string> rest;
    } cases[] = {
        {{"--wire-dia", "thin", "--wire-ohms", "2593"}, "--wire-dia", {"--wire-ohms", "2593"}},
        {{"--wire-dia", "0.002", "--wire-ohms", "lots"}, "--wire-ohms", {"--wire-dia", "0.002"}},
    };
    for (const auto& c : cases) {
        const CalcRun refused = calc(c.bad);
        ASSERT_EQ(refused.exit_code, 2);
        // The match holds iterators into refused.err, so that string has to outlive it and stay
        // unchanged. The pattern looks for "(A or B)" in the message and captures A and B; a
        // message reworded without that form fails here instead of leaving the examples untried.
        std::smatch examples;
        ASSERT_TRUE(
            std::regex_search(refused.err, examples, std::regex(R"(\(([^()]+) or ([^()]+)\))")))
            << refused.err;
        for (const std::string& example : {examples[1].str(), examples[2].str()}) {
            std::vector<std::string> args = c.rest;
            args.push_back(c.option);
            args.push_back(example);
            const CalcRun run = calc(args);
            EXPECT_EQ(run.exit_code, 0) << c.option << " " << example << ": " << run.err;
        }
    }
}

// A table over every gauge and a design for one gauge have different shapes: the first holds a
// "coils" array, the second the chosen coil under "nearest" with its neighbours beside it.
TEST_F(CalcCommand, DesignsAsOneJsonObject) {
    const CalcRun table = calc({"--gauge", "any", "--target-ohms", "500", "--json"});
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_THAT(
        table.out,
        AllOf(StartsWith(R"({"target":{"kind":"ohms","resistance_ohm":500,"max_diameter_in":null},)"
                         R"("coils":[{"wire":"gauge 20","gauge":20,)"),
              HasSubstr(R"({"wire":"gauge 40","gauge":40,)"),
              HasSubstr(R"("out_of_reach_gauges":[],"problem_messages":[]})")));
    // One newline in all means that the object is on a single line and that nothing else was
    // printed to stdout, so a script can read it line by line.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 1);

    const CalcRun one = calc({"--target-ohms", "5000", "--json"});
    ASSERT_EQ(one.exit_code, 0) << one.err;
    EXPECT_THAT(one.out,
                AllOf(HasSubstr(R"("wire":"gauge 32","out_of_reach":false,)"
                                R"("out_of_reach_message":null,"fewer":{)"),
                      HasSubstr(R"("nearest":{"wire":"gauge 32","gauge":32,"layers":331,)"),
                      // 331 layers of 88 turns: beyond the pairs the exact sum is quicker for.
                      HasSubstr(R"("inductance_method":"summed by turn groups")")));
    EXPECT_EQ(std::count(one.out.begin(), one.out.end(), '\n'), 1);
    // How far the chosen coil is off the target, in the target's unit and in percent.
    const nlohmann::json nearest = nlohmann::json::parse(one.out)["nearest"];
    // The difference is signed, found minus wanted, so a coil below the target gives a negative
    // number. It is taken from the unrounded resistance, hence the very small tolerance.
    EXPECT_NEAR(nearest["off_target_ohm"].get<double>(),
                nearest["resistance_ohm"].get<double>() - 5000, 1e-9);
    EXPECT_NEAR(nearest["off_target_percent"].get<double>(), 0.08, 0.005);

    // A target even one layer overshoots is out of reach, with what would reach it.
    const nlohmann::json beyond = nlohmann::json::parse(
        calc({"--gauge", "40", "--length", "10", "--target-uH", "32.35", "--json"}).out);
    // The exit code says nothing of a target out of reach, so a script has to look at this flag.
    EXPECT_EQ(beyond["out_of_reach"], true);
    EXPECT_THAT(beyond["out_of_reach_message"].get<std::string>(),
                HasSubstr("even one layer gives 1.642 mH"));
    // One layer gives 1.642 mH, or 1642 uH, against 32.35 wanted: 1609 too much, which is nearly
    // 50 times the target. The tolerance of 1 covers the digits lost in these rounded figures.
    EXPECT_NEAR(beyond["nearest"]["off_target_percent"].get<double>(), 4975, 1);

    // A design no layer of which fits names the option to mend.
    const nlohmann::json no_room = nlohmann::json::parse(
        calc({"--target-ohms", "100", "--max-diameter", "0.2", "--json"}).out);
    // Flanges of 0.2 in are smaller than the 0.25 in core, so no target could be met. The error
    // therefore points at --max-diameter and not at --target-ohms.
    EXPECT_EQ(no_room["error"]["field"], "--max-diameter");
}

// A recipe's line for every entry of the table, "core = 0.25" and so on: a measured coil is
// known only by all its entries.
std::string recipeEntryLines(const CoilEntries& entries) {
    std::string lines;
    // The names of the command-line options serve as the recipe's keys. Going through the whole
    // table means an entry added to it gets its line here without a change to the tests.
    for (const EntryField& field : kEntryFields) {
        lines += std::string(field.option) + " = " + entries[field.entry] + "\n";
    }
    return lines;
}

// Measured recipes in a folder give the calibrated figures beside the plain ones; the recipes
// are read, never written, and one that cannot be read is named and left out.
TEST_F(CalcCommand, LearnsFromMeasuredRecipesBesideThePlainEstimate) {
    const std::filesystem::path folder = home_ / "coils";
    std::filesystem::create_directory(folder);
    const std::string entries = recipeEntryLines(defaultEntries());
    const std::vector<std::pair<std::string, std::string>> files{
        {"a.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 36.6\n"},
        {"b.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 37.3\n"},
        {"c.kcoil", "format = 1\n" + entries + "measured-inductance-uH = 10000\n"},
        {"broken.kcoil", "format = 1\nturns = many\nturns = more\n"},
        {"notes.txt", "not a recipe"},
    };
    for (const auto& [name, text] : files) {
        std::ofstream(folder / name) << text;
    }
    const CalcRun run = calc({"--learn-from", folder.string()});
    // A recipe that cannot be read costs its own measurement and nothing more: the run still
    // succeeds. The calibrated 37.0 ohm is the mean of 36.6 and 37.3, 36.95, rounded for the
    // table.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // 36.6 and 37.3 over 35.22: factors 1.039 and 1.059, mean 1.049, spread 1.3 %.
    EXPECT_THAT(run.out,
                AllOf(HasSubstr("Estimated Coil Resistance                      35.2\n"),
                      HasSubstr("Calibrated Resistance (gauge 32)               calibrated from 2 "
                                "coils: 37.0 ohm \u00b11.3 %"),
                      HasSubstr("Calibrated Inductance (every wire)             not calibrated: 1 "
                                "measured coil, 2 needed")));
    EXPECT_THAT(run.err, AllOf(HasSubstr("left out"), HasSubstr("broken.kcoil:3: turns")));
    // Reading every file back after the run and comparing it with what was written proves that
    // learning changed none of them, the broken one included.
    for (const auto& [name, text] : files) {
        EXPECT_EQ(readWholeFile(folder / name), text) << name;
    }
    // Unlike a broken recipe inside the folder, a folder that is not there leaves nothing to learn
    // from, so it is refused like any other bad option.
    const CalcRun missing = calc({"--learn-from", (home_ / "nowhere").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_THAT(missing.err, HasSubstr("--learn-from: cannot list the folder"));
}

// With --json every answer of --learn-from is the one object: a folder that cannot be listed,
// the calibrated figures, and the recipes left out. A mistyped measurement (1962 for 196.2) is
// found against the other coils and named, and coils of one's own wire are calibrated by the
// coils of that wire.
TEST_F(CalcCommand, LearnsAsOneJsonObjectNamingTheRecipesLeftOut) {
    // Two ways for a folder not to be one: a path with nothing there, and the recipe's path, which
    // names an ordinary file because writeRecipe creates it at the top of the loop.
    for (const std::string& nowhere : {(home_ / "nowhere").string(), recipePath()}) {
        writeRecipe("format = 1\n");
        const CalcRun run = calc({"--json", "--learn-from", nowhere});
        EXPECT_EQ(run.exit_code, 2) << nowhere;
        const nlohmann::json object = nlohmann::json::parse(run.out);
        EXPECT_EQ(object["error"]["field"], "--learn-from") << nowhere;
        EXPECT_THAT(object["error"]["message"].get<std::string>(),
                    HasSubstr("cannot list the folder " + nowhere));
    }

    const std::filesystem::path folder = home_ / "coils";
    std::filesystem::create_directory(folder);
    const std::string entries = recipeEntryLines(defaultEntries());
    // This coil is described by its wire's diameter and resistance and has no gauge line, which
    // keeps it apart from the gauge 32 coils in the same folder.
    const std::string own =
        "format = 1\ncore = 0.25\nlength = 1.000\nturns = 5000\ndelay = 3\n"
        "wire-dia = 0.002\nwire-ohms = 2593\n";
    // The typing mistake shows against its neighbours: 369 / 35.22 is about 10.5, while the other
    // three lie between 1.03 and 1.06 times the estimate.
    const std::vector<std::pair<std::string, std::string>> files{
        {"a.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 36.6\n"},
        {"b.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 37.3\n"},
        {"c.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 36.9\n"},
        {"typo.kcoil", "format = 1\n" + entries + "measured-resistance-ohms = 369\n"},
        // 909.7 ohm as estimated.
        {"own1.kcoil", own + "measured-resistance-ohms = 918\n"},
        {"own2.kcoil", own + "measured-resistance-ohms = 900\n"},
    };
    for (const auto& [name, text] : files) {
        std::ofstream(folder / name) << text;
    }
    const CalcRun run = calc({"--json", "--learn-from", folder.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const nlohmann::json calibrated = nlohmann::json::parse(run.out)["calibrated"];
    EXPECT_EQ(calibrated["wire"], "gauge 32");
    EXPECT_EQ(calibrated["resistance_coils"], 3);
    // 36.6, 37.3 and 36.9 over 35.22; the 369 left out.
    EXPECT_NEAR(calibrated["resistance_ohm"].get<double>(), 36.93, 0.01);
    // No recipe in the folder has a measured inductance, so the value is null; the key stays, and
    // a script need not test for it.
    EXPECT_TRUE(calibrated["inductance_uH"].is_null());
    // Exactly one message: the two own-wire recipes do not count towards gauge 32, but they are
    // not reported as left out either, since nothing is wrong with them.
    ASSERT_EQ(calibrated["left_out_messages"].size(), 1U) << run.out;
    EXPECT_THAT(calibrated["left_out_messages"][0].get<std::string>(),
                HasSubstr("left out " + (folder / "typo.kcoil").string() +
                          ": its measured resistance is 10.5 times the estimate"));
    EXPECT_THAT(run.err, HasSubstr("typo.kcoil: its measured resistance is 10.5 times"));

    // Asked for the own wire, the same folder gives a different answer: (918 + 900) / 2 = 909.0
    // ohm from its two coils, with the four gauge 32 recipes playing no part.
    const CalcRun own_wire = calc({"--wire-dia", "0.002", "--wire-ohms", "2593", "--turns", "5000",
                                   "--learn-from", folder.string()});
    ASSERT_EQ(own_wire.exit_code, 0) << own_wire.err;
    EXPECT_THAT(own_wire.out,
                HasSubstr("Calibrated resistance: calibrated from 2 coils: 909.0 ohm"));
}

// An option replaces its own entry and leaves the other saved ones standing. With gauge 32 in
// place of the saved 30, the saved 1000 turns are cut to whole layers of 88: 11 layers, 968 turns.
// The gauge "032" is read as the number 32.
TEST_F(CalcCommand, EntriesComeFromTheSavedSettingsUnlessGiven) {
    saveEntries(entriesWith({{Entry::WIRE_GAUGE, "30"}, {Entry::WINDINGS, "1000"}}));
    const CalcRun saved = calc({"--json"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_THAT(saved.out,
                AllOf(HasSubstr(R"("WIRE_GAUGE":"30")"), HasSubstr(R"("WINDINGS":"1000")")));

    const CalcRun given = calc({"--gauge", "032", "--json"});
    EXPECT_THAT(given.out,
                AllOf(HasSubstr(R"("WIRE_GAUGE":"32")"), HasSubstr(R"("WINDINGS":"968")")));
}

// The three sources are told apart by giving each entry a different value in each of them. The
// gauge is in the recipe and the settings, the turns in all three, the delay in the settings
// alone, so every step of the order is seen once.
TEST_F(CalcCommand, EachEntryFromItsOptionElseTheRecipeElseTheSavedSetting) {
    saveEntries(entriesWith({{Entry::CORE_DIA, "0.3"},
                             {Entry::WIRE_GAUGE, "30"},
                             {Entry::WINDINGS, "1000"},
                             {Entry::DELAY, "5"}}));
    writeRecipe("format = 1\ngauge = 28\nturns = 500\n");
    const CalcRun run = calc({"--recipe", recipePath(), "--turns", "1200", "--json"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // At gauge 28 a layer holds 79 turns, so the 1200 from the option become 15 layers, 1185
    // turns.
    EXPECT_THAT(run.out, AllOf(HasSubstr(R"("WIRE_GAUGE":"28")"),      // the recipe's
                               HasSubstr(R"("MILLISECOND_DELAY":5)"),  // the saved setting
                               HasSubstr(R"("WINDINGS":"1185")")));    // the option's 1200
    const CalcRun without_option = calc({"--recipe", recipePath(), "--json"});
    // Without the option the recipe's own turns come into force: 500 / 79 gives 6 whole layers,
    // 474 turns. The saved 1000 stay hidden behind them.
    EXPECT_THAT(without_option.out, HasSubstr(R"("WINDINGS":"474")"));  // 500 in whole layers
}

TEST_F(CalcCommand, BadRecipesAreToldWithTheFileTheLineAndTheField) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"format = 1\ngauge = 28\n\ngauge = 30\n", ":4: gauge: given twice (first on line 2)"},
        {"format = 1\nmeasured-inductance-uH = a lot\n",
         ":2: measured-inductance-uH: 'a lot' is not a number above 0"},
        {"name = no format line\n", ":1: name: a recipe starts with 'format = 1'"},
    };
    for (const Case& c : cases) {
        writeRecipe(c.text);
        const CalcRun run = calc({"--recipe", recipePath()});
        EXPECT_EQ(run.exit_code, 2) << c.text;
        // Together they read "keldravost calc: <path>:4: gauge: ...", the file and line form that
        // editors can jump to.
        EXPECT_THAT(run.err, HasSubstr("keldravost calc: " + recipePath() + c.message));
        EXPECT_THAT(run.out, IsEmpty());
    }
}

// The same kind of mistake is reported by where its text came from, since that is where the user
// has to change it. The saved turns are bad throughout; the first run still speaks of the recipe's
// core, so the core is the one reported when both are wrong.
TEST_F(CalcCommand, ARefusedEntryFromARecipeNamesTheRecipe) {
    saveEntries(entriesWith({{Entry::WINDINGS, "lots"}}));
    writeRecipe("format = 1\ncore = quarter\n");
    const CalcRun from_recipe = calc({"--recipe", recipePath()});
    EXPECT_EQ(from_recipe.exit_code, 2);
    EXPECT_THAT(from_recipe.err,
                HasSubstr("(the CORE_DIA \"quarter\" comes from the recipe " + recipePath() +
                          "; give --core to use another, or mend the recipe)"));
    writeRecipe("format = 1\n");  // the turns are the saved ones
    const CalcRun from_settings = calc({"--recipe", recipePath()});
    EXPECT_EQ(from_settings.exit_code, 2);
    EXPECT_THAT(from_settings.err,
                HasSubstr("(the WINDINGS \"lots\" comes from the settings file"));

    // A script is told where the text came from, not an option it never gave.
    writeRecipe("format = 1\ncore = quarter\n");
    const nlohmann::json recipe_error =
        nlohmann::json::parse(calc({"--recipe", recipePath(), "--json"}).out)["error"];
    // The field is named as its source writes it: "--core" when given as an option, "core" from a
    // recipe, and the entry's own name, as in "WINDINGS", from the settings. Scripts tell the
    // cases apart by "from".
    EXPECT_EQ(recipe_error["field"], "core");
    EXPECT_EQ(recipe_error["from"], "recipe");
    EXPECT_EQ(recipe_error["file"], recipePath());
    writeRecipe("format = 1\n");
    const nlohmann::json settings_error =
        nlohmann::json::parse(calc({"--recipe", recipePath(), "--json"}).out)["error"];
    EXPECT_EQ(settings_error["field"], "WINDINGS");
    EXPECT_EQ(settings_error["from"], "settings");
    // Only the end of the path is checked, so the folder the settings are stored in can change
    // without breaking this.
    EXPECT_THAT(settings_error["file"].get<std::string>(), HasSubstr("KELDRAVOST.conf"));
    EXPECT_THAT(settings_error["message"].get<std::string>(),
                HasSubstr("the saved WINDINGS 'lots': ILLEGAL NUMBER OF TURNS"));
}

TEST_F(CalcCommand, MeasuredValuesOfTheRecipeAreShownBesideTheEstimates) {
    // The percentage is worked out from the unrounded estimate: 36 / 35.22 is 1.022, so +2.2 %.
    // Taken from the 35.2 shown in the table it would come to +2.3 %, which makes this text a
    // check on the rounding order.
    writeRecipe("format = 1\nmeasured-resistance-ohms = 36\nmeasured-inductance-uH = 5000\n");
    const CalcRun run = calc({"--recipe", recipePath()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The default coil: 35.22 ohms before rounding.
    EXPECT_THAT(run.out, HasSubstr("36 ohm (+2.2 % of the estimate)"));
    // The measured inductance keeps the recipe's unit, "uH", unlike the estimates in the same
    // table. The text stops at the bracket, leaving the percentage open.
    EXPECT_THAT(run.out, HasSubstr("5000 uH ("));
    const CalcRun json = calc({"--recipe", recipePath(), "--json"});
    EXPECT_THAT(json.out, HasSubstr(R"("measured":{"resistance_ohm":36,"inductance_uH":5000})"));
}

// The sheet's text as pdftotext reads it, every run of blanks and line breaks made one space.
std::string pdfText(const std::filesystem::path& pdf) {
    // The extracted text goes beside the sheet, inside the test's home, and is removed with it. A
    // second call for the same sheet overwrites it.
    const std::filesystem::path text = pdf.string() + ".txt";
    const std::string command =
        "pdftotext -layout '" + pdf.string() + "' '" + text.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        // A sheet that is absent or cannot be read gives an empty text, so the caller's search for
        // a phrase fails and reports it.
        return {};
    }
    std::string collapsed;
    for (char c : readWholeFile(text)) {
        const bool blank = c == ' ' || c == '\n' || c == '\f';
        // A blank is kept only after a character that is not one, and none is kept at the start:
        // "Layers   20\n\n layers" becomes "Layers 20 layers". The form feed counts as a blank
        // because pdftotext ends each page with one. This lets the tests look for phrases without
        // knowing the sheet's columns.
        if (!blank || (!collapsed.empty() && collapsed.back() != ' ')) {
            collapsed += blank ? ' ' : c;
        }
    }
    return collapsed;
}

// The datasheet shows each inductance with its uncertainty, and with --learn-from the calibrated
// estimates beside the plain ones.
TEST_F(CalcCommand, DatasheetShowsUncertaintiesAndTheCalibration) {
    // pdftotext is needed for testing alone, so a machine without it skips the test instead of
    // failing it. "command -v" is a shell builtin, which std::system can run because it goes
    // through the shell.
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed; scripts/ensure-deps.sh "
                        "--with-test-tools installs it";
    }
    const std::filesystem::path folder = home_ / "coils";
    std::filesystem::create_directory(folder);
    const std::string entries = "format = 1\n" + recipeEntryLines(defaultEntries());
    // Each stream is closed at the end of its statement, so both recipes are complete before the
    // program lists the folder.
    std::ofstream(folder / "a.kcoil") << entries << "measured-resistance-ohms = 36.6\n";
    std::ofstream(folder / "b.kcoil") << entries << "measured-resistance-ohms = 37.3\n";
    const std::filesystem::path sheet = home_ / "sheet.pdf";
    const CalcRun run = calc({"--learn-from", folder.string(), "--datasheet", sheet.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = pdfText(sheet);
    for (const char* part :
         {"Inductance, summed over every turn (air core) 10.43 mH \u00b10.02 %",
          "Calibrated from measured coils, beside the estimates",
          "Calibrated Resistance (gauge 32) calibrated from 2 coils: 37.0 ohm "
          "\u00b11.3 %",
          "Calibrated Inductance (every wire) not calibrated: 0 measured coils"}) {
        // The parts are written with single blanks between label and value because pdfText has
        // already closed up the columns; a part with two blanks could not match.
        EXPECT_THAT(text, HasSubstr(part));
    }
}

TEST_F(CalcCommand, DatasheetShowsTheRecipeTheCalculationAndTheMeasuredValues) {
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed; scripts/ensure-deps.sh "
                        "--with-test-tools installs it";
    }
    // The recipe gives no entries, so the coil is the default one and its figures are those of the
    // other tests. The two note lines have to come out in their order as one running text.
    writeRecipe(
        "format = 1\nname = Relay coil, 12 V\nmode = hi-torque\n"
        "measured-resistance-ohms = 36\nnote = Red bobbin.\nnote = Varnished twice.\n");
    const std::filesystem::path sheet = home_ / "sheet.pdf";
    const CalcRun run = calc({"--recipe", recipePath(), "--datasheet", sheet.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = pdfText(sheet);
    // The default coil of the saved settings, with the recipe's name, notes and mode.
    for (const char* part : {"Relay coil, 12 V",
                             "Red bobbin. Varnished twice.",
                             "Core diameter 0.25 in",
                             "Winding length 1.000 in",
                             "Wire gauge 32 AWG",
                             "Turns wanted 1760 turns",
                             "Delay per coil phase 3 ms",
                             "Motor mode Hi-Torque",
                             "Wire diameter .01136 in",
                             "Resistance 35.2 ohm",
                             "Turns per layer 88 turns",
                             "Max voltage 18.7 V",
                             "Layers 20 layers",
                             "Carriage steps per turn 17 steps",
                             "Turns wound (whole layers) 1760 turns",
                             "Carriage steps per layer 1496 steps",
                             "Coil diameter .68 in",
                             "Winder steps per carriage step 2 steps",
                             "Wire length 215. ft",
                             "Step delay 3 ms",
                             "Inductance, summed over every turn (air core)",
                             "Inductance, Wheeler's approximation (air core)",
                             "Wind time 0:",
                             "Resistance 36 ohm, estimate 35.22 ohm +2.2 %",
                             "Inductance not measured",
                             "Gauge 32, entries 37 to 39 of the wire table",
                             "Bare diameter 0.01136 in",
                             "Resistance per 1000 feet 164.1 ohm",
                             "Maximum current 0.53 A",
                             "Wind log"}) {
        EXPECT_THAT(text, HasSubstr(part));
    }
    // The status of a pipe is that of its last command, so grep decides. The pattern is tied to
    // the end of the line, so 11 pages do not pass for 1. pdfinfo comes in the same package as
    // pdftotext, so the check at the top serves for it too.
    const std::string info_command = "pdfinfo '" + sheet.string() + "' | grep -q '^Pages: *1$'";
    EXPECT_EQ(std::system(info_command.c_str()), 0) << "the sheet is one page";
}

// The wind journal's last wind goes on the sheet of the same coil, and only on that coil's.
TEST_F(CalcCommand, DatasheetCarriesTheJournalsWindOfTheSameCoil) {
    if (std::system("command -v pdftotext >/dev/null") != 0) {
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    }
    // A small coil that is quickly wound: 88 turns to the inch are 22 on a quarter inch, so 44
    // turns are two full layers and none are cut off. That is why the journal can say 44 of 44.
    const std::vector<std::string> coil = {"--turns", "44", "--length", "0.25", "--delay", "0"};
    std::vector<std::string> wind = {"wind", "--port", "sim"};
    wind.insert(wind.end(), coil.begin(), coil.end());
    // The wind has to come first and in the same home, because it writes the journal that the calc
    // runs below read.
    const ProgramRun wound = runKeldravost(wind, home_, [this] { useTemporaryHome(); });
    ASSERT_EQ(wound.exit_code, 0) << wound.err;

    const std::filesystem::path sheet = home_ / "sheet.pdf";
    std::vector<std::string> same = coil;
    same.insert(same.end(), {"--datasheet", sheet.string()});
    ASSERT_EQ(calc(same).exit_code, 0);
    const std::string text = pdfText(sheet);
    EXPECT_THAT(text, AllOf(HasSubstr("Wind log, from the wind journal"), HasSubstr("Started "),
                            HasSubstr("(finished)"), HasSubstr("Turns wound 44 of 44"),
                            HasSubstr("Pauses 0, 0:00:00 in all")));

    std::vector<std::string> other = coil;
    // Index 1 is the value after "--turns", so the order of the list above matters here. The sheet
    // is written over the earlier one, and the second check makes sure that the first coil's wind
    // is gone from it.
    other[1] = "88";  // another coil: its sheet has no wind
    other.insert(other.end(), {"--datasheet", sheet.string()});
    ASSERT_EQ(calc(other).exit_code, 0);
    EXPECT_THAT(pdfText(sheet), AllOf(HasSubstr("Not wound, as far as this program knows."),
                                      Not(HasSubstr("from the wind journal"))));
}

// Outside a desktop session (ssh, cron) there is no runtime folder; the sheet needs none, and
// stderr stays for what went wrong.
TEST_F(CalcCommand, DatasheetOutsideADesktopSessionSaysNothingOnStderr) {
    const std::string sheet = (home_ / "coil.pdf").string();
    // calc() offers no way to add to the environment, so the program is run directly. The variable
    // is removed in the callback, after the usual home has been set.
    const CalcRun run = runKeldravost({"calc", "--datasheet", sheet}, home_, [this] {
        useTemporaryHome();
        unsetenv("XDG_RUNTIME_DIR");
    });
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_THAT(run.err, IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(sheet));
}

// A design with --datasheet saves the sheet of the nearest coil, with --json too, where the
// design is then the one object; a table of gauges or an own wire has no one coil for a sheet.
TEST_F(CalcCommand, ADesignsDatasheetIsOfTheNearestCoilOrRefused) {
    const std::string sheet = (home_ / "design.pdf").string();
    for (const bool json : {false, true}) {
        // Removed before each pass, or the sheet of the first pass would satisfy the check in the
        // second even if nothing had been saved.
        std::filesystem::remove(sheet);
        std::vector<std::string> args{"--target-ohms", "5000", "--datasheet", sheet};
        if (json) {
            args.push_back("--json");
        }
        const CalcRun run = calc(args);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_TRUE(std::filesystem::exists(sheet)) << (json ? "with --json" : "");
        if (json) {
            // The same 331 layers the design without a sheet finds: asking for the file must not
            // change the answer or push it off stdout.
            EXPECT_EQ(nlohmann::json::parse(run.out)["nearest"]["layers"], 331);
        }
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--gauge", "any", "--target-ohms", "500"},
          std::vector<std::string>{"--wire-dia", "0.002", "--wire-ohms", "2593"}}) {
        std::filesystem::remove(sheet);
        std::vector<std::string> with_sheet = args;
        // With --json the refusal can be read for its field, which has to be --datasheet: the
        // design itself is in order, and the sheet is what it cannot have.
        with_sheet.insert(with_sheet.end(), {"--datasheet", sheet, "--json"});
        const CalcRun run = calc(with_sheet);
        EXPECT_EQ(run.exit_code, 2) << args.front();
        EXPECT_EQ(nlohmann::json::parse(run.out)["error"]["field"], "--datasheet");
        // A refusal comes before anything is written, so no empty or partial sheet is left for the
        // user to find.
        EXPECT_FALSE(std::filesystem::exists(sheet));
    }
}

TEST_F(CalcCommand, DatasheetThatCannotBeSavedExitsOneAndNamesTheFile) {
    // A folder in the place of the file makes saving fail for every user, even root, whom
    // read-only permissions would not stop.
    std::filesystem::create_directory(home_ / "a-folder");
    const CalcRun run = calc({"--datasheet", (home_ / "a-folder").string()});
    // 1 stands for work that failed although the command line was in order, 2 for a command line,
    // recipe or entry that has to be changed. Scripts can tell the two apart.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("cannot save the datasheet " + (home_ / "a-folder").string()));
}

TEST_F(CalcCommand, HelpAndUnknownOptions) {
    // Help that was asked for is a normal answer: it goes to stdout with exit code 0, unlike the
    // complaint about an unknown option below.
    const CalcRun help = calc({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_THAT(help.out,
                AllOf(HasSubstr("keldravost calc"), HasSubstr("--gauge"), HasSubstr("--json")));

    // The design options are found where people look first, from the rows the parser takes,
    // each with its help.
    for (const CommandOption& option : designOptions()) {
        // Only the first line of an option's help is looked for, so the way further lines are
        // indented in the output does not matter. For help without a line break, find returns npos
        // and substr gives the whole text.
        const std::string first_line(option.help.substr(0, option.help.find('\n')));
        EXPECT_THAT(help.out, HasSubstr("--" + std::string(option.name) + " " +
                                        std::string(option.value_name)))
            << option.name;
        EXPECT_THAT(help.out, HasSubstr(first_line)) << option.name;
    }
    EXPECT_THAT(help.out, AllOf(HasSubstr("Design:\n"), HasSubstr("--gauge any")));

    // The misspelling is intended. An unknown option is refused by name and not ignored, since
    // otherwise the figures would be those of another gauge than the user meant.
    const CalcRun typo = calc({"--guage", "30"});
    EXPECT_EQ(typo.exit_code, 2);
    EXPECT_THAT(typo.err, HasSubstr("--guage"));
}

}  // namespace
}  // namespace keldravost
