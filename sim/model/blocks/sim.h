// SIM: system options, clock gates, clock dividers and the COP watchdog control.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Sim : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40047000U;
    enum Reg : std::uint16_t { SOPT1, SOPT2, SOPT5, SCGC4, SCGC5, SCGC6, SCGC7, CLKDIV1, COPC };

    explicit Sim(Device& device);

    bool gateOpen(const ClockGate& gate) const;
    std::uint32_t value(Reg reg) const { return stored({reg}); }
};

}  // namespace tdr71x::model
