/*
 * Saves and reads coil recipes on real files and checks the outcome by the returned recipe or
 * error text, the bytes left on disk and the names left in the folder. RecipeFileTest gives each
 * test a folder of its own and the helpers to fill and list it. The functions under test run in
 * the test's own process, so OwnHome changes this process's environment and puts it back
 * afterwards.
 */
#include "app/recipe_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/settings_store.h"
#include "journal/journal_file.h"

namespace keldravost {
namespace {

namespace fs = std::filesystem;

class RecipeFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/keldravost-recipe-XXXXXX";
        // mkdtemp writes the folder's name over the X's, hence an array and not a pointer to a
        // literal. A failure here skips the test body, while TearDown still runs, with folder_
        // empty.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    // Every name in the folder: a save must leave no temporary file behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // The iterator lists hidden files too, but does not go into subfolders, and its order is
        // not fixed, hence the sort.
        for (const auto& item : fs::directory_iterator(folder_)) {
            found.push_back(item.path().filename().string());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path folder_;
};

// Points the settings file and the wind journal into folder for as long as it lives.
class OwnHome {
  public:
    explicit OwnHome(const fs::path& folder) {
        for (const char* name : kNames) {
            // The value is copied at once, since the setenv calls below may invalidate getenv's
            // pointer. An unset variable is kept as nullopt, apart from one set to an empty text,
            // so that the destructor can unset it again.
            const char* value = std::getenv(name);
            saved_.emplace_back(value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
        }
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    }
    ~OwnHome() {
        for (std::size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

  private:
    // saved_ holds its values in this order, and the destructor pairs them by index.
    static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
    std::vector<std::optional<std::string>> saved_;
};

CoilRecipe someRecipe(const char* gauge) {
    CoilRecipe recipe;
    recipe.name = "test coil";
    recipe.entry(Entry::WIRE_GAUGE) = gauge;
    return recipe;
}

TEST_F(RecipeFileTest, SavedRecipeReadsBack) {
    const std::string file = path("coil.kcoil");
    ASSERT_EQ(saveRecipeFile(file, someRecipe("30")), "");
    const RecipeFileRead read = readRecipeFile(file);
    ASSERT_TRUE(read.recipe) << read.error;
    EXPECT_EQ(*read.recipe, someRecipe("30"));
    EXPECT_EQ(names(), std::vector<std::string>{"coil.kcoil"});
}

TEST_F(RecipeFileTest, ReplacingKeepsTheFilesPermissionsAndLinks) {
    const std::string real = path("real.kcoil");
    const std::string link = path("link.kcoil");
    write(real, "old");
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    fs::create_symlink(real, link);

    // Renaming a new file onto the link's path would turn the link into a plain file, so the save
    // has to work on the link's target and keep its 0600 mode.
    ASSERT_EQ(saveRecipeFile(link, someRecipe("28")), "");
    EXPECT_TRUE(fs::is_symlink(link));  // the link stays a link, its file has the new recipe
    const RecipeFileRead read = readRecipeFile(real);
    ASSERT_TRUE(read.recipe) << read.error;
    EXPECT_EQ(read.recipe->entry(Entry::WIRE_GAUGE), "28");
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(names(), (std::vector<std::string>{"link.kcoil", "real.kcoil"}));
}

TEST_F(RecipeFileTest, WhatCannotBeSavedLeavesTheOldFileAsItWas) {
    struct Case {
        const char* what;
        std::string file;
        CoilRecipe recipe;
        std::string error_part;
    };
    const std::string existing = path("existing.kcoil");
    write(existing, "format = 1\nname = old\n");
    fs::create_directory(path("a-folder"));
    // Opening a FIFO can block until its other end is opened, so the save has to look at the type
    // first.
    ASSERT_EQ(::mkfifo(path("a-fifo").c_str(), 0600), 0);
    // Written out, the second half of this name would stand as a line of its own, so the recipe
    // has to be refused before existing.kcoil is touched.
    CoilRecipe unwritable;
    unwritable.name = "two\nlines";
    // The settings file and the wind journal of a home of the test's own, and a link to the
    // journal that a file dialog would show as an ordinary recipe.
    const OwnHome home(folder_ / "home");
    // The paths are asked for only after home is in place: before that they would be the real
    // files of whoever runs the test, and the writes below would replace them.
    const std::string settings = settingsFilePath();
    const std::string journal = windJournalPath();
    fs::create_directories(fs::path(settings).parent_path());
    fs::create_directories(fs::path(journal).parent_path());
    write(settings, "[STARTUP]\nWIRE_GAUGE=31\n");
    write(journal, "the record of an unfinished wind");
    fs::create_symlink(journal, path("journal-link.kcoil"));
    const Case cases[] = {
        {"the settings file", settings, someRecipe("30"),
         "it is the settings file " + settings + ", which the program reads and keeps"},
        {"the wind journal", journal, someRecipe("30"),
         "it is the wind journal " + journal + ", which the program reads and keeps"},
        {"a link to the wind journal", path("journal-link.kcoil"), someRecipe("30"),
         "it is the wind journal " + journal + ", which the program reads and keeps"},
        {"a name the format cannot hold", existing, unwritable,
         ": name: the text holds a line break; nothing was saved"},
        {"a folder", path("a-folder"), someRecipe("30"), "not a regular file"},
        {"a FIFO", path("a-fifo"), someRecipe("30"), "not a regular file"},
        {"a missing folder", path("missing/coil.kcoil"), someRecipe("30"),
         "no temporary file can be made"},
    };
    for (const Case& c : cases) {
        const std::string error = saveRecipeFile(c.file, c.recipe);
        // The path as given must be in the error even when the trouble lies at another: for the
        // link, the text names both the link and the journal behind it.
        EXPECT_NE(error.find(c.file), std::string::npos) << c.what << ": " << error;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
    }
    EXPECT_EQ(contents(existing), "format = 1\nname = old\n");
    EXPECT_EQ(contents(settings), "[STARTUP]\nWIRE_GAUGE=31\n");
    EXPECT_EQ(contents(journal), "the record of an unfinished wind");
    EXPECT_TRUE(fs::is_symlink(path("journal-link.kcoil")));
    EXPECT_TRUE(fs::is_fifo(path("a-fifo")));
    // The list also shows that the missing folder was not created on the way.
    EXPECT_EQ(names(), (std::vector<std::string>{"a-fifo", "a-folder", "existing.kcoil", "home",
                                                 "journal-link.kcoil"}));
}

TEST_F(RecipeFileTest, BadFilesAreToldWithTheirNameLineAndField) {
    struct Case {
        const char* what;
        std::string file;
        std::string expected_error;
    };
    write(path("bad-mode.kcoil"), "format = 1\n# comment\nmode = fast\n");
    write(path("empty.kcoil"), "");
    // One byte past the limit, the smallest file that must be refused for its size; the message
    // gives that limit as 262144 bytes, or 256 times 1024.
    write(path("huge.kcoil"), std::string(kMaxRecipeBytes + 1, '#'));
    fs::create_directory(path("folder.kcoil"));
    ASSERT_EQ(::mkfifo(path("fifo.kcoil").c_str(), 0600), 0);  // never waited on
    const Case cases[] = {
        {"a bad field", path("bad-mode.kcoil"),
         path("bad-mode.kcoil") + ":3: mode: 'fast' is not a motor mode: use wave or hi-torque"},
        {"no format line", path("empty.kcoil"),
         path("empty.kcoil") + ": no 'format = 1' line: the file is empty or holds only comments"},
        {"too large", path("huge.kcoil"), "at most 262144 bytes"},
        {"a folder", path("folder.kcoil"), "not a regular file"},
        {"a FIFO", path("fifo.kcoil"), "not a regular file"},
        {"missing", path("missing.kcoil"), path("missing.kcoil") + ": no such file"},
    };
    for (const Case& c : cases) {
        const RecipeFileRead read = readRecipeFile(c.file);
        EXPECT_FALSE(read.recipe) << c.what;
        EXPECT_NE(read.error.find(c.expected_error), std::string::npos)
            << c.what << ": " << read.error;
        // Needed as well as the check above, since the expected texts for the large file, the
        // folder and the FIFO do not hold the name.
        EXPECT_NE(read.error.find(c.file), std::string::npos) << c.what << ": " << read.error;
    }
}

}  // namespace
}  // namespace keldravost
