// OSC0: the system oscillator, with the board's 32.768 kHz crystal.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Osc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40065000U;
    enum Reg : std::uint16_t { CR };

    explicit Osc(Device& device);
};

}  // namespace tdr71x::model
