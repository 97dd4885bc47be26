// A port opened on first use: nothing is opened when it is made, a failed open is told through
// the connection problem and retried only by a status read, and the coils-off call reaches the
// opened port.
#include "port/deferred_port.h"

#include <gtest/gtest.h>

#include "port/simulated_machine.h"

namespace keldravost {
namespace {

struct Opens {
    int calls = 0;
    bool succeed = false;
    SimulatedMachine* machine = nullptr;
};

DeferredPort::Opener opener(Opens& opens) {
    return [&opens] {
        ++opens.calls;
        PortOpenResult result;
        if (!opens.succeed) {
            result.error = "/dev/parport3: no such device";
            return result;
        }
        auto machine = std::make_unique<SimulatedMachine>(true);
        opens.machine = machine.get();
        result.port = std::move(machine);
        return result;
    };
}

TEST(DeferredPort, OpensOnFirstUseNotWhenMade) {
    Opens opens{0, true, nullptr};
    DeferredPort port(opener(opens));
    EXPECT_EQ(opens.calls, 0);

    port.out32(0x378, 0x11);
    ASSERT_EQ(opens.calls, 1);
    EXPECT_EQ(opens.machine->dataRegister(), 0x11);
    EXPECT_EQ(port.inp32(0x379) & 0x40, 0) << "a powered machine answers";
    EXPECT_EQ(opens.calls, 1) << "an open port is not opened again";
    EXPECT_EQ(port.connectionProblem(0x378), "");

    port.emergencyZero();
    EXPECT_EQ(opens.machine->dataRegister(), 0);
}

TEST(DeferredPort, AFailedOpenSwallowsWritesSaysWhyAndIsRetriedByTheStatusRead) {
    Opens opens{0, false, nullptr};
    DeferredPort port(opener(opens));

    port.out32(0x378, 0x11);
    port.out32(0x378, 0x12);
    EXPECT_EQ(opens.calls, 1) << "the stepping loop's writes do not retry";
    EXPECT_EQ(port.connectionProblem(0x378), "/dev/parport3: no such device");
    EXPECT_NE(port.inp32(0x379) & 0x40, 0) << "no port reads as no machine";
    EXPECT_EQ(opens.calls, 2);
    port.emergencyZero();  // nothing open: nothing to do, and no crash

    opens.succeed = true;  // the operator loaded the driver
    EXPECT_EQ(port.inp32(0x379) & 0x40, 0);
    EXPECT_EQ(opens.calls, 3);
    EXPECT_EQ(port.connectionProblem(0x378), "");
}

}  // namespace
}  // namespace keldravost
