// The COP watchdog: running out of reset with the timeout COPC's reset value
// gives, its timeouts and clocks, the service sequence and its window, the
// stop modes, and the reset it causes, which the device records as its own.
#include "device_registers.h"
#include "model/board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

class CopModel : public ::testing::Test {
protected:
    Board board;
    Device& device = board.device();
    std::vector<std::uint64_t> bites;  // times of the watchdog resets

    CopModel() {
        device.resetDone.connect([this](ResetKind kind) {
            if (kind == ResetKind::Watchdog) bites.push_back(device.nowPs());
        });
    }

    void write(std::uint32_t address, std::uint32_t value, unsigned width = 4) {
        const BusResult r = device.write(address, width, value);
        ASSERT_TRUE(r.ok()) << r.fault->describe();
    }
    void advance(std::uint64_t ps) { device.advanceTo(device.nowPs() + ps); }
    std::optional<std::uint64_t> firstBite() const {
        return bites.empty() ? std::nullopt : std::optional<std::uint64_t>(bites.front());
    }
};

TEST_F(CopModel, OutOfResetItResetsTheDeviceEvery1024MsUntilTheFirmwareStopsIt) {
    // What a firmware leaves that never writes COPC: the RTC counting, the LCD on.
    write(reg::SIM_SCGC6, 0x20000001U);
    write(reg::RTC_CR, 0x100U);
    write(reg::SIM_SCGC5, 0x00080182U);
    write(reg::LCD_GCR, 0x00000080U);
    advance(1024 * kPsPerMs - 1);
    EXPECT_TRUE(bites.empty());
    advance(1);
    ASSERT_EQ(bites, std::vector<std::uint64_t>{1024 * kPsPerMs}) << "COPT 3 on the 1 kHz LPO: 2^10 cycles";
    EXPECT_EQ(device.lastResetCause(), ResetKind::Watchdog);
    EXPECT_EQ(device.peek(reg::SIM_COPC, 4), 0x0CU) << "COPC from its reset value";
    EXPECT_EQ(device.peek(reg::RTC_CR, 4), 0x100U) << "the RTC, reset only at power-on, keeps its state";
    EXPECT_EQ(device.peek(reg::LCD_GCR, 4), 0U) << "a system reset: the LCD starts again";
    EXPECT_FALSE(device.pinsHeld()) << "not a wake-up: nothing is held";

    advance(1024 * kPsPerMs);
    EXPECT_EQ(bites.size(), 2U) << "it runs again after its own reset";

    write(reg::SIM_COPC, 0U);
    write(reg::SIM_COPC, 0x0CU);
    advance(10 * kPsPerSecond);
    EXPECT_EQ(bites.size(), 2U) << "off, and COPC took no second write";
}

TEST_F(CopModel, TimeoutsFollowCoptCopclksAndTheClockCopclkselChooses) {
    const struct {
        const char* what;
        std::uint32_t copc;
        std::uint8_t mcgC1;  // 0x42: LIRC 8 MHz out as MCGIRCLK, the core on LIRC
        std::optional<std::uint64_t> bitePs;
    } cases[] = {
        {"LPO, 2^5", 0x04U, 0x40U, 32 * kPsPerMs},
        {"LPO, 2^8", 0x08U, 0x40U, 256 * kPsPerMs},
        {"LPO, long 2^13", 0x06U, 0x40U, 8192 * kPsPerMs},
        {"bus clock 4 MHz, 2^10", 0xCCU, 0x40U, 256 * kPsPerUs},
        {"bus clock, long 2^18", 0xCEU, 0x40U, 65536 * kPsPerUs},
        {"MCGIRCLK 8 MHz, 2^8", 0x48U, 0x42U, 32 * kPsPerUs},
        {"MCGIRCLK not let out: no clock, no bite", 0x48U, 0x40U, std::nullopt},
        {"OSCERCLK off: no clock, no bite", 0x8CU, 0x40U, std::nullopt},
        {"COPT 0: off", 0x00U, 0x40U, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        device.reset(ResetKind::PowerOn);
        bites.clear();
        const std::uint64_t t0 = device.nowPs();
        write(reg::MCG_C1, c.mcgC1, 1);
        write(reg::SIM_COPC, c.copc);
        advance(10 * kPsPerSecond);
        if (c.bitePs) {
            ASSERT_FALSE(bites.empty());
            EXPECT_EQ(bites.front() - t0, *c.bitePs);
        } else {
            EXPECT_TRUE(bites.empty());
        }
    }
}

TEST_F(CopModel, TheServiceSequenceStartsTheCountAgainAndAnythingElseResets) {
    advance(1000 * kPsPerMs);
    write(reg::SIM_SRVCOP, 0x55U);
    write(reg::SIM_SRVCOP, 0xAAU);
    EXPECT_EQ(device.read(reg::SIM_SRVCOP, 4).value, 0U) << "write-only";
    advance(1023 * kPsPerMs);
    EXPECT_TRUE(bites.empty());
    advance(1 * kPsPerMs);
    EXPECT_EQ(firstBite(), 2024 * kPsPerMs) << "1024 ms after the service";

    const struct {
        const char* what;
        std::vector<std::uint32_t> writes;
    } broken[] = {
        {"another value", {0x12U}},
        {"0xAA without 0x55 first", {0xAAU}},
        {"0x55 then another value", {0x55U, 0x00U}},
    };
    for (const auto& b : broken) {
        bites.clear();
        device.reset(ResetKind::PowerOn);
        advance(kPsPerMs);
        for (const std::uint32_t v : b.writes) write(reg::SIM_SRVCOP, v);
        EXPECT_EQ(firstBite(), device.nowPs()) << b.what;
    }

    // With the watchdog off the service register does nothing.
    device.reset(ResetKind::PowerOn);
    bites.clear();
    write(reg::SIM_COPC, 0U);
    write(reg::SIM_SRVCOP, 0x12U);
    EXPECT_TRUE(bites.empty());
}

TEST_F(CopModel, AWindowedWatchdogTakesItsServiceOnlyInTheLastQuarter) {
    write(reg::SIM_COPC, 0x0DU);  // COPT 3, COPW: the window opens at 768 ms
    advance(767 * kPsPerMs);
    write(reg::SIM_SRVCOP, 0x55U);
    write(reg::SIM_SRVCOP, 0xAAU);
    EXPECT_EQ(firstBite(), 767 * kPsPerMs) << "too early";

    bites.clear();
    write(reg::SIM_COPC, 0x0DU);
    const std::uint64_t t0 = device.nowPs();
    advance(800 * kPsPerMs);
    write(reg::SIM_SRVCOP, 0x55U);
    write(reg::SIM_SRVCOP, 0xAAU);
    advance(1000 * kPsPerMs);
    EXPECT_TRUE(bites.empty());
    advance(24 * kPsPerMs);
    EXPECT_EQ(firstBite(), t0 + 1824 * kPsPerMs);
}

TEST_F(CopModel, AStopHoldsItUnlessCopstpenAndVlls3EndsInAResetThatStartsItAgain) {
    // STOP without COPSTPEN: the counter is held at 0, and counts from 0 again afterwards.
    write(reg::SCB_SCR, 0x04U);
    advance(1000 * kPsPerMs);
    ASSERT_EQ(device.sleep(), PowerMode::Stop);
    advance(5 * kPsPerSecond);
    EXPECT_TRUE(bites.empty());
    const std::uint64_t woke = device.nowPs();
    device.setPowerMode(PowerMode::Run);
    advance(1024 * kPsPerMs);
    EXPECT_EQ(firstBite(), woke + 1024 * kPsPerMs);

    // With COPSTPEN the LPO goes on counting in STOP.
    bites.clear();
    write(reg::SIM_COPC, 0x1CU);
    write(reg::SCB_SCR, 0x04U);
    const std::uint64_t t0 = device.nowPs();
    ASSERT_EQ(device.sleep(), PowerMode::Stop);
    advance(2 * kPsPerSecond);
    EXPECT_EQ(firstBite(), t0 + 1024 * kPsPerMs);

    // VLLS3 powers it off; its wake-up reset runs it again from COPC's reset value.
    bites.clear();
    write(reg::SIM_SCGC6, 0x20000001U);
    write(reg::RTC_TSR, 1U);
    write(reg::RTC_TAR, 4U);
    write(reg::RTC_CR, 0x100U);
    write(reg::RTC_SR, 0x10U);
    write(reg::LLWU_ME, 0x20U, 1);
    write(reg::SMC_PMPROT, 0x2AU, 1);
    write(reg::SMC_PMCTRL, 0x04U, 1);
    write(reg::SMC_STOPCTRL, 0x03U, 1);
    write(reg::SCB_SCR, 0x04U);
    write(reg::SIM_COPC, 0x1CU);  // even with COPSTPEN
    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    std::optional<std::uint64_t> wakeup;
    device.resetDone.connect([&](ResetKind kind) {
        if (kind == ResetKind::VllsWakeup) wakeup = device.nowPs();
    });
    advance(4 * kPsPerSecond);  // the alarm comes about 3.5 s on: the oscillator's start-up, then three seconds
    ASSERT_TRUE(wakeup.has_value());
    EXPECT_TRUE(bites.empty()) << "nothing bites in VLLS3";
    advance(2 * kPsPerSecond);
    EXPECT_EQ(firstBite(), *wakeup + 1024 * kPsPerMs) << "a firmware that forgets it after the wake-up is reset";
}

}  // namespace
}  // namespace tdr71x::model
