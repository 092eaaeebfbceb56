// PMC: low-voltage detection and the regulator, with the acknowledge that releases
// the pins held after a VLLS wake-up.
//
// REGSC ACKISO is set by the reset that ends VLLS (the pins and the peripherals
// of the low-leakage domain stay as they were, held) and cleared by writing 1.
#pragma once

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Pmc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007D000U;
    enum Reg : std::uint16_t { LVDSC1, REGSC };

    static constexpr Field LVDSC1_LVDV{"LVDV", 0, 2};
    static constexpr Field LVDSC1_LVDRE{"LVDRE", 4, 1, access::W1, 1};
    static constexpr Field LVDSC1_LVDIE{"LVDIE", 5};
    static constexpr Field LVDSC1_LVDACK{"LVDACK", 6, 1, access::WO};
    static constexpr Field LVDSC1_LVDF{"LVDF", 7, 1, access::RO};
    static constexpr Field kLvdsc1[] = {LVDSC1_LVDV, LVDSC1_LVDRE, LVDSC1_LVDIE, LVDSC1_LVDACK, LVDSC1_LVDF};

    static constexpr Field REGSC_BGBE{"BGBE", 0};
    static constexpr Field REGSC_REGONS{"REGONS", 2, 1, access::RO, 1};
    static constexpr Field REGSC_ACKISO{"ACKISO", 3, 1, access::W1C};
    static constexpr Field REGSC_BGEN{"BGEN", 4};
    static constexpr Field kRegsc[] = {REGSC_BGBE, REGSC_REGONS, REGSC_ACKISO, REGSC_BGEN};

    static constexpr RegisterSpec kRegisters[] = {{"LVDSC1", 0x00, 1, kLvdsc1}, {"REGSC", 0x02, 1, kRegsc}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == REGSC + 1);

    explicit Pmc(Device& device);

    void reset(ResetKind kind) override;

    bool isolationHeld() const { return REGSC_ACKISO.in(stored({REGSC})); }

    // The firmware wrote 1 to ACKISO: the pins are released.
    Signal<> isolationReleased;

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
};

}  // namespace tdr71x::model
