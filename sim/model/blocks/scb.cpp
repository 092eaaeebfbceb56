#include "scb.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"CPUID", 0x00, 4, 0x410CC601U, 0x00000000U},
    {"ICSR", 0x04, 4, 0x00000000U, 0x00000000U},
    {"VTOR", 0x08, 4, 0x00000000U, 0xFFFFFF80U},
    {"AIRCR", 0x0C, 4, 0xFA050000U, 0x00000000U},
    {"SCR", 0x10, 4, 0x00000000U, 0x00000016U},
    {"CCR", 0x14, 4, 0x00000208U, 0x00000000U},
    {"SHPR2", 0x1C, 4, 0x00000000U, 0xC0000000U},
    {"SHPR3", 0x20, 4, 0x00000000U, 0xC0C00000U},
};

}  // namespace

Scb::Scb(Device& device) : RegisterBlock(device, "SCB", kBase, 0x24, kRegisters) {}

}  // namespace tdr71x::model
