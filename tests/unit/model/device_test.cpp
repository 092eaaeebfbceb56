// The device model's bus: decoding, reset values, access policies, clock
// gates and the access log.
#include "model/device.h"
#include "device_registers.h"
#include "model_printers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

// A Device is driven directly through read, write, decode and peek, without the host core, and the
// tests check values, faults and the log. A table ties each register's name to its address, width
// and reset value; the other tests cover refused accesses, clock gates, write rules, the two kinds
// of reset and the interrupt controller. An access that succeeds yields a value and one that fails
// yields a fault, so the tests make sure which they have before they look inside. Peek shows
// stored state where a bus read would be refused or would add to the log.
struct NamedRegister {
    const char* name;
    std::uint32_t address;
    unsigned width;
    std::uint32_t reset;
};

// Every register of the tests' address list, by the model's name for it, with
// the value it has after a power-on reset.
constexpr NamedRegister kRegisters[] = {
    {"SIM SOPT1", reg::SIM_SOPT1, 4, 0x00000000U},
    {"SIM SOPT2", reg::SIM_SOPT2, 4, 0x00000000U},
    {"SIM SOPT5", reg::SIM_SOPT5, 4, 0x00000000U},
    {"SIM SCGC4", reg::SIM_SCGC4, 4, 0xF0000030U},
    {"SIM SCGC5", reg::SIM_SCGC5, 4, 0x00000182U},
    {"SIM SCGC6", reg::SIM_SCGC6, 4, 0x00000001U},
    {"SIM SCGC7", reg::SIM_SCGC7, 4, 0x00000100U},
    {"SIM CLKDIV1", reg::SIM_CLKDIV1, 4, 0x00010000U},
    {"SIM COPC", reg::SIM_COPC, 4, 0x0000000CU},
    {"SIM SRVCOP", reg::SIM_SRVCOP, 4, 0},
    {"PORTA PCR[1]", reg::PORTA_PCR(1), 4, 0},
    {"PORTE PCR[21]", reg::PORT_PCR(4, 21), 4, 0},
    {"RTC TSR", reg::RTC_TSR, 4, 0},
    {"RTC TPR", reg::RTC_TPR, 4, 0},
    {"RTC TAR", reg::RTC_TAR, 4, 0},
    {"RTC TCR", reg::RTC_TCR, 4, 0},
    {"RTC CR", reg::RTC_CR, 4, 0},
    {"RTC SR", reg::RTC_SR, 4, 0x00000001U},
    {"RTC LR", reg::RTC_LR, 4, 0x000000FFU},
    {"RTC IER", reg::RTC_IER, 4, 0x00000007U},
    {"LCD GCR", reg::LCD_GCR, 4, 0},
    {"LCD PEN[0]", reg::LCD_PEN(0), 4, 0},
    {"LCD PEN[1]", reg::LCD_PEN(1), 4, 0},
    {"LCD BPEN[0]", reg::LCD_BPEN(0), 4, 0},
    {"LCD BPEN[1]", reg::LCD_BPEN(1), 4, 0},
    {"LCD WF8B[0]", reg::LCD_WF8B(0), 1, 0},
    {"LCD WF8B[63]", reg::LCD_WF8B(63), 1, 0},
    {"LPUART0 BAUD", reg::LPUART0_BAUD, 4, 0x0F000004U},
    {"LPUART0 STAT", reg::LPUART0_STAT, 4, 0x00C00000U},
    {"LPUART0 CTRL", reg::LPUART0_CTRL, 4, 0},
    {"LPUART0 DATA", reg::LPUART0_DATA, 4, 0x00001000U},
    {"LPUART0 MATCH", reg::LPUART0_MATCH, 4, 0},
    {"LPUART1 BAUD", reg::LPUART1_BAUD, 4, 0x0F000004U},
    {"LPUART1 STAT", reg::LPUART1_STAT, 4, 0x00C00000U},
    {"LPUART1 CTRL", reg::LPUART1_CTRL, 4, 0},
    {"LPUART1 DATA", reg::LPUART1_DATA, 4, 0x00001000U},
    {"LPUART1 MATCH", reg::LPUART1_MATCH, 4, 0},
    {"MCG C1", reg::MCG_C1, 1, 0x40U},
    {"MCG C2", reg::MCG_C2, 1, 0x01U},
    {"MCG S", reg::MCG_S, 1, 0x04U},
    {"MCG SC", reg::MCG_SC, 1, 0},
    {"MCG MC", reg::MCG_MC, 1, 0},
    {"OSC0 CR", reg::OSC0_CR, 1, 0},
    {"LLWU ME", reg::LLWU_ME, 1, 0},
    {"PMC LVDSC1", reg::PMC_LVDSC1, 1, 0x10U},
    {"PMC REGSC", reg::PMC_REGSC, 1, 0x04U},
    {"SMC PMPROT", reg::SMC_PMPROT, 1, 0},
    {"SMC PMCTRL", reg::SMC_PMCTRL, 1, 0},
    {"SMC STOPCTRL", reg::SMC_STOPCTRL, 1, 0x03U},
    {"SysTick CTRL", reg::SYST_CTRL, 4, 0},
    {"SysTick LOAD", reg::SYST_LOAD, 4, 0},
    {"SysTick VAL", reg::SYST_VAL, 4, 0},
    {"SysTick CALIB", reg::SYST_CALIB, 4, 0x80000000U},
    {"NVIC ISER", reg::NVIC_ISER, 4, 0},
    {"NVIC ICER", reg::NVIC_ICER, 4, 0},
    {"NVIC ISPR", reg::NVIC_ISPR, 4, 0},
    {"NVIC ICPR", reg::NVIC_ICPR, 4, 0},
    {"NVIC IPR[0]", reg::NVIC_IPR(0), 4, 0},
    {"NVIC IPR[7]", reg::NVIC_IPR(7), 4, 0},
    {"SCB CPUID", reg::SCB_CPUID, 4, 0x410CC601U},
    {"SCB ICSR", reg::SCB_ICSR, 4, 0},
    {"SCB VTOR", reg::SCB_VTOR, 4, 0},
    {"SCB AIRCR", reg::SCB_AIRCR, 4, 0xFA050000U},
    {"SCB SCR", reg::SCB_SCR, 4, 0},
    {"SCB CCR", reg::SCB_CCR, 4, 0x00000208U},
    {"SCB SHPR2", reg::SCB_SHPR2, 4, 0},
    {"SCB SHPR3", reg::SCB_SHPR3, 4, 0},
};

TEST(DeviceBus, EveryRegisterDecodesByItsNameAtItsWidthWithItsResetValue) {
    Device device;
    // Open every clock gate, so the gated blocks can be read too.
    ASSERT_TRUE(device.write(reg::SIM_SCGC5, 4, 0xFFFFFFFFU).ok());
    ASSERT_TRUE(device.write(reg::SIM_SCGC6, 4, 0xFFFFFFFFU).ok());
    for (const auto& r : kRegisters) {
        const auto decoded = device.decode(r.address);
        ASSERT_TRUE(decoded.has_value()) << r.name;
        // Joins the block's name and the register's own, index included, as in "PORTA PCR[1]", so
        // an address that decodes to a neighbouring array element is caught too.
        EXPECT_EQ(std::string(decoded->block->name()) + " " + decoded->block->registerName(decoded->ref), r.name);
        EXPECT_EQ(decoded->block->spec(decoded->ref).width, r.width) << r.name;
        // Both were overwritten above to open the gates and no longer hold their reset values;
        // their name and width have been checked by now.
        if (r.address == reg::SIM_SCGC5 || r.address == reg::SIM_SCGC6) continue;
        const BusResult result = device.read(r.address, r.width);
        // On a fault there is no register value to compare, so the row's name and the fault's text
        // are printed instead.
        ASSERT_TRUE(result.ok()) << r.name << ": " << result.fault->describe();
        EXPECT_EQ(result.value, r.reset) << r.name;
    }
}

TEST(DeviceBus, AddressesNothingDecodesAreBusFaults) {
    const struct {
        std::uint32_t address;
        const char* block;
    } cases[] = {
        {0x00000000U, ""},          // flash is not the model's
        {0x40000000U, ""},          // below every block
        {0x40047004U, "SIM"},       // inside SIM, between SOPT1 and SOPT2
        {0x40048108U, ""},          // just past SIM SRVCOP
        {0x40053004U, "LCD"},       // LCD reserved word
        {0x40056000U, ""},          // no LPUART2
        {0x4007C000U, "LLWU"},      // LLWU register the model does not have
        {0xE000E000U, ""},          // system control space gap
        {0xE000ED24U, ""},          // past the SCB
        {0xFFFFFFFCU, ""},
    };
    Device device;
    // Opens the LCD's gate, so the reserved word inside it can fail only for want of a register
    // there.
    device.write(reg::SIM_SCGC5, 4, 0xFFFFFFFFU);
    for (const auto& c : cases) {
        for (const Dir dir : {Dir::Read, Dir::Write}) {
            // The directions are separate paths through the device, and neither may let an
            // unmapped address through.
            const BusResult r = dir == Dir::Read ? device.read(c.address, 4) : device.write(c.address, 4, 0);
            ASSERT_FALSE(r.ok()) << std::hex << c.address;
            EXPECT_EQ(r.fault->kind, FaultKind::Unmapped);
            EXPECT_EQ(r.fault->address, c.address);
            EXPECT_EQ(r.fault->dir, dir);
            // An empty name means that no block covers the address; a block's name means that the
            // address is inside it but no register is there.
            EXPECT_EQ(r.fault->block, c.block);
        }
    }
}

TEST(DeviceBus, AccessAtAnotherWidthIsABusFault) {
    Device device;
    // The address is right and only the width is wrong: SCGC5 is a 32-bit register, and a byte of
    // it cannot be read alone.
    const BusResult byteOfWord = device.read(reg::SIM_SCGC5, 1);
    ASSERT_FALSE(byteOfWord.ok());
    EXPECT_EQ(byteOfWord.fault->kind, FaultKind::UnsupportedWidth);
    // The address still decodes, so the fault can name the register, unlike one for an unmapped
    // address.
    EXPECT_EQ(byteOfWord.fault->reg, "SCGC5");

    // The opposite mismatch: a word written to an 8-bit register.
    const BusResult wordOfByte = device.write(reg::MCG_C1, 4, 0);
    ASSERT_FALSE(wordOfByte.ok());
    EXPECT_EQ(wordOfByte.fault->kind, FaultKind::UnsupportedWidth);
    // C1 still holds its reset value 0x40, not the 0 of the refused write.
    EXPECT_EQ(device.peek(reg::MCG_C1, 1), 0x40U) << "a refused write must not land";
}

TEST(DeviceBus, GatedBlocksFaultUntilTheirGateOpens) {
    const struct {
        const char* block;
        std::uint32_t address;
        unsigned width;
        std::uint32_t scgc;
        unsigned bit;
    } cases[] = {
        {"PORTA", reg::PORTA_PCR(1), 4, reg::SIM_SCGC5, 9},   {"PORTB", reg::PORT_PCR(1, 18), 4, reg::SIM_SCGC5, 10},
        {"PORTC", reg::PORT_PCR(2, 0), 4, reg::SIM_SCGC5, 11},  {"PORTD", reg::PORT_PCR(3, 4), 4, reg::SIM_SCGC5, 12},
        {"PORTE", reg::PORT_PCR(4, 20), 4, reg::SIM_SCGC5, 13},  {"LCD", reg::LCD_GCR, 4, reg::SIM_SCGC5, 19},
        {"LCD", reg::LCD_WF8B(59), 1, reg::SIM_SCGC5, 19},    {"LPUART0", reg::LPUART0_STAT, 4, reg::SIM_SCGC5, 20},
        {"LPUART1", reg::LPUART1_CTRL, 4, reg::SIM_SCGC5, 21}, {"RTC", reg::RTC_TSR, 4, reg::SIM_SCGC6, 29},
    };
    for (const auto& c : cases) {
        // A new device for each row, so that a gate opened for one block is closed again for the
        // next.
        Device device;
        // The gate has to stop writes as well as reads; the reads follow below.
        const BusResult closed = device.write(c.address, c.width, 1);
        ASSERT_FALSE(closed.ok()) << c.block;
        EXPECT_EQ(closed.fault->kind, FaultKind::ClockGated) << c.block;
        EXPECT_EQ(closed.fault->block, c.block);
        EXPECT_NE(closed.fault->describe().find("clock gate is closed"), std::string::npos);

        // Another gate does not open it.
        const std::uint32_t gates = device.read(c.scgc, 4).value;
        // Picks a bit that is not the block's own: bit 10 for PORTA, whose gate is bit 9, and bit
        // 9 for the rest.
        device.write(c.scgc, 4, gates | (1U << (c.bit == 9 ? 10 : 9)));
        EXPECT_FALSE(device.read(c.address, c.width).ok()) << c.block;

        // Starts again from the saved gates, so the wrong gate closes and the block's own bit is
        // the only one added.
        device.write(c.scgc, 4, gates | (1U << c.bit));
        EXPECT_TRUE(device.read(c.address, c.width).ok()) << c.block;
    }
}

TEST(DeviceBus, PeekIgnoresGatesAndHasNoSideEffects) {
    Device device;
    // Taken before the peeks, so the test does not depend on whether the log starts empty.
    const std::size_t logged = device.accessLog().size();
    EXPECT_EQ(device.peek(reg::RTC_SR, 4), 0x00000001U);  // RTC SR behind a closed gate
    // Peek has no fault to report, so an address without a register gives an empty optional.
    EXPECT_FALSE(device.peek(0x40047004U, 4).has_value());
    EXPECT_EQ(device.accessLog().size(), logged);
}

TEST(DeviceBus, ReadOnlyBitsAreNotStoredAndWriteOneClearsOnlyItsBits) {
    Device device;
    // Opens the gate of PORTA, whose PCR is written below.
    device.write(reg::SIM_SCGC5, 4, 0xFFFFFFFFU);

    // MCG S is a status register: a write changes nothing.
    device.write(reg::MCG_S, 1, 0xFFU);
    // CLKST still shows LIRC (1 in bits 3-2), although ones were written to all eight bits.
    EXPECT_EQ(device.read(reg::MCG_S, 1).value, 0x04U);

    // PORT PCR: MUX is stored, ISF (bit 24) clears on a written 1, reserved bits read 0.
    constexpr std::uint32_t pcr = reg::PORTA_PCR(0);
    // The value leaves MUX (bits 10-8) and ISF clear and sets only bits outside them, so reading
    // back 0 shows that none of those is stored.
    device.write(pcr, 4, 0xFEF0F8A8U);
    EXPECT_EQ(device.read(pcr, 4).value, 0x00000000U);
    // MUX 2 together with bits 1 and 0: these are kept exactly as written.
    device.write(pcr, 4, 0x00000203U);
    EXPECT_EQ(device.read(pcr, 4).value, 0x00000203U);
}

TEST(DeviceBus, AccessLogRecordsEveryAccessWithItsVirtualTime) {
    Device device;
    // Empties the log, so the list below has to match from its first entry.
    device.accessLog().clear();
    device.write(reg::SIM_SCGC5, 4, 0x00080182U);
    // Only this moves time: the three accesses after it share one timestamp, because a direct bus
    // access costs no cycles.
    device.runCycles(8);  // 8 cycles at the reset core clock of 8 MHz: 1 us
    device.read(reg::LCD_GCR, 4);
    // The log keeps the value as it was passed, 0x1FF, while the register keeps only its low byte,
    // 0xFF.
    device.write(reg::LCD_WF8B(0), 1, 0x1FFU);  // stored as a byte
    device.read(0x40053004U, 4);           // faults, and is logged as such

    const std::vector<Access> expected{
        {0, reg::SIM_SCGC5, 4, Dir::Write, 0x00080182U, false},
        {1'000'000, reg::LCD_GCR, 4, Dir::Read, 0, false},
        {1'000'000, reg::LCD_WF8B(0), 1, Dir::Write, 0x1FFU, false},
        {1'000'000, 0x40053004U, 4, Dir::Read, 0, true},
    };
    EXPECT_EQ(device.accessLog().entries(), expected);
    // Peek is not logged, so looking at the stored byte does not disturb the record.
    EXPECT_EQ(device.peek(reg::LCD_WF8B(0), 1), 0xFFU);
}

TEST(DeviceBus, ResetClockRunsTheCoreAt8MHzAndTheBusAt4MHz) {
    Device device;
    const ClockFrequencies f = device.clocks();
    EXPECT_EQ(f.core, 8'000'000U);
    // CLKDIV1's reset value 0x00010000 has 1 in the bus divider, which divides by 2.
    EXPECT_EQ(f.bus, 4'000'000U);
}

TEST(DeviceBus, WakeupResetKeepsTheLcdAndPowerOnResetClearsIt) {
    Device device;
    device.write(reg::SIM_SCGC5, 4, 0x00080182U);
    // Something other than the reset value has to be in the LCD, or a kept register and a cleared
    // one would look the same.
    device.write(reg::LCD_GCR, 4, 0x08900293U);
    device.write(reg::LCD_WF8B(27), 1, 0x01U);

    std::vector<ResetKind> resets;
    device.resetDone.connect([&](ResetKind k) { resets.push_back(k); });

    device.reset(ResetKind::VllsWakeup);
    // The LCD's gate is closed again by this reset, so its registers are looked at with peek; a
    // bus read would fault.
    EXPECT_EQ(device.peek(reg::SIM_SCGC5, 4), 0x00000182U) << "the SIM is not in the low-leakage domain";
    EXPECT_EQ(device.peek(reg::LCD_GCR, 4), 0x08900293U);
    EXPECT_EQ(device.peek(reg::LCD_WF8B(27), 1), 0x01U);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);

    // The same registers after the other kind of reset, so the difference comes from the kind
    // alone.
    device.reset(ResetKind::PowerOn);
    EXPECT_EQ(device.peek(reg::LCD_GCR, 4), 0U);
    EXPECT_EQ(device.peek(reg::LCD_WF8B(27), 1), 0U);
    // One signal for each reset, in order and with its kind.
    EXPECT_EQ(resets, (std::vector<ResetKind>{ResetKind::VllsWakeup, ResetKind::PowerOn}));
}

TEST(DeviceBus, NvicShowsEnableAndPendingThroughSetAndClearRegisters) {
    Device device;
    device.write(reg::NVIC_ISER, 4, (1U << 20) | (1U << 7));
    device.write(reg::NVIC_ICER, 4, 1U << 7);
    EXPECT_EQ(device.read(reg::NVIC_ISER, 4).value, 1U << 20);
    // Both registers read back the same enable state: ICER shows what is enabled, not what was
    // last written to it.
    EXPECT_EQ(device.read(reg::NVIC_ICER, 4).value, 1U << 20);

    // A peripheral's line pends; taking it clears pending; still high on return, it pends again.
    Nvic& nvic = device.nvic();
    nvic.setLine(20, true);
    EXPECT_EQ(device.read(reg::NVIC_ISPR, 4).value, 1U << 20);
    EXPECT_EQ(nvic.nextPending(), 20U);
    // Stands for the core entering the handler: pending clears although the line is still high,
    // and the line is not offered again while it is being served.
    nvic.acknowledge(20);
    EXPECT_FALSE(nvic.pending(20));
    EXPECT_FALSE(nvic.nextPending().has_value());
    // Stands for the return from the handler. The line was never lowered, so the request comes
    // back.
    nvic.complete(20);
    EXPECT_TRUE(nvic.pending(20));
    // The line goes low before pending is cleared, since a level that is still high would pend
    // again.
    nvic.setLine(20, false);
    device.write(reg::NVIC_ICPR, 4, 1U << 20);
    EXPECT_FALSE(nvic.pending(20));
}

TEST(DeviceBus, NvicTakesTheHighestPriorityFirstAndAmongEqualsTheLowestLine) {
    Device device;
    Nvic& nvic = device.nvic();
    // Enables all lines, so only priority and line number decide.
    device.write(reg::NVIC_ISER, 4, 0xFFFFFFFFU);
    nvic.setLine(12, true);
    nvic.setLine(4, true);
    EXPECT_EQ(nvic.nextPending(), 4U) << "both at priority 0: the lower line number";
    device.write(reg::NVIC_IPR(1), 4, 0x00000040U);  // line 4 at priority 1 (0x40)
    EXPECT_EQ(nvic.nextPending(), 12U);
    device.write(reg::NVIC_IPR(3), 4, 0x00000080U);  // line 12 at priority 2
    EXPECT_EQ(nvic.nextPending(), 4U);
}

}  // namespace
}  // namespace tdr71x::model
