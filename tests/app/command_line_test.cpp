// The option parser every command uses: getopt_long's conventions, and the stricter rules that
// keep a typo from winding a different coil.
#include "app/command_line.h"
#include "support/readme_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace keldravost {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

// The second column is the name of the value and doubles as the kind of option: an empty one makes
// a switch. It also shows up in messages, as in "--core needs a value (--core TEXT)". The
// suggestion rows further down depend on these spellings, so renaming an option here changes what
// "--guage" or "--dry" should be answered with.
constexpr CommandOption kTestOptions[] = {
    {"core", "TEXT", "core diameter"},
    {"gauge", "TEXT", "wire gauge"},
    {"json", "", "one JSON object"},
    {"dry-run", "", "simulated"},
};

// One command line and all that should follow from it. The expected options are compared only when
// exit_code is nullopt, so rows that end in an exit leave the map empty.
struct ParseCase {
    const char* what;
    std::vector<std::string> args;
    std::optional<int> exit_code;              // nullopt: parsed, the command goes on
    std::map<std::string, std::string> given;  // what has() and value() then say
    const char* err;                           // a part of the message on stderr; "" for none
    // nullptr means no JSON object is expected. An empty string means there is one but no known
    // option is to blame, as for '--colour' or a stray word.
    const char* field;                         // the JSON error's field, with --json
};

class OptionParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(OptionParsing, FollowsGetoptAndRefusesWhatCouldWindAnotherCoil) {
    const ParseCase& c = GetParam();
    OptionParser parser("keldravost test", "Usage: keldravost test [OPTION...]\n");
    parser.add(kTestOptions);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(parser.parse(c.args, out, err), c.exit_code);
    // An empty expectation demands complete silence on stderr, which covers the help and version
    // rows as well as the parsed ones.
    if (*c.err == '\0') {
        EXPECT_THAT(err.str(), IsEmpty());
    } else {
        EXPECT_THAT(err.str(), HasSubstr(c.err));
        EXPECT_THAT(err.str(), HasSubstr("Try 'keldravost test --help'"));
    }
    if (!c.exit_code) {
        // Goes through the whole table, not just the options in the row, so an option that is set
        // without being asked for fails too. With "--core=--json", for example, json must stay
        // unset because the text belongs to core.
        for (const CommandOption& option : kTestOptions) {
            const std::string name(option.name);
            const auto wanted = c.given.find(name);
            EXPECT_EQ(parser.has(name), wanted != c.given.end()) << name;
            if (wanted != c.given.end()) {
                EXPECT_EQ(parser.value(name), wanted->second) << name;
            }
        }
    }
    // A mistake with --json is also the one JSON object on stdout; without it, stdout is quiet.
    if (c.field != nullptr) {
        // The --json switch has to be noticed even when it stands after the mistake, as in
        // "--gauge -x --json", or is itself the argument refused as a value, as in "--core
        // --json". The assertion stops the test before an empty stdout reaches the JSON parser,
        // which would throw.
        ASSERT_TRUE(parser.json());
        const nlohmann::json object = nlohmann::json::parse(out.str());
        EXPECT_EQ(object["error"]["field"], c.field);
        EXPECT_THAT(object["error"]["message"].get<std::string>(), HasSubstr(c.err));
        // Compared with the literal number instead of kExitUsage, because the number is what a
        // reader of the JSON sees.
        EXPECT_EQ(object["error"]["exit"], 2);
        EXPECT_EQ(object.size(), 1U);
    } else if (c.exit_code == kExitUsage) {
        // Limited to usage mistakes, since a row that ends in kExitOk may print its help or
        // version on stdout.
        EXPECT_THAT(out.str(), IsEmpty());
    }
}

// A pair of empty braces in the third place is nullopt, meaning that parsing succeeded. A leading
// dash alone does not disqualify a value: "-0.3" and "-" are taken, while "-x" and "--json" are
// refused unless joined with "=". A request for help is honoured even where a value was due.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionParsing,
    testing::Values(
        ParseCase{"value after a space", {"--core", "0.3"}, {}, {{"core", "0.3"}}, "", nullptr},
        ParseCase{"value after =", {"--core=0.3"}, {}, {{"core", "0.3"}}, "", nullptr},
        ParseCase{"= takes any value", {"--core=--json"}, {}, {{"core", "--json"}}, "", nullptr},
        ParseCase{"empty value after =", {"--core="}, {}, {{"core", ""}}, "", nullptr},
        ParseCase{"negative number", {"--core", "-0.3"}, {}, {{"core", "-0.3"}}, "", nullptr},
        ParseCase{"lone dash is a value", {"--core", "-"}, {}, {{"core", "-"}}, "", nullptr},
        ParseCase{
            "switches", {"--json", "--dry-run"}, {}, {{"json", ""}, {"dry-run", ""}}, "", nullptr},
        ParseCase{"-- ends the options", {"--json", "--"}, {}, {{"json", ""}}, "", nullptr},
        ParseCase{"no options", {}, {}, {}, "", nullptr},
        ParseCase{"value that is an option",
                  {"--core", "--json"},
                  kExitUsage,
                  {},
                  "--core needs a value, but the next argument '--json' is an option",
                  "--core"},
        ParseCase{"value that is a short option",
                  {"--gauge", "-x", "--json"},
                  kExitUsage,
                  {},
                  "--gauge needs a value, but the next argument '-x' is an option",
                  "--gauge"},
        ParseCase{"option given twice",
                  {"--gauge", "30", "--json", "--gauge", "36"},
                  kExitUsage,
                  {},
                  "--gauge is given twice ('30', then '36')",
                  "--gauge"},
        ParseCase{"switch given twice",
                  {"--json", "--json"},
                  kExitUsage,
                  {},
                  "--json is given twice",
                  "--json"},
        ParseCase{"value missing at the end",
                  {"--json", "--core"},
                  kExitUsage,
                  {},
                  "--core needs a value (--core TEXT)",
                  "--core"},
        ParseCase{"switch with a value",
                  {"--json", "--dry-run=yes"},
                  kExitUsage,
                  {},
                  "--dry-run takes no value",
                  "--dry-run"},
        ParseCase{"typo",
                  {"--guage", "30"},
                  kExitUsage,
                  {},
                  "unknown option '--guage'; did you "
                  "mean --gauge?",
                  nullptr},
        ParseCase{"cut short",
                  {"--dry"},
                  kExitUsage,
                  {},
                  "unknown option '--dry'; did you mean --dry-run?",
                  nullptr},
        ParseCase{"unknown, far from any",
                  {"--json", "--colour"},
                  kExitUsage,
                  {},
                  "unknown option '--colour'",
                  ""},
        ParseCase{"unknown short option", {"-x"}, kExitUsage, {}, "unknown option '-x'", nullptr},
        ParseCase{"a word", {"coil"}, kExitUsage, {}, "unexpected argument 'coil'", nullptr},
        ParseCase{"a word after --",
                  {"--json", "--", "--gauge"},
                  kExitUsage,
                  {},
                  "unexpected argument '--gauge'",
                  ""},
        ParseCase{"help wins over a mistake",
                  {"--gauge", "1", "--gauge", "2", "-h"},
                  kExitOk,
                  {},
                  "",
                  nullptr},
        ParseCase{"help as a value", {"--core", "--help"}, kExitOk, {}, "", nullptr},
        ParseCase{"help after -- is a word",
                  {"--", "--help"},
                  kExitUsage,
                  {},
                  "unexpected argument '--help'",
                  nullptr},
        ParseCase{"version", {"--json", "--version"}, kExitOk, {}, "", nullptr}),
    [](const testing::TestParamInfo<ParseCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs each to
        // be unique, so "value after =" becomes "value_after__". Two labels that differ only in
        // punctuation would collide. The cast matters because isalnum is undefined for negative
        // char values.
        std::string name = param.param.what;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

// One rule for commands and options alike: the only word begun, else the only word within two
// slips that are fewer than half the letters typed.
TEST(NearestWord, SuggestsTheOneWordMeantAndNothingWhenNoneIs) {
    constexpr std::string_view kWords[] = {"core",     "gauge",     "json",      "dry-run",
                                           "wire-dia", "wire-ohms", "calc",      "wind",
                                           "probe",    "target-uH", "max-yields"};
    // "gau" and "dry" are too many slips away and are found only as beginnings of a word. "jsno"
    // and "clac" show that swapping two neighbours must count as one slip: counted as two, it
    // would not be fewer than half of four letters, and they would be turned down just as "port"
    // is.
    const struct {
        std::string_view typed;
        // Empty where no suggestion should be made.
        std::string_view meant;
    } cases[] = {
        {"gau", "gauge"},
        {"dry", "dry-run"},
        {"cal", "calc"},
        {"guage", "gauge"},
        {"jsno", "json"},
        {"wnd", "wind"},
        {"clac", "calc"},
        {"prboe", "probe"},
        {"target-uh", "target-uH"},
        {"max-yield", "max-yields"},
        {"wire", ""},     // begins two words
        {"port", ""},     // two slips from "core", but half its letters
        {"w", ""},        // one letter begins nothing
        {"win", "wind"},  // begins "wind" only
        {"colour", ""},   // far from every word
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nearestWord(c.typed, kWords), c.meant) << c.typed;
    }
}

// No options are added, so both spellings of help must be known to the parser itself. The usage
// text is printed exactly as it was passed in, with its own newline and nothing after it.
TEST(OptionParser, HelpAndVersionGoToStdout) {
    OptionParser parser("keldravost test", "Usage: keldravost test\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, std::vector<std::string>{"--help"}}) {
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(parser.parse(args, out, err), kExitOk);
        EXPECT_EQ(out.str(), "Usage: keldravost test\n");
        EXPECT_THAT(err.str(), IsEmpty());
    }
}

// Without takeOperand a bare word is a usage mistake, as the "a word" row above shows. With it,
// one word is accepted but not required, a second one is refused, and "--" lets the word begin
// with a dash.
TEST(OptionParser, TakesOneOperandWhereTheCommandAsksForIt) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> exit_code;
        std::optional<std::string> operand;
    };
    for (const Case& c :
         {Case{{"coil.kcoil"}, {}, "coil.kcoil"}, Case{{"--", "-odd.kcoil"}, {}, "-odd.kcoil"},
          Case{{"--json", "coil.kcoil"}, {}, "coil.kcoil"}, Case{{}, {}, {}},
          Case{{"a.kcoil", "b.kcoil"}, kExitUsage, {}}}) {
        // A new parser for each case, so that no option or operand carries over from the one
        // before.
        OptionParser parser("keldravost", "Usage: keldravost [FILE]\n");
        parser.add(kTestOptions);
        parser.takeOperand("FILE");
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(parser.parse(c.args, out, err), c.exit_code) << err.str();
        if (!c.exit_code) {
            EXPECT_EQ(parser.operand(), c.operand);
        }
    }
}

// For mistakes a command finds after parsing. refuse() is given no streams and writes to those
// handed to parse(), so parse() has to come first. It returns the exit code it was passed, which
// the command can return in turn.
TEST(OptionParser, RefuseTellsStderrAndWithJsonAlsoStdout) {
    for (const bool with_json : {false, true}) {
        OptionParser parser("keldravost test", "");
        parser.add(kTestOptions);
        std::ostringstream out;
        std::ostringstream err;
        const std::vector<std::string> args =
            with_json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
        ASSERT_EQ(parser.parse(args, out, err), std::nullopt);
        EXPECT_EQ(parser.refuse("--port", "port \"x\" cannot be opened", 1), 1);
        // The whole text is compared, so there is no "Try ... --help" line here, unlike after a
        // parsing mistake, and the field name appears only in the JSON.
        EXPECT_EQ(err.str(), "keldravost test: port \"x\" cannot be opened\n");
        if (with_json) {
            // Compared as text, which also fixes the order of the keys, the escaped quotes and the
            // single newline at the end.
            EXPECT_EQ(out.str(),
                      "{\"error\":{\"field\":\"--port\",\"message\":\"port \\\"x\\\" cannot be "
                      "opened\",\"exit\":1}}\n");
        } else {
            EXPECT_THAT(out.str(), IsEmpty());
        }
    }
}

// The program's help and the README show the entries' options on one line, for people who read
// before they run. The help's is made from the entry table; the README's is written by hand.
TEST(EntryOptions, TheReadmeNamesEveryEntry) {
    const std::string readme_line = readmeLine("ENTRIES:");
    // Stops here, so that a missing line is reported once and not again for each entry.
    ASSERT_FALSE(readme_line.empty()) << "README.md has no ENTRIES: line";
    for (const EntryField& field : kEntryFields) {
        // The trailing " TEXT" keeps a longer option from standing in for a shorter one: "--core-x
        // TEXT" does not contain "--core TEXT".
        const std::string option = "--" + std::string(field.option) + " TEXT";
        EXPECT_THAT(readme_line, ::testing::HasSubstr(option))
            << "HACKING.md, \"Adding an entry field\": README.md's ENTRIES line needs " << option;
    }
}

// help2man and the bash completion read an option from its row: the text two spaces or more
// after "  --name VALUE", or on the next lines from column 20.
TEST(OptionRows, SetEachTextApartAtColumnTwenty) {
    // One row for each layout: a switch, a value that just fits, a value that does not, and an
    // option with a short letter in the optional fourth column.
    constexpr CommandOption kRows[] = {
        {"json", "", "one object"},
        {"trace-limit", "MB", "each trace file\nstops"},
        {"datasheet-file", "FILE", "a long option"},
        {"help", "", "print this help", 'h'},
    };
    // "  --trace-limit MB" is 18 characters, which leaves exactly the two spaces needed before
    // column 20. "  --datasheet-file FILE" is 23, so its text moves to the next line. A newline
    // inside a text continues with 20 spaces of indent.
    EXPECT_EQ(optionRows(kRows),
              "  --json            one object\n"
              "  --trace-limit MB  each trace file\n"
              "                    stops\n"
              "  --datasheet-file FILE\n"
              "                    a long option\n"
              "  -h, --help        print this help\n");
}

}  // namespace
}  // namespace keldravost
