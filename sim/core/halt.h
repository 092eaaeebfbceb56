// The halt vocabulary of both cores (the emulator and the host core): why a
// run ended, and what kind of fault a core met.
#pragma once

#include <cstdint>
#include <string_view>

namespace tdr71x::core {

enum class HaltReason : std::uint8_t {
    Returned,            // host core: the code handed to the run returned
    TimeLimit,           // the run's virtual time limit was reached
    InstructionLimit,    // the run executed its number of instructions (a single step, for one)
    Condition,           // the run's condition became true
    StopRequested,       // a stop was requested from outside the run
    Breakpoint,          // a BKPT instruction
    AddressBreakpoint,   // a breakpoint set by address, before the instruction there
    Watchpoint,          // a watched RAM location was accessed; the core stopped right after the access
    Fault,               // a fault (before the HardFault is taken, where the core halts on faults)
    Lockup,              // a fault while in HardFault: the core cannot go on
    LowPower,            // host core: the device entered VLLS3, where the core is off
    Idle,                // the core waits for something nothing will bring
    UnhandledInterrupt,  // host core: an enabled interrupt with no handler
    Reset,               // host core: the device reset itself (the COP watchdog); the firmware starts again
};
std::string_view toString(HaltReason reason);

enum class FaultKind : std::uint8_t {
    Bus,                     // the device model refused a peripheral access
    Unmapped,                // a data access where nothing is mapped
    FlashWrite,              // a store to flash
    Fetch,                   // an instruction fetch where nothing executable is
    Unaligned,               // an unaligned load or store
    UndefinedInstruction,
    InvalidState,            // execution with the Thumb bit clear
    InvalidExceptionReturn,  // a branch to an EXC_RETURN value that does not fit the active exceptions
    VectorFetch,             // a vector that cannot be read or lacks the Thumb bit
    Stacking,                // an exception frame outside RAM
    SvcEscalation,           // SVC where the execution priority does not allow it
};
std::string_view toString(FaultKind kind);

}  // namespace tdr71x::core
