// PORTA to PORTE: the pin control registers.
#pragma once

#include <string_view>

#include "../register_block.h"

namespace tdr71x::model {

// One port's 32 pin control registers as plain storage: the class declares no read, write or reset
// hook and no signal of its own, so a changed pin function shows when pcr() is next read.
class Port : public RegisterBlock {
public:
    enum Reg : std::uint16_t { PCR };

    static constexpr std::string_view kNoElectrical = "the pins have no electrical model";
    static constexpr std::string_view kNoPinInterrupts = "pin interrupts and DMA requests are not modelled";

    static constexpr Field PCR_PS = Field{"PS", 0}.storedOnly(kNoElectrical);
    static constexpr Field PCR_PE = Field{"PE", 1}.storedOnly(kNoElectrical);
    static constexpr Field PCR_SRE = Field{"SRE", 2}.storedOnly(kNoElectrical);
    static constexpr Field PCR_PFE = Field{"PFE", 4}.storedOnly(kNoElectrical);
    static constexpr Field PCR_DSE = Field{"DSE", 6}.storedOnly(kNoElectrical);
    // The pin's function: the model knows PTA1 and PTA2 as LPUART0's lines (Device::pinCarries).
    static constexpr Field PCR_MUX{"MUX", 8, 3};
    static constexpr Field PCR_IRQC = Field{"IRQC", 16, 4}.storedOnly(kNoPinInterrupts);
    static constexpr Field PCR_ISF = Field{"ISF", 24, 1, access::W1C}.storedOnly(kNoPinInterrupts);
    static constexpr Field kPcrFields[] = {PCR_PS, PCR_PE, PCR_SRE, PCR_PFE, PCR_DSE, PCR_MUX, PCR_IRQC, PCR_ISF};

    // One spec covers all 32 pins, four bytes each, so pin 2 is at offset 0x08 and the size check
    // below counts 1, not 32.
    static constexpr RegisterSpec kRegisters[] = {{"PCR", 0x00, 4, kPcrFields, 32}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == PCR + 1);

    // `index` 0 to 4 for PORTA to PORTE.
    Port(Device& device, unsigned index);

    // `pin` is 0 to 31; the result is the whole word, with MUX in bits 8 to 10.
    std::uint32_t pcr(unsigned pin) const { return stored({PCR, static_cast<std::uint16_t>(pin)}); }

    // Ports lie 0x1000 apart: index 2 gives 0x4004B000.
    static std::uint32_t baseOf(unsigned index) { return 0x40049000U + 0x1000U * index; }
};

}  // namespace tdr71x::model
