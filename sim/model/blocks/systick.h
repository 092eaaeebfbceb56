// SysTick: the core's 24-bit down counter.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Systick : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000E010U;
    enum Reg : std::uint16_t { CTRL, LOAD, VAL, CALIB };

    explicit Systick(Device& device);
};

}  // namespace tdr71x::model
