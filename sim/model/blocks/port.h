// PORTA to PORTE: the pin control registers.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Port : public RegisterBlock {
public:
    enum Reg : std::uint16_t { PCR };

    // `index` 0 to 4 for PORTA to PORTE.
    Port(Device& device, unsigned index);

    std::uint32_t pcr(unsigned pin) const { return stored({PCR, static_cast<std::uint16_t>(pin)}); }

    static std::uint32_t baseOf(unsigned index) { return 0x40049000U + 0x1000U * index; }
};

}  // namespace tdr71x::model
