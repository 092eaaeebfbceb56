// Power modes: what WFI enters, PMPROT's one write, VLLS3 with the core off,
// the LLWU wake-up reset (from the RTC's alarm or its seconds) and what it
// keeps, and the pins held until ACKISO.
#include "device_registers.h"
#include "model/board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// Shared set-up for the power mode tests: a board with its device, bus helpers that check each
// write, and the two sequences that bring the device to the edge of a VLLS3 stop with an RTC alarm
// ahead.
class PowerModel : public ::testing::Test {
protected:
    Board board;
    // Refers into board, so it has to stay declared after it: members are initialised in the order
    // of declaration.
    Device& device = board.device();

    // The watchdog off, as the firmware's start-up leaves it.
    PowerModel() { device.write(reg::SIM_COPC, 4, 0U); }

    // A failed ASSERT leaves this helper and not the test that called it, so the address in the
    // message is what identifies the refused write.
    void write(std::uint32_t address, unsigned width, std::uint32_t value) {
        ASSERT_TRUE(device.write(address, width, value).ok()) << std::hex << address;
    }
    std::uint32_t read(std::uint32_t address, unsigned width) { return device.read(address, width).value; }

    // The SMC set for VLLS3 and SLEEPDEEP, as the firmware leaves them before WFI.
    void selectVlls3() {
        // PMPROT takes one write after a reset, so a test that has already written it cannot allow
        // VLLS3 through this helper.
        write(reg::SMC_PMPROT, 1, 0x2A);
        write(reg::SMC_PMCTRL, 1, 0x04);
        write(reg::SMC_STOPCTRL, 1, 0x03);
        write(reg::SCB_SCR, 4, 0x04);
    }

    // The RTC counting from 1 with its alarm `seconds` ahead; returns when the count started.
    std::uint64_t rtcAlarmIn(std::uint32_t seconds) {
        write(reg::SIM_SCGC6, 4, 0x20000001U);
        write(reg::RTC_CR, 4, 0x100);
        // Waits out the oscillator's start-up before the counter is enabled, so that the first
        // second begins exactly at the returned time.
        device.advanceTo(device.nowPs() + kCrystalStartupPs);
        // Has to come before TCE is set: TSR takes writes only while the counter is stopped, and
        // this write also ends the invalid time that would keep it from counting.
        write(reg::RTC_TSR, 4, 1);
        // Counting from 1, TSR reaches 1 + seconds after exactly that many seconds; for 4 it goes
        // from 1 to 5 at 4 s after the returned time.
        write(reg::RTC_TAR, 4, 1 + seconds);
        write(reg::RTC_SR, 4, 0x10);
        return device.nowPs();
    }
};

TEST_F(PowerModel, PmprotTakesOneWriteAfterEachReset) {
    write(reg::SMC_PMPROT, 1, 0x02);
    write(reg::SMC_PMPROT, 1, 0x2A);
    EXPECT_EQ(read(reg::SMC_PMPROT, 1), 0x02U);
    device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(read(reg::SMC_PMPROT, 1), 0x00U);
    write(reg::SMC_PMPROT, 1, 0x2A);
    EXPECT_EQ(read(reg::SMC_PMPROT, 1), 0x2AU);
}

TEST_F(PowerModel, WfiEntersTheModeTheScbAndTheSmcSelect) {
    // What is pending at the WFI: an enabled interrupt line, SysTick or PendSV
    // keeps the core awake; a line that is not enabled does not.
    enum class Pending { Nothing, EnabledLine, DisabledLine, SysTick, PendSv };
    const struct {
        const char* what;
        std::uint8_t pmprot, pmctrl, stopctrl;
        std::uint32_t scr;
        Pending pending;
        PowerMode expected;
    } cases[] = {
        {"no SLEEPDEEP", 0x2A, 0x04, 0x03, 0x00, Pending::Nothing, PowerMode::Sleep},
        {"SLEEPDEEP, normal stop", 0x2A, 0x00, 0x03, 0x04, Pending::Nothing, PowerMode::Stop},
        {"VLLS3 not allowed by PMPROT", 0x28, 0x04, 0x03, 0x04, Pending::Nothing, PowerMode::Stop},
        {"VLLS1 is not VLLS3", 0x2A, 0x04, 0x01, 0x04, Pending::Nothing, PowerMode::Stop},
        {"VLLS3", 0x2A, 0x04, 0x03, 0x04, Pending::Nothing, PowerMode::Vlls3},
        {"VLLS3 with an enabled interrupt pending", 0x2A, 0x04, 0x03, 0x04, Pending::EnabledLine, PowerMode::Run},
        {"VLLS3 with a disabled interrupt pending", 0x2A, 0x04, 0x03, 0x04, Pending::DisabledLine, PowerMode::Vlls3},
        {"VLLS3 with SysTick pending", 0x2A, 0x04, 0x03, 0x04, Pending::SysTick, PowerMode::Run},
        {"VLLS3 with PendSV pending", 0x2A, 0x04, 0x03, 0x04, Pending::PendSv, PowerMode::Run},
        {"normal stop with PendSV pending", 0x2A, 0x00, 0x03, 0x04, Pending::PendSv, PowerMode::Run},
        {"sleep with an enabled interrupt pending", 0x2A, 0x04, 0x03, 0x00, Pending::EnabledLine, PowerMode::Run},
        {"sleep with SysTick pending", 0x2A, 0x04, 0x03, 0x00, Pending::SysTick, PowerMode::Run},
    };
    for (const auto& c : cases) {
        Device d;
        d.write(reg::SMC_PMPROT, 1, c.pmprot);
        d.write(reg::SMC_PMCTRL, 1, c.pmctrl);
        d.write(reg::SMC_STOPCTRL, 1, c.stopctrl);
        d.write(reg::SCB_SCR, 4, c.scr);
        d.write(reg::NVIC_ISER, 4, 1U << 22);
        switch (c.pending) {
            case Pending::Nothing: break;
            case Pending::EnabledLine: d.nvic().setLine(22, true); break;
            case Pending::DisabledLine: d.nvic().setLine(23, true); break;
            case Pending::SysTick: d.scb().setSysTickPending(true); break;
            case Pending::PendSv: d.scb().setPendSvPending(true); break;
        }
        EXPECT_EQ(d.sleep(), c.expected) << c.what;
        EXPECT_EQ(d.powerMode(), c.expected) << c.what;
        const bool aborted = c.expected == PowerMode::Run && c.scr != 0;
        EXPECT_EQ(d.peek(reg::SMC_PMCTRL, 1).value_or(0) & 0x08U, aborted ? 0x08U : 0U) << c.what << ": STOPA";
    }
}

// The core tells the device whether an exception could preempt (it knows the
// priorities): the device takes its word, whatever the NVIC holds.
TEST_F(PowerModel, WfiTakesTheCoresWordOnWhatIsPending) {
    Device d;
    d.write(reg::SMC_PMPROT, 1, 0x2A);
    d.write(reg::SMC_PMCTRL, 1, 0x04);
    d.write(reg::SMC_STOPCTRL, 1, 0x03);
    d.write(reg::SCB_SCR, 4, 0x04);
    d.write(reg::NVIC_ISER, 4, 1U << 22);
    d.nvic().setLine(22, true);  // pending, but of the running handler's priority
    EXPECT_EQ(d.sleep(Device::PendingException::None), PowerMode::Vlls3);
    EXPECT_EQ(d.peek(reg::SMC_PMCTRL, 1).value_or(0) & 0x08U, 0U) << "STOPA";
    Device e;
    e.write(reg::SCB_SCR, 4, 0x04);
    EXPECT_EQ(e.sleep(Device::PendingException::CouldPreempt), PowerMode::Run);
    EXPECT_EQ(e.peek(reg::SMC_PMCTRL, 1).value_or(0) & 0x08U, 0x08U) << "STOPA";
}

TEST_F(PowerModel, TheRtcAlarmEndsVlls3WithTheWakeupReset) {
    write(reg::SIM_SCGC5, 4, 0x00080182U);
    write(reg::LCD_GCR, 4, 0x08900293U);  // the LCD runs, and keeps running in stop modes
    write(reg::LCD_WF8B(0) + 20, 1, 0x0F);
    const GlassImage shown = board.glass();
    write(reg::LLWU_ME, 1, 0x20);
    const std::uint64_t t0 = rtcAlarmIn(4);
    selectVlls3();

    std::vector<ResetKind> resets;
    std::vector<std::uint64_t> resetAt;
    // Connected after the set-up, so the lists hold just the resets that happen from the stop
    // onwards.
    device.resetDone.connect([&](ResetKind k) {
        resets.push_back(k);
        resetAt.push_back(device.nowPs());
    });

    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    const BusResult refused = device.read(reg::RTC_TSR, 4);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.fault->kind, FaultKind::PoweredDown);

    // One picosecond before the alarm the device must still be stopped, which pins the wake-up to
    // the exact second.
    device.advanceTo(t0 + 4 * kPsPerSecond - 1);
    EXPECT_EQ(device.powerMode(), PowerMode::Vlls3);
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ(board.glass(), shown) << "the glass goes on showing during the stop";

    // Time stops here on the way to 6 s so that the watchdog can be switched off; left running it
    // would time out before then and add a second reset to the list.
    device.advanceTo(t0 + 4 * kPsPerSecond);
    write(reg::SIM_COPC, 4, 0U);  // the start-up's watchdog off: the wake-up reset started it again
    device.advanceTo(t0 + 6 * kPsPerSecond);
    ASSERT_EQ(resets, std::vector<ResetKind>{ResetKind::VllsWakeup});
    EXPECT_EQ(resetAt[0], t0 + 4 * kPsPerSecond);
    EXPECT_EQ(device.powerMode(), PowerMode::Run);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);
    // TSR started at 1 and six seconds have passed, four of them in the stop: 1 + 6 = 7. It is
    // peeked because the reset closed the RTC's clock gate to the bus.
    EXPECT_EQ(device.peek(reg::RTC_TSR, 4), 7U) << "the RTC went on counting";
    EXPECT_EQ(board.glass(), shown);
    EXPECT_EQ(device.peek(reg::SCB_SCR, 4), 0U) << "the core was reset";
    EXPECT_EQ(device.peek(reg::LLWU_ME, 1), 0x20U) << "LLWU ME is in the low-leakage domain";
    EXPECT_TRUE(device.nvic().pending(20)) << "the alarm still stands";

    EXPECT_TRUE(device.pinsHeld());
    write(reg::PMC_REGSC, 1, 0x04);
    EXPECT_TRUE(device.pinsHeld()) << "only a written 1 releases them";
    write(reg::PMC_REGSC, 1, 0x08);
    EXPECT_FALSE(device.pinsHeld());
    EXPECT_EQ(read(reg::PMC_REGSC, 1), 0x04U);
}

// The set-up of the waking test without the LLWU_ME write. Eight seconds after the alarm the stop
// still holds, and the last reset cause is still the power-on.
TEST_F(PowerModel, WithoutItsLlwuEnableTheAlarmDoesNotWake) {
    const std::uint64_t t0 = rtcAlarmIn(2);
    selectVlls3();
    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    device.advanceTo(t0 + 10 * kPsPerSecond);
    EXPECT_EQ(device.powerMode(), PowerMode::Vlls3);
    EXPECT_EQ(device.lastResetCause(), ResetKind::PowerOn);
}

// LLWU module 7 is the RTC's seconds interrupt: with WUME7 and TSIE the next
// step of TSR ends the stop, whatever the alarm.
TEST_F(PowerModel, TheRtcSecondsEndVlls3ThroughWume7) {
    const struct {
        const char* what;
        std::uint8_t me;
        std::uint32_t ier;
        bool wakes;
    } cases[] = {
        {"WUME7 and TSIE", 0x80, 0x10, true},
        {"TSIE without WUME7", 0x20, 0x10, false},
        {"WUME7 without TSIE", 0x80, 0x00, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(ResetKind::PowerOn);
        write(reg::SIM_COPC, 4, 0U);
        write(reg::LLWU_ME, 1, c.me);
        const std::uint64_t t0 = rtcAlarmIn(100);
        write(reg::RTC_IER, 4, c.ier);
        selectVlls3();
        ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
        device.advanceTo(t0 + kPsPerSecond - 1);
        EXPECT_EQ(device.powerMode(), PowerMode::Vlls3);
        device.advanceTo(t0 + kPsPerSecond);
        EXPECT_EQ(device.powerMode(), c.wakes ? PowerMode::Run : PowerMode::Vlls3);
        EXPECT_EQ(device.lastResetCause(), c.wakes ? ResetKind::VllsWakeup : ResetKind::PowerOn);
    }
}

TEST_F(PowerModel, AnAlarmAlreadyStandingWakesAtOnce) {
    write(reg::LLWU_ME, 1, 0x20);
    const std::uint64_t t0 = rtcAlarmIn(1);
    device.advanceTo(t0 + kPsPerSecond);
    ASSERT_EQ(read(reg::RTC_SR, 4) & 0x04U, 0x04U);
    selectVlls3();  // the RTC line is not enabled in the NVIC: nothing keeps the stop from starting
    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    const std::uint64_t entered = device.nowPs();
    // Time does not move, but what is due at this instant is carried out. The wake-up is such an
    // event and not part of sleep(), which is why sleep() could still report VLLS3.
    device.advanceTo(entered);
    EXPECT_EQ(device.powerMode(), PowerMode::Run);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);
}

TEST_F(PowerModel, PowerOnResetClearsTheLowLeakageDomain) {
    write(reg::LLWU_ME, 1, 0x20);
    // Brings about what the power-on has to undo: after the wake-up reset the pins are held and
    // LLWU ME would be kept.
    device.reset(ResetKind::VllsWakeup);
    ASSERT_TRUE(device.pinsHeld());
    device.reset(ResetKind::PowerOn);
    EXPECT_FALSE(device.pinsHeld());
    EXPECT_EQ(device.peek(reg::LLWU_ME, 1), 0U);
    EXPECT_EQ(device.lastResetCause(), ResetKind::PowerOn);
}

}  // namespace
}  // namespace tdr71x::model
