// The cycle table of the Thumb instructions, one row per instruction class.
#include "thumb_timing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tdr71x::emu {
namespace {

TEST(ThumbTiming, EachInstructionClassCostsItsCycles) {
    // The expected pair is the base cycles and the extra ones of a branch. Multiple transfers cost
    // one cycle plus one per register: PUSH {r4-r7, lr} moves five registers and takes 6, POP {r4,
    // pc} moves two and takes 3, with 2 more kept apart for the jump. An encoding the core does
    // not have, such as UDIV, still gets a plain {1, 0}.
    const struct {
        const char* text;
        std::uint16_t first;
        std::uint16_t second;
        InstructionTiming expected;
    } cases[] = {
        {"movs r0, #1", 0x2001, 0, {1, 0}},
        {"lsls r0, r1, #3", 0x00C8, 0, {1, 0}},
        {"adds r0, r0, r1", 0x1840, 0, {1, 0}},
        {"muls r0, r1", 0x4348, 0, {1, 0}},
        {"add r0, r8", 0x4440, 0, {1, 0}},
        {"cmp r8, r0", 0x4580, 0, {1, 0}},
        {"mov pc, r1", 0x468F, 0, {1, 1}},
        {"add pc, r1", 0x448F, 0, {1, 1}},
        {"bx lr", 0x4770, 0, {1, 1}},
        {"blx r3", 0x4798, 0, {1, 1}},
        {"ldr r0, [pc, #4]", 0x4801, 0, {2, 0}},
        {"str r0, [r1, r2]", 0x5088, 0, {2, 0}},
        {"ldr r0, [r1]", 0x6808, 0, {2, 0}},
        {"strb r0, [r1, #5]", 0x7148, 0, {2, 0}},
        {"ldrh r0, [r1]", 0x8808, 0, {2, 0}},
        {"ldr r0, [sp, #4]", 0x9801, 0, {2, 0}},
        {"add r0, sp, #4", 0xA801, 0, {1, 0}},
        {"sub sp, #8", 0xB082, 0, {1, 0}},
        {"push {r4-r7, lr}", 0xB5F0, 0, {6, 0}},
        {"pop {r4-r6}", 0xBC70, 0, {4, 0}},
        {"pop {r4, pc}", 0xBD10, 0, {3, 2}},
        {"cpsid i", 0xB672, 0, {1, 0}},
        {"wfi", 0xBF30, 0, {2, 0}},
        {"nop", 0xBF00, 0, {1, 0}},
        {"ldmia r0!, {r1-r3}", 0xC80E, 0, {4, 0}},
        {"beq .", 0xD0FE, 0, {1, 1}},
        {"udf #0", 0xDE00, 0, {1, 0}},
        {"svc #0", 0xDF00, 0, {1, 0}},
        {"b .", 0xE7FE, 0, {1, 1}},
        {"bl", 0xF000, 0xF800, {1, 2}},
        {"msr primask, r0", 0xF380, 0x8810, {3, 0}},
        {"mrs r0, primask", 0xF3EF, 0x8010, {3, 0}},
        {"dsb", 0xF3BF, 0x8F4F, {3, 0}},
        {"udiv (not Armv6-M)", 0xFBB0, 0xF2F1, {1, 0}},
    };
    for (const auto& c : cases) {
        // The two numbers are compared separately so that a failure shows which of them is off.
        const InstructionTiming t = instructionTiming(c.first, c.second);
        EXPECT_EQ(t.cycles, c.expected.cycles) << c.text;
        EXPECT_EQ(t.branchExtra, c.expected.branchExtra) << c.text;
    }
}

// An instruction is wide when its top five bits are 11101, 11110 or 11111. The limit therefore
// lies between 0xE7FF and 0xE800, and the branch 0xE7FE, with 11100, is still a single halfword.
TEST(ThumbTiming, WideInstructionsAreTheThreeTopPrefixes) {
    EXPECT_FALSE(isWideInstruction(0xE7FE));  // b .
    EXPECT_TRUE(isWideInstruction(0xE800));
    EXPECT_TRUE(isWideInstruction(0xF000));
    EXPECT_TRUE(isWideInstruction(0xFFFF));
}

}  // namespace
}  // namespace tdr71x::emu
