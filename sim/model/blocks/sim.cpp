#include "sim.h"

namespace tdr71x::model {

Sim::Sim(Device& device) : RegisterBlock(device, "SIM", kBase, 0x1104, kRegisters) {}

void Sim::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t) {
    switch (ref.index) {
        case SOPT1:
        case SOPT2:
        case CLKDIV1: clockChanged.emit(); break;
        case SCGC4:
        case SCGC5:
        case SCGC6:
        case SCGC7: gatesChanged.emit(); break;
        default: break;
    }
}

}  // namespace tdr71x::model
