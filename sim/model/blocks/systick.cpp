#include "systick.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"CTRL", 0x00, 4, 0x00000000U, 0x00000007U},
    {"LOAD", 0x04, 4, 0x00000000U, 0x00FFFFFFU},
    {"VAL", 0x08, 4, 0x00000000U, 0x00FFFFFFU},
    {"CALIB", 0x0C, 4, 0x80000000U, 0x00000000U},
};

}  // namespace

Systick::Systick(Device& device) : RegisterBlock(device, "SysTick", kBase, 0x10, kRegisters) {}

}  // namespace tdr71x::model
