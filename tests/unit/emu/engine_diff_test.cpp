// The fast engine against the reference engine on programs made in the test
// process (see tests/fuzz/program_generator.h): a few hundred from fixed
// seeds, and a table of hand-written ones, each the smallest program of a
// difference once found or of a decision the fast engine makes. Both runs
// must agree on the halt, the registers, the cycles, RAM, every peripheral
// access with its PC, and the terminal.
#include "engine_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "memory_map.h"

namespace tdr71x::enginediff {
namespace {

using namespace thumb;

constexpr std::uint32_t kNvicIser = 0xE000E100U, kNvicIspr = 0xE000E200U, kScbCpuid = 0xE000ED00U, kScbIcsr = 0xE000ED04U;
constexpr std::uint32_t kSyst = 0xE000E010U, kNvicIpr0 = 0xE000E400U, kLpuart0 = 0x40054000U;
constexpr std::uint32_t kLpuartRie = 1U << 21, kLpuartRxEmpty = 1U << 12;
constexpr std::uint32_t kSimSrvcop = 0x40048104U;
// SIM COPC: the watchdog on the bus clock, its timeout 2^13 bus cycles (well under a millisecond).
constexpr std::uint8_t kWatchdogOnTheBusClock = 0xC0U | 0x04U | 0x02U;
constexpr unsigned kLpuart0Line = 12;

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

TEST(EngineDiff, FormsAreLeftOutByName) {
    const Exclusions all = Exclusions::leaving("all");
    EXPECT_TRUE(all.waitForEvent && all.sysTickInterrupt && all.interruptAtTheTimeLimit);
    const Exclusions one = Exclusions::leaving("wfe");
    EXPECT_TRUE(one.waitForEvent);
    EXPECT_FALSE(one.sysTickInterrupt);
    const Exclusions none = Exclusions::leaving("all,none");
    EXPECT_FALSE(none.waitForEvent || none.sysTickInterrupt || none.interruptAtTheTimeLimit);
    EXPECT_THROW(Exclusions::leaving("wfe,nonsense"), std::invalid_argument);
    // The switches change what is made.
    unsigned changed = 0;
    for (unsigned seed = 0; seed < 40; ++seed)
        changed += generateProgram(inputOf(seed, 1500), all).flash != generateProgram(inputOf(seed, 1500), none).flash;
    EXPECT_GT(changed, 10U);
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
    // What the reference engine's run must show besides (the row's point, where agreeing is not all).
    std::function<void(const Outcome&)> check;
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


// SysTick on the core clock from `reload`, its registers' base in r1.
void startSysTick(Assembler& a, std::uint32_t reload) {
    a.loadConstant(1, kSyst);
    a.loadConstant(2, reload);
    a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 1));  // LOAD
    a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 2));  // VAL: cleared
    a.emit(movsImm(2, 5));                         // CLKSOURCE, ENABLE
    a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 0));
}

// Waits for COUNTFLAG (CTRL in r1): `pass` first in each pass.
std::function<void(Assembler&)> countingWait(std::uint32_t reload, std::function<void(Assembler&)> setUp,
                                             std::function<void(Assembler&)> pass) {
    return [=](Assembler& a) {
        startSysTick(a, reload);
        if (setUp) setUp(a);
        const Assembler::Label top = a.label();
        a.bind(top);
        pass(a);
        a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
        a.emit(lslsImm(3, 3, 15));  // COUNTFLAG into N
        a.b(Cond::Pl, top);
    };
}

// The word the program left at `address`.
std::uint32_t wordAt(const Outcome& o, std::uint32_t address) {
    const std::size_t at = address - emu::kRam.base;
    return o.ram[at] | o.ram[at + 1] << 8 | o.ram[at + 2] << 16 | std::uint32_t{o.ram[at + 3]} << 24;
}

Frame withRtc() {
    Frame f;
    f.rtc = true;
    return f;
}

Frame withLpuart() {
    Frame f;
    f.lpuart = true;
    return f;
}

// LPUART0 set up, and the terminal typing `text` at `atPs`, while the body runs.
Frame typing(std::string text, std::uint64_t atPs = 200'000'000ULL) {
    Frame f = withLpuart();
    f.typed.push_back({atPs, std::move(text)});
    return f;
}

// LPUART0's registers from r1; a wait for RDRF (a character typed at the
// terminal has come), then `after`.
std::function<void(Assembler&)> receiving(std::function<void(Assembler&)> after) {
    return [=](Assembler& a) {
        a.loadConstant(1, kLpuart0);
        const Assembler::Label top = a.label();
        a.bind(top);
        a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 1));  // STAT
        a.emit(lslsImm(3, 3, 10));                     // RDRF into N
        a.b(Cond::Pl, top);
        after(a);
    };
}

// A wait on the NVIC's pending bit of `line` (r0 ISPR, the bit into N in r4),
// the line disabled in the NVIC: the core takes no exception for it.
void waitForPendingLine(Assembler& a, unsigned line) {
    a.loadConstant(0, kNvicIspr);
    const Assembler::Label top = a.label();
    a.bind(top);
    a.emit(immOffset(ImmOffsetOp::Ldr, 4, 0, 0));
    a.emit(lslsImm(4, 4, 31 - line));
    a.b(Cond::Pl, top);
}

// Exceptions whose handler returns at once: it changes no register and no
// RAM but the stack, which it writes with the same frame each time.
Frame returningAtOnce(Frame f) {
    f.handlerPrologue = [](Assembler& a) { a.emit(bx(kLr)); };
    return f;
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
         enabling(1U << 3), {}},
        {"ten passes of ldm r0!, {r1} from SCB CPUID", Expect::Agree,
         repeated(kScbCpuid, 10, ldm(0, 1U << 1), [](Assembler& a) { a.emit(addsReg(4, 4, 0)); }), {}, {}},
        {"ldm r0!, {r2, r4, r5} from SysTick CTRL, LOAD, VAL", Expect::Agree,
         repeated(kSyst, 3, ldm(0, 0x34)), {}, {}},
        {"stm r0!, {r1, r2} to SCB ICSR (PENDSVSET) and VTOR", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 1U << 28);
             a.loadConstant(2, 0);
             a.loadConstant(0, kScbIcsr);
             a.emit(stm(0, 0x06));
         },
         {}, {}},
        // Waits the fast engine must not take for fixed points: each counts
        // its passes, or ends on a register that moves with time, in a way
        // the wait skipper has to see (RAM bytes and halfwords, the high
        // registers and LR, the flags, a poll block entered from another,
        // reads that change the device).
        {"a wait counting in a RAM byte", Expect::Agree,
         countingWait(1500, [](Assembler& a) { a.loadConstant(6, kData); },
                      [](Assembler& a) {
                          a.emit(immOffset(ImmOffsetOp::Ldrb, 5, 6, 0));
                          a.emit(addsImm8(5, 1));
                          a.emit(immOffset(ImmOffsetOp::Strb, 5, 6, 0));
                      }),
         {}, [](const Outcome& o) { EXPECT_GT(o.ram[kData - emu::kRam.base], 50U); }},
        {"a wait counting in a RAM halfword", Expect::Agree,
         countingWait(3000, [](Assembler& a) { a.loadConstant(6, kData + 2); },
                      [](Assembler& a) {
                          a.emit(immOffset(ImmOffsetOp::Ldrh, 5, 6, 0));
                          a.emit(addsImm8(5, 1));
                          a.emit(immOffset(ImmOffsetOp::Strh, 5, 6, 0));
                      }),
         {}, [](const Outcome& o) { EXPECT_GT(wordAt(o, kData) >> 16, 100U); }},
        {"a wait counting in r8", Expect::Agree,
         countingWait(3000, [](Assembler& a) { a.emit(movsImm(4, 1)); }, [](Assembler& a) { a.emit(addHi(8, 4)); }), {},
         [](const Outcome& o) { EXPECT_GT(o.halt.registers[emu::Reg::R8], 100U); }},
        {"a wait counting in r12", Expect::Agree,
         countingWait(3000, [](Assembler& a) { a.emit(movsImm(4, 1)); }, [](Assembler& a) { a.emit(addHi(12, 4)); }), {},
         [](const Outcome& o) { EXPECT_GT(o.halt.registers[emu::Reg::R12], 100U); }},
        {"a wait counting in LR", Expect::Agree,
         countingWait(3000, [](Assembler& a) { a.emit(movsImm(4, 1)); }, [](Assembler& a) { a.emit(addHi(kLr, 4)); }), {},
         [](const Outcome&) {}},
        // A service of the watchdog in every pass changes nothing a read or
        // a register shows, but each one restarts the watchdog: skipped
        // passes would leave it to bite long before the wait ends.
        // A wait taking exceptions whose handler changes nothing: a pass
        // that takes one is not the same as the passes that follow it.
        {"a wait taking interrupts whose handler returns at once", Expect::Agree,
         [](Assembler& a) { waitForPendingLine(a, 6); },
         [] {
             Frame f = enabling(1U << 5);
             for (std::uint64_t us = 300; us < 5000; us += 370) f.interrupts.push_back({us * 1'000'000ULL, 5});
             f.interrupts.push_back({5'000'000'000ULL, 6});
             return returningAtOnce(f);
         }(),
         [](const Outcome& o) { EXPECT_GT(o.halt.timePs, 5'000'000'000U); }},
        {"a wait reading with interrupts masked, taking them between its reads, whose handler returns at once",
         Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(0, kNvicIspr);
             const Assembler::Label top = a.label();
             a.bind(top);
             a.emit(kCpsid);
             a.emit(immOffset(ImmOffsetOp::Ldr, 4, 0, 0));
             a.emit(kCpsie);
             a.emit(lslsImm(4, 4, 31 - 6));
             a.b(Cond::Pl, top);
         },
         [] {
             Frame f = enabling(1U << 5);
             for (std::uint64_t us = 300; us < 5000; us += 370) f.interrupts.push_back({us * 1'000'000ULL, 5});
             f.interrupts.push_back({5'000'000'000ULL, 6});
             return returningAtOnce(f);
         }(),
         [](const Outcome& o) { EXPECT_GT(o.halt.timePs, 5'000'000'000U); }},
        {"a wait taking SysTick exceptions whose handler returns at once", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, kSyst);
             a.loadConstant(2, 2000);
             a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 1));  // LOAD
             a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 2));  // VAL: cleared
             a.emit(movsImm(2, 7));                         // CLKSOURCE, TICKINT, ENABLE
             a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 0));
             waitForPendingLine(a, 6);
             a.emit(movsImm(2, 0));
             a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 0));
         },
         [] {
             Frame f;
             f.interrupts.push_back({5'000'000'000ULL, 6});
             return returningAtOnce(f);
         }(),
         [](const Outcome& o) { EXPECT_GT(o.halt.timePs, 5'000'000'000U); }},
        {"a wait that services the watchdog in every pass", Expect::Agree,
         countingWait(100000,
                      [](Assembler& a) {
                          a.loadConstant(5, kSimSrvcop);
                          a.emit(movsImm(6, 0x55));
                          a.emit(movsImm(7, 0xAA));
                      },
                      [](Assembler& a) {
                          a.emit(immOffset(ImmOffsetOp::Str, 6, 5, 0));
                          a.emit(immOffset(ImmOffsetOp::Str, 7, 5, 0));
                      }),
         [] {
             Frame f;
             f.watchdog = kWatchdogOnTheBusClock;
             return f;
         }(),
         [](const Outcome& o) { EXPECT_GT(o.halt.timePs, 5'000'000'000U) << "the wait outlasted the watchdog's timeout"; }},
        {"a wait counting in a block before the poll's, which branches back to it", Expect::Agree,
         [](Assembler& a) {
             startSysTick(a, 3000);
             a.emit(movsImm(4, 0));
             const Assembler::Label count = a.label(), poll = a.label();
             a.bind(count);
             a.emit(addsImm8(4, 1));
             a.b(poll);
             a.bind(poll);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
             a.emit(lslsImm(3, 3, 15));
             a.b(Cond::Pl, count);
         },
         {}, [](const Outcome& o) { EXPECT_GT(o.halt.registers[emu::Reg::R4], 100U); }},
        // Each pass flips the carry and leaves every register as it was: the
        // passes' count shows only in the flags, which ADCS then reads.
        {"a wait whose passes change only the carry flag", Expect::Agree,
         [](Assembler& a) {
             startSysTick(a, 3001);
             a.loadConstant(6, 1U << 16);
             a.emit(movsImm(4, 0));
             const Assembler::Label top = a.label(), set = a.label(), tested = a.label();
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
             a.b(Cond::Cs, set);
             a.emit(dataOp(DataOp::Cmp, 3, 3));  // C = 1
             a.b(tested);
             a.bind(set);
             a.emit(dataOp(DataOp::Cmn, 4, 4));  // r4 is 0: C = 0
             a.bind(tested);
             a.emit(dataOp(DataOp::Tst, 3, 6));  // Z from COUNTFLAG, C kept
             a.b(Cond::Eq, top);
             a.emit(dataOp(DataOp::Adcs, 4, 4));
         },
         {}, [](const Outcome&) {}},
        {"a wait for SysTick VAL to fall below a value", Expect::Agree,
         [](Assembler& a) {
             startSysTick(a, 0x2FFFF);
             a.loadConstant(4, 0x10000);
             const Assembler::Label top = a.label();
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 2));
             a.emit(dataOp(DataOp::Cmp, 3, 4));
             a.b(Cond::Hi, top);
         },
         {}, [](const Outcome& o) { EXPECT_LT(o.halt.registers[emu::Reg::R3], 0x10000U); }},
        // COUNTFLAG clears when CTRL is read: a loop that reads it until it
        // reads clear reads it set once, then clear, and that first read must
        // count as a change of the device.
        {"a loop reading SysTick CTRL until COUNTFLAG reads clear, cleared by its first read", Expect::Agree,
         [](Assembler& a) {
             startSysTick(a, 100);
             a.emit(movsImm(4, 200));  // a few wraps' worth: COUNTFLAG is set
             const Assembler::Label delay = a.label(), top = a.label();
             a.bind(delay);
             a.emit(subsImm8(4, 1));
             a.b(Cond::Ne, delay);
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
             a.emit(lslsImm(3, 3, 15));  // COUNTFLAG into N
             a.b(Cond::Mi, top);
         },
         {}, [](const Outcome& o) { EXPECT_LT(o.halt.timePs, 1'000'000'000U) << "ended within a millisecond"; }},
        {"a wait for the RTC prescaler to move eight ticks", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 0x4003D004U);  // TPR
             a.emit(immOffset(ImmOffsetOp::Ldr, 4, 1, 0));
             a.emit(addsImm8(4, 8));
             const Assembler::Label top = a.label();
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
             a.emit(dataOp(DataOp::Cmp, 3, 4));
             a.b(Cond::Cc, top);
         },
         withRtc(), [](const Outcome&) {}},
        {"a wait for the RTC's seconds to step", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 0x4003D000U);  // TSR
             a.emit(immOffset(ImmOffsetOp::Ldr, 4, 1, 0));
             const Assembler::Label top = a.label();
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
             a.emit(dataOp(DataOp::Cmp, 3, 4));
             a.b(Cond::Eq, top);
         },
         [] {
             Frame f = withRtc();
             f.untilPs = 1'200'000'000'000ULL;
             f.instructionLimit = 20'000'000;
             return f;
         }(),
         [](const Outcome& o) { EXPECT_EQ(o.halt.registers[emu::Reg::R3], 1U); }},
        {"a wait for LPUART0's TDRE after a byte, then TC after another", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, 0x40054000U);
             for (const auto& [byte, shift] : {std::pair<unsigned, unsigned>{'o', 8}, {'k', 9}}) {
                 a.emit(movsImm(2, byte));
                 a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 3));  // DATA
                 const Assembler::Label top = a.label();
                 a.bind(top);
                 a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 1));  // STAT
                 a.emit(lslsImm(3, 3, shift));
                 a.b(Cond::Pl, top);
             }
         },
         withLpuart(), [](const Outcome& o) { EXPECT_EQ(o.terminal, "ok"); }},
        // The receiver's flags move in the device's own events, while the
        // core polls; so does the interrupt line they drive, enabled in
        // LPUART0 but not in the NVIC (the core takes no exception, it only
        // sees the line pend).
        {"a wait for LPUART0's RDRF while the terminal types", Expect::Agree,
         receiving([](Assembler& a) { a.emit(immOffset(ImmOffsetOp::Ldr, 4, 1, 3)); }), typing("x"),
         [](const Outcome& o) { EXPECT_EQ(o.halt.registers[emu::Reg::R4], unsigned{'x'}); }},
        {"a wait on NVIC ISPR for LPUART0's line, which RDRF raises", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(1, kLpuart0);
             a.emit(immOffset(ImmOffsetOp::Ldr, 2, 1, 2));  // CTRL: RIE
             a.loadConstant(3, kLpuartRie);
             a.emit(dataOp(DataOp::Orrs, 2, 3));
             a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 2));
             waitForPendingLine(a, kLpuart0Line);
             a.emit(immOffset(ImmOffsetOp::Ldr, 5, 1, 3));  // DATA: the line falls
         },
         typing("x"),
         [](const Outcome& o) {
             EXPECT_EQ(o.halt.registers[emu::Reg::R5], unsigned{'x'});
             EXPECT_GT(o.halt.timePs, 280'000'000U) << "the poll waited for the character's stop bit";
         }},
        // Reading DATA empties the receiver (RDRF clears): a loop that reads
        // it until RXEMPT reads a character, then the empty flag, and the
        // first read must count as a change of the device, or the fast
        // engine takes the loop for a fixed point and skips passes that
        // would each have read RXEMPT.
        {"a loop reading LPUART0's DATA until RXEMPT, RDRF cleared by its first read", Expect::Agree,
         receiving([](Assembler& a) {
             const Assembler::Label top = a.label();
             a.bind(top);
             a.emit(immOffset(ImmOffsetOp::Ldr, 4, 1, 3));  // DATA
             a.emit(lslsImm(3, 4, 19));                     // RXEMPT into N
             a.b(Cond::Pl, top);
         }),
         typing("x"), [](const Outcome& o) { EXPECT_EQ(o.halt.registers[emu::Reg::R4], kLpuartRxEmpty | 'x'); }},
        // The RTC's interrupt line is a level, high while TIF (set from
        // reset) and TIIE are: the handler clears the line's pending bit while it is
        // active, then the source. Taken once: an active line does not pend
        // itself again.
        {"a level interrupt cleared in its handler is taken once", Expect::Agree,
         [](Assembler& a) {
             a.loadConstant(0, 0x4004803CU);  // SIM SCGC6: the RTC's clock gate
             a.loadConstant(1, 1U << 29);
             a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             a.loadConstant(0, 0x4003D01CU);  // RTC IER: TIIE, which the line follows from this write on
             a.emit(movsImm(1, 1));
             a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             a.loadConstant(0, kNvicIser);
             a.loadConstant(1, 1U << 20);
             a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             a.emit(kNop);
         },
         [] {
             Frame f;
             f.handlerPrologue = [](Assembler& a) {
                 a.loadConstant(0, 0xE000E280U);  // NVIC ICPR
                 a.loadConstant(1, 1U << 20);
                 a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
                 a.loadConstant(0, 0x4003D000U);  // RTC TSR: the write clears TIF
                 a.emit(movsImm(1, 0));
                 a.emit(immOffset(ImmOffsetOp::Str, 1, 0, 0));
             };
             return f;
         }(),
         [](const Outcome& o) { EXPECT_EQ(counter(o, 16 + 20), 1U); }},
        // Two loads of one form in a block whose base moves between them,
        // from peripheral registers: each access must carry its own PC.
        {"two word loads of one form from SysTick CTRL and LOAD in a block", Expect::Agree,
         repeated(kSyst, 4, immOffset(ImmOffsetOp::Ldr, 2, 0, 0),
                  [](Assembler& a) {
                      a.emit(addsImm8(0, 4));
                      a.emit(immOffset(ImmOffsetOp::Ldr, 3, 0, 0));
                      a.emit(immOffset(ImmOffsetOp::Str, 3, 0, 0));  // LOAD again
                  }),
         {}, {}},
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
         {}, {}},
    };
    return table;
}

TEST(EngineDiff, HandWrittenProgramsRunTheSameOnBothEngines) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Comparison result = compareEngines(runOf(handWritten(c.body, c.frame)));
        EXPECT_TRUE(endedAtTheFinalBreakpoint(result.reference)) << result.reference.haltText;
        if (c.check) c.check(result.reference);
        if (c.expect == Expect::Agree) {
            EXPECT_EQ(result.verdict, Comparison::Verdict::Agree) << result.difference;
        } else {
            EXPECT_EQ(result.verdict, Comparison::Verdict::Differ)
                << "mended: make this row Expect::Agree (and let its form in, in program_generator.h)";
        }
    }
}

// An interrupt pended from outside at every cycle across a straight block
// of forty instructions: the fast engine, which counts time per block, must
// take it at the instruction boundary the reference engine takes it at
// (the stacked PC and registers are in RAM), a stop falling exactly on a
// boundary included.
TEST(EngineDiff, AnInterruptAtEachCycleOfABlockIsTakenAtTheSameInstruction) {
    const auto body = [](Assembler& a) {
        for (unsigned i = 0; i < 20; ++i) {
            a.emit(addsImm8(0, 1));
            a.emit(dataOp(DataOp::Muls, 1, 0));  // one cycle each on the M0+
        }
    };
    const Comparison plain = compareEngines(runOf(handWritten(body, enabling(1U << 3))));
    ASSERT_TRUE(endedAtTheFinalBreakpoint(plain.reference));
    constexpr std::uint64_t kPsPerCycle = 125'000;  // the core at 8 MHz out of reset
    const std::uint64_t end = plain.reference.cycles;
    unsigned taken = 0;
    for (std::uint64_t cycle = end - 48; cycle <= end + 1; ++cycle) {
        for (const std::uint64_t offset : {std::uint64_t{0}, kPsPerCycle / 2}) {
            Frame f = enabling(1U << 3);
            f.interrupts.push_back({cycle * kPsPerCycle + offset, 3});
            const Comparison c = compareEngines(runOf(handWritten(body, f)));
            EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << "at cycle " << cycle << " + " << offset << " ps:\n" << c.difference;
            taken += counter(c.reference, 16 + 3);
        }
    }
    EXPECT_GT(taken, 80U) << "the interrupts came while the block ran";
}

// A run's instruction limit at every instruction across a wait the fast
// engine skips: it skips whole passes only up to the limit, and halts at the
// instruction the reference engine halts at.
TEST(EngineDiff, AnInstructionLimitInsideASkippedWaitHaltsAtTheSameInstruction) {
    const auto body = countingWait(4000, {}, [](Assembler&) {});
    GeneratedProgram program = handWritten(body);
    const Comparison whole = compareEngines(runOf(program));
    ASSERT_TRUE(endedAtTheFinalBreakpoint(whole.reference));
    ASSERT_GT(whole.fast.skipped, 0U) << "the fast engine skips this wait";
    const std::uint64_t all = whole.reference.instructions;
    for (std::uint64_t limit = all - 700; limit < all; limit += 7) {
        program.instructionLimit = limit;
        const Comparison c = compareEngines(runOf(program));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << "limit " << limit << ":\n" << c.difference;
        EXPECT_EQ(c.reference.halt.reason, emu::HaltReason::InstructionLimit);
        EXPECT_EQ(c.reference.instructions, limit);
    }
}

// A delay of SysTick wraps as firmware counts them: COUNTFLAG waited for
// (CTRL in r1, its mask in r2, CTRL's `ctrl` bits set), then `count` steps
// r7 from `start` and the loop goes back to the wait while `goesOn`.
std::function<void(Assembler&)> countedWraps(std::uint32_t reload, std::uint32_t start, std::function<void(Assembler&)> count,
                                             Cond goesOn, std::uint32_t ctrl = 5) {
    return [=](Assembler& a) {
        startSysTick(a, reload);
        if (ctrl != 5) {
            a.emit(movsImm(2, ctrl));
            a.emit(immOffset(ImmOffsetOp::Str, 2, 1, 0));
        }
        a.loadConstant(7, start);
        a.loadConstant(2, 1U << 16);
        const Assembler::Label poll = a.label();
        a.bind(poll);
        a.emit(immOffset(ImmOffsetOp::Ldr, 3, 1, 0));
        a.emit(dataOp(DataOp::Tst, 3, 2));
        a.b(Cond::Eq, poll);
        count(a);
        a.b(goesOn, poll);
        a.emit(movHi(8, 7));  // the count as the loop left it
    };
}

void downByOneToZero(Assembler& a) {
    a.emit(subsImm8(7, 1));
    a.emit(cmpImm(7, 0));
}

// A counted delay of wraps (the firmware's one-second delay is one): every
// pass of the whole loop after the first is the one before but for the
// counter, and the fast engine passes over them without running them. Both
// engines agree in every form of the count, with other devices' events
// during the wait, with interrupts taken in it (one handler moving SysTick's
// phase), with TICKINT, and with wraps faster than the loop.
TEST(EngineDiff, ACountedDelayOfWrapsRunsTheSameOnBothEngines) {
    Frame interrupted = enabling(1U << 3);
    for (const std::uint64_t at : {1'100'000'000ULL, 2'345'000'000ULL, 4'000'125'000ULL})
        interrupted.interrupts.push_back({at, 3});
    Frame rephasing = interrupted;
    rephasing.handlerPrologue = [](Assembler& a) {
        a.loadConstant(0, kSyst);
        a.emit(immOffset(ImmOffsetOp::Str, 0, 0, 2));  // VAL: the count starts again
    };
    const struct {
        const char* name;
        std::function<void(Assembler&)> body;
        Frame frame;
        std::uint32_t count;  // r8: the counter as the loop left it
        bool passedOver;      // most of the wraps not run by the fast engine
    } rows[] = {
        {"subs #1, cmp #0, bne", countedWraps(999, 60, downByOneToZero, Cond::Ne), {}, 0, true},
        {"subs #1, bne", countedWraps(999, 60, [](Assembler& a) { a.emit(subsImm8(7, 1)); }, Cond::Ne), {}, 0, true},
        {"adds #1, cmp #70, bne", countedWraps(1499, 5, [](Assembler& a) {
             a.emit(addsImm8(7, 1));
             a.emit(cmpImm(7, 70));
         }, Cond::Ne), {}, 70, true},
        {"adds #1, cmp #70, blo", countedWraps(1499, 5, [](Assembler& a) {
             a.emit(addsImm8(7, 1));
             a.emit(cmpImm(7, 70));
         }, Cond::Cc), {}, 70, true},
        {"subs r7, r7, #3, bgt", countedWraps(2000, 100, [](Assembler& a) { a.emit(subsImm3(7, 7, 3)); }, Cond::Gt), {},
         0xFFFFFFFEU, true},
        {"with LPUART0 sending", countedWraps(7999, 50, downByOneToZero, Cond::Ne), withLpuart(), 0, true},
        {"with the RTC counting", countedWraps(7999, 50, downByOneToZero, Cond::Ne), withRtc(), 0, true},
        {"interrupted three times", countedWraps(7999, 60, downByOneToZero, Cond::Ne), interrupted, 0, true},
        {"interrupted by a handler that writes VAL", countedWraps(7999, 60, downByOneToZero, Cond::Ne), rephasing, 0, true},
        {"with TICKINT", countedWraps(1999, 30, downByOneToZero, Cond::Ne, 7), {}, 0, false},
        {"wraps faster than the loop", countedWraps(3, 200, downByOneToZero, Cond::Ne), {}, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Frame frame = row.frame;
        frame.untilPs = 300'000'000'000ULL;
        const Comparison c = compareEngines(runOf(handWritten(row.body, frame)));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << c.difference;
        EXPECT_TRUE(endedAtTheFinalBreakpoint(c.reference)) << c.reference.haltText;
        EXPECT_EQ(c.reference.halt.registers[emu::Reg::R8], row.count);
        if (row.passedOver) {
            EXPECT_GT(c.fast.skipped, c.fast.instructions * 9 / 10) << "the wraps passed over";
        }
    }
    // Every wrap but the first few and the last passed over: the
    // instructions the fast engine runs do not grow with the count (run
    // wrap by wrap, 360 wraps more would be 360 passes of C and of P at least).
    const auto executed = [](std::uint32_t wraps) {
        Frame frame;
        frame.untilPs = 300'000'000'000ULL;
        const Comparison c = compareEngines(runOf(handWritten(countedWraps(999, wraps, downByOneToZero, Cond::Ne), frame)));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << c.difference;
        return static_cast<std::int64_t>(c.fast.instructions - c.fast.skipped);
    };
    EXPECT_LT(std::abs(executed(400) - executed(40)), 50);
}

// A run's time limit and its instruction limit at points across a counted
// delay of wraps: the fast engine stops where the reference engine does.
TEST(EngineDiff, ALimitInsideACountedDelayHaltsAtTheSameInstruction) {
    GeneratedProgram program = handWritten(countedWraps(999, 40, downByOneToZero, Cond::Ne));
    const Comparison whole = compareEngines(runOf(program));
    ASSERT_TRUE(endedAtTheFinalBreakpoint(whole.reference));
    constexpr std::uint64_t kPsPerCycle = 125'000;
    const std::uint64_t instructions = whole.reference.instructions, cycles = whole.reference.cycles;
    for (std::uint64_t limit = instructions / 3; limit < instructions; limit += instructions / 17 + 1) {
        program.instructionLimit = limit;
        const Comparison c = compareEngines(runOf(program));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << "instruction limit " << limit << ":\n" << c.difference;
        EXPECT_EQ(c.reference.halt.reason, emu::HaltReason::InstructionLimit);
    }
    program.instructionLimit = whole.reference.instructions * 2;
    for (std::uint64_t cycle = cycles / 3; cycle < cycles; cycle += cycles / 13 + 3) {
        program.untilPs = cycle * kPsPerCycle + kPsPerCycle / 3;
        const Comparison c = compareEngines(runOf(program));
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << "time limit at cycle " << cycle << ":\n" << c.difference;
        EXPECT_EQ(c.reference.halt.reason, emu::HaltReason::TimeLimit);
    }
}

// A run's time limit falling while an exception is taken: both engines must
// end the run at the same instruction boundary, the handler's first
// instruction, the first boundary after the limit (the reference engine ran
// that instruction too, until the core looked at the time with the entry's
// cycles counted).
TEST(EngineDiff, ATimeLimitDuringAnExceptionEntryEndsBothRunsAtTheSameBoundary) {
    constexpr Expect kExpect = Expect::Agree;
    const auto body = [](Assembler& a) {
        a.emit(movsImm(5, 200));
        const Assembler::Label top = a.label();
        a.bind(top);
        a.emit(addsImm8(4, 1));
        a.emit(subsImm8(5, 1));
        a.b(Cond::Ne, top);
    };
    constexpr std::uint64_t kPsPerCycle = 125'000;
    const Comparison plain = compareEngines(runOf(handWritten(body, enabling(1U << 3))));
    ASSERT_TRUE(endedAtTheFinalBreakpoint(plain.reference));
    const std::uint64_t limit = (plain.reference.cycles - 300) * kPsPerCycle;
    unsigned differing = 0;
    std::string first;
    for (std::uint64_t before = 0; before <= 24; ++before) {
        Frame f = enabling(1U << 3);
        f.untilPs = limit;
        f.interrupts.push_back({limit - before * kPsPerCycle, 3});
        const Comparison c = compareEngines(runOf(handWritten(body, f)));
        EXPECT_EQ(c.reference.halt.reason, emu::HaltReason::TimeLimit);
        if (c.verdict == Comparison::Verdict::Differ) {
            if (first.empty()) first = "the interrupt " + std::to_string(before) + " cycles before the limit:\n" + c.difference;
            ++differing;
        }
    }
    if (kExpect == Expect::Agree) EXPECT_EQ(differing, 0U) << first;
    else EXPECT_GT(differing, 0U) << "mended: make this Expect::Agree";
}

// The compute programs of tests/bench/shapes, shortened to a few thousand
// passes (their word `passes` changed in flash): both engines must give the
// same result, cycles and everything else.
TEST(EngineDiff, TheComputeProgramsOfDifferentShapesRunTheSameOnBothEngines) {
    const std::string names = TDR71X_SHAPES;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t comma = std::min(names.find(',', at), names.size());
        const std::string name = names.substr(at, comma - at);
        at = comma + 1;
        SCOPED_TRACE(name);
        const std::string path = std::string(TDR71X_SHAPE_PROGRAMS) + "/" + name + ".elf";
        const emu::FirmwareImage image = emu::FirmwareImage::load(path);
        const emu::Symbol* passes = image.symbol("passes");
        ASSERT_NE(passes, nullptr);
        std::ifstream file(path, std::ios::binary);
        enginediff::Run run;
        run.image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        run.format = emu::ImageFormat::Elf;
        run.untilPs = 10'000'000'000'000ULL;  // ten virtual seconds, far more than they need
        run.instructionLimit = 50'000'000;
        const std::uint32_t count = name == "memcpy_memset" || name == "watchdog_loop" ? 40U : 3000U;
        run.words.push_back({passes->address, count});
        const Comparison c = compareEngines(run);
        EXPECT_EQ(c.verdict, Comparison::Verdict::Agree) << c.difference;
        EXPECT_EQ(c.reference.halt.reason, emu::HaltReason::Breakpoint) << c.reference.haltText;
        EXPECT_EQ(c.reference.halt.breakpoint, 0xABU) << c.reference.haltText;
        EXPECT_GT(c.reference.instructions, 5U * count) << "the loop ran its passes";
    }
}

}  // namespace
}  // namespace tdr71x::enginediff
