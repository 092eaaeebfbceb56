// The RTC driver against the model: the default record, the set-up with and
// without an invalid time, the interrupt enables, the flags and how they are
// cleared, the null-record checks and the closed clock gate.
#include "vrl_rtc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;


// Checks the RTC functions mostly by their bus traffic: a test pokes the block into a known state,
// runs one driver call and compares the logged accesses or the registers afterwards. validTime()
// is the usual first step, since it opens the clock gate and clears the invalid-time flag that
// would make RTC_Init reset the block. The last two tests call core.run directly, because they
// expect the firmware to stop and need to look at the reason.
class RtcDriver : public HostFixture {
protected:

    std::vector<Access> writesOf(const std::function<void()>& code) {
        std::vector<Access> writes;
        for (const Access& a : accessesOf(code))
            if (a.dir == Dir::Write) writes.push_back(a);
        return writes;
    }

    // Gate open and the time made valid, as after an earlier RTC_Init.
    void validTime(std::uint32_t tsr) {
        // The gate has to be opened first: with it closed the RTC registers cannot be reached. The
        // TSR write after it is what clears the invalid-time flag.
        poke(reg::SIM_SCGC6, 4, 0x20000001U);
        poke(reg::RTC_TSR, 4, tsr);
    }
};

TEST_F(RtcDriver, DefaultConfigIsAllFalseAndZero) {
    rtc_config_t config;
    std::memset(&config, 0xA5, sizeof config);
    runFirmware([&] { RTC_GetDefaultConfig(&config); });
    EXPECT_FALSE(config.wakeupSelect);
    EXPECT_FALSE(config.updateMode);
    EXPECT_FALSE(config.supervisorAccess);
    EXPECT_EQ(config.compensationInterval, 0U);
    EXPECT_EQ(config.compensationTime, 0U);
}

TEST_F(RtcDriver, InitOnAnInvalidTimeResetsTheBlockBeforeProgrammingIt) {
    // Both compensation values are wider than their eight-bit register fields on purpose. Only the
    // low bytes reach TCR: 0x1FF gives 0xFF in the upper byte and 0x180 gives 0x80 in the lower,
    // together 0xFF80.
    const rtc_config_t config = {true, false, true, 0x1FFU, 0x180U};
    // Pins reads as well as writes. The three SR reads are one status query, one read per flag.
    // The software reset is set and released before TSR gets 1, which makes the time valid, and
    // the configuration comes last because the reset would wipe it.
    EXPECT_EQ(accessesOf([&] { RTC_Init(RTC, &config); }),
              (std::vector<Access>{
                  {0, reg::SIM_SCGC6, 4, Dir::Read, 0x00000001U, false},
                  {0, reg::SIM_SCGC6, 4, Dir::Write, 0x20000001U, false},
                  {0, reg::RTC_SR, 4, Dir::Read, 0x01U, false},  // TIF: reset
                  {0, reg::RTC_SR, 4, Dir::Read, 0x01U, false},
                  {0, reg::RTC_SR, 4, Dir::Read, 0x01U, false},
                  {0, reg::RTC_CR, 4, Dir::Read, 0x00U, false},
                  {0, reg::RTC_CR, 4, Dir::Write, 0x01U, false},  // the SWR pulse
                  {0, reg::RTC_CR, 4, Dir::Read, 0x01U, false},
                  {0, reg::RTC_CR, 4, Dir::Write, 0x00U, false},
                  {0, reg::RTC_TSR, 4, Dir::Write, 0x01U, false},
                  {0, reg::RTC_CR, 4, Dir::Read, 0x00U, false},
                  {0, reg::RTC_CR, 4, Dir::Write, 0x14U, false},  // WPS and SUP
                  {0, reg::RTC_TCR, 4, Dir::Write, 0xFF80U, false},
              }));
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0U) << "the TSR write made the time valid";
    EXPECT_EQ(peek(reg::RTC_TSR, 4), 1U);
}

TEST_F(RtcDriver, InitOnAValidTimeKeepsTheCountAndChangesOnlyCrBits2To4AndTcr) {
    validTime(41);
    poke(reg::RTC_TAR, 4, 50);
    // The counter is started last, by the SR poke, because TSR cannot be written while it runs. Of
    // 0x11C only the oscillator bit, 0x100, may survive RTC_Init with the default record; clearing
    // it would stop the running clock.
    poke(reg::RTC_CR, 4, 0x11CU);  // OSCE, WPS, UM, SUP
    poke(reg::RTC_SR, 4, 0x10U);
    rtc_config_t config;
    runFirmware([&] { RTC_GetDefaultConfig(&config); });

    const std::vector<Access> writes = writesOf([&] { RTC_Init(RTC, &config); });
    EXPECT_EQ(writes, (std::vector<Access>{
                          {0, reg::SIM_SCGC6, 4, Dir::Write, 0x20000001U, false},
                          {0, reg::RTC_CR, 4, Dir::Write, 0x100U, false},
                          {0, reg::RTC_TCR, 4, Dir::Write, 0x0U, false},
                      }));
    EXPECT_EQ(peek(reg::RTC_TSR, 4), 41U);
    EXPECT_EQ(peek(reg::RTC_TAR, 4), 50U);
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0x10U) << "the counter keeps running";
}

TEST_F(RtcDriver, EnableInterruptsMapsEachEnumeratorToItsBitAndNeverClears) {
    // The driver's mask is not the register layout: the seconds enumerator is bit 3 but its enable
    // is bit 4, so 0xF becomes 0x17. Bits already set stay, as 0x13 with the alarm gives 0x17, and
    // mask bits above the four enumerators are ignored.
    const struct {
        std::uint32_t ierBefore, mask, ierAfter;
    } cases[] = {
        {0x00U, kRTC_SecondsInterruptEnable, 0x10U},  // bit 4, not bit 3
        {0x00U, 0xFU, 0x17U},
        {0x00U, kRTC_AlarmInterruptEnable, 0x04U},
        {0x13U, kRTC_AlarmInterruptEnable, 0x17U},
        {0x07U, 0U, 0x07U},
        {0x00U, 0xFFFFFFF0U, 0x00U},
    };
    validTime(1);
    for (const auto& c : cases) {
        poke(reg::RTC_IER, 4, c.ierBefore);
        runFirmware([&] { RTC_EnableInterrupts(RTC, c.mask); });
        EXPECT_EQ(peek(reg::RTC_IER, 4), c.ierAfter) << std::hex << c.mask;
    }
}

TEST_F(RtcDriver, StatusFlagsReportTifTofTafFromThreeReads) {
    validTime(1);
    poke(reg::RTC_SR, 4, 0x10U);
    const std::vector<Access> seen = accessesOf([] { EXPECT_EQ(RTC_GetStatusFlags(RTC), 0U); });
    EXPECT_EQ(seen.size(), 3U);
    for (const Access& a : seen) EXPECT_EQ(a.address, reg::RTC_SR);

    // The alarm flag only: TAR reached.
    poke(reg::RTC_SR, 4, 0x0U);
    poke(reg::RTC_TAR, 4, 1U);
    poke(reg::RTC_TSR, 4, 0U);
    poke(reg::RTC_CR, 4, 0x100U);
    poke(reg::RTC_SR, 4, 0x10U);
    device.advanceTo(device.nowPs() + model::kCrystalStartupPs + model::kPsPerSecond);
    runFirmware([] { EXPECT_EQ(RTC_GetStatusFlags(RTC), (uint32_t)kRTC_AlarmFlag); });
}

TEST_F(RtcDriver, ClearStatusFlagsWritesTarThenTsrForEachFlag) {
    // No flag is cleared through SR. Clearing the alarm writes 0 to TAR and so loses the alarm
    // time; clearing overflow or invalid writes 1 to TSR and so restarts the count, twice if both
    // are named. The driver does not look whether a flag is set: here none needs to be, and the
    // writes still happen.
    const struct {
        std::uint32_t mask;
        std::vector<Access> writes;
    } cases[] = {
        {kRTC_AlarmFlag, {{0, reg::RTC_TAR, 4, Dir::Write, 0U, false}}},
        {0U, {}},
        {kRTC_TimeOverflowFlag, {{0, reg::RTC_TSR, 4, Dir::Write, 1U, false}}},
        {kRTC_TimeOverflowFlag | kRTC_TimeInvalidFlag,
         {{0, reg::RTC_TSR, 4, Dir::Write, 1U, false}, {0, reg::RTC_TSR, 4, Dir::Write, 1U, false}}},
        {0x7U,
         {{0, reg::RTC_TAR, 4, Dir::Write, 0U, false},
          {0, reg::RTC_TSR, 4, Dir::Write, 1U, false},
          {0, reg::RTC_TSR, 4, Dir::Write, 1U, false}}},
    };
    validTime(9);
    for (const auto& c : cases) {
        EXPECT_EQ(accessesOf([&] { RTC_ClearStatusFlags(RTC, c.mask); }), c.writes) << c.mask;
    }
}

TEST_F(RtcDriver, ResetPulsesSwrAndStartsTheTimeFromOne) {
    validTime(77);
    runFirmware([] { RTC_Reset(RTC); });
    EXPECT_EQ(peek(reg::RTC_CR, 4) & 0x1U, 0U);
    EXPECT_EQ(peek(reg::RTC_TSR, 4), 1U);
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0U);
}

TEST_F(RtcDriver, OscillatorAndCounterOperationsSetAndClearTheirBits) {
    validTime(1);
    // The three low configuration bits are set beforehand to show that RTC_SetClockSource adds bit
    // 8 and leaves its neighbours alone.
    poke(reg::RTC_CR, 4, 0x1CU);
    runFirmware([] { RTC_SetClockSource(RTC); });
    EXPECT_EQ(peek(reg::RTC_CR, 4), 0x11CU);
    runFirmware([] { RTC_StartTimer(RTC); });
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0x10U);
    runFirmware([] { RTC_StopTimer(RTC); });
    EXPECT_EQ(peek(reg::RTC_SR, 4), 0x00U);
}

TEST_F(RtcDriver, NullConfigFailsTheCheckAndTouchesNothing) {
    const std::function<void()> calls[] = {[] { RTC_GetDefaultConfig(nullptr); },
                                           [] { RTC_Init(RTC, nullptr); }};
    for (const auto& call : calls) {
        const std::size_t mark = device.accessLog().size();
        // A failed check halts at a breakpoint, so the stop is examined here. The log must not
        // grow, which means RTC_Init checks its pointer before it opens the clock gate.
        const host::Stop stop = core.run(call);
        EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint) << stop.describe();
        ASSERT_TRUE(core.failedCheck().has_value());
        EXPECT_EQ(core.failedCheck()->expression, "0 != config");
        EXPECT_EQ(core.failedCheck()->file, "drivers/vrl_rtc.cpp");
        EXPECT_EQ(device.accessLog().size(), mark);
    }
}

TEST_F(RtcDriver, RtcAccessWithTheGateClosedIsABusFault) {
    const host::Stop stop = core.run([] { (void)RTC_GetStatusFlags(RTC); });
    // This has to be an ASSERT, since stop.fault is dereferenced right after it.
    ASSERT_EQ(stop.reason, host::HaltReason::Fault);
    EXPECT_EQ(stop.fault->kind, model::FaultKind::ClockGated);
    EXPECT_EQ(stop.fault->block, "RTC");
    EXPECT_EQ(stop.fault->reg, "SR");
}

}  // namespace
}  // namespace tdr71x::test
