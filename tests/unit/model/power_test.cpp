// Power modes: what WFI enters, PMPROT's one write, VLLS3 with the core off,
// the LLWU wake-up reset and what it keeps, and the pins held until ACKISO.
#include "model/board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tdr71x::model {
namespace {

constexpr std::uint32_t kPmprot = 0x4007E000U;
constexpr std::uint32_t kPmctrl = 0x4007E001U;
constexpr std::uint32_t kStopctrl = 0x4007E002U;
constexpr std::uint32_t kRegsc = 0x4007D002U;
constexpr std::uint32_t kMe = 0x4007C004U;
constexpr std::uint32_t kScr = 0xE000ED10U;
constexpr std::uint32_t kIser = 0xE000E100U;
constexpr std::uint32_t kScgc5 = 0x40048038U;
constexpr std::uint32_t kScgc6 = 0x4004803CU;
constexpr std::uint32_t kTsr = 0x4003D000U;
constexpr std::uint32_t kTar = 0x4003D008U;
constexpr std::uint32_t kRtcCr = 0x4003D010U;
constexpr std::uint32_t kRtcSr = 0x4003D014U;
constexpr std::uint32_t kGcr = 0x40053000U;

class PowerModel : public ::testing::Test {
protected:
    Board board;
    Device& device = board.device();

    void write(std::uint32_t address, unsigned width, std::uint32_t value) {
        ASSERT_TRUE(device.write(address, width, value).ok()) << std::hex << address;
    }
    std::uint32_t read(std::uint32_t address, unsigned width) { return device.read(address, width).value; }

    // The SMC set for VLLS3 and SLEEPDEEP, as the firmware leaves them before WFI.
    void selectVlls3() {
        write(kPmprot, 1, 0x2A);
        write(kPmctrl, 1, 0x04);
        write(kStopctrl, 1, 0x03);
        write(kScr, 4, 0x04);
    }

    // The RTC counting from 1 with its alarm `seconds` ahead; returns when the count started.
    std::uint64_t rtcAlarmIn(std::uint32_t seconds) {
        write(kScgc6, 4, 0x20000001U);
        write(kRtcCr, 4, 0x100);
        device.advanceTo(device.nowPs() + kCrystalStartupPs);
        write(kTsr, 4, 1);
        write(kTar, 4, 1 + seconds);
        write(kRtcSr, 4, 0x10);
        return device.nowPs();
    }
};

TEST_F(PowerModel, PmprotTakesOneWriteAfterEachReset) {
    write(kPmprot, 1, 0x02);
    write(kPmprot, 1, 0x2A);
    EXPECT_EQ(read(kPmprot, 1), 0x02U);
    device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(read(kPmprot, 1), 0x00U);
    write(kPmprot, 1, 0x2A);
    EXPECT_EQ(read(kPmprot, 1), 0x2AU);
}

TEST_F(PowerModel, WfiEntersTheModeTheScbAndTheSmcSelect) {
    const struct {
        const char* what;
        std::uint8_t pmprot, pmctrl, stopctrl;
        std::uint32_t scr;
        bool interruptPending;
        PowerMode expected;
    } cases[] = {
        {"no SLEEPDEEP", 0x2A, 0x04, 0x03, 0x00, false, PowerMode::Sleep},
        {"SLEEPDEEP, normal stop", 0x2A, 0x00, 0x03, 0x04, false, PowerMode::Stop},
        {"VLLS3 not allowed by PMPROT", 0x28, 0x04, 0x03, 0x04, false, PowerMode::Stop},
        {"VLLS1 is not VLLS3", 0x2A, 0x04, 0x01, 0x04, false, PowerMode::Stop},
        {"VLLS3", 0x2A, 0x04, 0x03, 0x04, false, PowerMode::Vlls3},
        {"VLLS3 with an enabled interrupt pending", 0x2A, 0x04, 0x03, 0x04, true, PowerMode::Run},
        {"sleep with an enabled interrupt pending", 0x2A, 0x04, 0x03, 0x00, true, PowerMode::Run},
    };
    for (const auto& c : cases) {
        Device d;
        d.write(kPmprot, 1, c.pmprot);
        d.write(kPmctrl, 1, c.pmctrl);
        d.write(kStopctrl, 1, c.stopctrl);
        d.write(kScr, 4, c.scr);
        d.write(kIser, 4, 1U << 22);
        if (c.interruptPending) d.nvic().setLine(22, true);
        EXPECT_EQ(d.sleep(), c.expected) << c.what;
        EXPECT_EQ(d.powerMode(), c.expected) << c.what;
        const bool aborted = c.interruptPending && c.scr != 0;
        EXPECT_EQ(d.peek(kPmctrl, 1).value_or(0) & 0x08U, aborted ? 0x08U : 0U) << c.what << ": STOPA";
    }
}

TEST_F(PowerModel, TheRtcAlarmEndsVlls3WithTheWakeupReset) {
    write(kScgc5, 4, 0x00080182U);
    write(kGcr, 4, 0x08900293U);  // the LCD runs, and keeps running in stop modes
    write(0x40053020U + 20, 1, 0x0F);
    const GlassImage shown = board.glass();
    write(kMe, 1, 0x20);
    const std::uint64_t t0 = rtcAlarmIn(4);
    selectVlls3();

    std::vector<ResetKind> resets;
    std::vector<std::uint64_t> resetAt;
    device.resetDone.connect([&](ResetKind k) {
        resets.push_back(k);
        resetAt.push_back(device.nowPs());
    });

    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    const BusResult refused = device.read(kTsr, 4);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.fault->kind, FaultKind::PoweredDown);

    device.advanceTo(t0 + 4 * kPsPerSecond - 1);
    EXPECT_EQ(device.powerMode(), PowerMode::Vlls3);
    EXPECT_TRUE(resets.empty());
    EXPECT_EQ(board.glass(), shown) << "the glass goes on showing during the stop";

    device.advanceTo(t0 + 6 * kPsPerSecond);
    ASSERT_EQ(resets, std::vector<ResetKind>{ResetKind::VllsWakeup});
    EXPECT_EQ(resetAt[0], t0 + 4 * kPsPerSecond);
    EXPECT_EQ(device.powerMode(), PowerMode::Run);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);
    EXPECT_EQ(device.peek(kTsr, 4), 7U) << "the RTC went on counting";
    EXPECT_EQ(board.glass(), shown);
    EXPECT_EQ(device.peek(kScr, 4), 0U) << "the core was reset";
    EXPECT_EQ(device.peek(kMe, 1), 0x20U) << "LLWU ME is in the low-leakage domain";
    EXPECT_TRUE(device.nvic().pending(20)) << "the alarm still stands";

    EXPECT_TRUE(device.pinsHeld());
    write(kRegsc, 1, 0x04);
    EXPECT_TRUE(device.pinsHeld()) << "only a written 1 releases them";
    write(kRegsc, 1, 0x08);
    EXPECT_FALSE(device.pinsHeld());
    EXPECT_EQ(read(kRegsc, 1), 0x04U);
}

TEST_F(PowerModel, WithoutItsLlwuEnableTheAlarmDoesNotWake) {
    const std::uint64_t t0 = rtcAlarmIn(2);
    selectVlls3();
    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    device.advanceTo(t0 + 10 * kPsPerSecond);
    EXPECT_EQ(device.powerMode(), PowerMode::Vlls3);
    EXPECT_EQ(device.lastResetCause(), ResetKind::PowerOn);
}

TEST_F(PowerModel, AnAlarmAlreadyStandingWakesAtOnce) {
    write(kMe, 1, 0x20);
    const std::uint64_t t0 = rtcAlarmIn(1);
    device.advanceTo(t0 + kPsPerSecond);
    ASSERT_EQ(read(kRtcSr, 4) & 0x04U, 0x04U);
    selectVlls3();  // the RTC line is not enabled in the NVIC: nothing keeps the stop from starting
    ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
    const std::uint64_t entered = device.nowPs();
    device.advanceTo(entered);
    EXPECT_EQ(device.powerMode(), PowerMode::Run);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);
}

TEST_F(PowerModel, PowerOnResetClearsTheLowLeakageDomain) {
    write(kMe, 1, 0x20);
    device.reset(ResetKind::VllsWakeup);
    ASSERT_TRUE(device.pinsHeld());
    device.reset(ResetKind::PowerOn);
    EXPECT_FALSE(device.pinsHeld());
    EXPECT_EQ(device.peek(kMe, 1), 0U);
    EXPECT_EQ(device.lastResetCause(), ResetKind::PowerOn);
}

}  // namespace
}  // namespace tdr71x::model
