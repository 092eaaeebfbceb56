// PMC: low-voltage detection and the regulator, with the acknowledge that releases
// the pins held after a VLLS wake-up.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Pmc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007D000U;
    enum Reg : std::uint16_t { LVDSC1, REGSC };

    explicit Pmc(Device& device);
};

}  // namespace tdr71x::model
