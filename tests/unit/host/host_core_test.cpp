// The host core: virtual time per access, fast-forwarded polling, interrupts
// between accesses, WFI, breakpoints and the stops a test can observe.
#include "host/host_core.h"

#include <gtest/gtest.h>

#include "TDR71X.h"
#include "device_registers.h"
#include "host_fixture.h"

namespace tdr71x::test {
namespace {

using model::kPsPerMs;

int g_handlerRuns = 0;
bool g_primaskInHandler = false;
tdr71x::model::Device* g_device = nullptr;

// Counts its runs and, as a real handler clears its source, lowers line 20.
void countingHandler() {
    ++g_handlerRuns;
    g_primaskInHandler = __get_PRIMASK() != 0;
    // The line is a level: left high, it would bring the handler in again after the next access,
    // and a test that expects one run over two accesses would fail.
    g_device->nvic().setLine(20, false);
}

class HostCoreTest : public HostFixture {
protected:
    void SetUp() override {
        // The globals outlive the fixture object, so a count left by an earlier test has to go.
        g_handlerRuns = 0;
        g_device = &device;
        // Bit 9 (0x200) is the gate. The poke costs no virtual time: the next test expects the
        // time of its own 100 accesses and nothing more.
        poke(reg::SIM_SCGC5, 4, 0x00000382U);  // PORTA gate open
    }
};

TEST_F(HostCoreTest, EachAccessCostsVirtualTimeAtTheCoreClock) {
    runFirmware([] {
        for (int i = 0; i < 100; ++i) PORTA->PCR[0] = 0;
    });
    // 100 accesses of 4 cycles at 8 MHz
    EXPECT_EQ(device.nowPs(), 100U * 4U * 125'000U);
}

TEST_F(HostCoreTest, PollingSkipsToTheEventThatEndsIt) {
    device.clock().at(250 * kPsPerMs, [&] { device.port(0).write({model::Port::PCR, 0}, 0x100U); });
    std::uint64_t sawChangeAt = 0;
    runFirmware([&] {
        // Read one by one, 250 ms would take 500,000 accesses of 0.5 us. The event writes 0x100,
        // which lies in the mask 0x700 and ends the loop.
        while ((PORTA->PCR[0] & 0x700U) == 0U) {
        }
        sawChangeAt = device.nowPs();
    });
    EXPECT_GE(sawChangeAt, 250 * kPsPerMs);
    EXPECT_LE(sawChangeAt, 250 * kPsPerMs + 2 * 4 * 125'000U) << "the first read after the event sees it";
    EXPECT_LT(device.accessLog().size(), 100U) << "polling must not be spun through access by access";
    ASSERT_EQ(device.accessLog().skipped().size(), 1U);
    const model::SkippedPolls& s = device.accessLog().skipped()[0];
    EXPECT_EQ(s.periodCycles, 4U);
    ASSERT_EQ(s.pass.size(), 1U);
    EXPECT_EQ(s.pass[0].address, 0x40049000U);
    // Real reads have to take over again before the event, so that the change is seen by an access
    // and not jumped over.
    EXPECT_LT(s.toPs(), 250 * kPsPerMs) << "the skipped passes end before the event";
}

// A loop that writes each pass changes the device: it runs pass by pass.
TEST_F(HostCoreTest, APollThatWritesEachPassIsNoWait) {
    device.clock().at(100 * model::kPsPerUs, [&] { device.port(0).write({model::Port::PCR, 0}, 0x100U); });
    std::uint32_t passes = 0;
    runFirmware([&] {
        while ((PORTA->PCR[0] & 0x700U) == 0U) {
            // The value alternates 1, 0, 1, and so on, so each pass leaves the register different
            // from the pass before.
            PORTA->PCR[1] = ++passes & 1U;
        }
    });
    EXPECT_TRUE(device.accessLog().skipped().empty());
    // 100 us at 1 us a pass makes 100 passes.
    EXPECT_EQ(passes, 100 * model::kPsPerUs / (2 * 4 * 125'000U)) << "a pass is a read and a write, 8 cycles";
}

TEST_F(HostCoreTest, PollingThatNothingWillEndStopsAsIdle) {
    bool wentOn = false;
    // No event is queued that could change PCR[0], so run has to return by itself; wentOn shows
    // that the loop was not simply left.
    const host::Stop stop = core.run([&] {
        while ((PORTA->PCR[0] & 0x700U) == 0U) {
        }
        wentOn = true;
    });
    EXPECT_EQ(stop.reason, host::HaltReason::Idle);
    EXPECT_FALSE(wentOn);
}

TEST_F(HostCoreTest, AWatchdogThatIsNeverStoppedEndsTheRunWithItsReset) {
    // The reset also clears the gate bit 0x200 that SetUp poked. Were it still set, the loop below
    // would end at its first read.
    device.reset(model::ResetKind::PowerOn);  // the watchdog runs, as out of any reset
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        while ((SIM->SCGC5 & 0x200U) == 0U) {
        }
        wentOn = true;
    });
    ASSERT_EQ(stop.reason, host::HaltReason::Reset) << stop.describe();
    EXPECT_EQ(stop.reset, model::ResetKind::Watchdog);
    EXPECT_EQ(stop.describe(), "the device reset (watchdog)");
    EXPECT_EQ(device.nowPs(), 1024 * kPsPerMs);
    EXPECT_FALSE(wentOn);
}

// NVIC_SystemReset's write: nothing after it runs.
TEST_F(HostCoreTest, ASoftwareResetRequestEndsTheRunAtItsWrite) {
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        SCB->AIRCR = 0x00000004U;  // without the key: ignored
        // AIRCR takes a write only with 0x05FA in its upper half; bit 2 (0x4) is the system reset
        // request.
        SCB->AIRCR = 0x05FA0004U;
        wentOn = true;
    });
    ASSERT_EQ(stop.reason, host::HaltReason::Reset) << stop.describe();
    EXPECT_EQ(stop.reset, model::ResetKind::Software);
    EXPECT_EQ(stop.describe(), "the device reset (software)");
    EXPECT_FALSE(wentOn);
}

TEST_F(HostCoreTest, IdleHookCanBringWhatThePollWaitsFor) {
    int calls = 0;
    core.onIdle([&] {
        ++calls;
        // 0x200 lies in the polled mask 0x700, so the next read ends the loop and the hook is not
        // needed a second time.
        device.port(0).write({model::Port::PCR, 0}, 0x200U);
        return true;
    });
    runFirmware([] {
        while ((PORTA->PCR[0] & 0x700U) == 0U) {
        }
    });
    EXPECT_EQ(calls, 1);
}

TEST_F(HostCoreTest, TimeLimitStopsAnEndlessLoop) {
    core.options().timeLimitPs = 5 * kPsPerMs;
    // One event before the limit and one far beyond it: time has to pass the first and halt at 5
    // ms, without jumping on to the second at 1000 ms.
    device.clock().at(kPsPerMs, [] {});
    device.clock().at(kPsPerMs * 1000, [] {});
    const host::Stop stop = core.run([] {
        for (;;) __NOP();
    });
    EXPECT_EQ(stop.reason, host::HaltReason::TimeLimit);
    EXPECT_EQ(device.nowPs(), 5 * kPsPerMs);
}

TEST_F(HostCoreTest, PendingEnabledInterruptRunsItsHandlerBetweenAccesses) {
    core.setHandler(20, countingHandler);
    runFirmware([&] {
        __NVIC_EnableIRQ(RTC_IRQn);
        // Raising the line from the test is no firmware access, so the handler has to wait for the
        // write that follows.
        device.nvic().setLine(20, true);
        PORTA->PCR[0] = 0;  // the handler runs after this access
        EXPECT_EQ(g_handlerRuns, 1);
        PORTA->PCR[0] = 0;
        EXPECT_EQ(g_handlerRuns, 1) << "the handler lowered the line: it does not run again";
    });
    EXPECT_FALSE(g_primaskInHandler);
}

TEST_F(HostCoreTest, MaskedInterruptsWaitForUnmasking) {
    core.setHandler(20, countingHandler);
    runFirmware([&] {
        // Masking comes first: with the line enabled and high, the next access would otherwise run
        // the handler.
        __disable_irq();
        __NVIC_EnableIRQ(RTC_IRQn);
        device.nvic().setLine(20, true);
        PORTA->PCR[0] = 0;
        EXPECT_EQ(g_handlerRuns, 0);
        EXPECT_TRUE(core.interruptsMasked());
        __enable_irq();
        // Unmasking takes the waiting interrupt at once, with no register access in between.
        EXPECT_EQ(g_handlerRuns, 1);
    });
}

TEST_F(HostCoreTest, EnabledInterruptWithoutHandlerStops) {
    const host::Stop stop = core.run([&] {
        __NVIC_EnableIRQ(LLWU_IRQn);
        device.nvic().setLine(7, true);
        PORTA->PCR[0] = 0;
    });
    EXPECT_EQ(stop.reason, host::HaltReason::UnhandledInterrupt);
    EXPECT_EQ(stop.interrupt, 7U);
}

TEST_F(HostCoreTest, WfiSleepsUntilAnInterruptEvenWhileMasked) {
    core.setHandler(20, countingHandler);
    device.clock().at(3 * kPsPerMs, [&] { device.nvic().setLine(20, true); });
    std::vector<model::PowerMode> modes;
    // Connected before the run so that both changes are caught, going to sleep and waking.
    device.powerModeChanged.connect([&](model::PowerMode m) { modes.push_back(m); });
    runFirmware([&] {
        __disable_irq();
        __NVIC_EnableIRQ(RTC_IRQn);
        __WFI();
        EXPECT_EQ(device.nowPs(), 3 * kPsPerMs) << "woken by the pending line, with PRIMASK set";
        EXPECT_EQ(g_handlerRuns, 0);
        // WFI only woke the core; the interrupt stayed pending until PRIMASK is cleared here.
        __enable_irq();
        EXPECT_EQ(g_handlerRuns, 1);
    });
    EXPECT_EQ(modes, (std::vector<model::PowerMode>{model::PowerMode::Sleep, model::PowerMode::Run}));
}

TEST_F(HostCoreTest, WfiWithNothingToWakeItStopsAsIdle) {
    // The test queues no event and enables no interrupt, so sleeping on could never end.
    const host::Stop stop = core.run([] { __WFI(); });
    EXPECT_EQ(stop.reason, host::HaltReason::Idle);
}

TEST_F(HostCoreTest, BreakpointHaltsAndTheCodeDoesNotGoOn) {
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        __BKPT(0);
        wentOn = true;
    });
    EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint);
    // The number is the operand of __BKPT.
    EXPECT_EQ(stop.breakpoint, 0U);
    EXPECT_FALSE(wentOn);
}

TEST_F(HostCoreTest, MainStackPointerLoadIsRecorded) {
    runFirmware([] { __set_MSP(0x20006000U); });
    EXPECT_EQ(core.mainStackPointer(), 0x20006000U);
}

}  // namespace
}  // namespace tdr71x::test
