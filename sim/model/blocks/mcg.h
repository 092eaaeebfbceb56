// MCG-Lite: selects the core clock among HIRC (48 MHz), LIRC (2 or 8 MHz) and the
// external reference. Out of reset the core runs from LIRC at 8 MHz.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Mcg : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40064000U;
    enum Reg : std::uint16_t { C1, C2, S, SC, MC };

    explicit Mcg(Device& device);
};

}  // namespace tdr71x::model
