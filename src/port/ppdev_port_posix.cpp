#include "port/ppdev_port.h"

#include "port/coils_off_call.h"

#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "port/legacy_ports.h"

namespace keldravost {

namespace {

// A PPCLAIM under way in a helper thread. Whoever finishes last with the descriptor closes it:
// the opener when the claim answered in time, the helper when the opener gave up waiting.
struct PendingClaim {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    int error_number = 0;
};

void claimInBackground(const std::shared_ptr<PendingClaim>& claim, int fd) {
    int result = 0;
    int error_number = 0;
    do {
        // The kernel sleeps here while another driver holds the port, and wakes with EINTR when
        // a signal reaches this thread; keep waiting, the opener bounds the wait.
        result = ioctl(fd, PPCLAIM);
        error_number = result == 0 ? 0 : errno;
    } while (result != 0 && error_number == EINTR);

    std::unique_lock lock(claim->mutex);
    if (claim->abandoned) {
        lock.unlock();
        if (result == 0) {
            ioctl(fd, PPRELEASE);
        }
        close(fd);
        return;
    }
    claim->done = true;
    claim->error_number = error_number;
    claim->answered.notify_all();
}

// The loop's real clock reads the same steady clock, so an edge's time is on the loop's time.
ClockTime steadyNow() {
    return std::chrono::duration_cast<ClockTime>(
        std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

std::string ppdevErrorMessage(const std::string& device, PpdevPort::Step step, int error_number) {
    switch (error_number) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return device +
                   ": no such parallel port. This computer has none there, or the parallel port "
                   "drivers are not loaded: sudo modprobe parport_pc ppdev";
        case EACCES:
        case EPERM:
            return device +
                   ": permission denied. Add your user to group lp and log in again: sudo "
                   "usermod -aG lp $USER";
        case EWOULDBLOCK:
            return device +
                   ": in use by another program (another copy of KELDRAVOST, or a program driving "
                   "the port). Close it and choose the port again.";
        case EBUSY:
            return device +
                   ": in use by another driver. Unload the lp printer module (sudo modprobe -r "
                   "lp) and choose the port again.";
        case ENOTTY:
        case EINVAL:
            if (step == PpdevPort::Step::Claim) {
                return device + ": not a parallel port. Choose a parallel port device such as " +
                       "/dev/parport0.";
            }
            break;
        default:
            break;
    }
    const char* doing = step == PpdevPort::Step::Open   ? "cannot be opened"
                        : step == PpdevPort::Step::Lock ? "cannot be locked"
                                                        : "cannot be claimed";
    return device + ": " + doing + ": " + std::generic_category().message(error_number) + ".";
}

std::string ppdevClaimTimeoutMessage(const std::string& device) {
    return device +
           ": busy: another driver holds the port, usually the lp printer driver. Unload the lp "
           "module (sudo modprobe -r lp) and choose the port again.";
}

PortOpenResult PpdevPort::open(const std::string& device, std::chrono::milliseconds claim_timeout) {
    // Opened without blocking, so that a path that is a FIFO or a terminal cannot hang us here;
    // ppdev itself does not block on open, and blocking mode is back before the first ioctl.
    const int fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return portNotOpened(ppdevErrorMessage(device, Step::Open, errno));
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Two programs driving one machine would tear its coil patterns apart: refuse at once
    // rather than wait for the other to end.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error_number = errno;
        close(fd);
        return portNotOpened(ppdevErrorMessage(device, Step::Lock, error_number));
    }

    auto claim = std::make_shared<PendingClaim>();
    try {
        std::thread(claimInBackground, claim, fd).detach();
    } catch (const std::system_error& error) {
        close(fd);
        return portNotOpened(device + ": cannot be claimed: " + error.what() + ".");
    }

    std::unique_lock lock(claim->mutex);
    if (!claim->answered.wait_for(lock, claim_timeout, [&] { return claim->done; })) {
        claim->abandoned = true;
        // Let a later attempt of ours lock the device while the abandoned claim still waits.
        flock(fd, LOCK_UN);
        return portNotOpened(ppdevClaimTimeoutMessage(device));
    }
    if (claim->error_number != 0) {
        close(fd);
        return portNotOpened(ppdevErrorMessage(device, Step::Claim, claim->error_number));
    }
    std::unique_ptr<PpdevPort> port(new PpdevPort(device, fd));
    announcePortOpened(port->coilsOffCall());
    return portOpened(std::move(port));
}

PpdevPort::PpdevPort(std::string device, int fd) : device_(std::move(device)), fd_(fd) {}

PpdevPort::~PpdevPort() {
    const int fd = fd_.exchange(-1);
    unsigned char zero = 0;
    ioctl(fd, PPWDATA, &zero);
    ioctl(fd, PPRELEASE);
    announcePortClosing(fd);
    close(fd);
}

void PpdevPort::out32(std::int16_t /*address*/, std::int16_t value) {
    unsigned char data = static_cast<unsigned char>(value & 0xFF);
    ioctl(fd_.load(std::memory_order_relaxed), PPWDATA, &data);
}

void PpdevPort::out32At(std::int16_t address, std::int16_t value, ClockTime /*due*/) {
    out32(address, value);
    ++step_writes_;
    if (inputs_.readsAny()) {
        inputs_.reading(static_cast<std::uint8_t>(inp32(address)), step_writes_, steadyNow());
    }
}

std::size_t PpdevPort::takeInputEvents(std::span<MachineInputEvent> into) {
    return inputs_.take(into);
}

MachineInputLevels PpdevPort::inputLevels() {
    if (inputs_.readsAny()) {
        inputs_.refresh(static_cast<std::uint8_t>(inp32(0)), step_writes_, steadyNow());
    }
    return inputs_.levels();
}

std::int16_t PpdevPort::inp32(std::int16_t /*address*/) {
    unsigned char status = 0;
    if (ioctl(fd_.load(std::memory_order_relaxed), PPRSTATUS, &status) != 0) {
        return kNoPortStatus;
    }
    return status;
}

void PpdevPort::emergencyZero() noexcept {
    static_assert(std::atomic<int>::is_always_lock_free);
    performCoilsOffCall(coilsOffCall(), fd_.load(std::memory_order_relaxed));
}

CoilsOffCall PpdevPort::coilsOffCall() const noexcept {
    return {CoilsOffCall::Kind::ParportData, fd_.load(std::memory_order_relaxed), 0, 0};
}

}  // namespace keldravost
