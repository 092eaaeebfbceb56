/*
 * Sets ACKISO on a VLLS wake-up reset and emits isolationReleased on the write that takes the bit
 * from 1 to 0.
 */
#include "pmc.h"

namespace tdr71x::model {

Pmc::Pmc(Device& device) : RegisterBlock(device, "PMC", kBase, 0x03, kRegisters) {}

void Pmc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    if (kind == ResetKind::VllsWakeup) stored({REGSC}) |= REGSC_ACKISO.mask();
}

void Pmc::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t) {
    if (ref.index == REGSC && REGSC_ACKISO.in(before) && !isolationHeld()) isolationReleased.emit();
}

}  // namespace tdr71x::model
