/*
 * Tells from stored register bits whether a deep sleep means VLLS3, and records in PMCTRL whether
 * the latest stop entry was aborted.
 */
#include "smc.h"

namespace tdr71x::model {

Smc::Smc(Device& device) : RegisterBlock(device, "SMC", kBase, 0x03, kRegisters) {}

bool Smc::vlls3Selected() const {
    return PMCTRL_STOPM.get(stored({PMCTRL})) == kStopmVlls && STOPCTRL_VLLSM.get(stored({STOPCTRL})) == kVllsm3 &&
           PMPROT_AVLLS.in(stored({PMPROT}));
}

void Smc::setStopAborted(bool aborted) {
    std::uint32_t& pmctrl = stored({PMCTRL});
    pmctrl = aborted ? (pmctrl | PMCTRL_STOPA.mask()) : (pmctrl & ~PMCTRL_STOPA.mask());
}

}  // namespace tdr71x::model
