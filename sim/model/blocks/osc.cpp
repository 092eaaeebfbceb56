#include "osc.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"CR", 0x00, 1, 0x00U, 0xAFU},
};

}  // namespace

Osc::Osc(Device& device) : RegisterBlock(device, "OSC0", kBase, 0x01, kRegisters) {}

}  // namespace tdr71x::model
