// The SCB's ICSR: SysTick and PendSV pending state, set by the model or by
// software, taken and cleared by the core; AIRCR's software reset.
#include "device_registers.h"
#include "model/device.h"

#include <gtest/gtest.h>

#include <vector>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// Exercises the SCB of a newly built Device from two sides: through bus writes to its registers,
// and through calls on the model itself. Results are checked with the model's getters and by
// looking at the registers. Signals and an access observer record what happens during a call, so
// the tests connect them before the write they check. Resets show which state is lost and which
// survives.
TEST(Scb, IcsrSetsAndClearsPendSvAndSysTick) {
    const struct {
        const char* what;
        std::uint32_t set;
        std::uint32_t clear;
        bool (Scb::*pending)() const;
    } cases[] = {
        {"PendSV", Scb::ICSR_PENDSVSET.mask(), Scb::ICSR_PENDSVCLR.mask(), &Scb::pendSvPending},
        {"SysTick", Scb::ICSR_PENDSTSET.mask(), Scb::ICSR_PENDSTCLR.mask(), &Scb::sysTickPending},
    };
    for (const auto& c : cases) {
        // A new device for each case: the read below compares the whole register, so a pending bit
        // left by the other case would break it.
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
    EXPECT_EQ(device.peek(reg::SCB_ICSR, 4), Scb::ICSR_PENDSTSET.mask());
    // SysTick is still pending here and no clear bit is written, so the reset alone must drop it.
    device.reset(ResetKind::VllsWakeup);
    EXPECT_FALSE(device.scb().sysTickPending());
}

// An exception entering the pending state, which the core's WFE may wake
// for (SCR SEVONPEND): the NVIC's lines, enabled or not, and the SCB's own.
TEST(Scb, EachExceptionThatBecomesPendingIsSignalled) {
    Device device;
    int pended = 0;
    // Both signals feed one counter, so the expected values are running totals: 1 after interrupt
    // 20, 2 after interrupt 7, 3 after PendSV, 4 after SysTick.
    device.nvic().pended.connect([&] { ++pended; });
    device.scb().pended.connect([&] { ++pended; });
    ASSERT_TRUE(device.write(reg::NVIC_ISPR, 4, 1U << 20).ok());
    EXPECT_EQ(pended, 1) << "a line that is not enabled";
    device.write(reg::NVIC_ISPR, 4, 1U << 20);
    EXPECT_EQ(pended, 1) << "pending already";
    device.nvic().setLine(7, true);
    EXPECT_EQ(pended, 2) << "a peripheral's line";
    device.write(reg::SCB_ICSR, 4, Scb::ICSR_PENDSVSET.mask());
    EXPECT_EQ(pended, 3);
    device.scb().setSysTickPending(true);
    EXPECT_EQ(pended, 4);
    device.scb().setSysTickPending(true);
    EXPECT_EQ(pended, 4);
    EXPECT_FALSE(device.scb().sevOnPend());
    device.write(reg::SCB_SCR, 4, 1U << 4);
    EXPECT_TRUE(device.scb().sevOnPend());
}

TEST(Scb, SystemHandlerPrioritiesComeFromTheirShprFields) {
    Device device;
    ASSERT_TRUE(device.write(0xE000ED1CU, 4, 0xFFFFFFFFU).ok());  // SHPR2: only bits 31:30 exist
    // By byte: 0x40 gives SysTick 0x40, 0xBF keeps its top two bits and gives PendSV 0x80, and the
    // 0x80 in bits 15:8 belongs to neither field.
    ASSERT_TRUE(device.write(0xE000ED20U, 4, 0x40BF8000U).ok());  // SHPR3: bits 31:30 and 23:22
    EXPECT_EQ(device.scb().systemHandlerPriority(11), 0xC0U) << "SVCall";
    EXPECT_EQ(device.scb().systemHandlerPriority(14), 0x80U) << "PendSV";
    EXPECT_EQ(device.scb().systemHandlerPriority(15), 0x40U) << "SysTick";
    EXPECT_EQ(device.scb().systemHandlerPriority(3), 0U) << "HardFault has no field";
    device.reset(ResetKind::PowerOn);
    EXPECT_EQ(device.scb().systemHandlerPriority(15), 0U);
}

// NVIC_SystemReset: AIRCR written with its key and SYSRESETREQ resets the
// device as the watchdog does (the RTC keeps counting in its own domain),
// once the write has been logged and observed; a write without the key is
// ignored whole.
TEST(Scb, AircrWithItsKeyAndSysresetreqIsASoftwareResetOnceTheWriteIsMade) {
    const struct {
        const char* what;
        // The key is 0x05FA in the upper half; SYSRESETREQ is bit 2 and VECTCLRACTIVE bit 1, so
        // 0x05FA0006 asks for both.
        std::uint32_t written;
        bool resets;
    } cases[] = {
        {"the key and SYSRESETREQ", 0x05FA0004U, true},
        {"the key, SYSRESETREQ and VECTCLRACTIVE", 0x05FA0006U, true},
        {"SYSRESETREQ without the key", 0x00000004U, false},
        {"SYSRESETREQ with the key as it reads (VECTKEYSTAT)", 0xFA050004U, false},
        {"the key alone", 0x05FA0000U, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device device;
        // Opens the RTC's clock gate before its register is written; the same bit later shows
        // whether the SIM was reset.
        ASSERT_TRUE(device.write(reg::SIM_SCGC6, 4, Sim::SCGC6_RTC.mask()).ok());
        // The test never enables the counter, so TSR stays at exactly 5 and can be compared after
        // the reset.
        ASSERT_TRUE(device.write(reg::RTC_TSR, 4, 5U).ok());
        ASSERT_TRUE(device.write(reg::SCB_SCR, 4, Scb::SCR_SLEEPDEEP.mask()).ok());
        std::vector<ResetKind> resets;
        device.resetDone.connect([&](ResetKind kind) { resets.push_back(kind); });
        bool seenBeforeTheReset = false;
        device.addAccessObserver([&](const ObservedAccess& a) {
            // SCR was made nonzero above and a reset clears it, so a reset made before this
            // observer ran would leave the flag false.
            if (a.access.address == reg::SCB_AIRCR) seenBeforeTheReset = device.peek(reg::SCB_SCR, 4) != 0U;
        });

        ASSERT_TRUE(device.write(reg::SCB_AIRCR, 4, c.written).ok());
        EXPECT_TRUE(seenBeforeTheReset) << "the write is observed on the device as it was";
        EXPECT_EQ(device.peek(reg::SCB_AIRCR, 4), 0xFA050000U) << "SYSRESETREQ and VECTCLRACTIVE read 0";
        if (c.resets) {
            // Comparing the whole vector checks the kind and also that exactly one reset was
            // signalled.
            EXPECT_EQ(resets, std::vector<ResetKind>{ResetKind::Software});
            EXPECT_EQ(device.lastResetCause(), ResetKind::Software);
            EXPECT_EQ(device.peek(reg::SCB_SCR, 4), 0U) << "the SCB is reset";
            EXPECT_EQ(device.peek(reg::SIM_SCGC6, 4).value() & Sim::SCGC6_RTC.mask(), 0U) << "the SIM is reset";
            EXPECT_EQ(device.peek(reg::RTC_TSR, 4), 5U) << "the RTC keeps its state";
        } else {
            EXPECT_TRUE(resets.empty());
            EXPECT_EQ(device.peek(reg::SCB_SCR, 4), Scb::SCR_SLEEPDEEP.mask());
        }
    }
}

}  // namespace
}  // namespace tdr71x::model
