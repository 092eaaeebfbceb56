// PORTA to PORTE: the pin control registers.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Port : public RegisterBlock {
public:
    enum Reg : std::uint16_t { PCR };

    static constexpr Field PCR_PS{"PS", 0};
    static constexpr Field PCR_PE{"PE", 1};
    static constexpr Field PCR_SRE{"SRE", 2};
    static constexpr Field PCR_PFE{"PFE", 4};
    static constexpr Field PCR_DSE{"DSE", 6};
    static constexpr Field PCR_MUX{"MUX", 8, 3};
    static constexpr Field PCR_IRQC{"IRQC", 16, 4};
    // Write-1-to-clear, so writing back a PCR value read with this bit set also clears the flag.
    static constexpr Field PCR_ISF{"ISF", 24, 1, access::W1C};
    static constexpr Field kPcr[] = {PCR_PS, PCR_PE, PCR_SRE, PCR_PFE, PCR_DSE, PCR_MUX, PCR_IRQC, PCR_ISF};

    // One entry with a count of 32 covers the register of each pin, 4 bytes apart: pin 5 is at
    // offset 0x14.
    static constexpr RegisterSpec kRegisters[] = {{"PCR", 0x00, 4, kPcr, 32}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == PCR + 1);

    // `index` 0 to 4 for PORTA to PORTE.
    Port(Device& device, unsigned index);

    // The pin, 0 to 31, is the element within the PCR array.
    std::uint32_t pcr(unsigned pin) const { return stored({PCR, static_cast<std::uint16_t>(pin)}); }

    // The ports lie 0x1000 apart: index 3 gives 0x4004C000.
    static std::uint32_t baseOf(unsigned index) { return 0x40049000U + 0x1000U * index; }
};

}  // namespace tdr71x::model
