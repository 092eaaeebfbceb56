// PMC: low-voltage detection and the regulator, with the acknowledge that releases
// the pins held after a VLLS wake-up.
//
// REGSC ACKISO is set by the reset that ends VLLS (the pins and the peripherals
// of the low-leakage domain stay as they were, held) and cleared by writing 1.
#pragma once

#include <string_view>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Pmc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007D000U;
    enum Reg : std::uint16_t { LVDSC1, REGSC };

    static constexpr std::string_view kNoSupplyVoltage =
        "the supply voltage is not modelled, so nothing detects a low one";
    static constexpr std::string_view kNoBandgap = "the bandgap reference is not modelled";

    static constexpr Field LVDSC1_LVDV = Field{"LVDV", 0, 2}.storedOnly(kNoSupplyVoltage);
    static constexpr Field LVDSC1_LVDRE = Field{"LVDRE", 4, 1, access::W1, 1}.storedOnly(kNoSupplyVoltage);
    static constexpr Field LVDSC1_LVDIE = Field{"LVDIE", 5}.storedOnly(kNoSupplyVoltage);
    static constexpr Field LVDSC1_LVDACK = Field{"LVDACK", 6, 1, access::WO}.storedOnly(kNoSupplyVoltage);
    static constexpr Field LVDSC1_LVDF = Field{"LVDF", 7, 1, access::RO}.storedOnly(kNoSupplyVoltage);
    static constexpr Field kLvdsc1Fields[] = {LVDSC1_LVDV, LVDSC1_LVDRE, LVDSC1_LVDIE, LVDSC1_LVDACK, LVDSC1_LVDF};

    static constexpr Field REGSC_BGBE = Field{"BGBE", 0}.storedOnly(kNoBandgap);
    static constexpr Field REGSC_REGONS = Field{"REGONS", 2, 1, access::RO, 1}.storedOnly(
        "the regulator is not modelled and shows run regulation in VLPR too");
    static constexpr Field REGSC_ACKISO{"ACKISO", 3, 1, access::W1C};
    static constexpr Field REGSC_BGEN = Field{"BGEN", 4}.storedOnly(kNoBandgap);
    static constexpr Field kRegscFields[] = {REGSC_BGBE, REGSC_REGONS, REGSC_ACKISO, REGSC_BGEN};

    static constexpr RegisterSpec kRegisters[] = {{"LVDSC1", 0x00, 1, kLvdsc1Fields}, {"REGSC", 0x02, 1, kRegscFields}};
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
