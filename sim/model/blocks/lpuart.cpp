#include "lpuart.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"BAUD", 0x00, 4, 0x0F000004U, 0xFFFFFFFFU},
    {"STAT", 0x04, 4, 0x00C00000U, 0x3E000000U, 0xC01FC000U},
    {"CTRL", 0x08, 4, 0x00000000U, 0xFFFFFFFFU},
    {"DATA", 0x0C, 4, 0x00001000U, 0x000003FFU},
    {"MATCH", 0x10, 4, 0x00000000U, 0x03FF03FFU},
};

const char* const kNames[] = {"LPUART0", "LPUART1"};

}  // namespace

Lpuart::Lpuart(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x14, kRegisters,
                    ClockGate{0x40048038U, static_cast<std::uint8_t>(20 + index)}) {}

}  // namespace tdr71x::model
