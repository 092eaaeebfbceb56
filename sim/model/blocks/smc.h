// SMC: system mode controller, power mode protection and stop mode selection.
//
// PMPROT takes one write after each reset; later writes are ignored. WFI with
// SLEEPDEEP enters VLLS3 when PMCTRL STOPM selects VLLSx, STOPCTRL VLLSM selects
// VLLS3 and PMPROT AVLLS allows it (see Device::sleep). A stop entry that an
// already pending interrupt aborts sets PMCTRL STOPA.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Smc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007E000U;
    enum Reg : std::uint16_t { PMPROT, PMCTRL, STOPCTRL };

    static constexpr std::uint32_t kStopmVlls = 4;
    static constexpr std::uint32_t kVllsm3 = 3;

    // PMPROT takes one write after each reset.
    static constexpr Field PMPROT_AVLLS{"AVLLS", 1, 1, access::W1};
    static constexpr Field PMPROT_ALLS{"ALLS", 3, 1, access::W1};
    static constexpr Field PMPROT_AVLP{"AVLP", 5, 1, access::W1};
    static constexpr Field kPmprotFields[] = {PMPROT_AVLLS, PMPROT_ALLS, PMPROT_AVLP};

    static constexpr Field PMCTRL_STOPM{"STOPM", 0, 3};
    static constexpr Field PMCTRL_STOPA{"STOPA", 3, 1, access::RO};
    static constexpr Field PMCTRL_RUNM{"RUNM", 5, 2};
    static constexpr Field kPmctrlFields[] = {PMCTRL_STOPM, PMCTRL_STOPA, PMCTRL_RUNM};

    static constexpr Field STOPCTRL_VLLSM{"VLLSM", 0, 3, access::RW, kVllsm3};
    static constexpr Field STOPCTRL_PORPO =
        Field{"PORPO", 5}.storedOnly("the supply voltage is not modelled, nor VLLS0");
    static constexpr Field STOPCTRL_PSTOPO = Field{"PSTOPO", 6, 2}.storedOnly("partial stop modes are not modelled");
    static constexpr Field kStopctrlFields[] = {STOPCTRL_VLLSM, STOPCTRL_PORPO, STOPCTRL_PSTOPO};

    static constexpr RegisterSpec kRegisters[] = {{"PMPROT", 0x00, 1, kPmprotFields},
                                                  {"PMCTRL", 0x01, 1, kPmctrlFields},
                                                  {"STOPCTRL", 0x02, 1, kStopctrlFields}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == STOPCTRL + 1);

    explicit Smc(Device& device);

    // STOPM = VLLSx, VLLSM = 3, and PMPROT allows VLLS modes.
    bool vlls3Selected() const;
    // The last stop entry was aborted (true) or went ahead (false).
    void setStopAborted(bool aborted);
};

}  // namespace tdr71x::model
