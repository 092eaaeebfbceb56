// The clock driver against the model: clock gates, every frequency query over
// the register states that matter, the failed checks, the MCG-Lite switch
// sequences, and the board's 48 MHz set-up.
#include "vrl_clock.h"

#include <gtest/gtest.h>

#include <vector>

#include "clock_config.h"
#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"
#include "system_TDR71X.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;


// Puts clock registers of the device model into a chosen state, runs the clock driver as firmware,
// and compares the frequency returned, the registers left behind or the exact order of accesses.
// State is set with poke and mcg, the driver runs through runFirmware, accessesOf or core.run, and
// device.clocks() gives the model's own view to hold against the driver's. The crystal frequencies
// g_xtal0Freq and g_xtal32Freq are globals the driver reads, so they outlive a test unless they
// are cleared. The access lists also fix the order of a source switch: dividers, LIRC frequency,
// source, then the wait for the status.
class ClockDriver : public HostFixture {
protected:
    // Zero means that no crystal frequency was given. A value left over from another test would
    // let the missing-crystal checks pass where they are expected to fail.
    void TearDown() override {
        g_xtal0Freq = 0U;
        g_xtal32Freq = 0U;
    }

    std::uint32_t freqOf(clock_name_t name) {
        std::uint32_t hz = 0;
        runFirmware([&] { hz = CLOCK_GetFreq(name); });
        return hz;
    }


    // The MCG-Lite state of a case, written straight to the model.
    void mcg(std::uint8_t c2, std::uint8_t sc, std::uint8_t mc, std::uint8_t c1) {
        poke(reg::MCG_C2, 1, c2);
        poke(reg::MCG_SC, 1, sc);
        poke(reg::MCG_MC, 1, mc);
        // C1 holds the source selection and comes last, so the LIRC range and the dividers are in
        // place when the source changes.
        poke(reg::MCG_C1, 1, c1);
    }
};

// Four queries in a row read the same registers from the same sites with
// nothing changing: no wait for all that, so time is the accesses' alone.
TEST_F(ClockDriver, QueriesInARowAreNoWaitAndTakeTheirAccessesTimeOnly) {
    bool eventRan = false;
    // An event a second ahead shows whether time was skipped: a query loop mistaken for a wait
    // would jump to it.
    device.clock().at(model::kPsPerSecond, [&] { eventRan = true; });
    std::uint32_t hz[4] = {};
    const std::size_t mark = device.accessLog().size();
    runFirmware([&] {
        hz[0] = CLOCK_GetFreq(kCLOCK_CoreSysClk);
        hz[1] = CLOCK_GetFreq(kCLOCK_CoreSysClk);
        hz[2] = CLOCK_GetFreq(kCLOCK_CoreSysClk);
        hz[3] = CLOCK_GetFreq(kCLOCK_CoreSysClk);
    });
    for (const std::uint32_t f : hz) EXPECT_EQ(f, 8'000'000U);
    const std::size_t accesses = device.accessLog().size() - mark;
    // Four equal queries with more than four accesses mean that a query reads several registers,
    // so the time check below covers real repetition.
    EXPECT_GT(accesses, 4U);
    EXPECT_TRUE(device.accessLog().skipped().empty());
    // A cycle at 8 MHz is 125,000 ps, so an access of 4 cycles takes 500,000 ps, and 8 accesses
    // would give 4,000,000 ps. The comparison uses absolute time, so nothing may advance the clock
    // before the queries.
    EXPECT_EQ(device.nowPs(), accesses * core.options().cyclesPerAccess * 125'000U) << "4 cycles of 8 MHz an access";
    EXPECT_FALSE(eventRan);
}

// A call sets one bit. The other bit of 0x20000001, and three of the four bits in 0x382, were
// therefore set before and have to survive; a plain write of the gate bit would clear them and
// stop other modules' clocks.
TEST_F(ClockDriver, EnableClockSetsOneGateBitAndKeepsTheOthers) {
    runFirmware([] { CLOCK_EnableClock(kCLOCK_Rtc0); });
    EXPECT_EQ(peek(reg::SIM_SCGC6, 4), 0x20000001U);
    runFirmware([] { CLOCK_EnableClock(kCLOCK_PortA); });
    EXPECT_EQ(peek(reg::SIM_SCGC5, 4), 0x00000382U);
}

// SIM_CLKDIV1 holds each divider minus one: the core's in the top four bits, the bus and flash one
// from bit 16, applied to the core clock. So 0x10030000 divides 48 MHz by 2 to 24 MHz for the
// core, then by 4 to 6 MHz for the bus. A clock name of 0x102 keeps only its low byte, 2, and
// gives that same bus frequency.
TEST_F(ClockDriver, FrequenciesFollowTheRegisters) {
    const struct {
        const char* what;
        std::uint8_t c2, sc, mc, c1;
        std::uint32_t clkdiv1;
        clock_name_t name;
        // For the LIRC rows, SC divides first and MC divides again, but only for the internal
        // reference: 8 MHz / 2 / 4 is 1 MHz there, while the core takes 8 MHz / 2 = 4 MHz. The
        // OSC0 rows return 0 with no crystal frequency set because the reference is off, so the
        // check on g_xtal0Freq is not reached.
        std::uint32_t hz;
    } cases[] = {
        {"core on HIRC / 1", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_CoreSysClk, 48000000U},
        {"platform on HIRC / 1", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_PlatClk, 48000000U},
        {"bus on HIRC / 1 / 2", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_BusClk, 24000000U},
        {"flash on HIRC / 1 / 2", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_FlashClk, 24000000U},
        {"core with the safe dividers", 0x01, 0, 0x00, 0x00, 0x10030000U, kCLOCK_CoreSysClk, 24000000U},
        {"bus with the safe dividers", 0x01, 0, 0x00, 0x00, 0x10030000U, kCLOCK_BusClk, 6000000U},
        {"only the low 8 bits name the clock", 0x01, 0, 0x00, 0x00, 0x10030000U, (clock_name_t)0x102U, 6000000U},
        {"IRC48M with HIRCEN while LIRC drives", 0x01, 0, 0x80, 0x40, 0x00010000U, kCLOCK_McgIrc48MClk, 48000000U},
        {"IRC48M without HIRCEN, LIRC drives", 0x01, 0, 0x00, 0x40, 0x00010000U, kCLOCK_McgIrc48MClk, 0U},
        {"peripheral clock on HIRC", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_McgPeriphClk, 48000000U},
        {"internal reference 8 MHz / 2 / 4", 0x01, 0x02, 0x02, 0x02, 0x00010000U, kCLOCK_McgInternalRefClk,
         1000000U},
        {"core on LIRC 8 MHz / 2", 0x01, 0x02, 0x02, 0x42, 0x00000000U, kCLOCK_CoreSysClk, 4000000U},
        {"core on LIRC 2 MHz", 0x00, 0x00, 0x00, 0x40, 0x00000000U, kCLOCK_CoreSysClk, 2000000U},
        {"LIRC off and not driving", 0x01, 0x00, 0x00, 0x00, 0x00010000U, kCLOCK_McgInternalRefClk, 0U},
        {"OSC0 reference off", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_Osc0ErClk, 0U},
        {"ERCLK32K from OSC0, reference off", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_Er32kClk, 0U},
        {"LPO", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_LpoClk, 1000U},
        {"no FLL", 0x01, 0, 0x00, 0x00, 0x00010000U, kCLOCK_McgFllClk, 0U},
    };
    for (const auto& c : cases) {
        poke(reg::SIM_CLKDIV1, 4, c.clkdiv1);
        // All four MCG registers are rewritten for a case, so none inherits a source or divider
        // from the row before.
        mcg(c.c2, c.sc, c.mc, c.c1);
        EXPECT_EQ(freqOf(c.name), c.hz) << c.what;
    }
}

// The driver must answer these from the name alone: 0 for an absent clock, the fixed 1000 Hz for
// the LPO. An empty access list proves that no register was consulted, and 255 covers the largest
// name that fits the low 8 bits.
TEST_F(ClockDriver, ClocksTheDeviceLacksAndTheLpoReadNoRegister) {
    const unsigned absent[] = {3, 5, 6, 9, 10, 11, 13, 14, 15, 16, 20, 255};
    for (const unsigned name : absent) {
        EXPECT_TRUE(accessesOf([&] { EXPECT_EQ(CLOCK_GetFreq((clock_name_t)name), 0U) << name; }).empty());
    }
    EXPECT_TRUE(accessesOf([] { EXPECT_EQ(CLOCK_GetFreq(kCLOCK_LpoClk), 1000U); }).empty());
}

TEST_F(ClockDriver, Er32kFollowsOsc32kselAndTheCrystalFrequency) {
    // Selection 0 takes OSC0, which counts only when its reference is enabled (0x80) and its
    // crystal is 32,768 Hz. Selection 1 gives 0 even with that crystal running, 2 takes
    // g_xtal32Freq, and 3 takes the 1000 Hz LPO.
    const struct {
        std::uint32_t osc32ksel;
        std::uint8_t oscCr;
        std::uint32_t xtal0, xtal32, hz;
    } cases[] = {
        {0, 0x80, 8000000U, 0, 0U},        // OSC0 runs, but not a 32 kHz crystal
        {0, 0x80, 32768U, 0, 32768U},
        {0, 0x00, 32768U, 0, 0U},          // reference clock off
        {1, 0x80, 32768U, 0, 0U},
        {2, 0x00, 0, 32768U, 32768U},
        {3, 0x00, 0, 0, 1000U},
    };
    for (const auto& c : cases) {
        g_xtal0Freq = c.xtal0;
        g_xtal32Freq = c.xtal32;
        poke(reg::OSC0_CR, 1, c.oscCr);
        runFirmware([&] { CLOCK_SetEr32kClock(c.osc32ksel); });
        EXPECT_EQ(freqOf(kCLOCK_Er32kClk), c.hz) << c.osc32ksel << " " << c.xtal0;
    }
    // The argument is cut to 3 and placed at bit 18: 3 << 18 is 0x000C0000. Without the mask the
    // call would spill into neighbouring fields of SIM_SOPT1.
    runFirmware([] { CLOCK_SetEr32kClock(0xFFFFFFFFU); });
    EXPECT_EQ(peek(reg::SIM_SOPT1, 4), 0x000C0000U) << "only the low two bits of src take effect";
}

TEST_F(ClockDriver, MissingCrystalFrequenciesAndANullRecordFailTheirChecks) {
    // The register states add up from row to row. The third row needs the OSC0 selection still in
    // SIM_SOPT1, so the last row, which selects the other 32 kHz source there, cannot move ahead
    // of it.
    const struct {
        const char* expression;
        std::function<void()> setUp;
        std::function<void()> code;
    } cases[] = {
        {"targetConfig", [] {}, [] { (void)CLOCK_SetMcgliteConfig(nullptr); }},
        {"g_xtal0Freq", [this] { poke(reg::OSC0_CR, 1, 0x80); }, [] { (void)CLOCK_GetOsc0ErClkFreq(); }},
        {"g_xtal0Freq", [this] { poke(reg::OSC0_CR, 1, 0x80); }, [] { (void)CLOCK_GetEr32kClkFreq(); }},
        {"g_xtal0Freq", [this] { mcg(0x00, 0, 0, 0x80); }, [] { (void)CLOCK_GetOutClkFreq(); }},
        {"g_xtal32Freq", [this] { poke(reg::SIM_SOPT1, 4, 0x00080000U); }, [] { (void)CLOCK_GetEr32kClkFreq(); }},
    };
    for (const auto& c : cases) {
        c.setUp();
        // Taken after setUp, so that accesses made while preparing the state are not counted as
        // the driver's.
        const std::size_t mark = device.accessLog().size();
        const host::Stop stop = core.run(c.code);
        EXPECT_EQ(stop.reason, host::HaltReason::Breakpoint) << c.expression << ": " << stop.describe();
        ASSERT_TRUE(core.failedCheck().has_value());
        EXPECT_EQ(core.failedCheck()->expression, c.expression);
        EXPECT_EQ(core.failedCheck()->file, "drivers/vrl_clock.cpp");
        // A check must fail before the driver has changed any hardware, so reads are the only
        // accesses allowed up to the halt.
        for (const Access& a : device.accessLog().since(mark)) EXPECT_EQ(a.dir, Dir::Read) << c.expression;
    }
}

TEST_F(ClockDriver, BoardSetUpRunsTheCoreAt48MHzAndTheBusAt24MHz) {
    device.accessLog().clear();
    // Preset to the 8 MHz of reset, so the expectation below shows that the set-up itself updated
    // the variable.
    SystemCoreClock = 8000000U;
    runFirmware(BOARD_BootClockRUN);
    EXPECT_EQ(SystemCoreClock, 48000000U);
    const auto clocks = device.clocks();
    EXPECT_EQ(clocks.core, 48000000U);
    EXPECT_EQ(clocks.bus, 24000000U);
    EXPECT_EQ(clocks.mcgIrclk, 8000000U);
    EXPECT_EQ(freqOf(kCLOCK_McgIrc48MClk), 48000000U);

    // The safe dividers hold while the source switches, the run dividers come after.
    const auto& log = device.accessLog().entries();
    // Collects the divider writes in order, so that at a write to MCG_C1 the list shows which
    // dividers were active. The frequency query above also added to the log, but it only reads and
    // does not disturb this scan.
    std::vector<std::uint32_t> clkdiv1Writes;
    bool c1Written = false;
    for (const Access& a : log) {
        if (a.dir == Dir::Write && a.address == reg::SIM_CLKDIV1) clkdiv1Writes.push_back(a.value);
        if (a.dir == Dir::Write && a.address == reg::MCG_C1) {
            c1Written = true;
            // With 0x10030000 active, the step up to 48 MHz gives a 24 MHz core and a 6 MHz bus.
            // The run value 0x00010000 then raises them to 48 and 24 MHz.
            EXPECT_EQ(clkdiv1Writes, std::vector<std::uint32_t>{0x10030000U});
        }
    }
    // Without a write to MCG_C1 the check inside the loop would not run at all, and the test would
    // pass without having seen a switch.
    EXPECT_TRUE(c1Written);
    EXPECT_EQ(clkdiv1Writes, (std::vector<std::uint32_t>{0x10030000U, 0x00010000U}));
}

TEST_F(ClockDriver, HircToLircWritesDividersThenFrequencyThenSource) {
    poke(reg::MCG_C1, 1, 0x00);  // on HIRC
    // The first divider, by 2, applies to the core and the reference alike; the second, by 4, only
    // to the internal reference.
    const mcglite_config_t lirc2 = {kMCGLITE_ClkSrcLirc, 2U, kMCGLITE_Lirc2M, kMCGLITE_LircDivBy2,
                                    kMCGLITE_LircDivBy4, false};
    EXPECT_EQ(accessesOf([&] { EXPECT_EQ(CLOCK_SetMcgliteConfig(&lirc2), kStatus_Success); }),
              (std::vector<Access>{
                  {0, reg::MCG_S, 1, Dir::Read, 0x00, false},    // on HIRC: no detour
                  {0, reg::MCG_SC, 1, Dir::Write, 0x02, false},  // FCRDIV 1
                  {0, reg::MCG_MC, 1, Dir::Write, 0x02, false},  // LIRC_DIV2 2, HIRCEN clear
                  {0, reg::MCG_C2, 1, Dir::Read, 0x01, false},
                  {0, reg::MCG_C2, 1, Dir::Write, 0x00, false},  // IRCS 2 MHz
                  {0, reg::MCG_C1, 1, Dir::Write, 0x42, false},  // CLKS LIRC, IRCLKEN
                  {0, reg::MCG_C2, 1, Dir::Read, 0x00, false},   // EREFS0 clear: no OSCINIT0 wait
                  {0, reg::MCG_S, 1, Dir::Read, 0x04, false},    // CLKST LIRC
              }));
    // 2 MHz / 2 gives 1 MHz. The second divider does not count for the core.
    EXPECT_EQ(device.clocks().core, 1000000U);
}

TEST_F(ClockDriver, LircToLircPassesThroughHircOnlyWhenTheFrequencyChanges) {
    mcg(0x00, 0, 0, 0x40);  // LIRC 2 MHz drives
    const mcglite_config_t lirc8 = {kMCGLITE_ClkSrcLirc, 0U, kMCGLITE_Lirc8M, kMCGLITE_LircDivBy1,
                                    kMCGLITE_LircDivBy1, false};
    const std::vector<Access> seen = accessesOf([&] { (void)CLOCK_SetMcgliteConfig(&lirc8); });
    // Guards the slice of five accesses and the look at seen[5] below.
    ASSERT_GE(seen.size(), 6U);
    EXPECT_EQ(std::vector<Access>(seen.begin(), seen.begin() + 5),
              (std::vector<Access>{
                  {0, reg::MCG_S, 1, Dir::Read, 0x04, false},
                  {0, reg::MCG_C2, 1, Dir::Read, 0x00, false},   // IRCS differs: detour
                  {0, reg::MCG_C1, 1, Dir::Read, 0x40, false},
                  {0, reg::MCG_C1, 1, Dir::Write, 0x00, false},  // CLKS cleared, the other bits kept
                  {0, reg::MCG_S, 1, Dir::Read, 0x00, false},    // HIRC reached
              }));
    // Once HIRC drives, the usual sequence starts, with the first divider written before anything
    // else.
    EXPECT_EQ(seen[5], (Access{0, reg::MCG_SC, 1, Dir::Write, 0x00, false}));
    EXPECT_EQ(peek(reg::MCG_S, 1), 0x04U);
    EXPECT_EQ(device.clocks().core, 8000000U);

    // Same frequency again: no detour, the dividers come right after the two checks.
    const std::vector<Access> again = accessesOf([&] { (void)CLOCK_SetMcgliteConfig(&lirc8); });
    ASSERT_GE(again.size(), 3U);
    // IRCS already reads 1, the 8 MHz range asked for, so the driver has no reason to leave LIRC
    // and the core clock does not jump to 48 MHz in between.
    EXPECT_EQ(again[1], (Access{0, reg::MCG_C2, 1, Dir::Read, 0x01, false}));
    EXPECT_EQ(again[2], (Access{0, reg::MCG_SC, 1, Dir::Write, 0x00, false}));
}

TEST_F(ClockDriver, ExternalOscillatorIsAwaitedOnlyWhenEREFS0IsSet) {
    const mcglite_config_t ext = {kMCGLITE_ClkSrcExt, 0U, kMCGLITE_Lirc8M, kMCGLITE_LircDivBy1,
                                  kMCGLITE_LircDivBy1, true};
    // Bit 2 is EREFS0 and bit 0 the 8 MHz LIRC range, so 0x05 makes the driver wait for the
    // crystal as well as for the source status.
    poke(reg::MCG_C2, 1, 0x05);  // an oscillator on OSC0
    const std::uint64_t before = device.nowPs();
    runFirmware([&] { (void)CLOCK_SetMcgliteConfig(&ext); });
    EXPECT_GE(device.nowPs() - before, model::kCrystalStartupPs) << "waited for OSCINIT0";
    // 0x08 is CLKST on the external clock, 0x02 is OSCINIT0.
    EXPECT_EQ(peek(reg::MCG_S, 1), 0x0AU);

    // Returns the source and OSCINIT0 to their reset state; otherwise the second half would start
    // on the external clock with the oscillator already running.
    device.reset(model::ResetKind::PowerOn);
    poke(reg::MCG_C2, 1, 0x01);  // a clock input: nothing to wait for but CLKST
    const std::vector<Access> seen = accessesOf([&] { (void)CLOCK_SetMcgliteConfig(&ext); });
    // Eight accesses leave room for a single read of the status at the end: CLKST was right at the
    // first look, and OSCINIT0 was not polled.
    ASSERT_EQ(seen.size(), 8U);
    EXPECT_EQ(seen[6], (Access{0, reg::MCG_C2, 1, Dir::Read, 0x01, false}));
    EXPECT_EQ(seen[7], (Access{0, reg::MCG_S, 1, Dir::Read, 0x08, false}));
}

// The source sits in bits 27 and 26. Source 1 turns the top byte 0x0F into 0x07, with bits 25 and
// 24 untouched, and 0xF is cut to 3, which brings 0x0F back without spilling into bit 28.
TEST_F(ClockDriver, Lpuart0ClockChangesOnlyItsSourceBits) {
    poke(reg::SIM_SOPT2, 4, 0x0F0400F0U);
    runFirmware([] { CLOCK_SetLpuart0Clock(1U); });
    EXPECT_EQ(peek(reg::SIM_SOPT2, 4), 0x070400F0U);
    runFirmware([] { CLOCK_SetLpuart0Clock(0xFU); });
    EXPECT_EQ(peek(reg::SIM_SOPT2, 4), 0x0F0400F0U);
}

}  // namespace
}  // namespace tdr71x::test
