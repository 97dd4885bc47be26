/*
 * Checks that opening a parallel port which cannot be used yields no port and a message naming the
 * device and a remedy or cause. The first tests make real opens on a missing path, /dev/null and
 * an ordinary file, so they need no printer port. The table after them feeds step and errno pairs
 * straight to the message function, which covers failures that are hard to provoke.
 */
#include "port/ppdev_port.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace keldravost {
namespace {

using testing::AllOf;
using testing::HasSubstr;

// The kernel's real answers to opening things that are not a usable parallel port.

TEST(PpdevOpen, AMissingDeviceNamesItAndTheModulesToLoad) {
    const std::string device = std::string(KELDRAVOST_TEST_DATA) + "/parport/swapped/dev/parport7";
    const auto result = PpdevPort::open(device);
    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, AllOf(HasSubstr(device), HasSubstr("no such parallel port"),
                                    HasSubstr("sudo modprobe parport_pc ppdev")));
}

TEST(PpdevOpen, SomethingThatIsNotAParallelPortIsRefused) {
    // /dev/null opens without trouble, so the refusal has to come from a step after the open.
    const auto result = PpdevPort::open("/dev/null");
    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, AllOf(HasSubstr("/dev/null"), HasSubstr("not a parallel port")));
}

// An ordinary file can be locked and have its mode changed like a device node, yet it fails as a
// parallel port. Its name includes the test's name, so tests of this fixture do not share a file.
class PpdevOpenOnAFile : public testing::Test {
  protected:
    void SetUp() override {
        path_ = testing::TempDir() + "ppdev_" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ofstream(path_) << "";
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string path_;
};

TEST_F(PpdevOpenOnAFile, APortLockedByAnotherProgramIsRefusedAtOnce) {
    // flock belongs to the open file description, so this second open conflicts with the port's
    // own even inside one process.
    const int other = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);

    const auto result = PpdevPort::open(path_);
    close(other);

    EXPECT_FALSE(result.port);
    EXPECT_THAT(result.error, AllOf(HasSubstr(path_), HasSubstr("in use by another program")));
}

TEST_F(PpdevOpenOnAFile, ARefusedClaimLeavesTheDeviceUnlocked) {
    EXPECT_THAT(PpdevPort::open(path_).error, HasSubstr("not a parallel port"));
    const int after = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(after, 0);
    // If the refused open had left its descriptor behind, the lock would still be held and this
    // would fail with EWOULDBLOCK.
    EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0);
    close(after);
}

TEST_F(PpdevOpenOnAFile, PermissionDeniedSaysToJoinGroupLp) {
    // Root bypasses the mode bits, so the open would get past the permission check and fail later
    // with another message.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may open anything";
    }
    // TearDown can still unlink the file, because that needs write permission on the folder, not
    // on the file.
    ASSERT_EQ(chmod(path_.c_str(), 0), 0);
    EXPECT_THAT(PpdevPort::open(path_).error,
                AllOf(HasSubstr(path_), HasSubstr("sudo usermod -aG lp $USER")));
}

struct ErrorCase {
    PpdevPort::Step step;
    int error_number;
    const char* says;
};

class PpdevMessages : public testing::TestWithParam<ErrorCase> {};

TEST_P(PpdevMessages, NameTheDeviceAndTheFix) {
    const auto message =
        ppdevErrorMessage("/dev/parport0", GetParam().step, GetParam().error_number);
    EXPECT_THAT(message, AllOf(HasSubstr("/dev/parport0: "), HasSubstr(GetParam().says)));
}

using Step = PpdevPort::Step;
// The step matters as well as the errno: a port held by another program shows up as EWOULDBLOCK at
// the lock, one held by a kernel driver as EBUSY at the claim.
INSTANTIATE_TEST_SUITE_P(
    Errors, PpdevMessages,
    testing::Values(ErrorCase{Step::Open, ENOENT, "sudo modprobe parport_pc ppdev"},
                    ErrorCase{Step::Open, ENODEV, "sudo modprobe parport_pc ppdev"},
                    // The node exists but no port is behind it: ppdev answers at the claim.
                    ErrorCase{Step::Claim, ENXIO, "sudo modprobe parport_pc ppdev"},
                    ErrorCase{Step::Open, EACCES, "Add your user to group lp and log in again"},
                    ErrorCase{Step::Lock, EWOULDBLOCK, "in use by another program"},
                    ErrorCase{Step::Claim, EBUSY, "sudo modprobe -r lp"},
                    ErrorCase{Step::Claim, ENOTTY, "not a parallel port"},
                    ErrorCase{Step::Open, EIO, "cannot be opened: Input/output error"},
                    ErrorCase{Step::Claim, ENOMEM, "cannot be claimed"}));

TEST(PpdevMessages, AClaimThatTimesOutBlamesThePrinterDriver) {
    EXPECT_THAT(ppdevClaimTimeoutMessage("/dev/parport1"),
                AllOf(HasSubstr("/dev/parport1: busy"), HasSubstr("Unload the lp module"),
                      HasSubstr("sudo modprobe -r lp")));
}

}  // namespace
}  // namespace keldravost
