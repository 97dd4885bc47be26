#include "port/serial_devices.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace keldravost {

namespace {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// USB vendors of the boards a step box is built on, and of the serial chips clones carry.
constexpr std::array<std::string_view, 6> kBoardVendors{
    "2341",  // Arduino
    "2a03",  // Arduino (the other company of that name)
    "1a86",  // WCH, the CH340 of most clones
    "0403",  // FTDI
    "10c4",  // Silicon Labs CP210x
    "067b",  // Prolific
};

}  // namespace

std::vector<SerialCandidate> listSerialCandidates(const std::filesystem::path& sys,
                                                  const std::filesystem::path& dev) {
    std::vector<SerialCandidate> found;
    std::error_code error;
    const auto ttys = sys / "class/tty";
    for (const auto& entry : std::filesystem::directory_iterator(ttys, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("ttyACM") && !name.starts_with("ttyUSB")) {
            continue;
        }
        SerialCandidate candidate;
        candidate.device = (dev / name).string();
        // The USB device is the first folder above the tty's that has a vendor id.
        std::filesystem::path at = std::filesystem::canonical(entry.path() / "device", error);
        for (int up = 0; !error && up < 8 && !at.empty() && at != at.root_path(); ++up) {
            if (std::filesystem::exists(at / "idVendor")) {
                candidate.usb_id = firstLine(at / "idVendor") + ":" + firstLine(at / "idProduct");
                candidate.manufacturer = firstLine(at / "manufacturer");
                candidate.product = firstLine(at / "product");
                break;
            }
            at = at.parent_path();
        }
        error.clear();
        const std::string vendor = candidate.usb_id.substr(0, candidate.usb_id.find(':'));
        candidate.likely_board =
            std::find(kBoardVendors.begin(), kBoardVendors.end(), vendor) != kBoardVendors.end();
        found.push_back(std::move(candidate));
    }
    std::sort(found.begin(), found.end(), [](const SerialCandidate& a, const SerialCandidate& b) {
        return a.device < b.device;
    });
    return found;
}

}  // namespace keldravost
