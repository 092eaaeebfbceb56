// SCB: the core's system control block (vector table offset, sleep control,
// exception priorities).
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Scb : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000ED00U;
    enum Reg : std::uint16_t { CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR2, SHPR3 };

    explicit Scb(Device& device);
};

}  // namespace tdr71x::model
