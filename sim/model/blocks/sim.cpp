#include "sim.h"

#include "../device.h"

namespace tdr71x::model {

namespace {

// Reset values: the gates of the always-on functions are open (SCGC4 bits 4-5
// and 28-31, SCGC5 bits 1, 7, 8, SCGC6 bit 0 flash, SCGC7 bit 8 DMA), the bus
// clock runs at half the core clock, and the COP watchdog is on.
constexpr RegisterSpec kRegisters[] = {
    {"SOPT1", 0x0000, 4, 0x00000000U, 0x000C0000U},
    {"SOPT2", 0x1004, 4, 0x00000000U, 0x3F0500F0U},
    {"SOPT5", 0x1010, 4, 0x00000000U, 0x00070077U},
    {"SCGC4", 0x1034, 4, 0xF0000030U},
    {"SCGC5", 0x1038, 4, 0x00000182U},
    {"SCGC6", 0x103C, 4, 0x00000001U},
    {"SCGC7", 0x1040, 4, 0x00000100U},
    {"CLKDIV1", 0x1044, 4, 0x00010000U, 0xF0070000U},
    {"COPC", 0x1100, 4, 0x0000000CU, 0x000000FFU},
};

}  // namespace

Sim::Sim(Device& device) : RegisterBlock(device, "SIM", kBase, 0x1104, kRegisters) {}

void Sim::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    copcWritten_ = false;
}

bool Sim::gateOpen(const ClockGate& gate) const {
    const auto ref = decode(gate.scgcAddress);
    return ref && ((stored(*ref) >> gate.bit) & 1U) != 0;
}

void Sim::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t) {
    switch (ref.index) {
        case COPC:
            if (copcWritten_) stored(ref) = before;
            copcWritten_ = true;
            break;
        case SOPT1:
        case CLKDIV1: device().clockTreeChanged(); break;
        case SCGC4:
        case SCGC5:
        case SCGC6:
        case SCGC7: device().activityChanged.emit(); break;
        default: break;
    }
}

}  // namespace tdr71x::model
