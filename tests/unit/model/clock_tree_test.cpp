// The clock tree: MCG-Lite source switching and status, LIRC dividers, the
// external path through OSC0, the SIM dividers, and the frequencies the model
// runs the core at.
#include "device_registers.h"
#include "model/device.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// Clock registers are set by bus writes, and the frequencies the device reports are compared with
// expected ones. One table covers settled register combinations; the other tests cover change over
// time: the crystal's start-up as a clock event, the signal on a change, the pace of virtual time,
// and what a reset restores. Each test, and each row of the table, builds its own Device, so
// registers begin at their reset values and time at 0. Bus writes made directly on the device take
// no virtual time, so only advanceTo and runCycles move the clock here.
struct ClockCase {
    const char* what;
    std::uint8_t c2, sc, mc, c1;
    std::uint32_t clkdiv1;
    std::uint32_t clkst;
    ClockFrequencies expected;  // mcgOut, core, bus, irc48m, mcgIrclk, oscErclk, er32k, lpuart (SOPT2 0: none)
};

// The top two bits of C1 choose the source: 0 HIRC, 1 LIRC, 2 external, 3 reserved. In CLKDIV1,
// bits 31-28 divide the source to give the core clock and bits 18-16 divide the core clock to give
// the bus clock, each by its value plus one: 0x10030000 turns 48 MHz into 48 / 2 = 24 MHz and 24 /
// 4 = 6 MHz. The LIRC dividers multiply in the same way: 8 MHz / 2 / 4 leaves 1 MHz for MCGIRCLK.
const ClockCase kClockCases[] = {
    {"out of reset: LIRC 8 MHz", 0x01, 0x00, 0x00, 0x40, 0x00010000U, 1,
     {8'000'000, 8'000'000, 4'000'000, 0, 0, 0, 0, {0, 0}}},
    {"HIRC, core / 1, bus / 2", 0x01, 0x00, 0x00, 0x00, 0x00010000U, 0,
     {48'000'000, 48'000'000, 24'000'000, 48'000'000, 0, 0, 0, {0, 0}}},
    {"HIRC with the safe dividers", 0x01, 0x00, 0x00, 0x00, 0x10030000U, 0,
     {48'000'000, 24'000'000, 6'000'000, 48'000'000, 0, 0, 0, {0, 0}}},
    {"HIRC, bus / 8: all three OUTDIV4 bits", 0x01, 0x00, 0x00, 0x00, 0x00070000U, 0,
     {48'000'000, 48'000'000, 6'000'000, 48'000'000, 0, 0, 0, {0, 0}}},
    {"HIRC, core / 16, bus / 5", 0x01, 0x00, 0x00, 0x00, 0xF0040000U, 0,
     {48'000'000, 3'000'000, 600'000, 48'000'000, 0, 0, 0, {0, 0}}},
    {"LIRC 2 MHz, FCRDIV 1", 0x00, 0x02, 0x00, 0x40, 0x00000000U, 1,
     {1'000'000, 1'000'000, 1'000'000, 0, 0, 0, 0, {0, 0}}},
    {"HIRC, LIRC 8 MHz on, FCRDIV 1, LIRC_DIV2 2", 0x01, 0x02, 0x02, 0x02, 0x00010000U, 0,
     {48'000'000, 48'000'000, 24'000'000, 48'000'000, 1'000'000, 0, 0, {0, 0}}},
    {"LIRC source with HIRC kept on", 0x01, 0x00, 0x80, 0x42, 0x00010000U, 1,
     {8'000'000, 8'000'000, 4'000'000, 48'000'000, 8'000'000, 0, 0, {0, 0}}},
    {"external clock input (EREFS0 clear)", 0x00, 0x00, 0x00, 0x80, 0x00000000U, 2,
     {32'768, 32'768, 32'768, 0, 0, 0, 32'768, {0, 0}}},
    {"reserved CLKS: the switch never completes", 0x01, 0x00, 0x00, 0xC0, 0x00010000U, 1,
     {8'000'000, 8'000'000, 4'000'000, 0, 0, 0, 0, {0, 0}}},
};

TEST(ClockTree, ClockStatusFollowsTheSelectAndTheFrequenciesFollowTheRegisters) {
    for (const auto& c : kClockCases) {
        Device device;
        device.write(reg::SIM_CLKDIV1, 4, c.clkdiv1);
        device.write(reg::MCG_C2, 1, c.c2);
        device.write(reg::MCG_SC, 1, c.sc);
        device.write(reg::MCG_MC, 1, c.mc);
        // Written last, so the source is selected when its range, dividers and enables are already
        // in place.
        device.write(reg::MCG_C1, 1, c.c1);
        // CLKST is in bits 3-2. In the reserved case it stays at 1, the LIRC the device came out
        // of reset with.
        EXPECT_EQ((device.read(reg::MCG_S, 1).value >> 2) & 3U, c.clkst) << c.what;
        EXPECT_EQ(device.clocks(), c.expected) << c.what;
    }
}

// The frequencies are kept, not derived at every look: every write, event and
// reset that feeds the tree must bring them up to date.
TEST(ClockTree, TheKeptFrequenciesAreThoseTheRegistersGiveAfterEveryChange) {
    Device device;
    device.write(reg::SIM_SCGC5, 4, 0x00000382U);  // PORTA
    const struct {
        std::uint32_t address;
        unsigned width;
        std::uint32_t value;
    } writes[] = {
        {reg::SIM_CLKDIV1, 4, 0x10030000U}, {reg::MCG_MC, 1, 0x80},      {reg::MCG_C1, 1, 0x00},
        {reg::MCG_C2, 1, 0x01},             {reg::MCG_SC, 1, 0x02},      {reg::MCG_MC, 1, 0x82},
        {reg::MCG_C1, 1, 0x42},             {reg::SIM_CLKDIV1, 4, 0x00010000U}, {reg::MCG_C2, 1, 0x05},
        {reg::OSC0_CR, 1, 0x80},            {reg::SIM_SOPT1, 4, 0x000C0000U},   {reg::SIM_SOPT1, 4, 0},
        {reg::MCG_C1, 1, 0x80},             {reg::OSC0_CR, 1, 0x00},     {reg::MCG_C1, 1, 0x00},
    };
    // The writes form one path on a single device: HIRC, LIRC with HIRC kept on, the oscillator
    // started, the 32 kHz source switched there and back, the external clock selected, the
    // oscillator turned off under it, then HIRC again.
    for (const auto& w : writes) {
        // A refused write would change nothing, and the comparison below would then pass without
        // testing anything.
        ASSERT_TRUE(device.write(w.address, w.width, w.value).ok());
        EXPECT_EQ(device.clocks(), deriveClocks(device)) << "after writing " << w.value << " to " << w.address;
        // A third of the start-up time passes after each write, so the tree is checked both before
        // and after the crystal comes up.
        device.advanceTo(device.nowPs() + kCrystalStartupPs / 3);  // the crystal starts as an event
        EXPECT_EQ(device.clocks(), deriveClocks(device)) << "later";
    }
    device.setPowerMode(PowerMode::Stop);
    EXPECT_EQ(device.clocks(), deriveClocks(device));
    device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(device.clocks(), deriveClocks(device));
    // The comparisons above set one model result against another; this one ties the result to a
    // fixed number.
    EXPECT_EQ(device.clocks().core, 8'000'000U);
}

TEST(ClockTree, OscillatorModeDeliversTheCrystalAfterItsStartUp) {
    Device device;
    device.write(reg::MCG_C2, 1, 0x05);  // EREFS0: an oscillator on OSC0
    device.write(reg::MCG_C1, 1, 0x80);  // external clock
    // The start-up is counted from the write that selects the external clock.
    const std::uint64_t requested = device.nowPs();

    // One picosecond short of the end, so the switch may not have happened yet.
    device.advanceTo(requested + kCrystalStartupPs - 1);
    EXPECT_EQ(device.read(reg::MCG_S, 1).value, 0x04U) << "still on LIRC, OSCINIT0 clear";
    EXPECT_EQ(device.clocks().core, 8'000'000U);

    device.advanceTo(requested + kCrystalStartupPs);
    // 0x0A is CLKST 2 in bits 3-2 (0x08) plus OSCINIT0 in bit 1 (0x02).
    EXPECT_EQ(device.read(reg::MCG_S, 1).value, 0x0AU) << "CLKST external, OSCINIT0 set";
    EXPECT_EQ(device.clocks().core, 32'768U);
}

TEST(ClockTree, ErclkenAloneRunsTheOscillatorAndClearingItStopsIt) {
    Device device;
    // A running watchdog would keep its own timeout on the clock, and the check for an empty event
    // queue at the end would fail.
    device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as the firmware's start-up leaves it
    device.write(reg::MCG_C2, 1, 0x05);
    device.write(reg::OSC0_CR, 1, 0x80);
    // An absolute time, which equals the start-up delay because the writes above happened at time
    // 0.
    device.advanceTo(kCrystalStartupPs);
    EXPECT_EQ(device.read(reg::MCG_S, 1).value & 0x02U, 0x02U);
    EXPECT_EQ(device.clocks().oscErclk, 32'768U);
    EXPECT_EQ(device.clocks().er32k, 32'768U) << "OSC32KSEL 0: OSC0's 32 kHz output";

    // The value puts 3 into bits 19-18. The crystal goes on running, but ER32K no longer comes
    // from it.
    device.write(reg::SIM_SOPT1, 4, 0x000C0000U);
    EXPECT_EQ(device.clocks().er32k, 1'000U) << "OSC32KSEL 3: the LPO";

    device.write(reg::OSC0_CR, 1, 0x00);
    EXPECT_EQ(device.read(reg::MCG_S, 1).value & 0x02U, 0x00U);
    EXPECT_EQ(device.clocks().oscErclk, 0U);
    EXPECT_FALSE(device.clock().nextEventTime().has_value());
}

TEST(ClockTree, VirtualTimeRunsAtTheNewCoreClockAndTheChangeIsSignalled) {
    Device device;
    std::vector<ClockFrequencies> seen;
    device.clocksChanged.connect([&](const ClockFrequencies& f) { seen.push_back(f); });

    device.runCycles(8);  // 1 us at 8 MHz
    EXPECT_EQ(device.nowPs(), kPsPerUs);
    device.write(reg::MCG_C1, 1, 0x00);  // HIRC: 48 MHz
    // 48 cycles at 48 MHz take 1 us; at the old 8 MHz they would take 6 us and the total would be
    // 7 us.
    device.runCycles(48);
    EXPECT_EQ(device.nowPs(), 2 * kPsPerUs);

    device.write(reg::MCG_C1, 1, 0x00);  // no change: no signal
    // The second, identical write adds no entry, and setting up the device sent none because the
    // slot was connected afterwards.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].core, 48'000'000U);
    // CLKDIV1 still has its reset value, which halves the core clock.
    EXPECT_EQ(seen[0].bus, 24'000'000U);
}

TEST(ClockTree, CopcTakesOneWriteAfterEachReset) {
    Device device;
    device.write(reg::SIM_COPC, 4, 0x00);
    // The first write has used up the register's one chance, so this one is ignored.
    device.write(reg::SIM_COPC, 4, 0x0C);
    EXPECT_EQ(device.read(reg::SIM_COPC, 4).value, 0x00U) << "the watchdog stays off";

    for (const ResetKind kind : {ResetKind::PowerOn, ResetKind::VllsWakeup}) {
        device.reset(kind);
        EXPECT_EQ(device.read(reg::SIM_COPC, 4).value, 0x0CU);
        // The reset allows one write again: 0x04 is taken, and the 0 that follows can no longer
        // turn the watchdog off.
        device.write(reg::SIM_COPC, 4, 0x04);
        device.write(reg::SIM_COPC, 4, 0x00);
        EXPECT_EQ(device.read(reg::SIM_COPC, 4).value, 0x04U);
    }
}

TEST(ClockTree, ResetReturnsTheCoreToLirc8MHz) {
    Device device;
    // Moves the core off its reset clock first, so the reset has something to undo.
    device.write(reg::MCG_C1, 1, 0x00);
    ASSERT_EQ(device.clocks().core, 48'000'000U);
    device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(device.read(reg::MCG_S, 1).value, 0x04U);
    EXPECT_EQ(device.clocks().core, 8'000'000U);
}

}  // namespace
}  // namespace tdr71x::model
