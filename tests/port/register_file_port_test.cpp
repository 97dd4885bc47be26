#include "port/register_file_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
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
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ = std::filesystem::path(::testing::TempDir()) /
                  ("register_file_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "lpt").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::vector<std::uint8_t> contents() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void writeFile(const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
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
    EXPECT_EQ(port->inp32(kBase + 1) & 0x40, 0);
}

TEST_F(RegisterFilePortTest, EveryWriteIsVisibleToAnotherReaderAtOnce) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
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
    EXPECT_EQ(port->inp32(kBase + 1), 0x3F);
}

TEST_F(RegisterFilePortTest, StatusCutAwayReadsAsNoMachine) {
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    std::filesystem::resize_file(path_, 1);
    EXPECT_EQ(port->inp32(kBase + 1) & 0x40, 0x40);
}

struct ExistingFileCase {
    std::string name;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> after_open;
};

class RegisterFileExistingContent : public RegisterFilePortTest,
                                    public ::testing::WithParamInterface<ExistingFileCase> {};

TEST_P(RegisterFileExistingContent, IsKeptAndPaddedToTwoBytes) {
    writeFile(GetParam().before);
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(contents(), GetParam().after_open);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RegisterFileExistingContent,
    ::testing::Values(ExistingFileCase{"empty", {}, {0x00, 0x00}},
                      ExistingFileCase{"data_only", {0x55}, {0x55, 0x00}},
                      ExistingFileCase{"unpowered", {0x55, 0x40}, {0x55, 0x40}},
                      ExistingFileCase{"longer", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}}),
    [](const ::testing::TestParamInfo<ExistingFileCase>& param_info) {
        return param_info.param.name;
    });

TEST_F(RegisterFilePortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    auto first = openOrFail();
    ASSERT_NE(first, nullptr);

    const PortOpenResult second = RegisterFilePort::open(path_);
    EXPECT_EQ(second.port, nullptr);
    EXPECT_THAT(second.error, HasSubstr(path_ + " is in use by another program"));

    first.reset();
    EXPECT_NE(openOrFail(), nullptr);
}

TEST_F(RegisterFilePortTest, EmergencyZeroClearsTheDataRegisterOnly) {
    writeFile({0x00, 0x40});
    const auto port = openOrFail();
    ASSERT_NE(port, nullptr);
    port->out32(kBase, 0x88);
    port->emergencyZero();
    EXPECT_EQ(contents(), (std::vector<std::uint8_t>{0x00, 0x40}));
}

TEST_F(RegisterFilePortTest, UnusablePathsAreRefusedWithTheirName) {
    for (const std::string& path :
         {(folder_ / "no_such_folder" / "lpt").string(), folder_.string()}) {
        const PortOpenResult opened = RegisterFilePort::open(path);
        EXPECT_EQ(opened.port, nullptr) << path;
        EXPECT_THAT(opened.error, HasSubstr(path)) << path;
    }
}

TEST_F(RegisterFilePortTest, DevicesAreNotRegisterFiles) {
    const PortOpenResult opened = RegisterFilePort::open("/dev/null");
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_THAT(opened.error, HasSubstr("/dev/null is not an ordinary file"));
}

}  // namespace
}  // namespace keldravost
