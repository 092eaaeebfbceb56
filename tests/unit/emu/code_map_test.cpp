// Which blocks the code map takes for loops that only poll: their passes
// end, given the value read, in the state they began in; and which runs of an
// image it hooks at load for the exact PC.
#include "code_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace tdr71x::emu {
namespace {

// Halfwords of code from address 0x100.
struct Code {
    std::vector<std::uint16_t> halfwords;
    CodeMap map{[this](std::uint32_t address) -> std::optional<std::uint16_t> {
        if (address < 0x100 || address >= 0x100 + 2 * halfwords.size()) return std::nullopt;
        return halfwords[(address - 0x100) / 2];
    }};
    explicit Code(std::vector<std::uint16_t> code) : halfwords(std::move(code)) {
        map.load(0x100, 0x100 + static_cast<std::uint32_t>(2 * halfwords.size()));
    }
    const CodeMap::Block& block() { return map.block(0x100, static_cast<std::uint32_t>(2 * halfwords.size())); }
};

TEST(CodeMap, ABlockThatOnlyPollsOnItselfIsToldFromOneThatCanChange) {
    const struct {
        const char* text;
        std::vector<std::uint16_t> code;
        bool polls;
        bool writesOnce;
    } cases[] = {
        {"ldr r1, [r3]; tst r1, r2; beq", {0x6819, 0x4211, 0xD0FC}, true, true},
        {"ldrb r2, [r3, #6]; lsrs r2, #2; tst r2, r0; bne", {0x799A, 0x0892, 0x4202, 0xD1FB}, true, false},
        {"ldr r3, [r1]; lsls r3, #15; bpl", {0x680B, 0x03DB, 0xD5FC}, true, false},
        {"a literal too: ldr r1, =REG; ldr r0, [r1]; cmp r0, #0; beq", {0x4901, 0x6808, 0x2800, 0xD0FB}, true, true},
        {"counts: adds r4, #1; ldr r3, [r1]; lsls r3, #15; bpl", {0x3401, 0x680B, 0x03DB, 0xD5FB}, false, false},
        {"reads what it writes later: tst r1, r2; ldr r1, [r3]; beq", {0x4211, 0x6819, 0xD0FC}, false, false},
        {"stores: ldr r1, [r3]; str r1, [r4]; beq", {0x6819, 0x6021, 0xD0FC}, false, false},
        {"two reads: ldr r1, [r3]; ldr r2, [r3, #4]; tst r1, r2; beq", {0x6819, 0x685A, 0x4211, 0xD0FB}, false, false},
        {"no read: movs r0, #1; cmp r0, #1; beq", {0x2001, 0x2801, 0xD0FC}, false, false},
        {"branches elsewhere: ldr r1, [r3]; tst r1, r2; beq .+4", {0x6819, 0x4211, 0xD000}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Code code(c.code);
        const CodeMap::Block& b = code.block();
        EXPECT_EQ(b.pollsOnItself, c.polls);
        if (c.polls) {
            EXPECT_EQ(b.pollWritesOnce, c.writesOnce);
            EXPECT_TRUE(code.map.pollSite(b.instructions[b.poll].address));
            EXPECT_TRUE(b.checkedOnEntry) << "the core looks closer";
        }
    }
}

// The markers: of two accesses of one form whose address registers change
// between them, the later; no literal load, no pair of different forms, no
// pair through unchanged registers.
TEST(CodeMap, TheMarkersOfAmbiguousPairsAreFoundBeforeAnyBlockIsTranslated) {
    // ldr r0, [r1]; adds r1, #4; ldr r2, [r1]; bx lr -- two loads through one
    // base moved between them; then str r0, [r1]; bx lr, unambiguous.
    Code code({0x6808, 0x3104, 0x680A, 0x4770, 0x6008, 0x4770});
    EXPECT_EQ(code.map.exactPcMarkers(), std::vector<std::uint32_t>{0x104U});
    const CodeMap::Block& first = code.map.block(0x100, 8);
    EXPECT_TRUE(first.needsExactPc);
    EXPECT_EQ(first.markers, std::vector<std::uint16_t>{2});
    EXPECT_FALSE(code.map.block(0x108, 4).needsExactPc);

    const struct {
        const char* text;
        std::vector<std::uint16_t> code;
        std::vector<std::uint16_t> markers;
    } cases[] = {
        {"ldr r6, [r6, r0]; ldr r5, [r5, r0]: r6 written by the first", {0x5836, 0x582D, 0x4770}, {1}},
        {"ldr r1, [r3]; ldr r2, [r3, #4]: nothing written between", {0x6819, 0x685A, 0x4770}, {}},
        {"ldr r1, =X; ldr r1, [r1]: a literal never", {0x4900, 0x6809, 0x4770}, {}},
        {"ldr r0, [r1]; adds r1, #4; str r2, [r1]: a load and a store", {0x6808, 0x3104, 0x600A, 0x4770}, {}},
        {"three loads through r1 moved twice", {0x6808, 0x3104, 0x680A, 0x3104, 0x680B, 0x4770}, {2, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Code other(c.code);
        EXPECT_EQ(other.block().markers, c.markers);
    }
}

}  // namespace
}  // namespace tdr71x::emu
