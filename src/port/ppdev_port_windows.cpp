#include "port/ppdev_port.h"

namespace keldravost {

// The Windows build reaches no parallel port: that needs a port driver of its own, and the
// step box on any USB port does the job better (it times the steps itself and switches the
// lines off when the program dies). A port is never made, so its members below never run.
PortOpenResult PpdevPort::open(const std::string& device, std::chrono::milliseconds) {
    return portNotOpened(
        "the parallel port (" + device +
        ") is not in the Windows build of keldravost: wire the USB step box to the machine "
        "and give its COM port, e.g. --port box:COM3 (`keldravost probe` lists the COM ports)");
}

PpdevPort::PpdevPort(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}
PpdevPort::~PpdevPort() = default;
void PpdevPort::out32(std::int16_t, std::int16_t) {}
std::int16_t PpdevPort::inp32(std::int16_t) {
    return 0xFF;
}
void PpdevPort::emergencyZero() noexcept {}
void PpdevPort::out32At(std::int16_t, std::int16_t, ClockTime) {}
std::size_t PpdevPort::takeInputEvents(std::span<MachineInputEvent>) {
    return 0;
}
MachineInputLevels PpdevPort::inputLevels() {
    return {};
}
CoilsOffCall PpdevPort::coilsOffCall() const noexcept {
    return CoilsOffCall{CoilsOffCall::Kind::ParportData, fd_.load(), 0, 0};
}

}  // namespace keldravost
