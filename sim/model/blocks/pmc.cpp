#include "pmc.h"

namespace tdr71x::model {

Pmc::Pmc(Device& device) : RegisterBlock(device, "PMC", kBase, 0x03, kRegisters) {}

void Pmc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    if (kind == ResetKind::VllsWakeup) stored({REGSC}) |= REGSC_ACKISO.mask();
}

}  // namespace tdr71x::model
