/*
 * Builds a port whose name and base address both come from one index, which must be below 5.
 */
#include "port.h"

#include <string>

namespace tdr71x::model {

namespace {

const char* const kNames[] = {"PORTA", "PORTB", "PORTC", "PORTD", "PORTE"};

}  // namespace

Port::Port(Device& device, unsigned index)
    : RegisterBlock(device, kNames[index], baseOf(index), 0x80, kRegisters) {}

}  // namespace tdr71x::model
