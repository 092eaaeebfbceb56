// SMC: system mode controller, power mode protection and stop mode selection.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Smc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007E000U;
    enum Reg : std::uint16_t { PMPROT, PMCTRL, STOPCTRL };

    explicit Smc(Device& device);
};

}  // namespace tdr71x::model
