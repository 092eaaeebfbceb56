// What the decoder says of each Thumb instruction form: its memory access
// and address, the registers it writes, whether a translated block ends
// with it, and whether it changes nothing at all.
#include "thumb_decode.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tdr71x::emu {
namespace {

// One bit for each register, r0 in bit 0 up to PC in bit 15, so sets join with |: r(1) | r(2) is
// 0x0006, and SP, LR and PC are r(13), r(14) and r(15). n must stay below 16, or the cast drops
// the bit.
constexpr std::uint16_t r(unsigned n) { return static_cast<std::uint16_t>(1U << n); }

// Each row is decoded once, then accessAddress works out its addresses from made-up register
// values. These all differ, so an address built from the wrong register shows.
TEST(ThumbDecode, MemoryInstructionsTellTheirFormAndTheAddressOfEachAccess) {
    // r0..r7 = 0x20000000 + 0x100 * n, sp = 0x20005F00.
    const RegisterReader regs = [](unsigned n) { return n == 13 ? 0x20005F00U : 0x20000000U + 0x100U * n; };
    // Register rows add both registers: 0x20000100 + 0x20000200 = 0x40000300. In the literal row
    // PC reads as 0x1002 + 4 = 0x1006, is rounded down to 0x1004, and plus 8 gives 0x100C. PUSH of
    // two registers starts 8 below SP, at 0x20005EF8, and goes up from there, while POP starts at
    // SP itself.
    const struct {
        const char* text;
        std::uint16_t op;
        AddressForm form;
        bool load;
        std::uint8_t size;
        std::vector<std::uint32_t> addresses;  // the instruction at 0x1002
        // A base register counts when it is written back, as SP does for PUSH and POP. LDMIA with
        // its base in the list has no write-back, but r1 is still in the mask because it is
        // loaded.
        std::uint16_t writes;
    } cases[] = {
        {"str r0, [r1, r2]", 0x5088, AddressForm::Register, false, 4, {0x40000300U}, 0},
        {"ldrsh r3, [r1, r2]", 0x5E8B, AddressForm::Register, true, 2, {0x40000300U}, r(3)},
        {"ldrb r4, [r1, r2]", 0x5C8C, AddressForm::Register, true, 1, {0x40000300U}, r(4)},
        {"ldr r0, [r1, #4]", 0x6848, AddressForm::Immediate, true, 4, {0x20000104U}, r(0)},
        {"strb r0, [r1, #5]", 0x7148, AddressForm::Immediate, false, 1, {0x20000105U}, 0},
        {"ldrh r0, [r1, #6]", 0x88C8, AddressForm::Immediate, true, 2, {0x20000106U}, r(0)},
        {"ldr r2, [pc, #8]", 0x4A02, AddressForm::Literal, true, 4, {0x0000100CU}, r(2)},
        {"str r1, [sp, #12]", 0x9103, AddressForm::Stack, false, 4, {0x20005F0CU}, 0},
        {"stmia r1!, {r0, r2}", 0xC105, AddressForm::Multiple, false, 4, {0x20000100U, 0x20000104U}, r(1)},
        {"ldmia r1!, {r2, r3}", 0xC90C, AddressForm::Multiple, true, 4, {0x20000100U, 0x20000104U}, r(1) | r(2) | r(3)},
        {"ldmia r1, {r1, r2}", 0xC906, AddressForm::Multiple, true, 4, {0x20000100U, 0x20000104U}, r(1) | r(2)},
        {"push {r4, lr}", 0xB510, AddressForm::Push, false, 4, {0x20005EF8U, 0x20005EFCU}, r(13)},
        {"pop {r4, pc}", 0xBD10, AddressForm::Pop, true, 4, {0x20005F00U, 0x20005F04U}, r(4) | r(13) | r(15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows are all 16-bit instructions, so there is no second halfword to pass.
        const DecodedInstruction d = decodeInstruction(c.op, 0);
        EXPECT_EQ(d.memory.form, c.form);
        EXPECT_EQ(d.memory.load, c.load);
        EXPECT_EQ(d.memory.size, c.size);
        EXPECT_EQ(d.writes, c.writes);
        // A wrong count ends the test here, before the loop asks for an access the decoded
        // instruction does not have.
        ASSERT_EQ(d.memory.accesses(), c.addresses.size());
        for (unsigned i = 0; i < c.addresses.size(); ++i)
            EXPECT_EQ(accessAddress(d.memory, 0x1002U, regs, i), c.addresses[i]) << "access " << i;
    }
    // In 0xB510 the low byte 0x10 lists r4, and bit 8 stands for LR, not for r8. Access 0 is r4,
    // so access 1 must give 14.
    EXPECT_EQ(transferRegister(decodeInstruction(0xB510, 0).memory, 1), 14U) << "PUSH's second register is LR";
    // Form, size and direction are the same for LDRH and LDRSH with these operands; this flag
    // alone tells them apart.
    EXPECT_EQ(decodeInstruction(0x5E8B, 0).memory.signExtend, true);
    // r0 holds the value to store, not a part of the address, so it is left out.
    EXPECT_EQ(decodeInstruction(0x5088, 0).memory.addressRegisters(), r(1) | r(2));
    EXPECT_EQ(decodeInstruction(0xB510, 0).memory.addressRegisters(), r(13));
}

// What the instructions of a polling loop read and write, flags included; any
// other form is not known, so that no loop with it passes for one that cannot change.
TEST(ThumbDecode, PollingFormsTellWhatTheyReadAndWrite) {
    // Flags and registers share one 32-bit mask. Moves and logic set N and Z, immediate shifts
    // also C, and compares, adds and subtracts all four.
    const std::uint32_t nz = kFlagN | kFlagZ, nzc = nz | kFlagC, nzcv = nzc | kFlagV;
    // A destination that is also an operand is in both masks, as r3 in ANDS. LSLS by #0 is a
    // register move and leaves C alone, hence nz and not nzc. A literal load reads no register
    // here: PC is not counted. The conditional branches have 0 as a filler for their reads, which
    // are checked after the loop.
    const struct {
        const char* text;
        std::uint16_t op;
        std::uint32_t reads, writes;
    } known[] = {
        {"ldr r1, [r3]", 0x6819, r(3), r(1)},
        {"ldrb r2, [r3, #6]", 0x799A, r(3), r(2)},
        {"ldrh r0, [r1, #6]", 0x88C8, r(1), r(0)},
        {"ldr r4, [r1, r2]", 0x588C, r(1) | r(2), r(4)},
        {"ldr r2, [pc, #8]", 0x4A02, 0, r(2)},
        {"tst r1, r2", 0x4211, r(1) | r(2), nz},
        {"lsls r3, r3, #15", 0x03DB, r(3), r(3) | nzc},
        {"lsls r3, r2, #0 (movs)", 0x0013, r(2), r(3) | nz},
        {"lsrs r2, r2, #2", 0x0892, r(2), r(2) | nzc},
        {"ands r3, r0", 0x4003, r(3) | r(0), r(3) | nz},
        {"cmp r2, #0", 0x2A00, r(2), nzcv},
        {"cmp r1, r3", 0x4299, r(1) | r(3), nzcv},
        {"subs r4, #1", 0x3C01, r(4), r(4) | nzcv},
        {"adds r0, r1, r2", 0x1888, r(1) | r(2), r(0) | nzcv},
        {"movs r0, #1", 0x2001, 0, r(0) | nz},
        {"mov ip, r4", 0x46A4, r(4), r(12)},
        {"uxtb r1, r2", 0xB2D1, r(2), r(1)},
        {"nop", 0xBF00, 0, 0},
        {"beq .-4", 0xD0FC, 0, 0},
        {"bpl .-4", 0xD5FC, 0, 0},
        {"bge .-4", 0xDAFC, 0, 0},
        {"b .-4", 0xE7FC, 0, 0},
    };
    for (const auto& c : known) {
        SCOPED_TRACE(c.text);
        const std::optional<Dataflow> f = pollDataflow(c.op);
        // The lines below dereference f, which is undefined for an empty optional, so a form that
        // is not known must end the test here.
        ASSERT_TRUE(f.has_value());
        // A conditional branch reads the flags of its condition, nothing else.
        if ((c.op & 0xF000U) == 0xD000U) {
            // Only the writes are compared for a branch with a condition. The plain B, 0xE7FC, has
            // another top nibble and goes through the full check, with both masks 0.
            EXPECT_EQ(f->writes, 0U);
            continue;
        }
        EXPECT_EQ(f->reads, c.reads);
        EXPECT_EQ(f->writes, c.writes);
    }
    EXPECT_EQ(pollDataflow(0xD0FC)->reads, kFlagZ) << "beq";
    EXPECT_EQ(pollDataflow(0xD5FC)->reads, kFlagN) << "bpl";
    // BGE is taken when N equals V, so a change of either flag can change its outcome.
    EXPECT_EQ(pollDataflow(0xDAFC)->reads, kFlagN | kFlagV) << "bge";
    // Not only stores and system instructions belong here: a load relative to SP, a multiply and a
    // shift by register must give an empty result too, although they write no memory.
    const struct {
        const char* text;
        std::uint16_t op;
    } unknown[] = {
        {"str r0, [r1]", 0x6008}, {"strb r4, [r3, r2]", 0x549C}, {"ldr r0, [sp, #4]", 0x9801},
        {"push {r4, lr}", 0xB510}, {"adcs r2, r2", 0x4152},     {"lsls r0, r1 (by register)", 0x4088},
        {"muls r0, r1", 0x4348},   {"mov r8, sp", 0x46E8},       {"bx lr", 0x4770},
        {"cpsid i", 0xB672},      {"svc #0", 0xDF00},           {"bl (first half)", 0xF000},
    };
    for (const auto& c : unknown) EXPECT_FALSE(pollDataflow(c.op).has_value()) << c.text;
}

// None of these rows accesses memory. Each pairs the register mask with the properties that decide
// how a block of code may be put together and run.
TEST(ThumbDecode, EveryOtherFormTellsTheRegistersItWritesAndWhetherTheFlowChanges) {
    const struct {
        const char* text;
        // second is 0 for the 16-bit forms; BL, MSR, MRS and DSB need both halfwords.
        std::uint16_t first, second;
        // MSR is expected to report SP even with PRIMASK as its target; the same form can also
        // write the stack pointer.
        std::uint16_t writes;
        // Set for a write to PC, also by a plain MOV, and for the exceptions BKPT, SVC and UDF; a
        // conditional branch counts although it may fall through.
        bool endsRun;
        // MOV r8, r8 has no effect and still names r8 in writes: the two are told separately.
        bool noEffect;
        // Only for instructions that write PRIMASK; MRS just reads it and stays false.
        bool changesPrimask;
        // Rows that leave this out expect None, WFI among them.
        Hint hint = Hint::None;
    } cases[] = {
        {"movs r0, #1", 0x2001, 0, r(0), false, false, false},
        {"cmp r3, #1", 0x2B01, 0, 0, false, false, false},
        {"lsls r2, r1, #3", 0x00CA, 0, r(2), false, false, false},
        {"adds r5, r5, r1", 0x186D, 0, r(5), false, false, false},
        {"tst r0, r1", 0x4208, 0, 0, false, false, false},
        {"muls r0, r1", 0x4348, 0, r(0), false, false, false},
        {"add r8, r0", 0x4480, 0, r(8), false, false, false},
        {"mov r8, r8", 0x46C0, 0, r(8), false, true, false},
        {"mov pc, r1", 0x468F, 0, r(15), true, false, false},
        {"bx lr", 0x4770, 0, r(15), true, false, false},
        {"blx r3", 0x4798, 0, r(14) | r(15), true, false, false},
        {"add r0, sp, #4", 0xA801, 0, r(0), false, false, false},
        {"sub sp, #8", 0xB082, 0, r(13), false, false, false},
        {"uxtb r1, r2", 0xB2D1, 0, r(1), false, false, false},
        {"rev r1, r2", 0xBA11, 0, r(1), false, false, false},
        {"cpsie i", 0xB662, 0, 0, false, false, true},
        {"cpsid i", 0xB672, 0, 0, false, false, true},
        {"nop", 0xBF00, 0, 0, false, true, false},
        {"wfi", 0xBF30, 0, 0, false, false, false},
        {"wfe", 0xBF20, 0, 0, false, false, false, Hint::WaitForEvent},
        {"sev", 0xBF40, 0, 0, false, false, false, Hint::SendEvent},
        {"yield", 0xBF10, 0, 0, false, false, false, Hint::Yield},
        {"bkpt #1", 0xBE01, 0, 0, true, false, false},
        {"bne .-8", 0xD1FA, 0, 0, true, false, false},
        {"svc #0", 0xDF00, 0, 0, true, false, false},
        {"udf #7", 0xDE07, 0, 0, true, false, false},
        {"b .", 0xE7FE, 0, 0, true, false, false},
        {"bl", 0xF000, 0xF802, r(14) | r(15), true, false, false},
        {"msr primask, r0", 0xF380, 0x8810, r(13), false, false, true},
        {"mrs r2, primask", 0xF3EF, 0x8210, r(2), false, false, false},
        {"dsb", 0xF3BF, 0x8F4F, 0, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DecodedInstruction d = decodeInstruction(c.first, c.second);
        EXPECT_EQ(d.size, isWideInstruction(c.first) ? 4 : 2);
        EXPECT_FALSE(d.memory.any());
        EXPECT_EQ(d.writes, c.writes);
        EXPECT_EQ(d.endsRun, c.endsRun);
        EXPECT_EQ(d.noEffect, c.noEffect);
        EXPECT_EQ(d.changesPrimask, c.changesPrimask);
        EXPECT_EQ(d.hint, c.hint);
        // Compared with instructionTiming itself, so a change to the timing rules needs no change
        // in this table.
        EXPECT_EQ(d.timing, instructionTiming(c.first, c.second));
    }
    // Offsets count from the instruction's address plus 4. The low 11 bits of 0xE7FE are -2
    // halfwords, so the offset is -4 and the target is the branch itself; 0xE002 gives +4, from
    // 0x1000 to 0x1008.
    const DecodedInstruction self = decodeInstruction(0xE7FE, 0);
    EXPECT_TRUE(self.unconditionalB);
    EXPECT_EQ(0x1000U + 4U + self.branchOffset, 0x1000U) << "b . branches to itself";
    EXPECT_EQ(0x1000U + 4U + decodeInstruction(0xE002, 0).branchOffset, 0x1008U);
    const DecodedInstruction bne = decodeInstruction(0xD1FA, 0);
    EXPECT_TRUE(bne.directBranch);
    EXPECT_FALSE(bne.unconditionalB);
    // 0xFA is -6 halfwords, -12 bytes: 0x1014 - 12 = 0x1008.
    EXPECT_EQ(0x1010U + 4U + bne.branchOffset, 0x1008U) << "bne .-8";
    // SVC shares its top nibble 0xD with the conditional branches, but its low byte is no offset.
    EXPECT_FALSE(decodeInstruction(0xDF00, 0).directBranch) << "SVC";
}

}  // namespace
}  // namespace tdr71x::emu
