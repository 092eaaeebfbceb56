/*
 * Turns Thumb opcodes into facts the engines' hooks can act on, without keeping any state.
 * decodeInstruction sorts by the top four bits and fills in timing, registers written, memory
 * access and branch facts, with helpers for loads and stores, the miscellaneous group and wide
 * instructions. pollDataflow is a separate, stricter view: what a narrow instruction reads and
 * writes, flags included, or nothing if it is not covered. For an access already decoded,
 * transferRegister and accessAddress give the register and the address of one transfer, from the
 * register values before the instruction runs.
 */
#include "thumb_decode.h"

#include <bit>

namespace tdr71x::emu {

namespace {

constexpr std::uint16_t bit(unsigned reg) { return static_cast<std::uint16_t>(1U << reg); }
constexpr std::uint16_t kSp = bit(13), kLr = bit(14), kPc = bit(15);

// Leaves rm and signExtend at their defaults; the register-offset case sets them itself
// afterwards.
MemoryAccess single(AddressForm form, bool load, std::uint8_t size, unsigned rt, unsigned rn, unsigned imm) {
    MemoryAccess m;
    m.form = form;
    m.load = load;
    m.size = size;
    m.rt = static_cast<std::uint8_t>(rt);
    m.rn = static_cast<std::uint8_t>(rn);
    m.imm = static_cast<std::uint16_t>(imm);
    return m;
}

// Block transfers move whole words, so the size is fixed at 4. Bit n of the list stands for
// register n, LR and PC included.
MemoryAccess multiple(AddressForm form, bool load, unsigned rn, std::uint16_t list, bool writeback) {
    MemoryAccess m;
    m.form = form;
    m.load = load;
    m.size = 4;
    m.rn = static_cast<std::uint8_t>(rn);
    m.list = list;
    m.writeback = writeback;
    return m;
}

void decodeLoadStore(std::uint16_t op, DecodedInstruction& d) {
    const unsigned rt = op & 7U, rn = (op >> 3) & 7U;
    switch (op >> 12) {
        case 0x5: {  // register offset
            // Indexed by opcode bits 11:9, so the order is the encoding's: STR, STRH, STRB, LDRSB,
            // LDR, LDRH, LDRB, LDRSH. 0x5688 has 3 there and decodes as LDRSB r0, [r1, r2].
            static constexpr struct {
                bool load;
                std::uint8_t size;
                bool signExtend;
            } kinds[8] = {{false, 4, false}, {false, 2, false}, {false, 1, false}, {true, 1, true},
                          {true, 4, false},  {true, 2, false},  {true, 1, false},  {true, 2, true}};
            const auto& k = kinds[(op >> 9) & 7U];
            d.memory = single(AddressForm::Register, k.load, k.size, rt, rn, 0);
            d.memory.rm = static_cast<std::uint8_t>((op >> 6) & 7U);
            d.memory.signExtend = k.signExtend;
            break;
        }
        case 0x6:  // STR, LDR immediate
            // The five-bit offset counts in units of the access size, here words: 0x6848 holds 1
            // and means LDR r0, [r1, #4]. Bytes and halfwords below scale by 1 and 2.
            d.memory = single(AddressForm::Immediate, (op & 0x0800U) != 0, 4, rt, rn, ((op >> 6) & 0x1FU) * 4U);
            break;
        case 0x7:  // STRB, LDRB immediate
            d.memory = single(AddressForm::Immediate, (op & 0x0800U) != 0, 1, rt, rn, (op >> 6) & 0x1FU);
            break;
        case 0x8:  // STRH, LDRH immediate
            d.memory = single(AddressForm::Immediate, (op & 0x0800U) != 0, 2, rt, rn, ((op >> 6) & 0x1FU) * 2U);
            break;
        case 0x9:  // STR, LDR SP-relative
            d.memory = single(AddressForm::Stack, (op & 0x0800U) != 0, 4, (op >> 8) & 7U, 13, (op & 0xFFU) * 4U);
            break;
        default: return;
    }
    // These forms do not write the base back, so a store changes no register.
    if (d.memory.load) d.writes = bit(d.memory.rt);
}

void decodeMisc(std::uint16_t op, DecodedInstruction& d) {
    if ((op & 0xFF00U) == 0xB000U) {  // ADD, SUB SP, #imm
        d.writes = kSp;
    } else if ((op & 0xFF00U) == 0xB200U || (op & 0xFF00U) == 0xBA00U) {  // extends, REV
        d.writes = bit(op & 7U);
    } else if ((op & 0xFE00U) == 0xB400U) {  // PUSH
        // Opcode bit 8 stands for LR, which is moved to its own place, bit 14, so that the list
        // can be walked in register order: 0xB510, PUSH {r4, lr}, gives 0x4010.
        const std::uint16_t list = static_cast<std::uint16_t>((op & 0xFFU) | ((op & 0x100U) ? kLr : 0U));
        d.memory = multiple(AddressForm::Push, false, 13, list, true);
        d.writes = kSp;
    } else if ((op & 0xFE00U) == 0xBC00U) {  // POP
        const std::uint16_t list = static_cast<std::uint16_t>((op & 0xFFU) | ((op & 0x100U) ? kPc : 0U));
        d.memory = multiple(AddressForm::Pop, true, 13, list, true);
        d.writes = static_cast<std::uint16_t>(list | kSp);
        // A POP that loads PC is a branch, so straight-line code ends here.
        d.endsRun = (op & 0x100U) != 0;
    } else if ((op & 0xFFE8U) == 0xB660U) {  // CPS
        d.changesPrimask = true;
    } else if ((op & 0xFF00U) == 0xBE00U) {  // BKPT
        d.endsRun = true;
    } else if (op == 0xBF00U) {
        // NOP is marked so that the step engine can recognise a loop that does nothing but wait.
        d.noEffect = true;
    } else if (op == 0xBF10U) {
        // Hints are marked because the core carries them out itself: the step hook takes back the
        // charge it has just made and passes them on.
        d.hint = Hint::Yield;
    } else if (op == 0xBF20U) {
        d.hint = Hint::WaitForEvent;
    } else if (op == 0xBF40U) {
        d.hint = Hint::SendEvent;
    }
}

void decodeWide(std::uint16_t first, std::uint16_t second, DecodedInstruction& d) {
    d.size = 4;
    // The mask leaves out bits 13 and 11 of the second halfword, which belong to the branch offset
    // and may have either value.
    if ((first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0xD000U) {  // BL
        d.writes = kLr | kPc;
        d.endsRun = true;
    } else if ((second & 0xD000U) == 0x8000U) {
        if ((first & 0xFFF0U) == 0xF380U) {  // MSR: PRIMASK, and the stack pointers through MSP, PSP, CONTROL
            // Marked whatever special register is named, so an MSR that touches neither PRIMASK
            // nor a stack pointer counts as changing both.
            d.changesPrimask = true;
            d.writes = kSp;
            // The step hook runs before the instruction, so the new stack pointer can be aligned
            // no sooner than at the next step; this flag asks for that.
            d.setsStackPointer = second == 0x8808U || second == 0x8809U;  // SYSm 8 MSP, 9 PSP
        } else if (first == 0xF3EFU) {  // MRS
            d.writes = bit((second >> 8) & 0xFU);
        }
    }
}

}  // namespace

// The number of transfers, and so the bound for the index given to transferRegister and
// accessAddress. A block transfer makes one per register in its list.
unsigned MemoryAccess::accesses() const {
    switch (form) {
        case AddressForm::None: return 0;
        case AddressForm::Multiple:
        case AddressForm::Push:
        case AddressForm::Pop: return static_cast<unsigned>(std::popcount(list));
        default: return 1;
    }
}

// The registers an address is worked out from. A literal load has none: its address follows from
// the instruction's own place.
std::uint16_t MemoryAccess::addressRegisters() const {
    switch (form) {
        case AddressForm::Immediate:
        case AddressForm::Multiple: return bit(rn);
        case AddressForm::Register: return static_cast<std::uint16_t>(bit(rn) | bit(rm));
        case AddressForm::Stack:
        case AddressForm::Push:
        case AddressForm::Pop: return kSp;
        default: return 0;
    }
}

// Apart from the timing, `second` is looked at only when `first` opens a wide instruction.
DecodedInstruction decodeInstruction(std::uint16_t first, std::uint16_t second) {
    DecodedInstruction d;
    d.timing = instructionTiming(first, second);
    if (isWideInstruction(first)) {
        decodeWide(first, second, d);
        return d;
    }
    switch (first >> 12) {
        case 0x0:
        case 0x1:  // shifts, ADD, SUB: Rd in bits 2:0
            d.writes = bit(first & 7U);
            break;
        case 0x2:
        case 0x3:  // MOV, CMP, ADD, SUB immediate: Rdn in bits 10:8
            // Bits 12:11 equal to 1 mean CMP, which sets flags alone: 0x2805 (CMP r0, #5) writes
            // no register, 0x3801 (SUBS r0, #1) writes r0.
            if (((first >> 11) & 3U) != 1U) d.writes = bit((first >> 8) & 7U);
            break;
        case 0x4:
            if ((first & 0xFC00U) == 0x4000U) {  // data processing; TST, CMP, CMN write no register
                const unsigned op = (first >> 6) & 0xFU;
                if (op != 0x8U && op != 0xAU && op != 0xBU) d.writes = bit(first & 7U);
            } else if ((first & 0xFC00U) == 0x4400U) {  // ADD, CMP, MOV high, BX, BLX
                const unsigned op = (first >> 8) & 3U;
                // The register number is split: bit 7 of the opcode is its top bit, bits 2:0 the
                // rest. 0x4685 gives 8 | 5 = 13, a MOV to SP.
                const unsigned rd = ((first >> 4) & 8U) | (first & 7U);
                if (op == 3) {
                    // Bit 7 tells BLX from BX; BLX also leaves the return address in LR.
                    d.writes = static_cast<std::uint16_t>(kPc | ((first & 0x80U) ? kLr : 0U));
                    d.endsRun = true;
                } else if (op != 1) {
                    d.writes = bit(rd);
                    // An ADD or MOV into PC is a jump, so it ends the run as BX does.
                    d.endsRun = rd == 15;
                    d.noEffect = first == 0x46C0U;  // MOV r8, r8
                }
            } else {  // LDR literal
                d.memory = single(AddressForm::Literal, true, 4, (first >> 8) & 7U, 15, (first & 0xFFU) * 4U);
                d.writes = bit(d.memory.rt);
            }
            break;
        case 0x5: case 0x6: case 0x7: case 0x8: case 0x9: decodeLoadStore(first, d); break;
        case 0xA: d.writes = bit((first >> 8) & 7U); break;  // ADR, ADD Rd, SP, #imm
        case 0xB: decodeMisc(first, d); break;
        case 0xC: {  // STM, LDM: LDM writes the base back unless it is in the list
            const bool load = (first & 0x0800U) != 0;
            const unsigned rn = (first >> 8) & 7U;
            const std::uint16_t list = first & 0xFFU;
            // 0xC903, LDM r1, {r0, r1}, loads r1 itself, and the loaded value stands. A store
            // writes the base back even when the base is in the list.
            const bool writeback = !load || (list & bit(rn)) == 0;
            d.memory = multiple(AddressForm::Multiple, load, rn, list, writeback);
            d.writes = static_cast<std::uint16_t>((load ? list : 0U) | (writeback ? bit(rn) : 0U));
            break;
        }
        case 0xD:  // B<cond>, UDF, SVC
            d.endsRun = true;
            // Conditions 14 and 15 are UDF and SVC: their low byte is no offset, so no branch
            // target is recorded.
            if (((first >> 9) & 0x7U) != 0x7U) {
                d.directBranch = true;
                // The low byte is a signed count of halfwords, relative to the instruction's
                // address plus 4. 0xD1FE gives -2 * 2 = -4, a branch to itself. The offset is kept
                // unsigned, so adding it wraps round to the lower address.
                d.branchOffset = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(first)) * 2);
            }
            break;
        case 0xE:  // B
            d.endsRun = true;
            d.unconditionalB = true;
            d.directBranch = true;
            // Shifting left by 5 drops the opcode bits and brings the offset's sign to bit 15;
            // shifting back by 4 extends the sign and leaves the offset doubled, in bytes. 0xE7FD
            // becomes 0xFFA0, which is -96, then -6: a target 2 bytes before the branch.
            d.branchOffset = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(first << 5)) >> 4);
            break;
        default: break;
    }
    return d;
}

// Each result is a pair of masks, what is read and then what is written, with registers and flags
// sharing one word. No value means the instruction is not covered, as for stores and wide
// instructions; that differs from an empty pair, which says it touches nothing. A load's read mask
// names its address registers, not the memory.
std::optional<Dataflow> pollDataflow(std::uint16_t op) {
    constexpr std::uint32_t kNZ = kFlagN | kFlagZ, kNZC = kNZ | kFlagC, kNZCV = kNZC | kFlagV;
    // Keeps three bits of its argument, so callers can pass the opcode shifted but not masked.
    const auto low = [](unsigned reg) { return std::uint32_t{1} << (reg & 7U); };
    const unsigned a = op & 7U, b = (op >> 3) & 7U;
    if (isWideInstruction(op)) return std::nullopt;
    switch (op >> 11) {
        case 0x00:  // LSLS Rd, Rm, #imm: LSLS #0 is MOVS and leaves C
            return Dataflow{low(b), low(a) | ((op & 0x07C0U) != 0 ? kNZC : kNZ)};
        case 0x01:  // LSRS
        case 0x02:  // ASRS
            return Dataflow{low(b), low(a) | kNZC};
        case 0x03: {  // ADDS, SUBS Rd, Rn, Rm or #imm3
            // Bit 10 set makes bits 8:6 a small constant instead of a register. 0x1C48, ADDS r0,
            // r1, #1, must therefore not be taken to read a register there.
            const std::uint32_t rm = (op & 0x0400U) != 0 ? 0U : low((op >> 6) & 7U);
            return Dataflow{low(b) | rm, low(a) | kNZCV};
        }
        case 0x04: return Dataflow{0, low(op >> 8) | kNZ};                    // MOVS Rd, #imm8
        case 0x05: return Dataflow{low(op >> 8), kNZCV};                      // CMP Rn, #imm8
        case 0x06:                                                            // ADDS Rdn, #imm8
        case 0x07: return Dataflow{low(op >> 8), low(op >> 8) | kNZCV};       // SUBS Rdn, #imm8
        case 0x08:
            if ((op & 0x0400U) == 0) {  // data processing
                switch ((op >> 6) & 0xFU) {
                    case 0x0: case 0x1: case 0xC: case 0xE:  // ANDS, EORS, ORRS, BICS
                        // These logical operations leave C and V as they were, so both stay out of
                        // the written mask; a later branch on them still depends on an earlier
                        // instruction.
                        return Dataflow{low(a) | low(b), low(a) | kNZ};
                    case 0x8: return Dataflow{low(a) | low(b), kNZ};              // TST
                    case 0x9: return Dataflow{low(b), low(a) | kNZCV};            // RSBS #0
                    case 0xA: case 0xB: return Dataflow{low(a) | low(b), kNZCV};  // CMP, CMN
                    case 0xF: return Dataflow{low(b), low(a) | kNZ};              // MVNS
                    default: return std::nullopt;  // shifts by register and ADCS, SBCS keep or read C; MULS
                }
            }
            if ((op & 0xFF00U) == 0x4600U) {  // MOV Rd, Rm, high registers too; not SP, LR, PC
                const unsigned rd = ((op >> 4) & 8U) | a, rm = (op >> 3) & 0xFU;
                if (rd >= 13 || rm >= 13) return std::nullopt;
                return Dataflow{std::uint32_t{1} << rm, std::uint32_t{1} << rd};
            }
            return std::nullopt;
        // PC is not tracked as a register read: for a given instruction the address is fixed.
        case 0x09: return Dataflow{0, low(op >> 8)};  // LDR Rt, [PC, #imm]
        case 0x0A:
        case 0x0B:
            // The first of these two groups mixes STR, STRH and STRB with LDRSB, so bits 11:9 have
            // to tell them apart; values from 3 up are loads.
            if (((op >> 9) & 7U) < 3U) return std::nullopt;  // STR, STRH, STRB
            return Dataflow{low(b) | low(op >> 6), low(a)};  // LDR, LDRH, LDRB, LDRSB, LDRSH Rt, [Rn, Rm]
        case 0x0D:  // LDR Rt, [Rn, #imm]
        case 0x0F:  // LDRB
        case 0x11:  // LDRH
            return Dataflow{low(b), low(a)};
        case 0x16:
        case 0x17:
            if ((op & 0xFF00U) == 0xB200U) return Dataflow{low(b), low(a)};  // SXTH, SXTB, UXTH, UXTB
            if (op == 0xBF00U) return Dataflow{};                            // NOP
            return std::nullopt;
        case 0x1A:
        case 0x1B: {  // B<cond>: the flags its condition tests
            // Conditions come in opposite pairs that test the same flags, so neighbouring entries
            // are equal: BEQ and BNE need Z, BGT and BLE need Z, N and V.
            static constexpr std::uint32_t kTested[14] = {
                kFlagZ, kFlagZ, kFlagC, kFlagC, kFlagN, kFlagN, kFlagV, kFlagV,
                kFlagC | kFlagZ, kFlagC | kFlagZ, kFlagN | kFlagV, kFlagN | kFlagV,
                kFlagZ | kFlagN | kFlagV, kFlagZ | kFlagN | kFlagV};
            const unsigned cond = (op >> 8) & 0xFU;
            if (cond >= 14) return std::nullopt;  // UDF, SVC
            return Dataflow{kTested[cond], 0};
        }
        case 0x1C: return Dataflow{};  // B
        default: return std::nullopt;
    }
}

// Clears the lowest set bit `index` times and returns the lowest one left: for the list 0x4010,
// index 0 gives r4 and index 1 gives 14, LR. The index must be below accesses(); past it the list
// is empty and the result is 16, which is no register.
unsigned transferRegister(const MemoryAccess& memory, unsigned index) {
    std::uint16_t list = memory.list;
    for (unsigned i = 0; i < index; ++i) list = static_cast<std::uint16_t>(list & (list - 1U));
    return static_cast<unsigned>(std::countr_zero(list));
}

// Has to be called before the instruction changes its base, since writeback or a loaded base would
// shift the result. `pc` is the instruction's own address, and sums wrap at 32 bits.
std::uint32_t accessAddress(const MemoryAccess& m, std::uint32_t pc, const RegisterReader& reg, unsigned index) {
    switch (m.form) {
        case AddressForm::Immediate: return reg(m.rn) + m.imm;
        case AddressForm::Register: return reg(m.rn) + reg(m.rm);
        // The base is rounded down to a word: at 0x08000102, PC reads as 0x08000106 and the offset
        // counts from 0x08000104.
        case AddressForm::Literal: return ((pc + 4U) & ~3U) + m.imm;
        case AddressForm::Stack: return reg(13) + m.imm;
        case AddressForm::Multiple: return reg(m.rn) + 4U * index;
        // The stack pointer drops by the whole list first and the lowest register goes to the
        // lowest address. With SP at 0x20001000 and two registers, the words go to 0x20000FF8 and
        // 0x20000FFC.
        case AddressForm::Push: return reg(13) - 4U * m.accesses() + 4U * index;
        case AddressForm::Pop: return reg(13) + 4U * index;
        case AddressForm::None: break;
    }
    return 0;
}

}  // namespace tdr71x::emu
