// The demo's wake-up timer and low-power control against the model: the power
// set-up, the one-second oscillator wait on SysTick, the alarm and its handler,
// the LLWU set-up, and the whole sleep cycle through VLLS3 and its wake-up reset.
#include "main.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LCD_S401M16KR.h"
#include "TDR71X.h"
#include "clock_config.h"
#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"
#include "system_TDR71X.h"
#include "vrl_clock.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;
using model::kPsPerMs;
using model::kPsPerSecond;


// SetUp puts back the firmware's globals, which outlive a single test in the host process, and
// hooks both interrupt handlers so that an alarm or wake-up raised in the model runs the
// firmware's own code.
class WakeupTimer : public HostFixture {
protected:
    void SetUp() override {
        // rtc_init derives its SysTick reload from this variable, so a 48 MHz value left by an
        // earlier test would stretch the wait sixfold on an 8 MHz core.
        SystemCoreClock = 8000000U;
        rtc_alarm_done = false;
        core.setHandler(RTC_IRQn, RTC_IRQHandler);
        core.setHandler(LLWU_IRQn, LLWU_IRQHandler);
    }

    // The board's run clocks, 48 MHz core and 24 MHz bus, through the clock driver.
    void bootClockRun() {
        runFirmware(BOARD_BootClockRUN);
        // A failed ASSERT in a helper leaves only the helper; the calling test carries on with
        // whatever clocks it has.
        ASSERT_EQ(device.clocks().core, 48000000U);
        ASSERT_EQ(device.clocks().bus, 24000000U);
    }


    // Keeps the log's order, so front() and back() of the result are the first and last values
    // written to that register.
    static std::vector<Access> writesTo(const std::vector<Access>& log, std::uint32_t address) {
        std::vector<Access> writes;
        for (const Access& a : log)
            if (a.dir == Dir::Write && a.address == address) writes.push_back(a);
        return writes;
    }
};

TEST_F(WakeupTimer, LowPowerInitPermitsEveryModeTurnsTheLvdResetOffAndReleasesThePins) {
    // Only a wake-up from VLLS leaves the pins held, so this reset is what makes their release
    // visible below.
    device.reset(model::ResetKind::VllsWakeup);
    ASSERT_TRUE(device.pinsHeld());
    // PMC_REGSC gets back the same 0x0C that was read: the write itself releases the pins, and the
    // bits around it stay as they were.
    EXPECT_EQ(accessesOf(low_power_init), (std::vector<Access>{
                                              {0, reg::SMC_PMPROT, 1, Dir::Write, 0x2AU, false},
                                              {0, reg::PMC_LVDSC1, 1, Dir::Read, 0x10U, false},
                                              {0, reg::PMC_LVDSC1, 1, Dir::Write, 0x00U, false},
                                              {0, reg::PMC_REGSC, 1, Dir::Read, 0x0CU, false},
                                              {0, reg::PMC_REGSC, 1, Dir::Write, 0x0CU, false},
                                          }));
    EXPECT_FALSE(device.pinsHeld());
    EXPECT_EQ(peek(reg::SMC_PMPROT, 1), 0x2AU);
    // PMPROT and LVDRE took their one write after the reset: this was it.
    poke(reg::SMC_PMPROT, 1, 0x00U);
    // Both pokes try to undo the set-up and must have no effect. The order matters for callers
    // too: whoever writes PMPROT before low_power_init uses up its one write.
    poke(reg::PMC_LVDSC1, 1, 0x10U);
    EXPECT_EQ(peek(reg::SMC_PMPROT, 1), 0x2AU);
    EXPECT_EQ(peek(reg::PMC_LVDSC1, 1), 0x00U) << "the low-voltage reset stays off until the next reset";
}

TEST_F(WakeupTimer, RtcInitWaitsOneSecondOnSysTickThenStartsTheCounterFromOne) {
    const struct {
        bool run48MHz;
        // The reload is SystemCoreClock / 1000 - 1, one millisecond per SysTick period: 48000000 /
        // 1000 - 1 = 47999, and 8000000 / 1000 - 1 = 7999. rtc_init lets 1000 such periods pass at
        // either clock.
        std::uint32_t reload;
    } cases[] = {{true, 47999U}, {false, 7999U}};
    for (const auto& c : cases) {
        device.reset(model::ResetKind::PowerOn);
        SystemCoreClock = 8000000U;
        if (c.run48MHz) bootClockRun();

        // The true keeps the time stamps, which the span between the two CTRL writes needs; the
        // other calls compare against records whose time is zero.
        const std::vector<Access> log = accessesOf(rtc_init, true);
        const std::vector<Access> ctrl = writesTo(log, reg::SYST_CTRL);
        ASSERT_EQ(ctrl.size(), 2U);
        // 5 is the enable bit plus the core clock as source. The SysTick interrupt bit (2) stays
        // clear, so the wait has to poll and needs no handler.
        EXPECT_EQ(ctrl[0].value, 5U);
        EXPECT_EQ(ctrl[1].value, 0U) << "counter off, clock-source bit cleared";
        const double spanMs = double(ctrl[1].timePs - ctrl[0].timePs) / double(kPsPerMs);
        EXPECT_NEAR(spanMs, 1000.0, 1.0) << "1000 ms within 0.1 %";
        EXPECT_EQ(writesTo(log, reg::SYST_LOAD).front().value, c.reload);
        // The reload is cleared after the wait, so SysTick is left as a reset leaves it and not
        // with a stale period.
        EXPECT_EQ(writesTo(log, reg::SYST_LOAD).back().value, 0U);
        EXPECT_EQ(writesTo(log, reg::SYST_VAL).size(), 2U);

        EXPECT_EQ(peek(reg::SYST_CTRL, 4) & 5U, 0U);
        EXPECT_EQ(peek(reg::SYST_LOAD, 4), 0U);
        EXPECT_EQ(peek(reg::SYST_VAL, 4), 0U);
        // The count starts from 1, and the alarm tests build on that: n seconds later TSR reads 1
        // + n.
        EXPECT_EQ(peek(reg::RTC_TSR, 4), 1U);
        EXPECT_EQ(peek(reg::RTC_TAR, 4), 0U);
        EXPECT_EQ(peek(reg::RTC_SR, 4), 0x10U) << "TCE, and the time valid";
        EXPECT_EQ(peek(reg::RTC_IER, 4) & 0x4U, 0x4U);
        EXPECT_TRUE(device.nvic().enabled(RTC_IRQn));
        EXPECT_TRUE(device.rtc().counting()) << "the oscillator ran by the end of the wait";
    }
}

TEST_F(WakeupTimer, CoreClockBelow1000HzFailsTheReloadCheckBeforeSysTickIsTouched) {
    // 999 / 1000 is 0 ticks, and 0 - 1 wraps to 0xFFFFFFFF, above the 24-bit limit 0xFFFFFF. At
    // 1000 Hz the result would be 1 tick and a reload of 0, which passes.
    SystemCoreClock = 999U;
    const std::size_t mark = device.accessLog().size();
    const host::Stop stop = core.run(rtc_init);
    EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint) << stop.describe();
    ASSERT_TRUE(core.failedCheck().has_value());
    EXPECT_EQ(core.failedCheck()->expression, "(ticks - 1UL) <= (0xFFFFFFUL )");
    EXPECT_EQ(core.failedCheck()->file, "application/slcd_low_power/main.cpp");
    // The mask drops the low four bits, so CTRL, LOAD, VAL and CALIB are all covered by the one
    // comparison.
    for (const Access& a : device.accessLog().since(mark)) EXPECT_NE(a.address & 0xFFFFFFF0U, reg::SYST_CTRL);
}

TEST_F(WakeupTimer, SetupWakeupArmsTheAlarmAheadOfTheCountModulo2To32) {
    const struct {
        // The sum is plain 32-bit arithmetic: 0xFFFFFFFE + 5 wraps to 3, just as the counter
        // itself would. Zero seconds gives TAR the current count.
        std::uint32_t tsr, seconds, tar;
    } cases[] = {{7U, 5U, 12U}, {0xFFFFFFFEU, 5U, 3U}, {1U, 0U, 1U}};
    // Opens the RTC clock gate, without which the register accesses below would fault. The counter
    // is not started, so TSR stays at the value each case pokes.
    poke(reg::SIM_SCGC6, 4, 0x20000001U);
    for (const auto& c : cases) {
        poke(reg::RTC_TSR, 4, c.tsr);
        EXPECT_EQ(accessesOf([&] { rtc_setup_wakeup_in_seconds(c.seconds); }),
                  (std::vector<Access>{{0, reg::RTC_TSR, 4, Dir::Read, c.tsr, false},
                                       {0, reg::RTC_TAR, 4, Dir::Write, c.tar, false}}));
    }
}

TEST_F(WakeupTimer, AlarmThreeSecondsAheadRunsTheHandlerWhichSetsTheFlag) {
    bootClockRun();
    std::uint64_t armed = 0, seenAt = 0;
    bool earlyDone = true;
    // The flag is sampled at 2.9 s and again once it is set, so an alarm that comes early is told
    // apart from one that comes on time.
    runFirmware([&] {
        rtc_init();
        rtc_alarm_done = false;
        rtc_setup_wakeup_in_seconds(3);
        armed = device.nowPs();
        device.clock().at(armed + 2900 * kPsPerMs, [] {});  // something to wake the idle loop for
        while (device.nowPs() < armed + 2900 * kPsPerMs) __NOP();
        earlyDone = rtc_alarm_done;
        while (!rtc_alarm_done) __NOP();
        seenAt = device.nowPs();
    });
    EXPECT_FALSE(earlyDone);
    // The RTC counts whole seconds from its start in rtc_init. Arming follows that start at once,
    // which is why the wait is within 1 ms of 3000; arming half a second later would shorten it to
    // about 2500 ms.
    EXPECT_NEAR(double(seenAt - armed) / double(kPsPerMs), 3000.0, 1.0);
    // Writing TAR also clears the alarm flag, so SR is back to the enable bit alone and the
    // interrupt does not fire again.
    EXPECT_EQ(peek(reg::RTC_TAR, 4), 0U) << "the handler cleared the alarm";
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0x10U);
}

TEST_F(WakeupTimer, RtcHandlerClearsWhatItFindsAndFlagsOnlyTheAlarm) {
    const struct {
        const char* what;
        // One second after the start TSR goes from 1 to 2 and meets TAR in the first case, and
        // runs over from 0xFFFFFFFF in the second, where a TAR of 5 keeps the alarm out of it.
        std::uint32_t tsr, tar;
        std::vector<Access> writes;
        bool done;
    } cases[] = {
        {"alarm only", 1U, 2U, {{0, reg::RTC_TAR, 4, Dir::Write, 0U, false}}, true},
        {"overflow only", 0xFFFFFFFFU, 5U, {{0, reg::RTC_TSR, 4, Dir::Write, 1U, false}}, false},
    };
    for (const auto& c : cases) {
        device.reset(model::ResetKind::PowerOn);
        poke(reg::SIM_COPC, 4, 0U);  // the watchdog off again, as the start-up leaves it
        rtc_alarm_done = false;
        poke(reg::SIM_SCGC6, 4, 0x20000001U);
        // TSR takes a write only while the counter is stopped, so the count and alarm go in before
        // SR starts it.
        poke(reg::RTC_TSR, 4, c.tsr);
        poke(reg::RTC_TAR, 4, c.tar);
        poke(reg::RTC_CR, 4, 0x100U);
        poke(reg::RTC_SR, 4, 0x10U);
        // The crystal has to start before the first second counts, so both times are added.
        device.advanceTo(device.nowPs() + model::kCrystalStartupPs + kPsPerSecond);
        // 0x2 is the overflow flag and 0x4 the alarm flag; with neither set the handler would have
        // nothing to clear and the case would prove nothing.
        ASSERT_NE(peek(reg::RTC_SR, 4) & 0x6U, 0U) << c.what;

        std::vector<Access> writes;
        for (const Access& a : accessesOf(RTC_IRQHandler))
            if (a.dir == Dir::Write) writes.push_back(a);
        EXPECT_EQ(writes, c.writes) << c.what;
        EXPECT_EQ(rtc_alarm_done, c.done) << c.what;
    }
}

TEST_F(WakeupTimer, LlwuInitMakesTheRtcAlarmTheOnlyWakeupSource) {
    // Every module source is switched on first, so the test also shows that llwu_init assigns the
    // register and does not just add its bit.
    poke(reg::LLWU_ME, 1, 0xFFU);
    EXPECT_EQ(accessesOf(llwu_init), (std::vector<Access>{{0, reg::LLWU_ME, 1, Dir::Write, 0x20U, false},
                                                          {0, reg::NVIC_ISER, 4, Dir::Write, 1U << 7, false}}));
    EXPECT_TRUE(device.nvic().enabled(LLWU_IRQn));
    runFirmware(LLWU_IRQHandler);  // does nothing, touches nothing
}

TEST_F(WakeupTimer, EnterVlls3WritesOscSmcAndScbInOrderThenTheCoreIsOff) {
    // PMPROT must permit VLLS first; otherwise the request made below is refused and the core ends
    // in an ordinary stop.
    runFirmware(low_power_init);
    const std::size_t mark = device.accessLog().size();
    const host::Stop stop = core.run(low_power_enter_vlls3);
    EXPECT_EQ(stop.reason, host::HaltReason::LowPower) << stop.describe();
    EXPECT_EQ(device.powerMode(), model::PowerMode::Vlls3);
    std::vector<Access> seen = device.accessLog().since(mark);
    for (Access& a : seen) a.timePs = 0;
    // The mode is chosen in PMCTRL and STOPCTRL before SCR gets SLEEPDEEP (0x04), since the
    // wait-for-interrupt that follows acts on what these registers hold at that moment. SCR is
    // read first so that its other bits survive.
    EXPECT_EQ(seen, (std::vector<Access>{
                        {0, reg::OSC0_CR, 1, Dir::Write, 0xA0U, false},
                        {0, reg::SMC_PMCTRL, 1, Dir::Write, 0x04U, false},
                        {0, reg::SMC_STOPCTRL, 1, Dir::Write, 0x03U, false},
                        {0, reg::SCB_SCR, 4, Dir::Read, 0x00U, false},
                        {0, reg::SCB_SCR, 4, Dir::Write, 0x04U, false},
                    }));
}

TEST_F(WakeupTimer, WithTheAlarmAlreadyPendingTheStopIsNotEnteredAndTheFlagComesAfter) {
    bootClockRun();
    bool doneBeforeUnmask = true;
    runFirmware([&] {
        low_power_init();
        rtc_init();
        rtc_alarm_done = false;
        // With interrupts masked, a pending line still ends a wait-for-interrupt but its handler
        // cannot run. That separates the return from the stop from the setting of the flag.
        __disable_irq();
        rtc_setup_wakeup_in_seconds(1);
        // Waits for the alarm flag, so the interrupt is surely pending before the stop is asked
        // for.
        while ((RTC->SR & 0x4U) == 0U) {
        }
        low_power_enter_vlls3();  // returns: the RTC line is pending and enabled
        doneBeforeUnmask = rtc_alarm_done;
        __enable_irq();
    });
    EXPECT_FALSE(doneBeforeUnmask);
    EXPECT_TRUE(rtc_alarm_done);
    EXPECT_EQ(device.powerMode(), model::PowerMode::Run);
    // The bit is not undone after an aborted stop, so a later wait-for-interrupt would ask for a
    // deep sleep again.
    EXPECT_EQ(peek(reg::SCB_SCR, 4) & 0x4U, 0x4U) << "SLEEPDEEP stays set";
    EXPECT_EQ(peek(reg::SMC_PMCTRL, 1) & 0x08U, 0x08U) << "STOPA: the stop was aborted";
}

TEST_F(WakeupTimer, Vlls3EndsNSecondsLaterInTheWakeupResetWithTheRtcCountingAndTheGlassShowing) {
    std::vector<model::ResetKind> resets;
    std::optional<std::uint64_t> resetAt;
    device.resetDone.connect([&](model::ResetKind kind) {
        resets.push_back(kind);
        resetAt = device.nowPs();
    });
    // The shortest and the longest sleep the demo offers.
    for (const std::uint8_t n : {1, 9}) {
        device.reset(model::ResetKind::PowerOn);
        SystemCoreClock = 8000000U;
        // The power-on reset above is reported through resetDone too, so the list is emptied
        // before the cycle starts.
        resets.clear();

        runFirmware(low_power_init);
        bootClockRun();
        std::uint64_t armed = 0;
        const host::Stop stop = core.run([&] {
            rtc_init();
            slcd_init();
            for (uint8_t k = 0; k < 4; ++k) slcd_set_number(k, n, false);
            slcd_start();
            llwu_init();
            rtc_setup_wakeup_in_seconds(n);
            armed = device.nowPs();
            low_power_enter_vlls3();
        });
        ASSERT_EQ(stop.reason, host::HaltReason::LowPower) << stop.describe();
        const std::string digits(4, char('0' + n));
        ASSERT_EQ(board.glass().text(), digits);

        // One millisecond before the alarm is due the core must still be off and no reset may have
        // happened.
        device.advanceTo(armed + n * kPsPerSecond - kPsPerMs);
        EXPECT_EQ(device.powerMode(), model::PowerMode::Vlls3) << int(n);
        EXPECT_TRUE(resets.empty()) << int(n);
        EXPECT_EQ(board.glass().text(), digits) << "the glass shows the digit during the stop";

        device.advanceTo(armed + n * kPsPerSecond);
        ASSERT_EQ(resets, std::vector<model::ResetKind>{model::ResetKind::VllsWakeup}) << int(n);
        // The wake-up comes slightly less than n seconds after arming, because the count had
        // started a moment earlier in rtc_init; hence the 1 ms margin below.
        EXPECT_GT(*resetAt, armed + n * kPsPerSecond - kPsPerMs);
        EXPECT_EQ(device.powerMode(), model::PowerMode::Run);
        EXPECT_EQ(device.lastResetCause(), model::ResetKind::VllsWakeup);
        // Started from 1 and alarmed n later: for n = 9 the count is 10 here and 12 two seconds
        // on, so the reset neither cleared nor stopped it.
        EXPECT_EQ(device.peek(reg::RTC_TSR, 4), 1U + n);
        poke(reg::SIM_COPC, 4, 0U);  // the start-up's watchdog off: the wake-up reset started it again
        device.advanceTo(armed + (n + 2) * kPsPerSecond);
        EXPECT_EQ(device.peek(reg::RTC_TSR, 4), 3U + n) << "the RTC goes on counting";
        EXPECT_EQ(board.glass().text(), digits);
        EXPECT_EQ(device.clocks().core, 8000000U) << "the clocks start again from reset";
        EXPECT_TRUE(device.pinsHeld());

        // The rest of the device was reset: the RTC gate is closed until rtc_init opens it again.
        const host::Stop gated = core.run([] { rtc_setup_wakeup_in_seconds(1); });
        EXPECT_EQ(gated.reason, host::HaltReason::Fault);
        // The pins stay held through the wake-up reset until the firmware acknowledges it, which
        // low_power_init does.
        runFirmware(low_power_init);
        EXPECT_FALSE(device.pinsHeld());
    }
}

}  // namespace
}  // namespace tdr71x::test
