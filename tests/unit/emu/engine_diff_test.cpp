// The fast engine against the reference engine on programs made in the test
// process (see tests/fuzz/program_generator.h): a few hundred from fixed
// seeds, and a table of hand-written ones, each the smallest program of a
// difference once found or of a decision the fast engine makes. Both runs
// must agree on the halt, the registers, the cycles, RAM, every peripheral
// access with its PC, and the terminal.
#include "engine_diff.h"

#include <gtest/gtest.h>

#include "memory_map.h"

#include <random>
#include <string>
#include <vector>

namespace tdr71x::enginediff {
namespace {

using namespace thumb;

constexpr std::uint32_t kNvicIser = 0xE000E100U, kNvicIspr = 0xE000E200U, kScbCpuid = 0xE000ED00U, kScbIcsr = 0xE000ED04U;
constexpr std::uint32_t kSyst = 0xE000E010U, kNvicIpr0 = 0xE000E400U;

std::vector<std::uint8_t> inputOf(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

bool endedAtTheFinalBreakpoint(const Outcome& o) {
    return o.halt.reason == emu::HaltReason::Breakpoint && o.halt.breakpoint == kEndBreakpoint;
}

std::uint32_t counter(const Outcome& o, unsigned exception) {
    const std::size_t at = kCounters - emu::kRam.base + 4 * exception;
    return o.ram[at] | o.ram[at + 1] << 8 | o.ram[at + 2] << 16 | std::uint32_t{o.ram[at + 3]} << 24;
}

TEST(EngineDiff, ProgramsFromFixedSeedsRunTheSameOnBothEngines) {
    constexpr unsigned kPrograms = 300;
    unsigned ended = 0, interrupted = 0, skipping = 0, touching = 0;
    for (unsigned seed = 0; seed < kPrograms; ++seed) {
        const Comparison c = compareEngines(runOf(generateProgram(inputOf(seed, 1500))));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << "seed " << seed << ":\n" << c.difference;
        ended += endedAtTheFinalBreakpoint(c.fast);
        skipping += c.fast.skipped > 0;
        touching += c.fast.accesses.size() > 3;  // more than the prologue's watchdog write
        bool any = false;
        for (unsigned e = 11; e < 48; ++e) any = any || counter(c.fast, e) != 0;
        interrupted += any;
    }
    // The programs do what they are made for, or agreeing would prove little.
    EXPECT_GT(ended, kPrograms / 2) << "most programs run to their end";
    EXPECT_GT(interrupted, kPrograms / 4) << "many take exceptions";
    EXPECT_GT(skipping, kPrograms / 10) << "some have waits the fast engine skips";
    EXPECT_GT(touching, kPrograms / 2) << "most touch peripheral registers";
}

// The same bytes give the same program; any bytes give a program.
TEST(EngineDiff, TheGeneratorIsAFunctionOfItsInput) {
    const std::vector<std::uint8_t> input = inputOf(7, 800);
    EXPECT_EQ(generateProgram(input).flash, generateProgram(input).flash);
    EXPECT_NE(generateProgram(input).flash, generateProgram(inputOf(8, 800)).flash);
    for (const std::vector<std::uint8_t>& odd : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(3, 0xFF),
                                                 std::vector<std::uint8_t>(4000, 0x00), std::vector<std::uint8_t>(4000, 0xFF)}) {
        const Comparison c = compareEngines(runOf(generateProgram(odd)));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << c.difference;
        EXPECT_TRUE(endedAtTheFinalBreakpoint(c.fast)) << c.fast.haltText;
    }
}

TEST(EngineDiff, KnownFormsAreLeftOutByName) {
    const Exclusions all = Exclusions::allowing("all");
    EXPECT_FALSE(all.waitForEvent || all.sysTickInterrupt);
    const Exclusions one = Exclusions::allowing("wfe");
    EXPECT_FALSE(one.waitForEvent);
    EXPECT_TRUE(one.sysTickInterrupt);
    EXPECT_THROW(Exclusions::allowing("wfe,nonsense"), std::invalid_argument);
}

// ---- Hand-written programs.

enum class Expect : std::uint8_t {
    Agree,
    // A difference reported to the core's owner and not yet mended: the row
    // checks that it is still there, and fails once it is mended, to become
    // an Agree row.
    KnownDifference,
};

struct Case {
    const char* name;
    Expect expect;
    std::function<void(Assembler&)> body;
    Frame frame;
};

// ldr r0, =address; then `op` `passes` times in a counted loop (r7).
std::function<void(Assembler&)> repeated(std::uint32_t address, unsigned passes, Half op, std::function<void(Assembler&)> after = {}) {
    return [=](Assembler& a) {
        a.emit(movsImm(7, passes));
        const Assembler::Label top = a.label();
        a.bind(top);
        a.loadConstant(0, address);
        a.emit(op);
        if (after) after(a);
        a.emit(subsImm8(7, 1));
        a.b(Cond::Ne, top);
    };
}

Frame enabling(std::uint32_t lines) {
    Frame f;
    f.enabledLines = lines;
    return f;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        // Found and mended: a one-register STM that pends an enabled
        // interrupt, a one-register LDM from CPUID summed in r4 (the fast
        // engine wrote r0 and dropped the writeback), and the accesses after
        // the first of an LDM or STM of several registers (made with no PC).
        {"stm r0!, {r1} to NVIC ISPR pending an enabled line", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 1U << 3);
             a.loadConstant(0, kNvicIspr);
             a.emit(stm(0, 1U << 1));
             a.emit(movHi(8, 0));
         },
         enabling(1U << 3)},
        {"ten passes of ldm r0!, {r1} from SCB CPUID", Expect::Agree,
         repeated(kScbCpuid, 10, ldm(0, 1U << 1), [](Assembler& a) { a.emit(addsReg(4, 4, 0)); }), {}},
        {"ldm r0!, {r2, r4, r5} from SysTick CTRL, LOAD, VAL", Expect::Agree,
         repeated(kSyst, 3, ldm(0, 0x34)), {}},
        {"stm r0!, {r1, r2} to SCB ICSR (PENDSVSET) and VTOR", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 1U << 28);
             a.loadConstant(2, 0);
             a.loadConstant(0, kScbIcsr);
             a.emit(stm(0, 0x06));
         },
         {}},
        // Agreed, and kept: the NVIC's enable and pend by plain stores, the
        // handler taken between the two instructions.
        {"str to NVIC ISER, then ISPR, handler between", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(0, kNvicIser);
             a.loadConstant(1, 1U << 5);
             a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             a.loadConstant(0, kNvicIspr);
             a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             a.emit(movHi(9, kSp));
         },
         {}},
    };
    return table;
}

TEST(EngineDiff, HandWrittenProgramsRunTheSameOnBothEngines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Comparison result = compareEngines(runOf(handWritten(c.body, c.frame)));
        EXPECT_TRUE(endedAtTheFinalBreakpoint(result.reference)) << result.reference.haltText;
        if (c.expect == Expect::Agree) {
            EXPECT_EQ(result.verdict, Comparison::Verdict::Agree) << result.difference;
        } else {
            EXPECT_EQ(result.verdict, Comparison::Verdict::Differ)
                << "mended: make this row Expect::Agree (and drop its exclusion in program_generator.h)";
        }
    }
}

}  // namespace
}  // namespace tdr71x::enginediff
