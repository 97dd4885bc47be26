/*
 * Checks the search for USB serial devices against a made-up sysfs tree in a temporary folder, so
 * the result does not depend on the hardware of the host. The fixture builds the tree, and the
 * lister gets its root and the device folder as arguments.
 */
#include "port/serial_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace keldravost {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: class/tty/NAME/device links into the device tree,
// whose USB device folder (a few levels up) holds the ids and names.
class SysTree : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("keldravost-sys-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "class/tty");
    }
    void TearDown() override { fs::remove_all(root_); }

    void addUsbTty(const std::string& name, const std::string& vendor, const std::string& product,
                   const std::string& maker, const std::string& product_name) {
        const fs::path usb = root_ / "devices/pci0000:00/usb1" / ("1-" + name);
        // The ids are written one level above this folder, so the lister has to follow the device
        // link and climb from there to find them.
        const fs::path interface = usb / (name + "-if00");
        fs::create_directories(interface / "tty" / name);
        write(usb / "idVendor", vendor);
        write(usb / "idProduct", product);
        write(usb / "manufacturer", maker);
        write(usb / "product", product_name);
        fs::create_directories(root_ / "class/tty" / name);
        fs::create_directory_symlink(interface, root_ / "class/tty" / name / "device");
    }
    void addPlainTty(const std::string& name) {
        // Without a device link there is no USB folder to reach, so such a terminal must be left
        // out.
        fs::create_directories(root_ / "class/tty" / name);
    }
    static void write(const fs::path& file, const std::string& text) {
        // The line end imitates sysfs; the values expected below have none, so the lister has to
        // strip it.
        std::ofstream(file) << text << "\n";
    }

    fs::path root_;
};

TEST_F(SysTree, ListsUsbSerialDevicesWithTheirIdentityAndNothingElse) {
    addUsbTty("ttyACM0", "2341", "0043", "Arduino (www.arduino.cc)", "Uno");
    addUsbTty("ttyUSB0", "1a86", "7523", "", "USB Serial");
    addUsbTty("ttyUSB1", "046d", "c52b", "Logitech", "Receiver");
    addPlainTty("ttyS0");
    addPlainTty("tty1");

    const auto found = listSerialCandidates(root_, "/dev");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].device, "/dev/ttyACM0");
    EXPECT_EQ(found[0].usb_id, "2341:0043");
    EXPECT_EQ(found[0].manufacturer, "Arduino (www.arduino.cc)");
    EXPECT_EQ(found[0].product, "Uno");
    EXPECT_TRUE(found[0].likely_board);
    EXPECT_EQ(found[1].device, "/dev/ttyUSB0");
    EXPECT_TRUE(found[1].likely_board) << "a CH340 clone";
    // A USB device with other ids is still listed, only not marked as a likely board.
    EXPECT_EQ(found[2].usb_id, "046d:c52b");
    EXPECT_FALSE(found[2].likely_board);
}

TEST_F(SysTree, AMissingTreeListsNothing) {
    // An absent root gives an empty list, not an exception.
    EXPECT_TRUE(listSerialCandidates(root_ / "nowhere", "/dev").empty());
}

}  // namespace
}  // namespace keldravost
