// SCB: the core's system control block (vector table offset, sleep control,
// exception priorities). VTOR and SCR are stored for the core and for
// Device::sleep, which reads SLEEPDEEP.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Scb : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000ED00U;
    enum Reg : std::uint16_t { CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR2, SHPR3 };

    static constexpr std::uint32_t kScrSleepDeep = 1U << 2;

    explicit Scb(Device& device);

    std::uint32_t vectorTable() const { return stored({VTOR}); }
    bool sleepDeep() const { return (stored({SCR}) & kScrSleepDeep) != 0; }
};

}  // namespace tdr71x::model
