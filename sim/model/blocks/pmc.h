// PMC: low-voltage detection and the regulator, with the acknowledge that releases
// the pins held after a VLLS wake-up.
//
// REGSC ACKISO is set by the reset that ends VLLS (the pins and the peripherals
// of the low-leakage domain stay as they were, held) and cleared by writing 1.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Pmc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007D000U;
    enum Reg : std::uint16_t { LVDSC1, REGSC };

    static constexpr std::uint32_t kRegscAckiso = 1U << 3;

    explicit Pmc(Device& device);

    void reset(ResetKind kind) override;

    bool isolationHeld() const { return (stored({REGSC}) & kRegscAckiso) != 0; }
};

}  // namespace tdr71x::model
