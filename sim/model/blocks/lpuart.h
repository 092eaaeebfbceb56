// LPUART0 and LPUART1: low-power UARTs.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Lpuart : public RegisterBlock {
public:
    enum Reg : std::uint16_t { BAUD, STAT, CTRL, DATA, MATCH };

    // `index` 0 or 1 for LPUART0 or LPUART1.
    Lpuart(Device& device, unsigned index);

    static std::uint32_t baseOf(unsigned index) { return 0x40054000U + 0x1000U * index; }
};

}  // namespace tdr71x::model
