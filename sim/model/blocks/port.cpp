#include "port.h"

#include <string>

namespace tdr71x::model {

namespace {

const char* const kNames[] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};

}  // namespace

Port::Port(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x80, kRegisters,
                    ClockGate{0x40048038U, static_cast<std::uint8_t>(9 + index)}) {}

}  // namespace tdr71x::model
