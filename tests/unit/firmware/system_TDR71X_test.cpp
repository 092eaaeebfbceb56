// SystemInit on its own, from each kind of reset: the pins released after a
// VLLS wake-up (a written 1 to the write-1-to-clear ACKISO, only when it is
// set), the COP watchdog off with the one write COPC takes, then the hook.
#include "system_TDR71X.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;
using model::kPsPerSecond;

// The device's accesses when the hook ran.
std::optional<std::size_t> g_accessesAtHook;
model::Device* g_device = nullptr;

}  // namespace
}  // namespace tdr71x::test

// Replaces the weak default for the whole test program: it only records when it ran.
extern "C" void SystemInitHook(void) {
    using namespace tdr71x::test;
    if (g_device) g_accessesAtHook = g_device->accessLog().size();
}

namespace tdr71x::test {
namespace {

class SystemInitTest : public HostFixture {
protected:
    void SetUp() override {
        g_device = &device;
        g_accessesAtHook.reset();
    }
    void TearDown() override { g_device = nullptr; }
};

TEST_F(SystemInitTest, ReleasesThePinsOnlyAfterAWakeupAndStopsTheWatchdog) {
    const struct {
        const char* what;
        model::ResetKind reset;
        std::vector<Access> accesses;
    } cases[] = {
        {"power-on: ACKISO clear, REGSC not written", model::ResetKind::PowerOn,
         {{0, reg::PMC_REGSC, 1, Dir::Read, 0x04U, false}, {0, reg::SIM_COPC, 4, Dir::Write, 0x00U, false}}},
        {"watchdog reset: the same", model::ResetKind::Watchdog,
         {{0, reg::PMC_REGSC, 1, Dir::Read, 0x04U, false}, {0, reg::SIM_COPC, 4, Dir::Write, 0x00U, false}}},
        {"VLLS wake-up: a 1 written to ACKISO", model::ResetKind::VllsWakeup,
         {{0, reg::PMC_REGSC, 1, Dir::Read, 0x0CU, false},
          {0, reg::PMC_REGSC, 1, Dir::Write, 0x0CU, false},
          {0, reg::SIM_COPC, 4, Dir::Write, 0x00U, false}}},
    };
    std::vector<model::ResetKind> resets;
    device.resetDone.connect([&](model::ResetKind k) { resets.push_back(k); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(c.reset);
        resets.clear();
        g_accessesAtHook.reset();
        const std::size_t mark = device.accessLog().size();
        EXPECT_EQ(accessesOf(SystemInit), c.accesses);
        EXPECT_FALSE(device.pinsHeld());
        EXPECT_EQ(device.peek(reg::PMC_REGSC, 1), 0x04U) << "ACKISO clear";
        EXPECT_EQ(g_accessesAtHook, mark + c.accesses.size()) << "the hook runs last";

        // The watchdog stays off, whatever the firmware writes to COPC afterwards.
        poke(reg::SIM_COPC, 4, 0x0CU);
        device.advanceTo(device.nowPs() + 5 * kPsPerSecond);
        EXPECT_TRUE(resets.empty());
        EXPECT_EQ(device.peek(reg::SIM_COPC, 4), 0U);
    }
}

}  // namespace
}  // namespace tdr71x::test
