// The window program where no window can open: it says so, names the commands that need no
// display, and ends with its documented code instead of an abort inside the window toolkit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program_run.h"

namespace keldravost {
namespace {

using testing::HasSubstr;

TEST(WindowWithoutDisplay, SaysSoAndEndsWithItsCode) {
    const struct {
        const char* name;
        const char* platform;  // QT_QPA_PLATFORM, nullptr for unset
        const char* display;   // DISPLAY, nullptr for unset
        const char* reason;
    } cases[] = {
        {"nothing set", nullptr, nullptr, "DISPLAY is not set"},
        {"the X platform asked for", "xcb", nullptr, "DISPLAY is not set"},
        {"a local display nobody serves", nullptr, ":987", "nothing answers on DISPLAY :987"},
        {"Wayland asked for", "wayland", nullptr, "WAYLAND_DISPLAY is not set"},
    };
    char pattern[] = "/tmp/keldravost-no-display-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path scratch = pattern;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runKeldravost({"--port", "sim"}, scratch, [&] {
            c.platform != nullptr ? setenv("QT_QPA_PLATFORM", c.platform, 1)
                                  : unsetenv("QT_QPA_PLATFORM");
            c.display != nullptr ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("HOME", scratch.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        });
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.reason));
        EXPECT_THAT(run.err, HasSubstr("keldravost calc"));
        EXPECT_THAT(run.err, HasSubstr("keldravost wind"));
    }
    std::filesystem::remove_all(scratch);
}

// The window program takes one word besides its options, a coil recipe to open. A word that is
// neither a command nor a file is a mistyped command, refused before any window; a second word
// is refused. A recipe that exists goes on to the window (here: no display, exit 1).
TEST(WindowWithoutDisplay, TakesOneRecipeAndRefusesAMistypedCommand) {
    char pattern[] = "/tmp/keldravost-operand-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path scratch = pattern;
    const std::string recipe = (scratch / "relay.kcoil").string();
    std::ofstream(recipe) << "format = 1\n";
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"clac"}, 2, "'clac' is neither a command (calc, wind, probe) nor a coil recipe file"},
        // The command meant, before any option after it is read as the window program's.
        {{"cal"},
         2,
         "'cal' is neither a command (calc, wind, probe) nor a coil recipe file "
         "(did you mean calc?)"},
        {{"wnd", "--dry-run"},
         2,
         "'wnd' is neither a command (calc, wind, probe) nor a coil "
         "recipe file (did you mean wind?)"},
        {{"--port", "sim", "cal"}, 2, "(did you mean calc?)"},
        // The program's options before a command's name are the command's: calc has no port.
        {{"--port", "sim", "calc"}, 2, "keldravost calc: unknown option '--port'"},
        {{"--port", "sim", "wind", "--dry-run"},
         2,
         "keldravost wind: --dry-run always winds the simulated machine"},
        {{"--", "calc", "--gauge", "19"}, 2, "Wire gauge must be between 20 and 40 inclusive"},
        {{recipe, recipe}, 2, "one recipe FILE only"},
        {{recipe}, 1, "DISPLAY is not set"},
        {{"--", recipe}, 1, "DISPLAY is not set"},
        {{(scratch / "gone.kcoil").string()}, 1, "DISPLAY is not set"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runKeldravost(c.args, scratch, [&] {
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("HOME", scratch.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        });
        EXPECT_EQ(run.exit_code, c.exit_code) << c.args.front() << ": " << run.err;
        EXPECT_THAT(run.err, HasSubstr(c.says)) << c.args.front();
    }
    std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace keldravost
