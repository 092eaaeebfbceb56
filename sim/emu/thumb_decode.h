// What an Armv6-M Thumb instruction does to memory, to the registers and to
// the flow, as far as the emulated core needs to know it: which instruction
// of a translated block made a memory access (from the address the access
// went to), the bytes a store would write, whether a block can end inside a
// run of instructions, and whether a loop can change anything at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "thumb_timing.h"

namespace tdr71x::emu {

enum class AddressForm : std::uint8_t {
    None,       // no memory access
    Immediate,  // [Rn, #imm]
    Register,   // [Rn, Rm]
    Literal,    // [PC, #imm]: Align(PC + 4, 4) + imm
    Stack,      // [SP, #imm]
    Multiple,   // LDM, STM: Rn, one word per register
    Push,       // SP - 4 * registers, one word per register
    Pop,        // SP, one word per register
};

struct MemoryAccess {
    AddressForm form = AddressForm::None;
    bool load = false;
    bool signExtend = false;  // LDRSB, LDRSH
    std::uint8_t size = 0;    // bytes per access: 1, 2 or 4
    std::uint8_t rt = 0;      // the register a single load writes or a single store reads
    std::uint8_t rn = 0;      // Immediate, Register, Multiple: the base register
    std::uint8_t rm = 0;      // Register: the offset register
    std::uint16_t imm = 0;    // Immediate, Literal, Stack: the offset in bytes
    std::uint16_t list = 0;   // Multiple, Push, Pop: the registers (bit 14 LR for PUSH, bit 15 PC for POP)
    bool writeback = false;   // Multiple: the base register is written back

    bool any() const { return form != AddressForm::None; }
    // LDM, STM, PUSH or POP: one word per register of the list, of however many.
    bool multiple() const { return form == AddressForm::Multiple || form == AddressForm::Push || form == AddressForm::Pop; }
    unsigned accesses() const;  // how many accesses the instruction makes
    // The registers the address depends on (bit n: register n).
    std::uint16_t addressRegisters() const;
};

// The hints the core carries out itself (Unicorn's model leaves them out or
// stops on them): WFE and SEV work the event register, YIELD does nothing.
enum class Hint : std::uint8_t { None, Yield, WaitForEvent, SendEvent };

// The bits of a word an access of `size` bytes moves.
constexpr std::uint32_t widthMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFU : (1U << (8 * size)) - 1U; }

struct DecodedInstruction {
    std::uint8_t size = 2;  // bytes
    InstructionTiming timing{1, 0};
    MemoryAccess memory;
    std::uint16_t writes = 0;     // the registers the instruction may write (bit 13 SP, 14 LR, 15 PC)
    bool endsRun = false;         // a branch or an exception-raising instruction: a translated block ends with it
    bool unconditionalB = false;  // B
    bool directBranch = false;    // B or B<cond>: its target is known
    std::uint32_t branchOffset = 0;  // B, B<cond>: target = address + 4 + branchOffset (two's complement)
    bool noEffect = false;        // NOP, MOV r8, r8: nothing changes
    bool changesPrimask = false;  // CPS, MSR
    bool setsStackPointer = false;  // MSR MSP, MSR PSP
    Hint hint = Hint::None;
};

// What a 16-bit instruction reads and writes, registers and flags together:
// bits 0 to 15 are r0 to r15, then the flags (see kFlagN and the others).
// Known only for the forms a polling loop is made of (loads, moves, shifts,
// logic, compares, extends, NOP and the conditional or plain branch);
// anything else, or anything that writes SP, LR or PC other than a branch, is
// not known, so that a loop with it is never taken for one that cannot change.
struct Dataflow {
    std::uint32_t reads = 0;
    std::uint32_t writes = 0;
};
inline constexpr std::uint32_t kFlagV = 1U << 16, kFlagC = 1U << 17, kFlagZ = 1U << 18, kFlagN = 1U << 19;
std::optional<Dataflow> pollDataflow(std::uint16_t op);

// `second` is the halfword after `first`; only 32-bit instructions use it.
DecodedInstruction decodeInstruction(std::uint16_t first, std::uint16_t second);

// The address of access `index` (0 to accesses() - 1) of the instruction at
// `pc`, from the registers as they stand when it executes.
using RegisterReader = std::function<std::uint32_t(unsigned reg)>;
std::uint32_t accessAddress(const MemoryAccess& memory, std::uint32_t pc, const RegisterReader& reg, unsigned index);

// The register access `index` of an LDM, STM, PUSH or POP transfers.
unsigned transferRegister(const MemoryAccess& memory, unsigned index);

}  // namespace tdr71x::emu
