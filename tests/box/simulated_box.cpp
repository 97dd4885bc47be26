#include "box/simulated_box.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" {
#include <simavr/avr_extint.h>
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>
#include <simavr/sim_irq.h>
#include <simavr/sim_regbit.h>
}

#include "box_protocol.h"

// The simulator keeps small allocations of its own (interrupt names, notify hooks) for the life
// of the process; the leak checker of the sanitizer build is told they are the library's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsimavr.so\n";
}

namespace keldravost::testing {

namespace {

// Whether the simulated receiver holds a byte the firmware has not read yet.
bool receiverHoldsAByte(const avr_uart_t& uart) {
    return uart.input.read != uart.input.write;
}

// Which port pin carries which data bit: D2..D7 are data 0..5, B0..B1 data 6..7.
struct DataPin {
    char port;
    int pin;
};
constexpr std::array<DataPin, 8> kDataPins{
    {{'D', 2}, {'D', 3}, {'D', 4}, {'D', 5}, {'D', 6}, {'D', 7}, {'B', 0}, {'B', 1}}};

}  // namespace

std::string stepBoxFirmwareElf() {
    return KELDRAVOST_STEP_BOX_ELF;
}

std::string patientStepBoxFirmwareElf() {
    return KELDRAVOST_STEP_BOX_PATIENT_ELF;
}

std::uint64_t patientStepBoxWatchdogMs() {
    return KELDRAVOST_STEP_BOX_PATIENT_WATCHDOG_MS;
}

SimulatedBox::SimulatedBox(const std::string& firmware_elf, Wiring wiring)
    : pulled_up_(wiring == Wiring::StepDirDrivers ? kStepDirEnableLine : 0) {
    coils_ = pulled_up_;
    elf_firmware_t firmware{};
    if (elf_read_firmware(firmware_elf.c_str(), &firmware) != 0) {
        throw std::runtime_error("cannot read the firmware " + firmware_elf);
    }
    avr_ = avr_make_mcu_by_name("atmega328p");
    if (avr_ == nullptr) {
        throw std::runtime_error("simavr knows no atmega328p");
    }
    avr_init(avr_);
    avr_->frequency = kCyclesPerSecond;
    avr_load_firmware(avr_, &firmware);
    // The chip has its own copies now.
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
    avr_->log = 0;
    // A sleeping chip skips to its next event at once; the simulator would wait it out in real
    // time. Real-time pace, where wanted, is the caller's business (the bridge).
    avr_->sleep = [](avr_t*, avr_cycle_count_t) {};
    // Data 0 and 1 share their pins with the external interrupts INT0 and INT1, which the
    // firmware never enables; the simulator would otherwise look at their level every cycle.
    avr_extint_set_strict_lvl_trig(avr_, 0, 0);
    avr_extint_set_strict_lvl_trig(avr_, 1, 0);

    // The firmware polls the UART; the simulator would otherwise sleep in real time on each poll.
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);

    uart_in_ = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    for (avr_io_t* io = avr_->io_port; io != nullptr; io = io->next) {
        if (io->irq_ioctl_get == AVR_IOCTL_UART_GETIRQ('0')) {
            uart_ = reinterpret_cast<avr_uart_t*>(io);  // the module's first member
        }
    }
    if (uart_ == nullptr) {
        throw std::runtime_error("simavr's atmega328p has no UART 0");
    }
    // The simulated UART keeps the bytes the firmware has not read yet in a buffer of its own and
    // drops what overflows it: hold the wire while it says so, as a USB bridge's buffer would.
    avr_irq_register_notify(
        avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
        [](avr_irq_t*, std::uint32_t, void* param) {
            static_cast<SimulatedBox*>(param)->held_off_ = true;
        },
        this);
    avr_irq_register_notify(
        avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
        [](avr_irq_t*, std::uint32_t, void* param) {
            auto* box = static_cast<SimulatedBox*>(param);
            box->held_off_ = false;
            box->passWaitingByte();
            if (!box->byte_on_wire_) {
                box->startNextByte();
            }
        },
        this);
    avr_irq_register_notify(avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            &SimulatedBox::onUartOut, this);
    port_hooks_ = {{{this, 'B'}, {this, 'D'}}};
    for (PortHook& hook : port_hooks_) {
        avr_irq_register_notify(
            avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(hook.port), IOPORT_IRQ_REG_PORT),
            &SimulatedBox::onPortWrite, &hook);
        avr_irq_register_notify(
            avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(hook.port), IOPORT_IRQ_DIRECTION_ALL),
            &SimulatedBox::onDirection, &hook);
    }
    status_pin_ = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ('B'), 2);
    setStatusLine(true);
    for (const BoxInput input :
         {BoxInput::TurnSensor, BoxInput::WireSwitch, BoxInput::EmergencyStop}) {
        setInputLine(input, true);
    }
    input_changes_.clear();  // the chip's pull-ups, not changes
}

std::uint64_t SimulatedBox::cyclesPerByte() {
    // Ten bit times (start, eight data, stop) at the link's rate.
    return kCyclesPerSecond * 10 / BOX_BAUD;
}

SimulatedBox::~SimulatedBox() {
    if (avr_ != nullptr) {
        avr_terminate(avr_);
        std::free(avr_);  // the simulator frees what the chip holds, not the chip
    }
}

void SimulatedBox::send(const std::vector<std::uint8_t>& bytes) {
    wire_.insert(wire_.end(), bytes.begin(), bytes.end());
    if (!byte_on_wire_) {
        startNextByte();
    }
}

void SimulatedBox::startNextByte() {
    if ((wire_.empty() && repeats_.empty()) || held_off_) {
        byte_on_wire_ = false;
        return;
    }
    // The chip's UART takes a byte time of its own before it reports the byte received, so the
    // byte goes in as its start bit begins; the next may begin once this one's stop bit is over.
    // A byte the wire loses still takes its time on it.
    byte_on_wire_ = true;
    paceTheUartByItsFrame();
    FaultyWire::Passed passed;
    if (!repeats_.empty()) {
        passed.byte = repeats_.front();
        repeats_.pop_front();
    } else {
        passed = to_box_faults_.pass(wire_.front());
        wire_.pop_front();
        repeats_.insert(repeats_.end(), passed.again.begin(), passed.again.end());
    }
    if (passed.delivered) {
        delivered_.push_back({avr_->cycle, passed.byte});
        passToReceiver(passed.byte, avr_->cycle + cyclesPerByte());
    }
    avr_cycle_timer_register(avr_, cyclesPerByte(), &SimulatedBox::onWireByte, this);
}

// The simulated receiver has a byte put in as its start bit begins ready a byte time later; but
// one put in while the firmware has not read the one before yet would be ready the moment that
// one is read, long before its stop bit, where the chip's receiver holds it until then. So such
// a byte waits here until the one before is read, and is made ready at its stop bit (or at
// once, if that has passed): never sooner than the wire brought it.
void SimulatedBox::passToReceiver(std::uint8_t byte, std::uint64_t ready_at) {
    passWaitingByte();
    if (receiverHoldsAByte(*uart_) || waiting_byte_) {
        if (waiting_byte_) {
            avr_raise_irq(uart_in_, waiting_byte_->byte);  // a third: the chip's two-byte buffer
        }
        waiting_byte_ = WaitingByte{byte, ready_at};
        return;
    }
    avr_raise_irq(uart_in_, byte);
}

void SimulatedBox::passWaitingByte() {
    if (!waiting_byte_ || receiverHoldsAByte(*uart_)) {
        return;
    }
    const WaitingByte waiting = *waiting_byte_;
    waiting_byte_.reset();
    // The receiver makes a byte put into it empty ready one of its byte times later: for this one
    // that is until its stop bit.
    const std::uint32_t byte_time = uart_->cycles_per_byte;
    uart_->cycles_per_byte = static_cast<std::uint32_t>(
        waiting.ready_at > avr_->cycle ? waiting.ready_at - avr_->cycle : 1);
    avr_raise_irq(uart_in_, waiting.byte);
    uart_->cycles_per_byte = byte_time;
}

void SimulatedBox::addFault(Direction direction, const LineFault& fault) {
    (direction == Direction::HostToBox ? to_box_faults_ : to_host_faults_).add(fault);
}

int SimulatedBox::faultHits(Direction direction) const {
    return (direction == Direction::HostToBox ? to_box_faults_ : to_host_faults_).hits();
}

// A real receiver has each byte as its stop bit ends and a real transmitter sends one per frame:
// start bit, data bits, parity bit if any, stop bits, at the rate the baud register sets. The
// simulator counts a parity bit into every frame (eleven bit times for the firmware's 8N1), so
// at the wire's ten a stream of bytes back to back would pile up in its buffer and reach the
// firmware later and later, a frame that came off the wire in time read after its step was due.
// Told the frame the chip's registers set, it keeps the wire's pace.
void SimulatedBox::paceTheUartByItsFrame() {
    const avr_uart_t& uart = *uart_;
    if (!avr_regbit_get(avr_, uart.rxen)) {
        return;  // not set up yet: the simulator's own byte time until the firmware sets its rate
    }
    const std::uint32_t ubrr = avr_regbit_get(avr_, uart.ubrrl) |
                               static_cast<std::uint32_t>(avr_regbit_get(avr_, uart.ubrrh) << 8);
    const std::uint32_t cycles_per_bit = (ubrr + 1) * (avr_regbit_get(avr_, uart.u2x) ? 8 : 16);
    const std::uint32_t data_bits =
        avr_regbit_get(avr_, uart.ucsz2) ? 9 : 5 + avr_regbit_get(avr_, uart.ucsz);
    constexpr std::uint8_t kParityModeBits = 0x30;  // UPMn1:0 of UCSRnC
    const std::uint32_t parity_bits = (avr_->data[uart.r_ucsrc] & kParityModeBits) != 0 ? 1 : 0;
    const std::uint32_t stop_bits = 1 + avr_regbit_get(avr_, uart.usbs);
    uart_->cycles_per_byte = cycles_per_bit * (1 + data_bits + parity_bits + stop_bits);
}

std::uint64_t SimulatedBox::onWireByte(avr_t*, std::uint64_t, void* param) {
    static_cast<SimulatedBox*>(param)->startNextByte();
    return 0;
}

void SimulatedBox::runUntil(std::uint64_t cycle) {
    // A sleeping chip skips to its next event; an event at the end of the run keeps it from
    // skipping past, so the chip's time never runs ahead of its caller's (at real-time pace,
    // of the wall clock), and a byte that arrives meanwhile wakes it when it really arrives.
    paceTheUartByItsFrame();  // the firmware may have set its rate since (after a reset)
    if (cycle > avr_->cycle) {
        avr_cycle_timer_register(
            avr_, cycle - avr_->cycle,
            [](avr_t*, avr_cycle_count_t, void*) -> avr_cycle_count_t { return 0; }, this);
    }
    while (avr_->cycle < cycle) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) {
            return;
        }
    }
}

void SimulatedBox::runUntilSent() {
    while (!wireIdle() && !crashed()) {
        runFor(cyclesPerByte());
    }
}

std::uint64_t SimulatedBox::cycle() const {
    return avr_->cycle;
}

bool SimulatedBox::crashed() const {
    return avr_->state == cpu_Crashed || avr_->state == cpu_Done;
}

std::vector<SimulatedBox::PinChange> SimulatedBox::steps(std::uint64_t merge_cycles) const {
    std::vector<PinChange> merged;
    for (const PinChange& change : pin_changes_) {
        if (!merged.empty() && change.cycle - merged.back().cycle <= merge_cycles) {
            merged.back().coils = change.coils;
        } else {
            merged.push_back(change);
        }
    }
    return merged;
}

std::vector<std::uint8_t> SimulatedBox::takeReceived() {
    std::vector<std::uint8_t> bytes;
    for (; received_taken_ < received_.size(); ++received_taken_) {
        bytes.push_back(received_[received_taken_].byte);
    }
    return bytes;
}

namespace {

// Tells the simulated port what drives pin of port from outside, with what else does already:
// otherwise the simulator takes every write of the port register (each step's) as the pull-up's
// word and reads the line high.
void driveFromOutside(avr_t* avr, char port, int pin, bool high, std::uint8_t& mask,
                      std::uint8_t& value) {
    const auto bit = static_cast<std::uint8_t>(1u << pin);
    mask |= bit;
    value = static_cast<std::uint8_t>(high ? value | bit : value & ~bit);
    avr_ioport_external_t external{};
    external.name = port;
    external.mask = mask;
    external.value = value;
    avr_ioctl(avr, AVR_IOCTL_IOPORT_SET_EXTERNAL(port), &external);
    avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(port), pin), high ? 1 : 0);
}

struct InputPin {
    char port;
    int pin;
};

InputPin inputPin(BoxInput input) {
    switch (input) {
        case BoxInput::TurnSensor:
            return {'B', 3};
        case BoxInput::WireSwitch:
            return {'C', 1};
        case BoxInput::EmergencyStop:
            break;
    }
    return {'C', 0};
}

}  // namespace

void SimulatedBox::setStatusLine(bool high) {
    driveFromOutside(avr_, 'B', 2, high, external_b_mask_, external_b_value_);
}

void SimulatedBox::setInputLine(BoxInput input, bool high) {
    const InputPin pin = inputPin(input);
    if (pin.port == 'B') {
        driveFromOutside(avr_, 'B', pin.pin, high, external_b_mask_, external_b_value_);
    } else {
        driveFromOutside(avr_, 'C', pin.pin, high, external_c_mask_, external_c_value_);
    }
    input_changes_.push_back({avr_->cycle, input, high});
}

void SimulatedBox::attachMachine(const BoxMachineSetup& setup) {
    machine_ = std::make_unique<BoxMachine>(
        setup, [this](BoxInput input, bool high) { setInputLine(input, high); },
        [this](std::uint64_t cycle, std::function<void()> call) { at(cycle, std::move(call)); });
    machine_->setInitialLevels();
    machine_->linesChanged(avr_->cycle, coils_);
}

void SimulatedBox::at(std::uint64_t cycle, std::function<void()> call) {
    pending_.emplace(cycle, std::move(call));
    armPending();
}

void SimulatedBox::armPending() {
    if (pending_.empty()) {
        return;
    }
    const std::uint64_t first = pending_.begin()->first;
    avr_cycle_timer_register(avr_, first > avr_->cycle ? first - avr_->cycle : 1,
                             &SimulatedBox::onPending, this);
}

std::uint64_t SimulatedBox::onPending(avr_t* avr, std::uint64_t, void* param) {
    auto* box = static_cast<SimulatedBox*>(param);
    while (!box->pending_.empty() && box->pending_.begin()->first <= avr->cycle) {
        const std::function<void()> call = std::move(box->pending_.begin()->second);
        box->pending_.erase(box->pending_.begin());
        call();
    }
    if (box->pending_.empty()) {
        return 0;
    }
    return std::max(box->pending_.begin()->first, avr->cycle + 1);
}

void SimulatedBox::reset() {
    avr_reset(avr_);
    // The chip's reset makes every pin an input and clears the port registers.
    port_b_ = port_d_ = ddr_b_ = ddr_d_ = 0;
    updateLevels();
    driven_ever_ = 0;
    std::uint32_t flags = 0;
    avr_ioctl(avr_, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(avr_, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
}

void SimulatedBox::watchInterrupt(std::uint8_t vector) {
    InterruptWatch& watch = interrupt_watches_.emplace_back();
    watch.box = this;
    watch.vector = vector;
    avr_irq_t* irq = avr_get_interrupt_irq(avr_, vector);
    if (irq == nullptr) {
        throw std::runtime_error("the simulated chip has no interrupt vector " +
                                 std::to_string(vector));
    }
    avr_irq_register_notify(
        irq + AVR_INT_IRQ_RUNNING,
        [](avr_irq_t*, std::uint32_t running, void* param) {
            auto* w = static_cast<InterruptWatch*>(param);
            const std::uint64_t now = w->box->avr_->cycle;
            if (running != 0) {
                w->entered = now;
            } else if (w->entered != 0) {
                w->cycles.push_back(now - w->entered);
                w->entered = 0;
            }
        },
        &watch);
}

std::vector<std::uint64_t> SimulatedBox::interruptCycles(std::uint8_t vector) const {
    std::vector<std::uint64_t> all;
    for (const InterruptWatch& watch : interrupt_watches_) {
        if (watch.vector == vector) {
            all.insert(all.end(), watch.cycles.begin(), watch.cycles.end());
        }
    }
    return all;
}

void SimulatedBox::onPortWrite(avr_irq_t*, std::uint32_t value, void* param) {
    auto* hook = static_cast<PortHook*>(param);
    (hook->port == 'B' ? hook->box->port_b_ : hook->box->port_d_) =
        static_cast<std::uint8_t>(value);
    hook->box->updateLevels();
}

void SimulatedBox::onDirection(avr_irq_t*, std::uint32_t value, void* param) {
    auto* hook = static_cast<PortHook*>(param);
    (hook->port == 'B' ? hook->box->ddr_b_ : hook->box->ddr_d_) = static_cast<std::uint8_t>(value);
    hook->box->updateLevels();
}

void SimulatedBox::updateLevels() {
    std::uint8_t levels = 0;
    std::uint8_t driven = 0;
    for (std::size_t bit = 0; bit < kDataPins.size(); ++bit) {
        const DataPin& pin = kDataPins[bit];
        const std::uint8_t port = pin.port == 'B' ? port_b_ : port_d_;
        const std::uint8_t ddr = pin.port == 'B' ? ddr_b_ : ddr_d_;
        const auto line = static_cast<std::uint8_t>(1u << bit);
        const bool out = ((ddr >> pin.pin) & 1) != 0;
        const bool port_high = ((port >> pin.pin) & 1) != 0;
        // An input is held by the wiring's 10 kOhm resistor, which the chip's own pull-up (an
        // input with its port bit set, 20 to 50 kOhm) cannot overcome.
        const bool high = out ? port_high : (pulled_up_ & line) != 0;
        if (out) {
            driven |= line;
        }
        if (high) {
            levels |= line;
        }
    }
    driven_ = driven;
    driven_ever_ |= driven;
    if (levels != coils_) {
        coils_ = levels;
        pin_changes_.push_back({avr_->cycle, levels});
        if (machine_) {
            machine_->linesChanged(avr_->cycle, levels);
        }
    }
}

void SimulatedBox::onUartOut(avr_irq_t*, std::uint32_t value, void* param) {
    auto* box = static_cast<SimulatedBox*>(param);
    const FaultyWire::Passed passed = box->to_host_faults_.pass(static_cast<std::uint8_t>(value));
    std::uint64_t cycle = box->avr_->cycle;
    if (passed.delivered) {
        box->received_.push_back({cycle, passed.byte});
    }
    for (const std::uint8_t again : passed.again) {
        cycle += cyclesPerByte();
        box->received_.push_back({cycle, again});
    }
}

}  // namespace keldravost::testing
