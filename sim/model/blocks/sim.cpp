#include "sim.h"

#include "../snapshot.h"

namespace tdr71x::model {

Sim::Sim(Device& device) : RegisterBlock(device, "SIM", kBase, 0x1108, kRegisters), cop_(clock()) {
    cop_.reset(value(COPC));
}

void Sim::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    cop_.reset(value(COPC));
}

void Sim::archiveInternalState(StateArchive& a) { a.fields(cop_); }

void Sim::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t written) {
    switch (ref.index) {
        case SOPT1:
        case SOPT2:
        case CLKDIV1: clockChanged.emit(); break;
        case SCGC4:
        case SCGC5:
        case SCGC6:
        case SCGC7: gatesChanged.emit(); break;
        case COPC: cop_.setControl(value(COPC)); break;
        case SRVCOP: cop_.service(SRVCOP_SRVCOP.get(written)); break;
        default: break;
    }
}

}  // namespace tdr71x::model
