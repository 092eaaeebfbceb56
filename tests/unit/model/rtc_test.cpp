// The RTC: time invalid after power-on, the oscillator start-up, seconds from
// the crystal, TSR and TPR writable only while stopped, alarm and when it is
// due, overflow, the software reset, the lock register, the interrupt lines,
// the seconds as a wake-up source, and the RTC's own power domain.
#include "device_registers.h"
#include "model/device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

constexpr std::uint32_t kOsce = 0x100U;
// TIF, TOF and TAF are raised by the block itself, and a write of SR leaves them standing; TCE is
// the bit that the tests set and clear through SR.
constexpr std::uint32_t kTif = 0x01U, kTof = 0x02U, kTaf = 0x04U, kTce = 0x10U;

// Each test gets a device of its own, fresh from power-on: the time is invalid, the oscillator is
// off and the counter is stopped. Accesses take no simulated time, which is what lets the tests
// check an edge to the picosecond.
class RtcModel : public ::testing::Test {
protected:
    Device device;

    void SetUp() override {
        device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as the firmware's start-up leaves it
        // Bit 29 is the RTC's clock gate. While it is closed the bus refuses the RTC's registers,
        // so it has to be open before a test uses read or write on them.
        ASSERT_TRUE(device.write(reg::SIM_SCGC6, 4, 1U << 29).ok());
    }

    std::uint32_t read(std::uint32_t address) { return device.read(address, 4).value; }
    // This asserts only that the bus took the access. A write that the RTC ignores, because the
    // counter runs or a lock bit is clear, still passes here, so the tests read the register back.
    void write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(device.write(address, 4, value).ok()); }
    void after(std::uint64_t ps) { device.advanceTo(device.nowPs() + ps); }

    // Oscillator started and settled, TSR = tsr, counter running from TPR 0; returns when it started.
    // The invalid time of the power-on pended line 20 until TSR was written: that is cleared too.
    std::uint64_t running(std::uint32_t tsr) {
        // The order matters. Waiting out the start-up first makes the count begin exactly at the
        // TCE write, and TSR must be written before TCE, since a running counter ignores it and
        // the TIF it clears would keep the counter still.
        write(reg::RTC_CR, kOsce);
        after(kCrystalStartupPs);
        write(reg::RTC_TSR, tsr);
        write(reg::RTC_SR, kTce);
        // This has to come after the TSR write: pending stays cleared only once the line is low,
        // and TIF holds it high until then.
        write(reg::NVIC_ICPR, 1U << 20);
        return device.nowPs();
    }
};

TEST_F(RtcModel, TimeIsInvalidAfterPowerOnUntilTsrIsWrittenWhileStopped) {
    EXPECT_EQ(read(reg::RTC_SR), kTif);
    write(reg::RTC_CR, kOsce);
    write(reg::RTC_SR, kTce);
    after(3 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_TSR), 0U) << "nothing counts while TIF is set";

    write(reg::RTC_TSR, 5);
    EXPECT_EQ(read(reg::RTC_SR), kTif | kTce) << "TSR takes no write while TCE is set";
    // TCE goes first, so that the same TSR write that was just ignored is now stored and clears
    // TIF.
    write(reg::RTC_SR, 0);
    write(reg::RTC_TSR, 5);
    EXPECT_EQ(read(reg::RTC_SR), 0U);
    EXPECT_EQ(read(reg::RTC_TSR), 5U);
}

TEST_F(RtcModel, CountsSecondsFromTheCrystalOnceTheOscillatorRuns) {
    write(reg::RTC_TSR, 1);
    write(reg::RTC_CR, kOsce);
    // TCE is set before the oscillator has settled, so the first second is measured from the end
    // of the start-up and not from this write.
    write(reg::RTC_SR, kTce);
    const std::uint64_t osce = device.nowPs();

    device.advanceTo(osce + kCrystalStartupPs + kPsPerSecond - 1);
    EXPECT_EQ(read(reg::RTC_TSR), 1U) << "counting starts when the oscillator has started";
    device.advanceTo(osce + kCrystalStartupPs + kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_TSR), 2U);
    device.advanceTo(osce + kCrystalStartupPs + kPsPerSecond + kPsPerSecond / 2);
    // One and a half seconds at 32768 Hz are 49152 ticks. Bit 14 fell when TPR went from 32767 to
    // 32768, which was the step of TSR to 2; the next fall is at 65536, where TPR wraps.
    EXPECT_EQ(read(reg::RTC_TPR), 32'768U + 16'384U) << "TPR counts 16 bits; TSR steps where bit 14 falls";
    device.advanceTo(osce + kCrystalStartupPs + 10 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_TSR), 11U);
}

TEST_F(RtcModel, StoppingKeepsThePrescalerAndTsrTprTakeWritesOnlyWhileStopped) {
    const std::uint64_t t0 = running(100);
    // After 1.25 s TSR has stepped once, to 101, and TPR stands at 1.25 * 32768 = 40960.
    device.advanceTo(t0 + kPsPerSecond + kPsPerSecond / 4);
    write(reg::RTC_TSR, 7);
    write(reg::RTC_TPR, 7);
    EXPECT_EQ(read(reg::RTC_TSR), 101U);
    EXPECT_EQ(read(reg::RTC_TPR), 40'960U);

    write(reg::RTC_SR, 0);
    const std::uint64_t stopped = device.nowPs();
    after(5 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_TSR), 101U);
    EXPECT_EQ(read(reg::RTC_TPR), 40'960U);

    // TPR resumes from 40960, and bit 14 next falls at 65536: 24576 ticks, or 0.75 s. Had stopping
    // cleared the prescaler, the step would take a full second.
    write(reg::RTC_SR, kTce);  // three quarters of a second to the next step
    const std::uint64_t restarted = device.nowPs();
    ASSERT_GT(restarted, stopped);
    device.advanceTo(restarted + 3 * kPsPerSecond / 4 - kPsPerMs);
    EXPECT_EQ(read(reg::RTC_TSR), 101U);
    device.advanceTo(restarted + 3 * kPsPerSecond / 4);
    EXPECT_EQ(read(reg::RTC_TSR), 102U);
}

TEST_F(RtcModel, AlarmRisesWhenTheCounterReachesTarAndClearsOnATarWrite) {
    const std::uint64_t t0 = running(10);
    write(reg::RTC_TAR, 13);
    Nvic& nvic = device.nvic();

    device.advanceTo(t0 + 3 * kPsPerSecond - 1);
    EXPECT_EQ(read(reg::RTC_SR) & kTaf, 0U);
    EXPECT_FALSE(nvic.pending(20));
    device.advanceTo(t0 + 3 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_SR), kTaf | kTce);
    EXPECT_TRUE(nvic.pending(20)) << "TAIE is set out of reset";

    // Writing TAR clears TAF and so lowers the line. Unlike TSR and TPR, TAR takes the write while
    // the counter runs.
    write(reg::RTC_TAR, 0);
    EXPECT_EQ(read(reg::RTC_SR), kTce);
    write(reg::NVIC_ICPR, 1U << 20);  // the line is low: clearing pending sticks
    EXPECT_FALSE(nvic.pending(20));
    after(5 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_SR), kTce) << "TAR 0 is not reached before the counter wraps";

    write(reg::RTC_IER, 0);
    // TSR is 18 by now, eight seconds after it started from 10, and stands on a whole second, so
    // an alarm at 19 is exactly one second away.
    write(reg::RTC_TAR, read(reg::RTC_TSR) + 1);
    after(kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_SR), kTaf | kTce);
    EXPECT_FALSE(nvic.pending(20)) << "no line without TAIE";
}

TEST_F(RtcModel, WrapToZeroSetsOverflowAndStopsTheCounter) {
    // Two steps from the wrap: the first second brings TSR to 0xFFFFFFFF, the second to 0. TCE
    // stays set after the overflow although nothing counts, so counting() and not TCE tells
    // whether the counter runs.
    const std::uint64_t t0 = running(0xFFFFFFFEU);
    write(reg::RTC_TAR, 0);
    device.advanceTo(t0 + 2 * kPsPerSecond);
    EXPECT_EQ(read(reg::RTC_SR), kTof | kTaf | kTce) << "TAR 0 is reached by the wrap";
    EXPECT_EQ(read(reg::RTC_TSR), 0U);
    EXPECT_EQ(read(reg::RTC_TPR), 0U);
    EXPECT_FALSE(device.rtc().counting());
    EXPECT_TRUE(device.nvic().pending(20));

    // TCE must be cleared before TSR takes a write, even though the overflow has already stopped
    // the counter.
    write(reg::RTC_SR, 0);
    write(reg::RTC_TSR, 1);
    EXPECT_EQ(read(reg::RTC_SR), kTaf) << "a TSR write clears TOF only";
}

TEST_F(RtcModel, SoftwareResetResetsTheBlockAndHoldsItWhileSet) {
    running(50);
    write(reg::RTC_TAR, 60);
    write(reg::RTC_IER, 0x10);
    write(reg::RTC_CR, kOsce | 0x1);
    EXPECT_EQ(read(reg::RTC_CR), 0x1U) << "OSCE is reset too";
    EXPECT_EQ(read(reg::RTC_SR), kTif);
    EXPECT_EQ(read(reg::RTC_TAR), 0U);
    // 0x07 is the reset value; the seconds enable written above as 0x10 is gone.
    EXPECT_EQ(read(reg::RTC_IER), 0x07U);
    EXPECT_FALSE(device.rtc().oscillatorRunning());

    write(reg::RTC_TAR, 9);
    EXPECT_EQ(read(reg::RTC_TAR), 0U) << "held in reset while SWR is set";
    // SWR does not clear itself: only after this write do the registers take values again.
    write(reg::RTC_CR, 0);
    write(reg::RTC_TSR, 1);
    EXPECT_EQ(read(reg::RTC_SR), 0U);
    EXPECT_EQ(read(reg::RTC_TSR), 1U);
}

TEST_F(RtcModel, TheAlarmIsDueWhenTsrStepsToTar) {
    // From any phase of the prescaler: the time the block gives is the time TAF rises.
    const std::uint64_t phases[] = {0, kPsPerMs, 333'333'333'333ULL, kPsPerSecond - 1};
    for (const std::uint64_t phasePs : phases) {
        SCOPED_TRACE(phasePs);
        Device fresh;
        fresh.write(reg::SIM_COPC, 4, 0U);
        fresh.write(reg::SIM_SCGC6, 4, 1U << 29);
        fresh.write(reg::RTC_CR, 4, kOsce);
        fresh.advanceTo(fresh.nowPs() + kCrystalStartupPs + phasePs);
        fresh.write(reg::RTC_TSR, 4, 7);
        fresh.write(reg::RTC_SR, 4, kTce);
        fresh.advanceTo(fresh.nowPs() + phasePs / 3);
        const Rtc& rtc = fresh.rtc();
        EXPECT_FALSE(rtc.alarmDuePs()) << "TAR 0 is behind TSR: the counter wraps first";
        fresh.write(reg::RTC_TAR, 4, 10);
        const std::optional<std::uint64_t> due = rtc.alarmDuePs();
        ASSERT_TRUE(due);
        fresh.advanceTo(*due - 1);
        EXPECT_FALSE(rtc.alarmFlag());
        fresh.advanceTo(*due);
        EXPECT_TRUE(rtc.alarmFlag());
        EXPECT_FALSE(rtc.alarmDuePs()) << "reached";
        fresh.write(reg::RTC_SR, 4, 0);
        // 12 lies ahead of TSR, which is 10, so the cleared TCE is the only reason that no alarm
        // is due.
        fresh.write(reg::RTC_TAR, 4, 12);
        EXPECT_FALSE(rtc.alarmDuePs()) << "nothing is due while the counter stands";
    }
}

TEST_F(RtcModel, AClearLockBitRefusesTheWritesOfItsRegisterUntilAReset) {
    constexpr std::uint32_t kTcl = 1U << 3, kCrl = 1U << 4, kSrl = 1U << 5, kLrl = 1U << 6;
    EXPECT_EQ(read(reg::RTC_LR), 0xFFU) << "unlocked out of reset; the reserved bits read 1";
    write(reg::RTC_TCR, 0x0102U);
    write(reg::RTC_LR, 0xFFU & ~(kTcl | kSrl));
    EXPECT_EQ(read(reg::RTC_LR), 0xFFU & ~(kTcl | kSrl));
    write(reg::RTC_TCR, 0x0304U);
    write(reg::RTC_SR, kTce);
    EXPECT_EQ(read(reg::RTC_TCR), 0x0102U) << "TCR locked";
    EXPECT_EQ(read(reg::RTC_SR), kTif) << "SR locked: TCE stays clear";
    write(reg::RTC_CR, kOsce);
    EXPECT_EQ(read(reg::RTC_CR), kOsce) << "CR is not locked";

    write(reg::RTC_LR, 0xFFU);
    EXPECT_EQ(read(reg::RTC_LR), 0xFFU & ~(kTcl | kSrl)) << "a written 1 unlocks nothing";
    // The ones written to TCL and SRL leave them clear, and LRL joins them: 0xD7 becomes 0x97.
    // From here LR ignores writes, so the next line cannot clear CRL.
    write(reg::RTC_LR, 0xFFU & ~kLrl);
    write(reg::RTC_LR, 0xFFU & ~(kLrl | kCrl));
    EXPECT_EQ(read(reg::RTC_LR), 0xFFU & ~(kTcl | kSrl | kLrl)) << "LR locks itself";

    write(reg::RTC_CR, 0x1U);
    EXPECT_EQ(read(reg::RTC_CR), 0x1U) << "LR refused CRL's clearing: the software reset goes through";
    write(reg::RTC_CR, 0);
    EXPECT_EQ(read(reg::RTC_LR), 0xFFU);
    write(reg::RTC_LR, 0xFFU & ~kCrl);
    // CR is the way to the software reset, so clearing CRL shuts off that way of unlocking too,
    // and the device's power-on reset is used instead.
    write(reg::RTC_CR, 0x1U);
    EXPECT_EQ(read(reg::RTC_CR), 0U) << "with CR locked no software reset gets through";
    device.reset(ResetKind::PowerOn);
    EXPECT_EQ(device.peek(reg::RTC_LR, 4), 0xFFU) << "a power-on reset unlocks";
}

TEST_F(RtcModel, SecondsInterruptPendsLine21EachSecond) {
    Nvic& nvic = device.nvic();
    running(0);
    write(reg::RTC_IER, 0x10);
    after(kPsPerSecond);
    EXPECT_TRUE(nvic.pending(21));
    // The clearing sticks without touching the RTC: the seconds interrupt has no flag in SR that
    // would hold the line high.
    write(reg::NVIC_ICPR, 1U << 21);
    EXPECT_FALSE(nvic.pending(21));
    after(kPsPerSecond);
    EXPECT_TRUE(nvic.pending(21));
    EXPECT_FALSE(nvic.pending(20));
}

TEST_F(RtcModel, KeepsCountingThroughTheWakeupResetAndNotThroughPowerOn) {
    const std::uint64_t t0 = running(1);
    write(reg::RTC_TAR, 100);
    device.advanceTo(t0 + 2 * kPsPerSecond);
    device.reset(ResetKind::VllsWakeup);
    device.advanceTo(t0 + 5 * kPsPerSecond);
    // The count is 1 + 5 with no second lost to the reset. The checks use peek because it reads
    // past the closed clock gate, where a bus read fails.
    EXPECT_EQ(device.peek(reg::RTC_TSR, 4), 6U);
    EXPECT_EQ(device.peek(reg::RTC_TAR, 4), 100U);
    EXPECT_EQ(device.peek(reg::RTC_SR, 4), kTce);
    EXPECT_FALSE(device.read(reg::RTC_TSR, 4).ok()) << "the SIM was reset: the gate is closed again";

    device.reset(ResetKind::PowerOn);
    EXPECT_EQ(device.peek(reg::RTC_SR, 4), kTif);
    EXPECT_EQ(device.peek(reg::RTC_CR, 4), 0U);
    EXPECT_FALSE(device.rtc().counting());
    EXPECT_EQ(device.clock().nextEventTime(), device.nowPs() + 1024 * kPsPerMs)
        << "nothing is due but the watchdog's timeout, which runs again after the power-on";
}

}  // namespace
}  // namespace tdr71x::model
