#include "mcg.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"C1", 0x00, 1, 0x40U, 0xC3U},
    {"C2", 0x01, 1, 0x01U, 0x3DU},
    {"S", 0x06, 1, 0x04U, 0x00U},
    {"SC", 0x08, 1, 0x00U, 0x0EU},
    {"MC", 0x18, 1, 0x00U, 0x87U},
};

}  // namespace

Mcg::Mcg(Device& device) : RegisterBlock(device, "MCG", kBase, 0x19, kRegisters) {}

}  // namespace tdr71x::model
