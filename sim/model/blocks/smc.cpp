#include "smc.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"PMPROT", 0x00, 1, 0x00U, 0x2AU},
    {"PMCTRL", 0x01, 1, 0x00U, 0x67U},
    {"STOPCTRL", 0x02, 1, 0x03U, 0xE7U},
};

}  // namespace

Smc::Smc(Device& device) : RegisterBlock(device, "SMC", kBase, 0x03, kRegisters) {}

}  // namespace tdr71x::model
