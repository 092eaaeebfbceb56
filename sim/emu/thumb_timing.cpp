#include "thumb_timing.h"

#include <bit>

namespace tdr71x::emu {

namespace {

constexpr InstructionTiming kSimple{1, 0};
constexpr InstructionTiming kMemory{2, 0};
constexpr InstructionTiming kBranch{1, 1};

std::uint8_t registersIn(std::uint16_t list) { return static_cast<std::uint8_t>(std::popcount(list)); }

InstructionTiming wide(std::uint16_t first, std::uint16_t second) {
    if ((first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0xD000U) return {1, 2};  // BL
    if ((second & 0xD000U) == 0x8000U) {
        if ((first & 0xFFF0U) == 0xF380U) return {3, 0};                       // MSR
        if (first == 0xF3EFU) return {3, 0};                                    // MRS
        if (first == 0xF3BFU && (second & 0xFF00U) == 0x8F00U) return {3, 0};   // DSB, DMB, ISB
    }
    return kSimple;  // not an Armv6-M instruction: the core takes it as undefined
}

InstructionTiming misc(std::uint16_t op) {
    if ((op & 0xFE00U) == 0xB400U) return {static_cast<std::uint8_t>(1U + registersIn(op & 0x1FFU)), 0};  // PUSH
    if ((op & 0xFE00U) == 0xBC00U) {                                                                      // POP
        const bool pc = (op & 0x100U) != 0;
        return {static_cast<std::uint8_t>(1U + registersIn(op & 0x1FFU)), static_cast<std::uint8_t>(pc ? 2 : 0)};
    }
    if (op == 0xBF30U || op == 0xBF20U) return {2, 0};  // WFI, WFE
    return kSimple;  // ADD/SUB SP, extends, REV, CPS, BKPT, the other hints
}

}  // namespace

InstructionTiming instructionTiming(std::uint16_t first, std::uint16_t second) {
    if (isWideInstruction(first)) return wide(first, second);
    switch (first >> 12) {
        case 0x4:
            if ((first & 0xFC00U) == 0x4000U) return kSimple;  // data processing, MULS
            if ((first & 0xFC00U) == 0x4400U) {
                const unsigned op = (first >> 8) & 0x3U;
                if (op == 3) return kBranch;  // BX, BLX
                const unsigned rd = ((first >> 4) & 0x8U) | (first & 0x7U);
                return (op != 1 && rd == 15) ? kBranch : kSimple;  // ADD or MOV to PC branches
            }
            return kMemory;  // LDR literal
        case 0x5: case 0x6: case 0x7: case 0x8: case 0x9: return kMemory;
        case 0xB: return misc(first);
        case 0xC: return {static_cast<std::uint8_t>(1U + registersIn(first & 0xFFU)), 0};  // LDM, STM
        case 0xD: return ((first >> 9) & 0x7U) == 0x7U ? kSimple : kBranch;  // UDF, SVC; else B<cond>
        case 0xE: return kBranch;                                              // B
        default: return kSimple;  // shifts, add/sub/mov/cmp immediates, ADR, ADD SP
    }
}

}  // namespace tdr71x::emu
