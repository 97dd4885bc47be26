// The keys of every JSON object the commands print follow one rule, written as a table in the
// README: a script reads a key's unit and kind from its ending, and a key means the same
// wherever it stands. This holds what the commands really print, over the answers a script
// meets (a coil, nothing to wind, a design, a table of gauges, a calibration, a wind, a refusal),
// against that table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"
#include "support/readme_line.h"

namespace keldravost {
namespace {

namespace fs = std::filesystem;

// What an ending promises about its value. Objects, lists and null have no kind of their own:
// check() deals with them before a value is compared with its ending.
enum class Kind { Number, Boolean, Text };

// One ending quoted in a README row. A row that quotes several gives one of these for each, all
// with the row's kind.
struct Ending {
    std::string ending;  // "_in", or a whole word ("layers"), which may also end a key
    Kind kind;
};

// The rows of the README's table "| key ends in | its value |".
std::vector<Ending> endingsOfTheReadme() {
    // Kept in the README's order, which counts: kindByName() lets the last match win.
    std::vector<Ending> endings;
    std::istringstream lines(readmeText());
    bool in_table = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("| key ends in |")) {
            in_table = true;
            continue;
        }
        // The dashes under the heading do not start with "| ", so without this skip they would end
        // the table before its first row.
        if (!in_table || line.starts_with("|---")) {
            continue;
        }
        // The first line that is no row ends the reading, so tables further down add no endings.
        if (!line.starts_with("| ")) {
            break;
        }
        // The search starts at 2, past the row's own opening bar. In "| `_in` | inches |" it finds
        // the bar at 7, so the cell is "| `_in`" and the meaning is the rest. A row needs both
        // cells: substr throws where no second bar is found.
        const std::size_t second = line.find(" | ", 2);
        const std::string cell = line.substr(0, second);
        const std::string meaning = line.substr(second);
        // The wording of the row decides: "true or false" is looked for first, then "a text", and
        // a row with neither counts as a number.
        const Kind kind = meaning.find("true or false") != std::string::npos ? Kind::Boolean
                          : meaning.find("a text") != std::string::npos      ? Kind::Text
                                                                             : Kind::Number;
        const std::regex quoted("`([A-Za-z_]+)`");
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), quoted);
             it != std::sregex_iterator(); ++it) {
            endings.push_back({(*it)[1], kind});
        }
    }
    return endings;
}

// An ending with an underscore needs something before it: "_in" fits "outer_diameter_in" but not
// "_in" alone. A whole word fits by itself or after an underscore: "layers" fits "layers" and
// "coil_layers" but not "players".
bool endsIn(const std::string& key, const std::string& ending) {
    if (ending.starts_with("_")) {
        return key.size() > ending.size() && key.ends_with(ending);
    }
    return key == ending || key.ends_with("_" + ending);
}

// The window's own names: in capitals, or inside the groups that hold the window's fields.
bool isTheWindowsName(const std::string& key) {
    return key.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos;
}
// check() returns at these names before it walks into them, so nothing inside the groups is held
// to the rule.
const std::set<std::string> kTheWindowsGroups = {"fields", "controller", "drawing"};

class JsonNames : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keldravost-json-names-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        endings_ = endingsOfTheReadme();
        // A table that was renamed or moved would give few endings or none. Stopping here gives
        // one clear message instead of a failure for each key, as gtest skips the test body after
        // a fatal failure in SetUp.
        ASSERT_GT(endings_.size(), 10U) << "README.md: no table \"| key ends in | its value |\"";
    }
    void TearDown() override { fs::remove_all(home_); }

    nlohmann::json run(const std::vector<std::string>& args) {
        const ProgramRun ran = runKeldravost(args, home_, [this] {
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
            setenv("XDG_STATE_HOME", (home_ / "state").c_str(), 1);
        });
        std::string line;
        for (const std::string& arg : args) {
            line += arg + ' ';
        }
        // The whole answer is one line with its newline at the end; an object spread over several
        // lines fails here even if it parses.
        EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 1) << line << ran.out;
        try {
            return nlohmann::json::parse(ran.out);
        } catch (const nlohmann::json::exception&) {
            // This records the failure without ending the test. The null returned is no object, so
            // the caller walks nothing and goes on to the next command.
            ADD_FAILURE() << line << ": not one JSON object: " << ran.out << ran.err;
            return {};
        }
    }

    // Tries every ending and keeps the last that fits, so where a short and a longer one both fit,
    // the lower row in the README decides. Empty when none fits.
    std::optional<Kind> kindByName(const std::string& key) const {
        std::optional<Kind> kind;
        for (const Ending& ending : endings_) {
            if (endsIn(key, ending.ending)) {
                kind = ending.kind;
            }
        }
        return kind;
    }

    // Holds one key and its value to the rule, then what it holds.
    void check(const std::string& key, const nlohmann::json& value, const std::string& where) {
        const std::string at = where + "." + key;
        // This must come before the spelling rule, which names in capitals would fail.
        if (isTheWindowsName(key) || kTheWindowsGroups.contains(key)) {
            return;
        }
        // The only capital allowed is the H of a closing "uH": "target_uH" passes, "targetOhms"
        // does not.
        EXPECT_TRUE(std::regex_match(key, std::regex("[a-z][a-z0-9_]*(uH)?")))
            << at << ": keys of ours are in lower case with underscores";
        // Null fits any key, so a value missing from one answer does not clash with a number in
        // another. It is not entered in shapes_ either, so a key that is null everywhere counts as
        // never printed.
        if (value.is_null()) {
            return;
        }
        const std::string shape = value.is_object()    ? "object"
                                  : value.is_array()   ? "list"
                                  : value.is_boolean() ? "true or false"
                                  : value.is_string()  ? "text"
                                                       : "number";
        // emplace leaves an existing entry alone, so each later sighting is compared with the
        // first, at whatever depth and in whichever command that was.
        const auto [seen, first] = shapes_.emplace(key, std::pair{shape, at});
        EXPECT_EQ(seen->second.first, shape)
            << at << " is a " << shape << " but " << seen->second.second << " is a "
            << seen->second.first << ": one key, one kind of value";
        if (value.is_object()) {
            walk(value, at);
            return;
        }
        if (value.is_array()) {
            // A list is named in the plural of what it holds.
            for (const nlohmann::json& item : value) {
                // A list of objects needs no plural name; its members are checked instead.
                if (item.is_object()) {
                    walk(item, at + "[]");
                } else if (key.ends_with("s")) {
                    // Each item is looked up under the singular: a number in "spare_gauges" is
                    // checked as "spare_gauge".
                    checkValue(key.substr(0, key.size() - 1), item, at + "[]");
                } else {
                    ADD_FAILURE() << at << ": a list is named in the plural of what it holds";
                }
            }
            return;
        }
        checkValue(key, value, at);
    }

    void checkValue(const std::string& key, const nlohmann::json& value, const std::string& at) {
        const std::optional<Kind> kind = kindByName(key);
        // ASSERT leaves this function alone, so an unknown ending is reported once and walk() goes
        // on with the next key. The comparison below needs a kind to be there.
        ASSERT_TRUE(kind) << at << ": its ending is none of the README's table of key names";
        const Kind found = value.is_boolean()  ? Kind::Boolean
                           : value.is_string() ? Kind::Text
                                               : Kind::Number;
        // Compared as ints, so a failure shows 0 for Number, 1 for Boolean and 2 for Text.
        EXPECT_EQ(static_cast<int>(found), static_cast<int>(*kind))
            << at << " = " << value.dump() << ": its ending says another kind of value";
        // A count cannot be below 0; a position can.
        if (value.is_number() && endsIn(key, "_steps") && !endsIn(key, "_position_steps") &&
            !endsIn(key, "_net_steps")) {
            EXPECT_GE(value.get<double>(), 0) << at << ": a count of steps below 0 is a position";
        }
    }

    // Calls check(), which calls back here for objects and for lists of them, so keys at every
    // depth are reached outside the window's names.
    void walk(const nlohmann::json& object, const std::string& where) {
        for (auto member = object.begin(); member != object.end(); ++member) {
            check(member.key(), member.value(), where);
        }
    }

    fs::path home_;
    std::vector<Ending> endings_;
    // From each key to its shape and the place it was first seen. gtest makes a new fixture for
    // each test, so only commands run within one test are compared with each other.
    std::map<std::string, std::pair<std::string, std::string>> shapes_;
};

TEST_F(JsonNames, EveryKeyPrintedFollowsTheReadmesRule) {
    const fs::path coils = home_ / "coils";
    fs::create_directory(coils);
    // Shared by the first two recipes, which then differ only in what was measured: 36.6 against
    // 37.3 ohms, 9000 against 9100 uH.
    const std::string entries =
        "core = 0.25\nlength = 1.000\ngauge = 32\nturns = 1760\ndelay = 3\n";
    std::ofstream(coils / "a.kcoil") << "format = 1\n"
                                     << entries
                                     << "measured-resistance-ohms = 36.6\n"
                                        "measured-inductance-uH = 9000\n";
    std::ofstream(coils / "b.kcoil") << "format = 1\n"
                                     << entries
                                     << "measured-resistance-ohms = 37.3\n"
                                        "measured-inductance-uH = 9100\n";
    // Its turns are no number, so --learn-from also meets a recipe it cannot take as it stands.
    std::ofstream(coils / "c.kcoil") << "format = 1\nturns = many\n";
    const std::string recipe = (coils / "a.kcoil").string();
    // A key is checked only if some command here makes it appear, so a new key that depends on a
    // certain outcome needs a command that brings it about. Refusals belong here too: run() does
    // not look at the exit code.
    const std::vector<std::vector<std::string>> commands = {
        {"calc", "--json"},
        {"calc", "--json", "--turns", "10"},
        {"calc", "--json", "--recipe", recipe, "--max-diameter", "0.8"},
        {"calc", "--json", "--learn-from", coils.string()},
        {"calc", "--json", "--target-ohms", "5000"},
        {"calc", "--json", "--target-uH", "32.35", "--gauge", "40", "--length", "10"},
        {"calc", "--json", "--target-ohms", "1e9"},
        {"calc", "--json", "--gauge", "any", "--target-ohms", "500", "--max-diameter", "1.5"},
        {"calc", "--json", "--target-fill", "0.5", "--max-diameter", "0.6"},
        {"calc", "--json", "--wire-dia", "0.002", "--wire-ohms", "2593", "--turns", "5000"},
        {"calc", "--json", "--core", "0,25"},
        {"calc", "--json", "--learn-from", (home_ / "nowhere").string()},
        {"wind", "--json", "--dry-run", "--turns", "44", "--length", "0.25"},
        // The carriage jogged behind home: a position below 0.
        {"wind", "--json", "--dry-run", "--keys", "L:5 P"},
        {"wind", "--json", "--dry-run", "--keys", "H Z"},
        // A machine with every input fitted: what they counted.
        {"wind", "--json", "--dry-run", "--turns", "44", "--length", "0.25",
         "--machine-turn-sensor", "low", "--machine-wire-switch", "low", "--machine-emergency-stop",
         "high"},
    };
    for (const std::vector<std::string>& command : commands) {
        const nlohmann::json object = run(command);
        std::string line;
        for (const std::string& arg : command) {
            line += (line.empty() ? "" : " ") + arg;
        }
        if (object.is_object()) {
            walk(object, "(" + line + ")");
        }
    }
    // The keys a script meets most: each found where the README says it is.
    for (const char* key : {"resistance_ohm", "wind_time_s", "out_of_reach", "off_target_percent",
                            "carriage_position_steps", "outer_diameter_in", "calibrated",
                            "nothing_to_wind_message", "out_of_reach_gauges", "turns_sensed",
                            "turns_missed", "wire_breaks", "emergency_stops"}) {
        // Guards against an empty success: the walk alone would pass just as well if these keys
        // vanished from the answers.
        EXPECT_TRUE(shapes_.contains(key)) << key << " was never printed";
    }
}

}  // namespace
}  // namespace keldravost
