// The SCB's ICSR: SysTick and PendSV pending state, set by the model or by
// software, taken and cleared by the core.
#include "device_registers.h"
#include "model/device.h"

#include <gtest/gtest.h>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

TEST(Scb, IcsrSetsAndClearsPendSvAndSysTick) {
    const struct {
        const char* what;
        std::uint32_t set;
        std::uint32_t clear;
        bool (Scb::*pending)() const;
    } cases[] = {
        {"PendSV", Scb::kIcsrPendSvSet, Scb::kIcsrPendSvClr, &Scb::pendSvPending},
        {"SysTick", Scb::kIcsrPendStSet, Scb::kIcsrPendStClr, &Scb::sysTickPending},
    };
    for (const auto& c : cases) {
        Device device;
        ASSERT_TRUE(device.write(reg::SCB_ICSR, 4, c.set).ok()) << c.what;
        EXPECT_TRUE((device.scb().*c.pending)()) << c.what;
        EXPECT_EQ(device.read(reg::SCB_ICSR, 4).value, c.set) << c.what;
        device.write(reg::SCB_ICSR, 4, c.clear);
        EXPECT_FALSE((device.scb().*c.pending)()) << c.what;
        EXPECT_EQ(device.peek(reg::SCB_ICSR, 4), 0U) << c.what;
    }
}

TEST(Scb, TheModelPendsSysTickAsAStateChangeAndAResetForgetsIt) {
    Device device;
    const std::uint64_t version = device.stateVersion();
    device.scb().setSysTickPending(true);
    EXPECT_NE(device.stateVersion(), version) << "a polling core must see it";
    EXPECT_EQ(device.peek(reg::SCB_ICSR, 4), Scb::kIcsrPendStSet);
    device.reset(ResetKind::VllsWakeup);
    EXPECT_FALSE(device.scb().sysTickPending());
}

}  // namespace
}  // namespace tdr71x::model
