#include "sim.h"

#include "../device.h"

namespace tdr71x::model {

Sim::Sim(Device& device) : RegisterBlock(device, "SIM", kBase, 0x1104, kRegisters) {}

bool Sim::gateOpen(const ClockGate& gate) const {
    const auto ref = decode(gate.scgcAddress);
    return ref && ((stored(*ref) >> gate.bit) & 1U) != 0;
}

void Sim::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t) {
    switch (ref.index) {
        case SOPT1:
        case CLKDIV1: device().clockTreeChanged(); break;
        default: break;
    }
}

}  // namespace tdr71x::model
