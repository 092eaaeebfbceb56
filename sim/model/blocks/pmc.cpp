#include "pmc.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"LVDSC1", 0x00, 1, 0x10U, 0x31U, 0x40U},
    {"REGSC", 0x02, 1, 0x04U, 0x11U, 0x08U},
};

}  // namespace

Pmc::Pmc(Device& device) : RegisterBlock(device, "PMC", kBase, 0x03, kRegisters) {}

void Pmc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    if (kind == ResetKind::VllsWakeup) stored({REGSC}) |= kRegscAckiso;
}

}  // namespace tdr71x::model
