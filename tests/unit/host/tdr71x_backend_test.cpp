// The host register backend: firmware written the natural way reaches the
// device model with exactly the accesses the target bus would see.
#include "TDR71X.h"

#include <gtest/gtest.h>

#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;

// Short pieces of firmware code use the device header's register blocks, and the accesses that
// reach the model are compared with exact lists. An expected entry holds time, address, width,
// direction, value and whether the access faulted; the lists pin order, width and value, with the
// time given as 0. That catches a compound assignment that reads twice, a byte register touched as
// a word, or a block pointer that maps to the wrong address. Values left by one statement are the
// starting values of the next, so the order of the checks inside a test matters.
class RegisterBackend : public HostFixture {
protected:
    // Bit 19 is added to SCGC5's reset value 0x182. The RTC's gate is in SCGC6 and stays closed,
    // which the test of a closed block relies on.
    void SetUp() override { poke(reg::SIM_SCGC5, 4, 0x00080182U); }  // LCD gate open
};

TEST_F(RegisterBackend, CompoundAssignmentIsOneReadAndOneWrite) {
    poke(reg::LCD_GCR, 4, 0x08900213U);
    // 0x08900213 | 0x80 = 0x08900293.
    EXPECT_EQ(accessesOf([] { LCD->GCR |= 0x80U; }),
              (std::vector<Access>{{0, reg::LCD_GCR, 4, Dir::Read, 0x08900213U, false},
                                   {0, reg::LCD_GCR, 4, Dir::Write, 0x08900293U, false}}));
    // Starts from the value just written, so clearing bit 7 gives 0x08900213 back.
    EXPECT_EQ(accessesOf([] { LCD->GCR &= ~0x80U; }),
              (std::vector<Access>{{0, reg::LCD_GCR, 4, Dir::Read, 0x08900293U, false},
                                   {0, reg::LCD_GCR, 4, Dir::Write, 0x08900213U, false}}));
    // Bits 0 and 1 are both set in 0x08900213, so the XOR clears them and leaves 0x08900210.
    EXPECT_EQ(accessesOf([] { LCD->GCR ^= 0x3U; }),
              (std::vector<Access>{{0, reg::LCD_GCR, 4, Dir::Read, 0x08900213U, false},
                                   {0, reg::LCD_GCR, 4, Dir::Write, 0x08900210U, false}}));
}

TEST_F(RegisterBackend, ByteRegistersAreByteAccesses) {
    poke(reg::LCD_WF8B(59), 1, 0x01U);
    // A word access here would also rewrite the three neighbouring byte registers, so the width of
    // 1 is as important as the value.
    EXPECT_EQ(accessesOf([] { LCD->WF8B[59] |= 0x02U; }),
              (std::vector<Access>{{0, reg::LCD_WF8B(59), 1, Dir::Read, 0x01U, false},
                                   {0, reg::LCD_WF8B(59), 1, Dir::Write, 0x03U, false}}));
    // ~0x01U is a 32-bit value; the cast keeps its low byte 0xFE, and 0x03 & 0xFE = 0x02.
    EXPECT_EQ(accessesOf([] { LCD->WF8B[59] &= (uint8_t)~0x01U; }),
              (std::vector<Access>{{0, reg::LCD_WF8B(59), 1, Dir::Read, 0x03U, false},
                                   {0, reg::LCD_WF8B(59), 1, Dir::Write, 0x02U, false}}));
}

TEST_F(RegisterBackend, PlainReadsAndWritesAreSingleAccesses) {
    uint32_t seen = 0;
    EXPECT_EQ(accessesOf([&] {
                  LCD->PEN[1] = 0x18001D00U;
                  // Reading back straight after the write still has to go to the bus, not to a
                  // remembered value.
                  seen = LCD->PEN[1];
                  SMC->PMPROT = 0x2AU;
              }),
              (std::vector<Access>{{0, reg::LCD_PEN(1), 4, Dir::Write, 0x18001D00U, false},
                                   {0, reg::LCD_PEN(1), 4, Dir::Read, 0x18001D00U, false},
                                   {0, reg::SMC_PMPROT, 1, Dir::Write, 0x2AU, false}}));
    EXPECT_EQ(seen, 0x18001D00U);
}

TEST_F(RegisterBackend, EveryBlockPointerMapsBackToItsDeviceAddress) {
    // A write through each block's first named register lands at the right device address.
    const struct {
        // Holds a different lambda type in each row, which a plain array of lambdas could not.
        std::function<void()> write;
        std::uint32_t address;
    } cases[] = {
        {[] { SIM->SOPT1 = 0; }, reg::SIM_SOPT1},      {[] { SIM->COPC = 0; }, reg::SIM_COPC},
        {[] { PORTA->PCR[2] = 0; }, reg::PORTA_PCR(2)},   {[] { PORTE->PCR[21] = 0; }, reg::PORT_PCR(4, 21)},
        {[] { LCD->WF8B[63] = 0; }, reg::LCD_WF8B(63)},   {[] { LPUART1->MATCH = 0; }, reg::LPUART1_MATCH},
        {[] { MCG->MC = 0; }, reg::MCG_MC},         {[] { OSC0->CR = 0; }, reg::OSC0_CR},
        {[] { LLWU->ME = 0; }, reg::LLWU_ME},        {[] { PMC->REGSC = 0; }, reg::PMC_REGSC},
        {[] { SMC->STOPCTRL = 3; }, reg::SMC_STOPCTRL},   {[] { SysTick->VAL = 0; }, reg::SYST_VAL},
        {[] { NVIC->ICPR[0] = 0; }, reg::NVIC_ICPR},   {[] { NVIC->IPR[7] = 0; }, reg::NVIC_IPR(7)},
        {[] { SCB->SCR = 0; }, reg::SCB_SCR},        {[] { RTC->IER = 0; }, reg::RTC_IER},
    };
    // The ports, the LCD and the LPUARTs are gated in SCGC5 and the RTC in SCGC6; with a gate
    // closed the access would be logged as faulted.
    poke(reg::SIM_SCGC5, 4, 0xFFFFFFFFU);
    poke(reg::SIM_SCGC6, 4, 0xFFFFFFFFU);
    for (const auto& c : cases) {
        const auto seen = accessesOf(c.write);
        // Checked with ASSERT because the next lines index the first entry.
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0].address, c.address);
        EXPECT_FALSE(seen[0].faulted);
    }
}

TEST_F(RegisterBackend, NvicEnableWritesTheLinesBitAndIgnoresCoreExceptions) {
    // Three calls, two writes: SysTick is a core exception with a negative number and has no bit
    // in ISER.
    EXPECT_EQ(accessesOf([] {
                  __NVIC_EnableIRQ(RTC_IRQn);
                  __NVIC_EnableIRQ(LLWU_IRQn);
                  __NVIC_EnableIRQ(SysTick_IRQn);
              }),
              (std::vector<Access>{{0, reg::NVIC_ISER, 4, Dir::Write, 1U << 20, false},
                                   {0, reg::NVIC_ISER, 4, Dir::Write, 1U << 7, false}}));
    // Ones written to ISER add to what is enabled, so two plain writes leave both lines on without
    // a read first.
    EXPECT_EQ(device.read(reg::NVIC_ISER, 4).value, (1U << 20) | (1U << 7));
}

TEST_F(RegisterBackend, AnAccessToAClosedBlockStopsTheFirmwareAtThatAccess) {
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        const uint32_t status = RTC->SR;
        (void)status;
        wentOn = true;
    });
    // The fault is present only when the run stopped for one, so this has to hold before it is
    // dereferenced.
    ASSERT_EQ(stop.reason, host::HaltReason::Fault);
    EXPECT_EQ(stop.fault->kind, model::FaultKind::ClockGated);
    EXPECT_EQ(stop.fault->address, reg::RTC_SR);
    EXPECT_EQ(stop.fault->reg, "SR");
    EXPECT_FALSE(wentOn);
    EXPECT_EQ(stop.describe(), "bus fault: 32-bit read at 0x4003D014 (RTC SR): the block's clock gate is closed");
}

}  // namespace
}  // namespace tdr71x::test
