#include "port.h"

#include <string>

namespace tdr71x::model {

namespace {

// PCR: pull (1..0), slew (2), filter (4), drive (6), MUX (10..8), IRQC
// (19..16) are writable; ISF (24) is write-1-to-clear.
constexpr RegisterSpec kRegisters[] = {
    {"PCR", 0x00, 4, 0x00000000U, 0x000F0757U, 0x01000000U, 32},
};

const char* const kNames[] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};

}  // namespace

Port::Port(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x80, kRegisters,
                    ClockGate{0x40048038U, static_cast<std::uint8_t>(9 + index)}) {}

}  // namespace tdr71x::model
