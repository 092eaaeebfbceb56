// LLWU: low-leakage wake-up unit; ME selects the internal modules that may end a
// low-leakage stop.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Llwu : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007C000U;
    enum Reg : std::uint16_t { ME };

    explicit Llwu(Device& device);
};

}  // namespace tdr71x::model
