/*
 * Opens a two-byte register file through RegisterFilePort on the real file system: out32 at the
 * base address lands in the first byte, and inp32 one address higher returns the second, the
 * status. The fixture gives each test its own path, and the tests read and write the same file
 * through separate streams, as another process would, to compare both views. A table of starting
 * contents settles what open() accepts, what it refuses with a message, and that a refusal changes
 * nothing at the path. The other tests cover kernel files, devices, unusable paths, exclusive use
 * and the emergency zero.
 */
#include "port/register_file_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace keldravost {
namespace {

using ::testing::HasSubstr;

constexpr std::int16_t kBase = 0x378;

// A fresh folder per test, so that tests run side by side never share a register file.
class RegisterFilePortTest : public ::testing::Test {
  protected:
    // The process id keeps two runs of the same test apart. A parameterised test's name holds a
    // slash, as in IsUsedOnlyWhenTheProgramCouldHaveMadeIt/empty, so its folder is nested and
    // needs create_directories.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("register_file_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Process ids are reused, so a run that died before TearDown may have left a folder of
        // this very name.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        // Only the name is set here; nothing exists at the path until a test or the port makes it.
        path_ = (folder_ / "lpt").string();
    }
    // Ports are locals of the test bodies, so they are destroyed before the folder goes.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Opens the file anew on each call, so it sees what has really reached the file. A missing
    // file gives an empty vector just as an empty one does, which is why the table below also has
    // after_kind.
    std::vector<std::uint8_t> contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  public:
    // Public, because the table's lambdas are not members and reach the fixture through a const
    // reference.
    void writeFile(const std::vector<std::uint8_t>& bytes) const { writeFileAt(path_, bytes); }
    void writeFileAt(const std::string& path, const std::vector<std::uint8_t>& bytes) const {
        // Rewrites the file in place instead of replacing it, so a port that is already open still
        // refers to the same file. The stream closes on return, which flushes the bytes before the
        // test goes on.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    const std::string& path() const { return path_; }
    std::string folder() const { return folder_.string(); }

  protected:
    // ASSERT macros need a function returning void, so this one only records the failure and may
    // return null; callers must check before they use the port.
    std::unique_ptr<Port> openOrFail() const {
        PortOpenResult opened = RegisterFilePort::open(path_);
        EXPECT_EQ(opened.error, "");
        return std::move(opened.port);
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(RegisterFilePortTest, MissingFileIsCreatedWithCoilsOffAndAPoweredMachine) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(contents(), (std::vector<std::uint8_t>{0x00, 0x00}));
    // Bit 0x40 of the status is high when no powered machine is connected, so a new file's zero
    // status means powered.
    EXPECT_EQ(port->inp32(kBase + 1) & 0x40, 0);
}

TEST_F(RegisterFilePortTest, EveryWriteIsVisibleToAnotherReaderAtOnce) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    // The port stays open while the file is read, so a write held back in a buffer would fail
    // here. 0x1FF does not fit a byte: its low eight bits, 0xFF, are stored, and the status byte
    // beside them stays 0x00.
    for (const std::int16_t value : {0x11, 0x12, 0x24, 0x00, 0x1FF}) {
        port->out32(kBase, value);
        EXPECT_EQ(contents(),
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(value & 0xFF), 0x00}));
    }
}

TEST_F(RegisterFilePortTest, StatusIsReadFreshOnEveryRead) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x28);
    writeFile({0x28, 0x40});  // another process unplugs the machine
    EXPECT_EQ(port->inp32(kBase + 1), 0x40);
    writeFile({0x28, 0x3F});
    // The whole status byte comes back, not just the connection bit.
    EXPECT_EQ(port->inp32(kBase + 1), 0x3F);
}

TEST_F(RegisterFilePortTest, StatusCutAwayReadsAsNoMachine) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    // Leaves the data byte and removes the status. The failed read must then set 0x40, since a
    // plain 0 would pass for a powered machine.
    std::filesystem::resize_file(path_, 1);
    EXPECT_EQ(port->inp32(kBase + 1) & 0x40, 0x40);
}

// What may be at the path before --port file:PATH opens it, and what is there afterwards.
struct ExistingFileCase {
    // Becomes the end of the test's name and of its folder, so it must be unique and made of
    // letters, digits and underscores.
    std::string name;
    // Leaves the path (and what it links to, in the same folder) as found.
    std::function<void(const RegisterFilePortTest& test)> make;
    // Decides only what happens when nothing is at the path: Create makes the file, Refuse reports
    // it and makes nothing.
    RegisterFilePort::Missing missing;
    const char* refusal;  // in the message when refused; nullptr when the port opens
    // What is at the path after the open: its bytes, "absent", or "link" (a link still there
    // whose target was not made).
    std::vector<std::uint8_t> after_open;
    // after_open is compared only when this is "file"; the other kinds leave it empty.
    const char* after_kind = "file";
};

class RegisterFileExistingContent : public RegisterFilePortTest,
                                    public ::testing::WithParamInterface<ExistingFileCase> {};

TEST_P(RegisterFileExistingContent, IsUsedOnlyWhenTheProgramCouldHaveMadeIt) {
    const ExistingFileCase& c = GetParam();
    c.make(*this);
    // The default argument is not used here, so each row states its own choice.
    const PortOpenResult opened = RegisterFilePort::open(path_, c.missing);
    if (c.refusal == nullptr) {
        EXPECT_EQ(opened.error, "");
        EXPECT_NE(opened.port, nullptr);
    } else {
        EXPECT_EQ(opened.port, nullptr);
        EXPECT_THAT(opened.error, HasSubstr(path_));
        EXPECT_THAT(opened.error, HasSubstr(c.refusal));
    }
    // Turned into a string so that the comparisons below go by text and not by pointer.
    const std::string kind = c.after_kind;
    if (kind == "file") {
        EXPECT_EQ(contents(), c.after_open);
    } else if (kind == "absent") {
        // symlink_status does not follow links, so even a dangling link would count as something
        // at the path.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path_)));
    } else {
        EXPECT_TRUE(std::filesystem::is_symlink(path_));
        // exists does follow the link, so false here means that the target is still missing.
        EXPECT_FALSE(std::filesystem::exists(path_)) << "the link's target was made";
    }
}

// Text becomes its character codes: "hi" is 0x68, 0x69, so the 0x69 lands where the status belongs
// and is the value the refusal names.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Stands for a user's own file named as the port: it must be refused and come through unchanged.
const std::string kSettingsText = "[STARTUP]\nCORE_DIA=0.25\n";

INSTANTIATE_TEST_SUITE_P(
    Files, RegisterFileExistingContent,
    ::testing::Values(
        ExistingFileCase{"empty",
                         [](const RegisterFilePortTest& fixture) { fixture.writeFile({}); },
                         RegisterFilePort::Missing::Create,
                         nullptr,
                         {0x00, 0x00}},
        ExistingFileCase{"unpowered",
                         [](const RegisterFilePortTest& fixture) {
                             // Opening must not touch valid registers, so both the data byte and
                             // the unpowered status are expected back.
                             fixture.writeFile({0x55, 0x40});
                         },
                         RegisterFilePort::Missing::Create,
                         nullptr,
                         {0x55, 0x40}},
        ExistingFileCase{"link_to_a_register_file",
                         [](const RegisterFilePortTest& fixture) {
                             fixture.writeFileAt(fixture.folder() + "/real", {0x11, 0x00});
                             // A relative target is resolved from the link's own folder, so "real"
                             // means the file written just above. contents() reads through the
                             // link as well.
                             std::filesystem::create_symlink("real", fixture.path());
                         },
                         RegisterFilePort::Missing::Create,
                         nullptr,
                         {0x11, 0x00}},
        ExistingFileCase{"one_byte",
                         [](const RegisterFilePortTest& fixture) { fixture.writeFile({0x55}); },
                         RegisterFilePort::Missing::Create,
                         "holds 1 byte,",
                         {0x55}},
        ExistingFileCase{"longer",
                         [](const RegisterFilePortTest& fixture) {
                             // Together with the row before, this pins the wording: "1 byte," with
                             // its comma would not match "1 bytes".
                             fixture.writeFile({0x01, 0x02, 0x03});
                         },
                         RegisterFilePort::Missing::Create,
                         "holds 3 bytes",
                         {0x01, 0x02, 0x03}},
        ExistingFileCase{
            "the_settings_file",
            [](const RegisterFilePortTest& fixture) { fixture.writeFile(bytesOf(kSettingsText)); },
            RegisterFilePort::Missing::Create, "is not a register file", bytesOf(kSettingsText)},
        // Two bytes are registers only when the second is a status a machine gives: the
        // connection line (0x40) alone, or nothing.
        ExistingFileCase{
            "two_bytes_of_text",
            [](const RegisterFilePortTest& fixture) { fixture.writeFile(bytesOf("hi")); },
            RegisterFilePort::Missing::Create, "is 0x69, which no machine gives", bytesOf("hi")},
        ExistingFileCase{
            "two_bytes_of_text_when_only_checking",
            [](const RegisterFilePortTest& fixture) { fixture.writeFile(bytesOf("ok")); },
            RegisterFilePort::Missing::Refuse, "is 0x6B, which no machine gives", bytesOf("ok")},
        ExistingFileCase{"a_status_line_beside_the_connection_line",
                         [](const RegisterFilePortTest& fixture) {
                             // 0x48 is 0x40 with 0x08 beside it, so testing the connection bit
                             // alone would wrongly accept it.
                             fixture.writeFile({0x00, 0x48});
                         },
                         RegisterFilePort::Missing::Create,
                         "is 0x48, which no machine gives",
                         {0x00, 0x48}},
        ExistingFileCase{"every_status_line_high",
                         [](const RegisterFilePortTest& fixture) {
                             fixture.writeFile({0x00, 0xFF});
                         },
                         RegisterFilePort::Missing::Create,
                         "is 0xFF, which no machine gives",
                         {0x00, 0xFF}},
        ExistingFileCase{"powered_with_coils_on",
                         [](const RegisterFilePortTest& fixture) {
                             // Only the status decides. The data byte 0x99 is accepted, and
                             // opening does not switch those coils off.
                             fixture.writeFile({0x99, 0x00});
                         },
                         RegisterFilePort::Missing::Create,
                         nullptr,
                         {0x99, 0x00}},
        ExistingFileCase{"dangling_link",
                         [](const RegisterFilePortTest& fixture) {
                             // Nothing named "gone" is ever made. Create must still refuse,
                             // because creating through the link would make a file at a place the
                             // link chose.
                             std::filesystem::create_symlink("gone", fixture.path());
                         },
                         RegisterFilePort::Missing::Create,
                         "symlink to a file that does not exist",
                         {},
                         "link"},
        ExistingFileCase{"absent_when_only_checking",
                         [](const RegisterFilePortTest&) {},
                         RegisterFilePort::Missing::Refuse,
                         "does not exist",
                         {},
                         "absent"},
        ExistingFileCase{"dangling_link_when_only_checking",
                         [](const RegisterFilePortTest& fixture) {
                             std::filesystem::create_symlink("gone", fixture.path());
                         },
                         RegisterFilePort::Missing::Refuse,
                         "symlink to a file that does not exist",
                         {},
                         "link"},
        ExistingFileCase{"a_register_file_when_only_checking",
                         [](const RegisterFilePortTest& fixture) {
                             // Refuse concerns a missing file only; an existing register file
                             // opens as usual.
                             fixture.writeFile({0x00, 0x40});
                         },
                         RegisterFilePort::Missing::Refuse,
                         nullptr,
                         {0x00, 0x40}}),
    [](const ::testing::TestParamInfo<ExistingFileCase>& param_info) {
        return param_info.param.name;
    });

TEST_F(RegisterFilePortTest, KernelFilesSayWhatTheyAre) {
    // Empty-looking ordinary files whose writes fail with "Illegal seek".
    for (const char* path : {"/proc/self/status", "/proc/self/comm", "/sys/kernel/uevent_seqnum"}) {
        // Not every system mounts these, so an absent one is passed over.
        if (!std::filesystem::exists(path)) {
            continue;
        }
        const PortOpenResult opened = RegisterFilePort::open(path);
        EXPECT_EQ(opened.port, nullptr) << path;
        EXPECT_THAT(opened.error, HasSubstr(path));
        // The text stops at the slash because the files lie under both /proc and /sys.
        EXPECT_THAT(opened.error, HasSubstr("file of the kernel's /"));
        EXPECT_THAT(opened.error, ::testing::Not(HasSubstr("Illegal seek")));
    }
}

TEST_F(RegisterFilePortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    auto first = openOrFail();
    ASSERT_NE(first, nullptr);

    // Both openers are in one process, so the claim on the file must hold there too; POSIX fcntl
    // record locks, for one, do not conflict within a process.
    const PortOpenResult second = RegisterFilePort::open(path_);
    EXPECT_EQ(second.port, nullptr);
    EXPECT_THAT(second.error, HasSubstr(path_ + " is in use by another program"));

    // Destroying the port gives up the claim, and the file it leaves behind must not block the
    // next opener.
    first.reset();
    EXPECT_NE(openOrFail(), nullptr);
}

TEST_F(RegisterFilePortTest, EmergencyZeroClearsTheDataRegisterOnly) {
    // The status starts at 0x40 so that zeroing both bytes would show; with 0x00 it would go
    // unnoticed.
    writeFile({0x00, 0x40});
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x88);
    port->emergencyZero();
    EXPECT_EQ(contents(), (std::vector<std::uint8_t>{0x00, 0x40}));
}

TEST_F(RegisterFilePortTest, UnusablePathsAreRefusedWithTheirName) {
    // The first path lacks its parent folder, which open() must not make up for; the second is a
    // folder itself.
    for (const std::string& path :
         {(folder_ / "no_such_folder" / "lpt").string(), folder_.string()}) {
        const PortOpenResult opened = RegisterFilePort::open(path);
        EXPECT_EQ(opened.port, nullptr) << path;
        EXPECT_THAT(opened.error, HasSubstr(path)) << path;
    }
}

TEST_F(RegisterFilePortTest, DevicesAreNotRegisterFiles) {
    // /dev/null takes writes without an error, so a port on it would seem to work while keeping no
    // registers.
    const PortOpenResult opened = RegisterFilePort::open("/dev/null");
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr("/dev/null is not an ordinary file"));
}

}  // namespace
}  // namespace keldravost
