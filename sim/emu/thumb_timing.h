// Cortex-M0+ cycle counts of the Thumb instructions, as the emulated core
// charges them to virtual time. Each instruction costs `cycles` when it falls
// through to the next one and `branchExtra` more for the pipeline refill when
// it changes the flow (a taken conditional branch, B, BL, BX, BLX,
// POP {..., PC}, ADD or MOV to PC). Loads and stores take two cycles, LDM,
// STM, PUSH and POP one plus one per register, MRS, MSR and the barriers
// three, the multiplier one (the fast option); exception entry and return
// are charged by the core.
#pragma once

#include <cstdint>

namespace tdr71x::emu {

struct InstructionTiming {
    std::uint8_t cycles;
    std::uint8_t branchExtra;

    bool operator==(const InstructionTiming&) const = default;
};

// A 32-bit Thumb instruction starts with 0b11101, 0b11110 or 0b11111.
constexpr bool isWideInstruction(std::uint16_t first) { return (first >> 11) >= 0x1DU; }

// `second` is the halfword that follows `first`; only 32-bit instructions use it.
InstructionTiming instructionTiming(std::uint16_t first, std::uint16_t second);

}  // namespace tdr71x::emu
