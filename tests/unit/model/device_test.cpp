// The device model's bus: decoding, reset values, access policies, clock
// gates and the access log.
#include "model/device.h"
#include "model_printers.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tdr71x::model {
namespace {

constexpr std::uint32_t kScgc5 = 0x40048038U;
constexpr std::uint32_t kScgc6 = 0x4004803CU;

struct NamedRegister {
    const char* name;
    std::uint32_t address;
    unsigned width;
    std::uint32_t reset;
};

// Every register the firmware uses, with the value it has after a power-on reset.
constexpr NamedRegister kRegisters[] = {
    {"SIM SOPT1", 0x40047000U, 4, 0x00000000U},     {"SIM SOPT2", 0x40048004U, 4, 0x00000000U},
    {"SIM SOPT5", 0x40048010U, 4, 0x00000000U},     {"SIM SCGC4", 0x40048034U, 4, 0xF0000030U},
    {"SIM SCGC5", 0x40048038U, 4, 0x00000182U},     {"SIM SCGC6", 0x4004803CU, 4, 0x00000001U},
    {"SIM SCGC7", 0x40048040U, 4, 0x00000100U},     {"SIM CLKDIV1", 0x40048044U, 4, 0x00010000U},
    {"SIM COPC", 0x40048100U, 4, 0x0000000CU},      {"PORTA PCR1", 0x40049004U, 4, 0},
    {"PORTE PCR21", 0x4004D054U, 4, 0},             {"RTC TSR", 0x4003D000U, 4, 0},
    {"RTC TPR", 0x4003D004U, 4, 0},                 {"RTC TAR", 0x4003D008U, 4, 0},
    {"RTC TCR", 0x4003D00CU, 4, 0},                 {"RTC CR", 0x4003D010U, 4, 0},
    {"RTC SR", 0x4003D014U, 4, 0x00000001U},        {"RTC LR", 0x4003D018U, 4, 0x000000FFU},
    {"RTC IER", 0x4003D01CU, 4, 0x00000007U},       {"LCD GCR", 0x40053000U, 4, 0},
    {"LCD PEN0", 0x40053010U, 4, 0},                {"LCD PEN1", 0x40053014U, 4, 0},
    {"LCD BPEN0", 0x40053018U, 4, 0},               {"LCD BPEN1", 0x4005301CU, 4, 0},
    {"LCD WF8B0", 0x40053020U, 1, 0},               {"LCD WF8B63", 0x4005305FU, 1, 0},
    {"LPUART0 BAUD", 0x40054000U, 4, 0x0F000004U},  {"LPUART0 STAT", 0x40054004U, 4, 0x00C00000U},
    {"LPUART0 CTRL", 0x40054008U, 4, 0},            {"LPUART0 DATA", 0x4005400CU, 4, 0x00001000U},
    {"LPUART1 MATCH", 0x40055010U, 4, 0},           {"MCG C1", 0x40064000U, 1, 0x40U},
    {"MCG C2", 0x40064001U, 1, 0x01U},              {"MCG S", 0x40064006U, 1, 0x04U},
    {"MCG SC", 0x40064008U, 1, 0},                  {"MCG MC", 0x40064018U, 1, 0},
    {"OSC0 CR", 0x40065000U, 1, 0},                 {"LLWU ME", 0x4007C004U, 1, 0},
    {"PMC LVDSC1", 0x4007D000U, 1, 0x10U},          {"PMC REGSC", 0x4007D002U, 1, 0x04U},
    {"SMC PMPROT", 0x4007E000U, 1, 0},              {"SMC PMCTRL", 0x4007E001U, 1, 0},
    {"SMC STOPCTRL", 0x4007E002U, 1, 0x03U},        {"SysTick CTRL", 0xE000E010U, 4, 0},
    {"SysTick LOAD", 0xE000E014U, 4, 0},            {"SysTick VAL", 0xE000E018U, 4, 0},
    {"NVIC ISER", 0xE000E100U, 4, 0},               {"NVIC ICER", 0xE000E180U, 4, 0},
    {"NVIC ISPR", 0xE000E200U, 4, 0},               {"NVIC ICPR", 0xE000E280U, 4, 0},
    {"NVIC IPR7", 0xE000E41CU, 4, 0},               {"SCB CPUID", 0xE000ED00U, 4, 0x410CC601U},
    {"SCB VTOR", 0xE000ED08U, 4, 0},                {"SCB SCR", 0xE000ED10U, 4, 0},
};

TEST(DeviceBus, EveryRegisterDecodesAtItsWidthWithItsResetValue) {
    Device device;
    // Open every clock gate, so the gated blocks can be read too.
    ASSERT_TRUE(device.write(kScgc5, 4, 0xFFFFFFFFU).ok());
    ASSERT_TRUE(device.write(kScgc6, 4, 0xFFFFFFFFU).ok());
    for (const auto& r : kRegisters) {
        if (r.address == kScgc5 || r.address == kScgc6) continue;
        const BusResult result = device.read(r.address, r.width);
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
        {0x40048104U, ""},          // just past SIM COPC
        {0x40053004U, "LCD"},       // LCD reserved word
        {0x40056000U, ""},          // no LPUART2
        {0x4007C000U, "LLWU"},      // LLWU register the model does not have
        {0xE000E000U, ""},          // system control space gap
        {0xE000ED24U, ""},          // past the SCB
        {0xFFFFFFFCU, ""},
    };
    Device device;
    device.write(kScgc5, 4, 0xFFFFFFFFU);
    for (const auto& c : cases) {
        for (const Dir dir : {Dir::Read, Dir::Write}) {
            const BusResult r = dir == Dir::Read ? device.read(c.address, 4) : device.write(c.address, 4, 0);
            ASSERT_FALSE(r.ok()) << std::hex << c.address;
            EXPECT_EQ(r.fault->kind, FaultKind::Unmapped);
            EXPECT_EQ(r.fault->address, c.address);
            EXPECT_EQ(r.fault->dir, dir);
            EXPECT_EQ(r.fault->block, c.block);
        }
    }
}

TEST(DeviceBus, AccessAtAnotherWidthIsABusFault) {
    Device device;
    const BusResult byteOfWord = device.read(0x40048038U, 1);
    ASSERT_FALSE(byteOfWord.ok());
    EXPECT_EQ(byteOfWord.fault->kind, FaultKind::UnsupportedWidth);
    EXPECT_EQ(byteOfWord.fault->reg, "SCGC5");

    const BusResult wordOfByte = device.write(0x40064000U, 4, 0);
    ASSERT_FALSE(wordOfByte.ok());
    EXPECT_EQ(wordOfByte.fault->kind, FaultKind::UnsupportedWidth);
    EXPECT_EQ(device.peek(0x40064000U, 1), 0x40U) << "a refused write must not land";
}

TEST(DeviceBus, GatedBlocksFaultUntilTheirGateOpens) {
    const struct {
        const char* block;
        std::uint32_t address;
        unsigned width;
        std::uint32_t scgc;
        unsigned bit;
    } cases[] = {
        {"PORTA", 0x40049004U, 4, kScgc5, 9},   {"PORTB", 0x4004A048U, 4, kScgc5, 10},
        {"PORTC", 0x4004B000U, 4, kScgc5, 11},  {"PORTD", 0x4004C010U, 4, kScgc5, 12},
        {"PORTE", 0x4004D050U, 4, kScgc5, 13},  {"LCD", 0x40053000U, 4, kScgc5, 19},
        {"LCD", 0x4005305BU, 1, kScgc5, 19},    {"LPUART0", 0x40054004U, 4, kScgc5, 20},
        {"LPUART1", 0x40055008U, 4, kScgc5, 21}, {"RTC", 0x4003D000U, 4, kScgc6, 29},
    };
    for (const auto& c : cases) {
        Device device;
        const BusResult closed = device.write(c.address, c.width, 1);
        ASSERT_FALSE(closed.ok()) << c.block;
        EXPECT_EQ(closed.fault->kind, FaultKind::ClockGated) << c.block;
        EXPECT_EQ(closed.fault->block, c.block);
        EXPECT_NE(closed.fault->describe().find("clock gate is closed"), std::string::npos);

        // Another gate does not open it.
        const std::uint32_t gates = device.read(c.scgc, 4).value;
        device.write(c.scgc, 4, gates | (1U << (c.bit == 9 ? 10 : 9)));
        EXPECT_FALSE(device.read(c.address, c.width).ok()) << c.block;

        device.write(c.scgc, 4, gates | (1U << c.bit));
        EXPECT_TRUE(device.read(c.address, c.width).ok()) << c.block;
    }
}

TEST(DeviceBus, PeekIgnoresGatesAndHasNoSideEffects) {
    Device device;
    const std::size_t logged = device.accessLog().size();
    EXPECT_EQ(device.peek(0x4003D014U, 4), 0x00000001U);  // RTC SR behind a closed gate
    EXPECT_FALSE(device.peek(0x40047004U, 4).has_value());
    EXPECT_EQ(device.accessLog().size(), logged);
}

TEST(DeviceBus, ReadOnlyBitsAreNotStoredAndWriteOneClearsOnlyItsBits) {
    Device device;
    device.write(kScgc5, 4, 0xFFFFFFFFU);

    // MCG S is a status register: a write changes nothing.
    device.write(0x40064006U, 1, 0xFFU);
    EXPECT_EQ(device.read(0x40064006U, 1).value, 0x04U);

    // PORT PCR: MUX is stored, ISF (bit 24) clears on a written 1, reserved bits read 0.
    constexpr std::uint32_t pcr = 0x40049000U;
    device.write(pcr, 4, 0xFEF0F8A8U);
    EXPECT_EQ(device.read(pcr, 4).value, 0x00000000U);
    device.write(pcr, 4, 0x00000203U);
    EXPECT_EQ(device.read(pcr, 4).value, 0x00000203U);
}

TEST(DeviceBus, AccessLogRecordsEveryAccessWithItsVirtualTime) {
    Device device;
    device.accessLog().clear();
    device.write(kScgc5, 4, 0x00080182U);
    device.runCycles(8);  // 8 cycles at the reset core clock of 8 MHz: 1 us
    device.read(0x40053000U, 4);
    device.write(0x40053020U, 1, 0x1FFU);  // stored as a byte
    device.read(0x40053004U, 4);           // faults, and is logged as such

    const std::vector<Access> expected{
        {0, kScgc5, 4, Dir::Write, 0x00080182U, false},
        {1'000'000, 0x40053000U, 4, Dir::Read, 0, false},
        {1'000'000, 0x40053020U, 1, Dir::Write, 0x1FFU, false},
        {1'000'000, 0x40053004U, 4, Dir::Read, 0, true},
    };
    EXPECT_EQ(device.accessLog().entries(), expected);
    EXPECT_EQ(device.peek(0x40053020U, 1), 0xFFU);
}

TEST(DeviceBus, ResetClockRunsTheCoreAt8MHzAndTheBusAt4MHz) {
    Device device;
    const ClockFrequencies f = device.clocks();
    EXPECT_EQ(f.core, 8'000'000U);
    EXPECT_EQ(f.bus, 4'000'000U);
}

TEST(DeviceBus, WakeupResetKeepsTheLcdAndPowerOnResetClearsIt) {
    Device device;
    device.write(kScgc5, 4, 0x00080182U);
    device.write(0x40053000U, 4, 0x08900293U);
    device.write(0x4005303BU, 1, 0x01U);

    std::vector<ResetKind> resets;
    device.resetDone.connect([&](ResetKind k) { resets.push_back(k); });

    device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(device.peek(kScgc5, 4), 0x00000182U) << "the SIM is not in the low-leakage domain";
    EXPECT_EQ(device.peek(0x40053000U, 4), 0x08900293U);
    EXPECT_EQ(device.peek(0x4005303BU, 1), 0x01U);
    EXPECT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);

    device.reset(ResetKind::PowerOn);
    EXPECT_EQ(device.peek(0x40053000U, 4), 0U);
    EXPECT_EQ(device.peek(0x4005303BU, 1), 0U);
    EXPECT_EQ(resets, (std::vector<ResetKind>{ResetKind::VllsWakeup, ResetKind::PowerOn}));
}

TEST(DeviceBus, NvicShowsEnableAndPendingThroughSetAndClearRegisters) {
    Device device;
    device.write(0xE000E100U, 4, (1U << 20) | (1U << 7));
    device.write(0xE000E180U, 4, 1U << 7);
    EXPECT_EQ(device.read(0xE000E100U, 4).value, 1U << 20);
    EXPECT_EQ(device.read(0xE000E180U, 4).value, 1U << 20);

    // A peripheral's line pends; taking it clears pending; still high on return, it pends again.
    Nvic& nvic = device.nvic();
    nvic.setLine(20, true);
    EXPECT_EQ(device.read(0xE000E200U, 4).value, 1U << 20);
    EXPECT_EQ(nvic.nextPending(), 20U);
    nvic.acknowledge(20);
    EXPECT_FALSE(nvic.pending(20));
    EXPECT_FALSE(nvic.nextPending().has_value());
    nvic.complete(20);
    EXPECT_TRUE(nvic.pending(20));
    nvic.setLine(20, false);
    device.write(0xE000E280U, 4, 1U << 20);
    EXPECT_FALSE(nvic.pending(20));
}

TEST(DeviceBus, NvicTakesTheHighestPriorityFirst) {
    Device device;
    Nvic& nvic = device.nvic();
    device.write(0xE000E100U, 4, 0xFFFFFFFFU);
    device.write(0xE000E404U, 4, 0x00000040U);  // line 4 at priority 1 (0x40)
    nvic.setLine(4, true);
    nvic.setLine(12, true);
    EXPECT_EQ(nvic.nextPending(), 12U);
    device.write(0xE000E40CU, 4, 0x00000080U);  // line 12 at priority 2
    EXPECT_EQ(nvic.nextPending(), 4U);
}

}  // namespace
}  // namespace tdr71x::model
