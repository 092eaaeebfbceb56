// SysTick: the count follows virtual time at the core clock, wraps are events
// that set COUNTFLAG, and clock changes carry the count over.
#include "device_registers.h"
#include "model/device.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

constexpr std::uint32_t kCountFlag = 1U << 16;
constexpr std::uint64_t kPsPerCycle8MHz = 125'000;  // the reset core clock

class SysTickModel : public ::testing::Test {
protected:
    Device device;

    // The watchdog off, as the firmware's start-up leaves it.
    SysTickModel() { device.write(reg::SIM_COPC, 4, 0U); }

    std::uint32_t read(std::uint32_t address) { return device.read(address, 4).value; }
    void write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(device.write(address, 4, value).ok()); }
    void at(std::uint64_t cycles, std::uint64_t from) { device.advanceTo(from + cycles * kPsPerCycle8MHz); }

    // LOAD = load, VAL cleared, counting the core clock; returns when it started.
    std::uint64_t start(std::uint32_t load) {
        write(reg::SYST_LOAD, load);
        write(reg::SYST_VAL, 0);
        write(reg::SYST_CTRL, 5);
        return device.nowPs();
    }
};

TEST_F(SysTickModel, CountsDownFromTheReloadAndCountFlagClearsOnRead) {
    const std::uint64_t t0 = start(999);
    EXPECT_EQ(read(reg::SYST_VAL), 0U);
    at(1, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 999U) << "the first cycle reloads";
    at(500, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 500U);
    EXPECT_EQ(read(reg::SYST_CTRL), 5U);

    at(1000, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 0U);
    EXPECT_EQ(read(reg::SYST_CTRL), 5U | kCountFlag);
    EXPECT_EQ(read(reg::SYST_CTRL), 5U) << "the read that saw COUNTFLAG cleared it";
    at(1001, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 999U);
}

TEST_F(SysTickModel, EachWrapIsAnEventExactlyOnTime) {
    ASSERT_TRUE(device.write(reg::MCG_C1, 1, 0x00).ok());  // HIRC: 48 MHz, 48000 cycles are 1 ms
    const std::uint64_t t0 = start(47'999);
    for (unsigned wrap = 1; wrap <= 1000; ++wrap) {
        const auto next = device.clock().nextEventTime();
        ASSERT_TRUE(next.has_value());
        ASSERT_EQ(*next, t0 + wrap * kPsPerMs) << "wrap " << wrap;
        device.advanceTo(*next);
        ASSERT_EQ(read(reg::SYST_CTRL) & kCountFlag, kCountFlag);
    }
}

// With TICKINT a wrap pends the SysTick exception in the SCB, and is an event
// the core stops for; without it the wrap is quiet and pends nothing.
TEST_F(SysTickModel, TickIntPendsTheExceptionAtEachWrap) {
    for (const bool tickint : {false, true}) {
        SCOPED_TRACE(tickint ? "TICKINT" : "no TICKINT");
        Device d;
        d.write(reg::SIM_COPC, 4, 0U);
        d.write(reg::SYST_LOAD, 4, 999);
        d.write(reg::SYST_VAL, 4, 0);
        d.write(reg::SYST_CTRL, 4, tickint ? 7U : 5U);
        const std::uint64_t t0 = d.nowPs();
        EXPECT_EQ(d.clock().nextLoudEventTime().has_value(), tickint);
        d.advanceTo(t0 + 999 * kPsPerCycle8MHz);
        EXPECT_FALSE(d.scb().sysTickPending()) << "one cycle before the wrap";
        d.advanceTo(t0 + 1000 * kPsPerCycle8MHz);
        EXPECT_EQ(d.scb().sysTickPending(), tickint);
        d.scb().setSysTickPending(false);  // taken
        d.advanceTo(t0 + 2000 * kPsPerCycle8MHz);
        EXPECT_EQ(d.scb().sysTickPending(), tickint) << "the next wrap";
    }
}

TEST_F(SysTickModel, ACoreClockChangeCarriesTheCountOver) {
    const std::uint64_t t0 = start(7'999);  // 1 ms at 8 MHz
    at(4'000, t0);                          // VAL 4000, half way
    ASSERT_EQ(read(reg::SYST_VAL), 4'000U);
    ASSERT_TRUE(device.write(reg::MCG_C1, 1, 0x00).ok());  // HIRC: the remaining 4000 cycles at 48 MHz
    const std::uint64_t switched = device.nowPs();
    EXPECT_EQ(read(reg::SYST_VAL), 4'000U);
    const auto wrap = device.clock().nextEventTime();
    ASSERT_TRUE(wrap.has_value());
    EXPECT_EQ(*wrap - switched, (4'000 * kPsPerSecond + 47'999'999) / 48'000'000);
}

TEST_F(SysTickModel, WritesAndModesThatHoldOrClearTheCounter) {
    const std::uint64_t t0 = start(99);
    at(150, t0);
    ASSERT_EQ(read(reg::SYST_VAL), 50U);

    write(reg::SYST_CTRL, 4);  // disabled: holds its value
    at(300, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 50U);

    write(reg::SYST_CTRL, 1);  // CLKSOURCE 0: no external reference, no counting
    at(400, t0);
    EXPECT_EQ(read(reg::SYST_VAL), 50U);

    write(reg::SYST_CTRL, 5);
    device.setPowerMode(PowerMode::Stop);  // the core clock stops
    at(500, t0);
    EXPECT_EQ(device.peek(reg::SYST_VAL, 4), 50U);
    device.setPowerMode(PowerMode::Run);
    const std::uint64_t t1 = device.nowPs();
    at(50, t1);
    EXPECT_EQ(read(reg::SYST_VAL), 0U);
    write(reg::SYST_CTRL, 5);  // a CTRL write keeps COUNTFLAG
    EXPECT_EQ(read(reg::SYST_CTRL), 5U | kCountFlag);

    at(150, t1);        // the next wrap
    write(reg::SYST_VAL, 1234);  // any VAL write clears the counter and COUNTFLAG
    EXPECT_EQ(read(reg::SYST_VAL), 0U);
    EXPECT_EQ(read(reg::SYST_CTRL), 5U);
}

TEST_F(SysTickModel, ZeroReloadNeverWraps) {
    start(0);
    EXPECT_FALSE(device.clock().nextEventTime().has_value());
    device.advanceTo(kPsPerMs);
    EXPECT_EQ(read(reg::SYST_VAL), 0U);
    EXPECT_EQ(read(reg::SYST_CTRL), 5U);
}

}  // namespace
}  // namespace tdr71x::model
