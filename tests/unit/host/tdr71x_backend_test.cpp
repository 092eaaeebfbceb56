// The host register backend: firmware written the natural way reaches the
// device model with exactly the accesses the target bus would see.
#include "TDR71X.h"

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;

class RegisterBackend : public HostFixture {
protected:
    void SetUp() override { poke(0x40048038U, 4, 0x00080182U); }  // LCD gate open
};

TEST_F(RegisterBackend, CompoundAssignmentIsOneReadAndOneWrite) {
    poke(0x40053000U, 4, 0x08900213U);
    EXPECT_EQ(accessesOf([] { LCD->GCR |= 0x80U; }),
              (std::vector<Access>{{0, 0x40053000U, 4, Dir::Read, 0x08900213U, false},
                                   {0, 0x40053000U, 4, Dir::Write, 0x08900293U, false}}));
    EXPECT_EQ(accessesOf([] { LCD->GCR &= ~0x80U; }),
              (std::vector<Access>{{0, 0x40053000U, 4, Dir::Read, 0x08900293U, false},
                                   {0, 0x40053000U, 4, Dir::Write, 0x08900213U, false}}));
    EXPECT_EQ(accessesOf([] { LCD->GCR ^= 0x3U; }),
              (std::vector<Access>{{0, 0x40053000U, 4, Dir::Read, 0x08900213U, false},
                                   {0, 0x40053000U, 4, Dir::Write, 0x08900210U, false}}));
}

TEST_F(RegisterBackend, ByteRegistersAreByteAccesses) {
    poke(0x4005305BU, 1, 0x01U);
    EXPECT_EQ(accessesOf([] { LCD->WF8B[59] |= 0x02U; }),
              (std::vector<Access>{{0, 0x4005305BU, 1, Dir::Read, 0x01U, false},
                                   {0, 0x4005305BU, 1, Dir::Write, 0x03U, false}}));
    EXPECT_EQ(accessesOf([] { LCD->WF8B[59] &= (uint8_t)~0x01U; }),
              (std::vector<Access>{{0, 0x4005305BU, 1, Dir::Read, 0x03U, false},
                                   {0, 0x4005305BU, 1, Dir::Write, 0x02U, false}}));
}

TEST_F(RegisterBackend, PlainReadsAndWritesAreSingleAccesses) {
    uint32_t seen = 0;
    EXPECT_EQ(accessesOf([&] {
                  LCD->PEN[1] = 0x18001D00U;
                  seen = LCD->PEN[1];
                  SMC->PMPROT = 0x2AU;
              }),
              (std::vector<Access>{{0, 0x40053014U, 4, Dir::Write, 0x18001D00U, false},
                                   {0, 0x40053014U, 4, Dir::Read, 0x18001D00U, false},
                                   {0, 0x4007E000U, 1, Dir::Write, 0x2AU, false}}));
    EXPECT_EQ(seen, 0x18001D00U);
}

TEST_F(RegisterBackend, EveryBlockPointerMapsBackToItsDeviceAddress) {
    // A write through each block's first named register lands at the right device address.
    const struct {
        std::function<void()> write;
        std::uint32_t address;
    } cases[] = {
        {[] { SIM->SOPT1 = 0; }, 0x40047000U},      {[] { SIM->COPC = 0; }, 0x40048100U},
        {[] { PORTA->PCR[2] = 0; }, 0x40049008U},   {[] { PORTE->PCR[21] = 0; }, 0x4004D054U},
        {[] { LCD->WF8B[63] = 0; }, 0x4005305FU},   {[] { LPUART1->MATCH = 0; }, 0x40055010U},
        {[] { MCG->MC = 0; }, 0x40064018U},         {[] { OSC0->CR = 0; }, 0x40065000U},
        {[] { LLWU->ME = 0; }, 0x4007C004U},        {[] { PMC->REGSC = 0; }, 0x4007D002U},
        {[] { SMC->STOPCTRL = 3; }, 0x4007E002U},   {[] { SysTick->VAL = 0; }, 0xE000E018U},
        {[] { NVIC->ICPR[0] = 0; }, 0xE000E280U},   {[] { NVIC->IPR[7] = 0; }, 0xE000E41CU},
        {[] { SCB->SCR = 0; }, 0xE000ED10U},        {[] { RTC->IER = 0; }, 0x4003D01CU},
    };
    poke(0x40048038U, 4, 0xFFFFFFFFU);
    poke(0x4004803CU, 4, 0xFFFFFFFFU);
    for (const auto& c : cases) {
        const auto seen = accessesOf(c.write);
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0].address, c.address);
        EXPECT_FALSE(seen[0].faulted);
    }
}

TEST_F(RegisterBackend, NvicEnableWritesTheLinesBitAndIgnoresCoreExceptions) {
    EXPECT_EQ(accessesOf([] {
                  __NVIC_EnableIRQ(RTC_IRQn);
                  __NVIC_EnableIRQ(LLWU_IRQn);
                  __NVIC_EnableIRQ(SysTick_IRQn);
              }),
              (std::vector<Access>{{0, 0xE000E100U, 4, Dir::Write, 1U << 20, false},
                                   {0, 0xE000E100U, 4, Dir::Write, 1U << 7, false}}));
    EXPECT_EQ(device.read(0xE000E100U, 4).value, (1U << 20) | (1U << 7));
}

TEST_F(RegisterBackend, AnAccessToAClosedBlockStopsTheFirmwareAtThatAccess) {
    bool wentOn = false;
    const host::Stop stop = core.run([&] {
        const uint32_t status = RTC->SR;
        (void)status;
        wentOn = true;
    });
    ASSERT_EQ(stop.reason, host::HaltReason::Fault);
    EXPECT_EQ(stop.fault->kind, model::FaultKind::ClockGated);
    EXPECT_EQ(stop.fault->address, 0x4003D014U);
    EXPECT_EQ(stop.fault->reg, "SR");
    EXPECT_FALSE(wentOn);
    EXPECT_EQ(stop.describe(), "bus fault: 32-bit read at 0x4003D014 (RTC SR): the block's clock gate is closed");
}

}  // namespace
}  // namespace tdr71x::test
