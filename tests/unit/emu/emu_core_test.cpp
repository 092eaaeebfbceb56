// The emulated core on small Thumb programs: reset, peripheral accesses,
// faults, exception entry and return, PRIMASK, WFI and the sleep modes, the
// VLLS3 wake-up reset, lockup, priorities, virtual time and the debugger's
// view (breakpoints, steps, memory).
#include "emu_core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core_state.h"
#include "device_registers.h"
#include "model_printers.h"
#include "programs.h"

namespace tdr71x::emu {
namespace {

namespace reg = tdr71x::test::reg;

using model::kPsPerMs;
using model::kPsPerSecond;
using model::kPsPerUs;
using model::PowerMode;
using model::ResetKind;

// A second is 10^12 ps, so one cycle at 8 MHz lasts 10^12 / 8,000,000 = 125,000 ps. The tests that
// turn cycle counts into virtual time with it hold as long as their program leaves the core clock
// at 8 MHz.
constexpr std::uint64_t kPsPerCycleAt8MHz = 125'000U;

// A device model with the core in front of it, running one test program.
struct Board {
    // The order of these members matters: C++ builds them as declared and destroys them in
    // reverse. The core is given a reference to the device, so the device has to exist before it
    // and outlive it.
    model::Device device;
    FirmwareImage image;
    EmuCore core;

    // Loading comes before the reset, because the reset takes the stack pointer and the entry from
    // the vector table in flash. The last write goes over the device's bus, so a test that counts
    // accesses takes the log's size after the board is built.
    explicit Board(std::string_view program, EmuCore::Options options = {})
        : image(FirmwareImage::load(test::programPath(program))), core(device, options) {
        core.load(image);
        core.reset();
        device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as a start-up leaves it
    }
    // Builds the options inside a lambda called on the spot, since a delegating constructor has no
    // body in which to set a field before the other one runs. All options but the engine keep
    // their defaults.
    Board(std::string_view program, Engine engine) : Board(program, [engine] {
        EmuCore::Options options;
        options.engine = engine;
        return options;
    }()) {}

    // Throws on an unknown name, so that a misspelt label fails the test with that name instead of
    // going on from a null symbol.
    std::uint32_t at(std::string_view name) const {
        const Symbol* s = image.symbol(name);
        if (!s) throw std::logic_error("the program has no symbol " + std::string(name));
        return s->address;
    }
    // Moves the PC alone: the stack pointer and the other registers stay as the reset left them,
    // and the start-up code at the program's own entry is passed over unless `entry` names it. To
    // be called before the run it is meant for.
    void start(std::string_view entry) { core.setReg(Reg::Pc, at(entry)); }
    // Counts in words, not bytes: index 3 reads 12 bytes past the symbol. An address the core
    // cannot read gives an empty optional, on which value() throws.
    std::uint32_t word(std::string_view variable, unsigned index = 0) const {
        return core.readWord(at(variable) + 4 * index).value();
    }
    // Splits the value into bytes with the lowest first, the order in which the core reads a word:
    // 0xFFFFFFF5 is written as F5 FF FF FF. It goes through the debugger's write, so no
    // instruction is executed and no virtual time passes. gtest's ASSERT_TRUE needs a function
    // that returns void.
    void setWord(std::string_view variable, std::uint32_t value) {
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                       static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        ASSERT_TRUE(core.writeMemory(at(variable), bytes));
    }
    // Pends an interrupt line at `timePs`, as software writing NVIC ISPR would.
    void pendAt(std::uint64_t timePs, unsigned line) {
        device.clock().at(timePs, [this, line] { device.write(reg::NVIC_ISPR, 4, 1U << line); });
    }
    // `untilPs` is a point in virtual time, not a length. A second run with the same limit gets
    // just what is left of it, so a test that runs on after a long wait passes a later limit.
    Halt run(std::uint64_t untilPs = 100 * kPsPerMs) { return core.runUntil(untilPs); }
};

::testing::AssertionResult stoppedAt(const Halt& halt, std::uint8_t bkpt) {
    // The number in a BKPT tells which end of its program the core reached, so both the reason and
    // the number have to match: a halt at another BKPT is a failure too.
    if (halt.reason == HaltReason::Breakpoint && halt.breakpoint == bkpt) return ::testing::AssertionSuccess();
    // The braces widen the number to unsigned; as a uint8_t it would be printed as a character.
    // The registers go into the message because a wrong ending is seldom clear from the halt
    // alone.
    return ::testing::AssertionFailure() << "expected bkpt #" << unsigned{bkpt} << ", got " << halt.describe() << "\n"
                                         << halt.registers.describe();
}

// ---- Reset and the bus.

TEST(EmuCore, ResetTakesStackPointerAndEntryFromTheVectorTable) {
    // The first block of checks reads the registers before anything has run, so they show the
    // reset alone. Each of the other values then comes from the single instruction in front of the
    // BKPT.
    Board board("reset");
    const Registers r = board.core.registers();
    EXPECT_EQ(r[Reg::Sp], 0x20006000U);
    EXPECT_EQ(r[Reg::Msp], 0x20006000U);
    EXPECT_EQ(r[Reg::Pc], board.at("reset_handler"));
    EXPECT_EQ(r[Reg::Lr], 0xFFFFFFFFU);
    EXPECT_EQ(r[Reg::Xpsr], 0x01000000U) << "Thumb, Thread mode";
    EXPECT_EQ(r[Reg::Primask], 0U);
    EXPECT_EQ(r[Reg::Control], 0U);

    const Halt halt = board.run();
    ASSERT_TRUE(stoppedAt(halt, 1));
    EXPECT_EQ(halt.registers[Reg::Pc], board.at("stop_here"));
    EXPECT_EQ(halt.registers[Reg::R0], 42U);

    // Going on executes the BKPT again: the core stays where it halted.
    const Halt again = board.run();
    ASSERT_TRUE(stoppedAt(again, 1));
    EXPECT_EQ(again.registers[Reg::Pc], board.at("stop_here"));
    EXPECT_EQ(board.core.instructions(), 1U) << "the BKPT itself does not count as executed";
}

// Armv6-M ignores the two low bits of the stack pointer, at reset and in MSR:
// 0x20005FFF is taken as 0x20005FFC, and the push after it is not unaligned.
TEST(EmuCore, TheTwoLowBitsOfAStackPointerAreIgnoredAtResetAndInMsr) {
    Board board("unaligned_stack");
    // Clearing the two low bits makes 0x20005FFC of 0x20005FFF. The image applies the rule by
    // itself, before a core is involved, and the core has to agree with it.
    EXPECT_EQ(board.image.initialStackPointer(), 0x20005FFCU);
    EXPECT_EQ(board.core.registers()[Reg::Sp], 0x20005FFCU);
    const Halt halt = board.run();
    ASSERT_TRUE(stoppedAt(halt, 1));
    EXPECT_EQ(halt.registers[Reg::R0], 0x20005FFCU) << "after reset";
    EXPECT_EQ(halt.registers[Reg::R2], 0x20005FFCU) << "after MSR MSP";
    EXPECT_EQ(halt.registers[Reg::R3], 0x20005FF8U) << "after the push";
    // The two bits are dropped on the way into the stack pointer, not from the general register
    // that is pushed. The push therefore moves SP from 0x20005FFC down to 0x20005FF8 while the
    // word it stores is still 0x20005FFF.
    EXPECT_EQ(halt.registers[Reg::R4], 0x20005FFFU) << "the word pushed";
    EXPECT_EQ(halt.registers[Reg::R5], 0x20005FFCU) << "after MSR PSP";

    // The wake-up reset takes the vector again the same way.
    board.device.reset(ResetKind::VllsWakeup);
    // The reset does not set virtual time back, so the limit is reckoned from the present time.
    EXPECT_TRUE(stoppedAt(board.run(board.device.nowPs() + kPsPerMs), 1));
    EXPECT_EQ(board.core.registers()[Reg::R0], 0x20005FFCU);
}

// Follows what flash holds over a row of loads on one core, then over the first load of cores
// built for it. Two addresses serve as probes: 0x3FFF0, near the end of flash, which no image used
// here fills, and 0x110, where the longer image has code and the short one has none.
TEST(EmuCore, LoadPutsTheImageInFlashAtItsLoadAddresses) {
    Board board("reset");
    // The second segment is initialised data: its load address is in flash, and it is the start-up
    // code that copies it to RAM. The same word is thus found at `data.address` while RAM still
    // reads 0.
    const Segment& data = board.image.segments()[1];
    EXPECT_EQ(board.core.readWord(data.address), 0x12345678U);
    EXPECT_EQ(board.core.readWord(0x1FFFE000U), 0U) << "RAM is the start-up code's to initialise";
    EXPECT_EQ(board.core.readWord(0), 0x20006000U);
    EXPECT_EQ(board.core.readWord(0x3FFFCU), 0xFFFFFFFFU) << "the rest of flash reads erased";
    // Loaded over a longer image and bytes written where neither has any: erased again.
    const std::uint8_t written[4] = {1, 2, 3, 4};
    ASSERT_TRUE(board.core.writeMemory(0x3FFF0U, written));
    board.core.load(FirmwareImage::load(test::programPath("counted")));
    // Makes sure that the longer image did put something at 0x110. Without this the later check
    // for 0xFFFFFFFF there would hold even if the second load erased nothing.
    ASSERT_NE(board.core.readWord(0x110U), 0xFFFFFFFFU) << "the longer image's code";
    board.core.load(board.image);
    EXPECT_EQ(board.core.readWord(0x3FFF0U), 0xFFFFFFFFU) << "bytes written before the loads";
    EXPECT_EQ(board.core.readWord(0x110U), 0xFFFFFFFFU) << "the longer image's code, where this one has none";
    EXPECT_EQ(board.core.readWord(data.address), 0x12345678U);
    // A fresh core's first load, after a write to its flash or a state put back into it.
    const auto loadedAfter = [&](const std::function<void(EmuCore&)>& before) {
        // A new device and core each time, because the case of interest is the first load a core
        // gets: `before` alters the flash ahead of it, and the two probes are read after it. A
        // core that took its flash for erased until its first load would fail here.
        model::Device device;
        EmuCore fresh(device);
        before(fresh);
        fresh.load(board.image);
        return std::pair{fresh.readWord(0x3FFF0U), fresh.readWord(0x110U)};
    };
    EXPECT_EQ(loadedAfter([&](EmuCore& c) { ASSERT_TRUE(c.writeMemory(0x3FFF0U, written)); }),
              std::pair(std::optional<std::uint32_t>(0xFFFFFFFFU), std::optional<std::uint32_t>(0xFFFFFFFFU)));
    board.core.load(FirmwareImage::load(test::programPath("counted")));
    // The saved state holds the whole flash with the longer image in it, so restoring it is a
    // second way to get foreign code into a core that has loaded nothing yet.
    const CoreState longer = board.core.saveState();
    EXPECT_EQ(loadedAfter([&](EmuCore& c) { c.restoreState(longer); }),
              std::pair(std::optional<std::uint32_t>(0xFFFFFFFFU), std::optional<std::uint32_t>(0xFFFFFFFFU)));
}

// Checks the accesses twice: through the values the program reads back into registers, and through
// the device's log. The program first opens the LCD's clock gate by setting bit 19 of SCGC5, which
// makes 0x00080182 of 0x00000182; with the gate closed the accesses that follow would fault.
TEST(EmuCore, PeripheralAccessesReachTheModelAtTheirWidths) {
    Board board("mmio");
    // Taken once the board is built, so that the constructor's own write to the watchdog register
    // is not among the six accesses expected.
    const std::size_t mark = board.device.accessLog().size();
    const Halt halt = board.run();
    ASSERT_TRUE(stoppedAt(halt, 2));
    EXPECT_EQ(halt.registers[Reg::R3], 0x08900213U);
    EXPECT_EQ(halt.registers[Reg::R4], 0x11U);
    EXPECT_EQ(board.device.peek(reg::LCD_GCR, 4), 0x08900213U);

    const std::vector<model::Access> log = board.device.accessLog().since(mark);
    ASSERT_EQ(log.size(), 6U);
    const struct {
        std::uint32_t address;
        std::uint8_t width;
        model::Dir dir;
        std::uint32_t value;
    } expected[] = {
        {reg::SIM_SCGC5, 4, model::Dir::Read, 0x00000182U},         {reg::SIM_SCGC5, 4, model::Dir::Write, 0x00080182U},
        {reg::LCD_GCR, 4, model::Dir::Write, 0x08900213U},       {reg::LCD_GCR, 4, model::Dir::Read, 0x08900213U},
        {reg::LCD_GCR + 0x25, 1, model::Dir::Write, 0x11U},      {reg::LCD_GCR + 0x25, 1, model::Dir::Read, 0x11U},
    };
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].address, expected[i].address) << i;
        EXPECT_EQ(log[i].width, expected[i].width) << i;
        EXPECT_EQ(log[i].dir, expected[i].dir) << i;
        EXPECT_EQ(log[i].value, expected[i].value) << i;
        EXPECT_FALSE(log[i].faulted) << i;
        if (i > 0) {
            // Strictly later, not just no earlier: the six accesses are made by six instructions,
            // and the cycles of each are added to the clock before the device sees its access.
            EXPECT_GT(log[i].timePs, log[i - 1].timePs) << "time moves on with every instruction";
        }
    }
}

// ---- Faults.

TEST(EmuCore, FaultsBecomeHardFaultsThatReportWhatAndWhere) {
    // An instruction that faults while it executes is found by its label in `at`. A failed fetch
    // has no such instruction, so `at` is null and `pc` is the address jumped to. That is also why
    // 0xFFFFFFF8 is expected for an EXC_RETURN value branched to in Thread mode: it has lost bit
    // 0, the Thumb bit. `address` is empty for the kinds that report no accessed address.
    const struct {
        const char* entry;
        FaultKind kind;
        const char* at;              // label of the faulting instruction, if in the program
        std::uint32_t pc;            // otherwise the address the core faulted at
        std::optional<std::uint32_t> address;
        const char* what;
    } cases[] = {
        {"gated", FaultKind::Bus, "gated_at", 0, reg::LCD_GCR, "(LCD GCR): the block's clock gate is closed"},
        {"no_register", FaultKind::Bus, "no_register_at", 0, 0x40047004U, "no register there"},
        {"wrong_width", FaultKind::Bus, "wrong_width_at", 0, reg::SIM_SCGC5, "does not support this width"},
        {"unmapped", FaultKind::Unmapped, "unmapped_at", 0, 0x60000000U, "32-bit read at 0x60000000: nothing is mapped"},
        {"flash_write", FaultKind::FlashWrite, "flash_write_at", 0, 0x100U, "flash is read-only"},
        {"unaligned", FaultKind::Unaligned, "unaligned_at", 0, std::nullopt, "unaligned access"},
        {"undefined", FaultKind::UndefinedInstruction, "undefined_at", 0, std::nullopt, "undefined instruction DE07"},
        {"thumb2_only", FaultKind::UndefinedInstruction, "thumb2_only_at", 0, std::nullopt, "undefined instruction"},
        {"fetch_unmapped", FaultKind::Fetch, nullptr, 0x60000000U, 0x60000000U, "nothing executable is there"},
        {"fetch_peripheral", FaultKind::Fetch, nullptr, 0x40000000U, 0x40000000U, "peripherals are execute-never"},
        {"arm_state", FaultKind::InvalidState, "arm_target", 0, std::nullopt, "Thumb bit clear"},
        {"exc_return_in_thread", FaultKind::Fetch, nullptr, 0xFFFFFFF8U, 0xFFFFFFF8U, "EXC_RETURN value in Thread mode"},
        {"svc_masked", FaultKind::SvcEscalation, "svc_masked_at", 0, std::nullopt, "SVC where"},
    };
    for (const auto& c : cases) {
        // Each case runs both ways. Without the option the core goes straight into the HardFault
        // handler and stops at its BKPT. With it the first run halts ahead of the exception, and a
        // second run takes it. From there on the same checks apply, so halting must not change
        // what the handler finds.
        for (const bool haltOnFault : {false, true}) {
            SCOPED_TRACE(std::string(c.entry) + (haltOnFault ? ", halting on the fault" : ""));
            EmuCore::Options options;
            options.haltOnFault = haltOnFault;
            Board board("faults", options);
            std::vector<Fault> faults;
            board.core.faulted.connect([&](const Fault& f) { faults.push_back(f); });
            board.start(c.entry);
            const std::uint32_t pc = c.at ? board.at(c.at) : c.pc;

            Halt halt = board.run();
            if (haltOnFault) {
                ASSERT_EQ(halt.reason, HaltReason::Fault) << halt.describe();
                ASSERT_TRUE(halt.fault.has_value());
                EXPECT_EQ(halt.fault->kind, c.kind);
                EXPECT_EQ(halt.registers[Reg::Pc], pc) << "halted on the faulting instruction";
                EXPECT_TRUE(faults.empty()) << "the HardFault is taken only when the core goes on";
                halt = board.run();
            }
            ASSERT_TRUE(stoppedAt(halt, 3));
            // The program's handler loads the return address from the stacked frame into r1. For a
            // fault this is the faulting instruction itself, not the one after it.
            EXPECT_EQ(halt.registers[Reg::R1], pc) << "the stacked return address";
            EXPECT_EQ(halt.registers[Reg::R2], 3U) << "IPSR: HardFault";
            ASSERT_EQ(faults.size(), 1U);
            const Fault& f = faults[0];
            EXPECT_EQ(f.kind, c.kind);
            EXPECT_EQ(f.pc, pc);
            EXPECT_EQ(f.address, c.address);
            EXPECT_NE(f.what.find(c.what), std::string::npos) << f.what;
            // The message names the place by symbol where the program has a label for it; the
            // targets of failed fetches lie outside the program and have none.
            if (c.at) {
                EXPECT_NE(f.what.find(board.core.describeAddress(pc)), std::string::npos) << f.what;
            }
            // The device's own account of a refused access comes with bus faults alone; the other
            // kinds are found by the core before a peripheral is asked.
            EXPECT_EQ(f.bus.has_value(), c.kind == FaultKind::Bus);
        }
    }
}

// Two ways into a lockup: an access that faults inside the HardFault handler, and a stack pointer
// outside RAM, where the frame of the exception cannot be stored, so that no handler can be
// entered at all.
TEST(EmuCore, AFaultInHardFaultIsALockupReportedWithTheRegisters) {
    const struct {
        const char* entry;
        FaultKind kind;
        const char* what;
    } cases[] = {
        {"fault_in_handler", FaultKind::Unmapped, "read at 0x60000004: nothing is mapped there at pc"},
        {"no_stack", FaultKind::Stacking, "is outside RAM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Board board("lockup");
        board.start(c.entry);
        const Halt halt = board.run();
        ASSERT_EQ(halt.reason, HaltReason::Lockup) << halt.describe();
        ASSERT_TRUE(halt.fault.has_value());
        EXPECT_EQ(halt.fault->kind, c.kind);
        EXPECT_NE(halt.describe().find(c.what), std::string::npos) << halt.describe();
        EXPECT_TRUE(board.core.lockedUp());
        const std::string registers = halt.registers.describe();
        EXPECT_NE(registers.find("pc="), std::string::npos);
        EXPECT_NE(registers.find("control="), std::string::npos);

        // Running a locked-up core returns the same halt with the instruction count unchanged, so
        // nothing is executed on the way. A reset is what ends the state: the program then starts
        // from its entry, not from `c.entry`, and reaches its first BKPT.
        const std::uint64_t executed = board.core.instructions();
        EXPECT_EQ(board.run().reason, HaltReason::Lockup) << "a locked-up core does not go on";
        EXPECT_EQ(board.core.instructions(), executed);

        board.core.reset();
        EXPECT_FALSE(board.core.lockedUp());
        EXPECT_TRUE(stoppedAt(board.run(), 1)) << "a reset ends the lockup";
    }
    Board board("lockup");
    board.start("fault_in_handler");
    const Halt halt = board.run();
    EXPECT_EQ(halt.registers[Reg::Pc], board.at("hardfault_at"));
    // The low six bits of xPSR are the number of the active exception, and HardFault is number 3:
    // the core locked up while still inside the handler.
    EXPECT_EQ(halt.registers[Reg::Xpsr] & 0x3FU, 3U) << "in HardFault";
}

// ---- Exceptions.

TEST(EmuCore, InterruptEntryStacksTheFrameAndReturnRestoresTheInterruptedCode) {
    // The frame is eight words, 0x20 bytes. From 0x20005000 it begins at 0x20004FE0. 0x20004FFC is
    // not a multiple of 8, so the core first drops to 0x20004FF8 and the frame begins at
    // 0x20004FD8; bit 9 of the stacked xPSR tells the return to add those 4 bytes back.
    const struct {
        const char* entry;
        std::uint32_t sp;
        std::uint32_t frame;
    } cases[] = {
        {"wait_aligned", 0x20005000U, 0x20004FE0U},
        {"wait_misaligned", 0x20004FFCU, 0x20004FD8U},  // realigned to 8 bytes, noted in the stacked xPSR
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Board board("exceptions");
        board.start(c.entry);
        board.pendAt(kPsPerMs, 20);
        const Halt halt = board.run(2 * kPsPerMs);
        // The program loops at `wait_here` for good, so ending at the time limit is the expected
        // outcome. The interrupt comes at 1 ms, which leaves the handler a whole millisecond to
        // finish and return.
        ASSERT_EQ(halt.reason, HaltReason::TimeLimit) << halt.describe();
        ASSERT_EQ(board.word("count"), 1U);

        EXPECT_EQ(board.word("record", 0), 36U) << "IPSR: IRQ 20";
        EXPECT_EQ(board.word("record", 1), 0xFFFFFFF9U) << "EXC_RETURN: Thread mode, main stack";
        EXPECT_EQ(board.word("record", 2), c.frame) << "SP in the handler";
        // In the order the core stacks them: r0 to r3, r12, lr, the return address, then xPSR. The
        // 0 holds the place of xPSR, which the loop leaves out because it is checked below by its
        // bits.
        const std::uint32_t frame[8] = {0x10101010U, 0x11111111U, 0x12121212U, 0x13131313U,
                                        0x1C1C1C1CU, 0x1E1E1E1EU, board.at("wait_here"), 0};
        for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(board.word("record", 3 + i), frame[i]) << "frame word " << i;
        const std::uint32_t stackedXpsr = board.word("record", 10);
        EXPECT_EQ(stackedXpsr & 0xC1000000U, 0x81000000U) << "N set, Z clear, Thumb";
        // The expected bit is worked out from the case itself: 0x20004FE0 + 0x20 is the original
        // 0x20005000, so 0; 0x20004FD8 + 0x20 is 0x20004FF8 and not 0x20004FFC, so 1.
        EXPECT_EQ((stackedXpsr >> 9) & 1U, c.sp != c.frame + 0x20 ? 1U : 0U) << "stack realignment bit";
        EXPECT_EQ(stackedXpsr & 0x3FU, 0U) << "taken from Thread mode";

        // Back in the loop with everything as it was.
        const Registers& r = halt.registers;
        EXPECT_EQ(r[Reg::Pc], board.at("wait_here"));
        // The handler is free to change r0 to r3 and r12, which come back from the frame; r4 to r7
        // are not in it and have to survive the handler. Each register has a value of its own, so
        // that two swapped ones would show.
        const std::uint32_t values[] = {0x10101010U, 0x11111111U, 0x12121212U, 0x13131313U,
                                        0x14141414U, 0x15151515U, 0x16161616U, 0x97171717U};
        for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(r.values[i], values[i]) << "r" << i;
        EXPECT_EQ(r[Reg::R12], 0x1C1C1C1CU);
        EXPECT_EQ(r[Reg::Lr], 0x1E1E1E1EU);
        EXPECT_EQ(r[Reg::Sp], c.sp);
        EXPECT_EQ(r[Reg::Xpsr] & 0xC100003FU, 0x81000000U) << "flags back, Thread mode";
    }
}

TEST(EmuCore, SupervisorCallRunsItsHandlerAndReturnsPastTheSvc) {
    Board board("exceptions");
    board.start("supervisor");
    const Halt halt = board.run();
    ASSERT_TRUE(stoppedAt(halt, 10));
    // An SVC returns to the instruction behind it, unlike a fault, which returns to the
    // instruction that caused it. Returning to the SVC would call the handler again without end.
    EXPECT_EQ(halt.registers[Reg::Pc], board.at("after_svc"));
    EXPECT_EQ(board.word("svc_number"), 0x5AU);
}

TEST(EmuCore, PrimaskHoldsAPendingInterruptUntilItIsCleared) {
    // The program reads the handler's count into three registers at three moments, so the order 0,
    // 1, 2 shows that each pending interrupt was held while masked and then taken before the next
    // count was read. Both ways of clearing PRIMASK are tried, as each has to look for pending
    // interrupts by itself.
    Board board("masking");
    board.start("masked");
    const Halt halt = board.run();
    ASSERT_TRUE(stoppedAt(halt, 4));
    EXPECT_EQ(halt.registers[Reg::R5], 1U) << "PRIMASK read back after CPSID";
    EXPECT_EQ(halt.registers[Reg::R2], 0U) << "not taken while masked";
    EXPECT_EQ(halt.registers[Reg::R3], 1U) << "taken right after CPSIE";
    EXPECT_EQ(halt.registers[Reg::R4], 2U) << "taken right after MSR PRIMASK";
}

// The handler of IRQ 20 returns with the value the test puts in RAM. An empty `fault` marks a
// return that is valid. Whether 0xFFFFFFF1 or 0xFFFFFFF9 is valid depends on what is active: the
// first needs another active exception to go back to, the second needs there to be none.
TEST(EmuCore, InvalidExceptionReturnsAreHardFaults) {
    const struct {
        std::uint32_t excReturn;
        bool nested;  // IRQ 20 preempted the handler of IRQ 7, still active
        std::optional<FaultKind> fault;
    } cases[] = {
        {0xFFFFFFF9U, false, std::nullopt},                        // valid: back to Thread mode
        {0xFFFFFFF5U, false, FaultKind::InvalidExceptionReturn},   // no such return
        {0xFFFFFFF1U, false, FaultKind::InvalidExceptionReturn},   // to Handler mode from the only active exception
        {0xFFFFFFE9U, false, FaultKind::InvalidExceptionReturn},   // bits 27:4 not all ones
        {0xFFFFFFFDU, false, FaultKind::Stacking},                 // the process stack (0 after reset) has no frame
        {0xFFFFFFF1U, true, std::nullopt},                         // valid: back to the handler of IRQ 7
        {0xFFFFFFF9U, true, FaultKind::InvalidExceptionReturn},    // to Thread mode while IRQ 7 is active
    };
    for (const auto& c : cases) {
        // The trace prints the value in decimal: 4294967289 is 0xFFFFFFF9.
        SCOPED_TRACE(std::to_string(c.excReturn) + (c.nested ? ", nested" : ""));
        Board board("exc_return");
        board.setWord("exc_value", c.excReturn);
        board.setWord("nested", c.nested ? 1U : 0U);
        std::vector<Fault> faults;
        board.core.faulted.connect([&](const Fault& f) { faults.push_back(f); });
        const Halt halt = board.run();
        if (!c.fault) {
            ASSERT_TRUE(stoppedAt(halt, 8));
            EXPECT_EQ(halt.registers[Reg::Pc], board.at("after_pend"));
            EXPECT_EQ(halt.registers[Reg::Xpsr] & 0x3FU, 0U) << "in Thread mode, no exception active";
            EXPECT_TRUE(faults.empty());
            continue;
        }
        ASSERT_TRUE(stoppedAt(halt, 3));
        EXPECT_EQ(halt.registers[Reg::R2], 3U) << "in HardFault";
        // An exception number is 16 plus the interrupt line, so 36 is IRQ 20: the fault arose on
        // the way out of its handler.
        EXPECT_EQ(halt.registers[Reg::R3], 36U) << "from the handler of IRQ 20";
        ASSERT_EQ(faults.size(), 1U);
        EXPECT_EQ(faults[0].kind, *c.fault);
        if (c.fault == FaultKind::InvalidExceptionReturn) {
            EXPECT_EQ(faults[0].address, c.excReturn);
        }
    }
}

// A handler logs its number when it begins and 0x80 plus the number when it ends: 20 is 0x14,
// which gives 0x94, and 7 gives 0x87. In the nested case 20 and 0x94 therefore stand between 7 and
// 0x87, and IRQ 20 gets 0xFFFFFFF1, the return to Handler mode, where the others get the return to
// Thread mode.
TEST(EmuCore, PrioritiesOrderAndPreemptInterrupts) {
    const struct {
        std::uint32_t scenario;
        std::vector<std::uint32_t> log;
        std::uint32_t excReturn20;
    } cases[] = {
        {0, {20, 0x94, 7, 0x87}, 0xFFFFFFF9U},  // both pending: the higher priority first
        {1, {7, 20, 0x94, 0x87}, 0xFFFFFFF1U},  // the higher one preempts the lower, nested
        {2, {20, 0x94, 7, 0x87}, 0xFFFFFFF9U},  // the lower one waits for the higher
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        Board board("nested");
        board.setWord("scenario", c.scenario);
        ASSERT_TRUE(stoppedAt(board.run(), 9));
        std::vector<std::uint32_t> log;
        for (unsigned i = 0; i < board.word("log_count"); ++i) log.push_back(board.word("log", i));
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(board.word("exc_return_20"), c.excReturn20);
    }
}

TEST(EmuCore, PendSvFromSoftwareAndSysTickFromTheModelRunTheirHandlers) {
    Board board("nested");
    board.setWord("scenario", 3);
    // Sets the pending bit in the model directly, with no SysTick counter running, so it becomes
    // pending once. PendSV was pended by the program before that, so its pair comes first in the
    // log. 14 and 15 are exception numbers here, which log 0x8E and 0x8F as they end.
    board.device.clock().at(kPsPerMs, [&] { board.device.scb().setSysTickPending(true); });
    const Halt halt = board.run(2 * kPsPerMs);
    ASSERT_EQ(halt.reason, HaltReason::TimeLimit) << halt.describe();
    EXPECT_EQ(halt.registers[Reg::Pc], board.at("wait_here"));
    std::vector<std::uint32_t> log;
    for (unsigned i = 0; i < board.word("log_count"); ++i) log.push_back(board.word("log", i));
    EXPECT_EQ(log, (std::vector<std::uint32_t>{14, 0x8E, 15, 0x8F}));
    EXPECT_FALSE(board.device.scb().sysTickPending()) << "cleared on entry";
}

// ---- Sleep.

TEST(EmuCore, WfiSleepsUntilAnInterruptWakesTheCore) {
    // `countAfterWfi` is the handler's count as read by the code behind WFI. An interrupt wakes
    // the core even with PRIMASK set, but its handler then waits for CPSIE: the count is still 0
    // after WFI and 1 later.
    const struct {
        const char* entry;
        PowerMode mode;
        std::uint32_t countAfterWfi;
    } cases[] = {
        {"sleep_unmasked", PowerMode::Sleep, 1},  // the handler runs before the code after WFI
        {"sleep_masked", PowerMode::Sleep, 0},    // woken with PRIMASK set: goes on without taking it
        {"sleep_deep", PowerMode::Stop, 1},       // SLEEPDEEP: the mode the device model chooses
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Board board("masking");
        board.start(c.entry);
        board.pendAt(3 * kPsPerMs, 20);
        std::vector<PowerMode> modes;
        board.core.powerChanged.connect([&](PowerMode m) { modes.push_back(m); });
        const Halt halt = board.run();
        ASSERT_TRUE(stoppedAt(halt, 5));
        EXPECT_EQ(halt.registers[Reg::R2], c.countAfterWfi);
        if (c.countAfterWfi == 0) {
            EXPECT_EQ(halt.registers[Reg::R3], 1U) << "taken after CPSIE";
        }
        EXPECT_EQ(modes, (std::vector<PowerMode>{c.mode, PowerMode::Run}));
        EXPECT_GE(halt.timePs, 3 * kPsPerMs);
        // 20 us are 160 cycles at 8 MHz, room for the handler and the few instructions up to the
        // BKPT but not for a wake-up that is noticed late.
        EXPECT_LT(halt.timePs, 3 * kPsPerMs + 20 * kPsPerUs);
        EXPECT_LT(board.core.instructions(), 100U) << "asleep, the core executes nothing";
    }
}

// The same sleep ends in two ways. With a time limit, virtual time moves on to the limit. With
// none and no event left on the clock, nothing could ever wake the core, so the run returns as
// idle with the time still at one second. Neither run wakes it.
TEST(EmuCore, WfiWithNothingToWakeTheCoreHaltsAsIdleOrLetsTimePass) {
    Board board("masking");
    board.start("sleep_forever");
    const Halt limited = board.run(kPsPerSecond);
    EXPECT_EQ(limited.reason, HaltReason::TimeLimit) << limited.describe();
    EXPECT_EQ(limited.timePs, kPsPerSecond);
    const Halt halt = board.core.run(RunLimits{});
    EXPECT_EQ(halt.reason, HaltReason::Idle) << halt.describe();
    EXPECT_EQ(halt.timePs, kPsPerSecond);
    EXPECT_TRUE(board.core.asleep());
}

TEST(EmuCore, TheVllsWakeUpResetRestartsTheCoreWithRamKept) {
    Board board("vlls");
    std::vector<ResetKind> resets;
    // Connected when the constructor has already reset the core, so the list holds just the resets
    // that happen during the runs.
    board.core.resetDone.connect([&](ResetKind k) { resets.push_back(k); });
    std::vector<PowerMode> modes;
    board.core.powerChanged.connect([&](PowerMode m) { modes.push_back(m); });
    // What the device model does in VLLS3: the core is off, interrupts do not
    // wake it, and an LLWU source ends the stop through a reset.
    board.device.clock().at(1 * kPsPerSecond, [&] { board.device.setPowerMode(PowerMode::Vlls3); });
    board.device.clock().at(2 * kPsPerSecond, [&] { board.device.nvic().setLine(20, true); });
    board.device.clock().at(9 * kPsPerSecond, [&] { board.device.reset(ResetKind::VllsWakeup); });

    // Five seconds lie between the interrupt line going up at 2 s and the wake-up at 9 s. The core
    // must still be asleep here, although the pending line would have ended an ordinary sleep.
    const Halt off = board.run(5 * kPsPerSecond);
    ASSERT_EQ(off.reason, HaltReason::TimeLimit) << off.describe();
    EXPECT_TRUE(board.core.asleep());
    EXPECT_EQ(board.word("irqs"), 0U) << "in VLLS3 a pending interrupt does not wake the core";

    const Halt halt = board.run(20 * kPsPerSecond);
    ASSERT_TRUE(stoppedAt(halt, 7)) << "second boot, not the code after WFI";
    EXPECT_EQ(board.word("boots"), 2U) << "RAM survives";
    EXPECT_EQ(board.word("irqs"), 0U);
    EXPECT_EQ(halt.registers[Reg::R7], 0U) << "registers as after reset";
    EXPECT_GE(halt.timePs, 9 * kPsPerSecond);
    EXPECT_LT(halt.timePs, 9 * kPsPerSecond + 10 * kPsPerUs);
    EXPECT_EQ(resets, (std::vector<ResetKind>{ResetKind::VllsWakeup}));
    // WFI with SLEEPDEEP enters Stop, the event at 1 s makes VLLS3 of it, and the reset brings
    // back Run. There is no Run between the first two, because the core was not awake in between.
    EXPECT_EQ(modes, (std::vector<PowerMode>{PowerMode::Stop, PowerMode::Vlls3, PowerMode::Run}));
}

// ---- Time.

TEST(EmuCore, EveryInstructionIsChargedItsCyclesBeforeThePeripheralSeesTheAccess) {
    Board board("timing");
    const std::size_t mark = board.device.accessLog().size();
    ASSERT_TRUE(stoppedAt(board.run(), 1));
    // The second and third accesses are the two marks. The expected distance is 302 cycles, or 302
    // * 125,000 = 37,750,000 ps. The 2 cycles of the second STR are part of it because they are
    // charged before the device stamps the access.
    const std::vector<model::Access> log = board.device.accessLog().since(mark);
    ASSERT_EQ(log.size(), 3U);
    // Between the two marks: MOVS (1), 100 SUBS (1), 100 BNE (1, 2 when taken), STR (2).
    EXPECT_EQ(log[2].timePs - log[1].timePs, (1 + 100 + 100 + 99 + 2) * kPsPerCycleAt8MHz);
    EXPECT_EQ(board.device.nowPs(), board.core.cycles() * kPsPerCycleAt8MHz);
}

// The program polls a port register until the event at 250 ms changes it. The count of
// instructions includes the skipped ones, so the difference of the two counters is what the core
// did execute. At 8 MHz the wait lasts 2,000,000 cycles; fewer than 200 instructions show that it
// was jumped over, and the log holds one record for the whole stretch.
TEST(EmuCore, PollingThatSeesNothingChangeSkipsToTheNextEvent) {
    Board board("timing");
    board.start("poll");
    board.device.clock().at(250 * kPsPerMs, [&] { board.device.port(0).write({model::Port::PCR, 0}, 0x100U); });
    const Halt halt = board.run(kPsPerSecond);
    ASSERT_TRUE(stoppedAt(halt, 2));
    EXPECT_GE(halt.timePs, 250 * kPsPerMs);
    EXPECT_LT(halt.timePs, 250 * kPsPerMs + 5 * kPsPerUs) << "the loop ends within a few reads of the event";
    EXPECT_LT(board.core.instructions() - board.core.instructionsSkipped(), 200U) << "the wait is not spun through";
    ASSERT_EQ(board.device.accessLog().skipped().size(), 1U) << "one stretch of polling skipped";
    EXPECT_LT(board.device.accessLog().size(), 20U);
}

// Without a limit and without an event on the clock, the polled value cannot change, so the run
// gives up instead of looping for ever. The core is left inside the loop, whose three 16-bit
// instructions take up 6 bytes. Idle is not final: an event added afterwards lets the next run
// finish the wait.
TEST(EmuCore, PollingForSomethingNothingWillBringHaltsAsIdleAndCanGoOnLater) {
    Board board("timing");
    board.start("poll");
    const Halt idle = board.core.run(RunLimits{});
    ASSERT_EQ(idle.reason, HaltReason::Idle) << idle.describe();
    EXPECT_GE(idle.registers[Reg::Pc], board.at("poll_loop"));
    EXPECT_LT(idle.registers[Reg::Pc], board.at("poll_loop") + 6);

    board.device.clock().after(kPsPerMs, [&] { board.device.port(0).write({model::Port::PCR, 0}, 0x100U); });
    EXPECT_TRUE(stoppedAt(board.run(kPsPerSecond), 2));
}

// The event at one second is a trap: taking this loop for a wait would skip to the next event and
// set `reached`. The second check finds the same mistake by another way, since virtual time may
// not run ahead of the cycles counted.
TEST(EmuCore, ComputeThatReadsARegisterNowAndThenIsNotSkipped) {
    Board board("timing");
    board.start("compute");
    bool reached = false;
    board.device.clock().at(kPsPerSecond, [&] { reached = true; });
    ASSERT_TRUE(stoppedAt(board.run(2 * kPsPerSecond), 3));
    EXPECT_FALSE(reached);
    EXPECT_EQ(board.device.nowPs(), board.core.cycles() * kPsPerCycleAt8MHz) << "time is the cycles executed";
    EXPECT_GT(board.core.instructions(), 200U * 80U);
}

// The interrupt has to cut into the skipped wait at 5 ms, be handled, and let the wait go on to
// the limit. Fewer than 100 instructions are executed in all, handler included, where 10 ms at 8
// MHz are 80,000 cycles.
TEST(EmuCore, ABranchToItselfOrANopLoopWaitsForInterruptsWithoutSpinning) {
    for (const auto& [entry, loop] : {std::pair{"spin", "spin_here"}, std::pair{"nop_spin", "nop_spin_here"}}) {
        Board board("timing");
        board.start(entry);
        board.pendAt(5 * kPsPerMs, 20);
        const Halt halt = board.run(10 * kPsPerMs);
        ASSERT_EQ(halt.reason, HaltReason::TimeLimit) << entry << ": " << halt.describe();
        EXPECT_EQ(halt.timePs, 10 * kPsPerMs) << entry;
        EXPECT_GE(halt.registers[Reg::Pc], board.at(loop)) << entry;
        EXPECT_LE(halt.registers[Reg::Pc], board.at(loop) + 4) << entry;
        EXPECT_EQ(board.word("ticks"), 1U) << entry << ": the interrupt was taken";
        EXPECT_LT(board.core.instructions() - board.core.instructionsSkipped(), 100U) << entry;
    }
}

// A wall clock that moves only when the core sleeps on it.
class ManualWallClock final : public WallClock {
public:
    // Time stands still between sleeps, so after a run this is the sum of what was slept, whatever
    // the speed of the host.
    Duration now() override { return now_; }
    void sleepUntil(Duration wall) override {
        ++sleeps;
        // The maximum keeps the clock from going back when the time asked for has already passed.
        now_ = std::max(now_, wall);
    }
    void wake() override {}

    int sleeps = 0;

private:
    Duration now_{};
};

// The interrupt comes after 800 ms of virtual time. At speed 4 these take 800 / 4 = 200 ms on the
// wall clock, and unpaced they take none. The clock is declared ahead of the board, which holds a
// pointer to it, so it outlives the core.
TEST(EmuCore, RealTimePacingSleepsUntilTheNextEventInsteadOfSpinning) {
    const struct {
        Pacing pacing;
        double speed;
        std::chrono::milliseconds wall;
    } cases[] = {
        {Pacing::RealTime, 1.0, std::chrono::milliseconds(800)},
        {Pacing::RealTime, 4.0, std::chrono::milliseconds(200)},
        {Pacing::AsFastAsPossible, 1.0, std::chrono::milliseconds(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        ManualWallClock wall;
        EmuCore::Options options;
        options.pacing = c.pacing;
        options.speed = c.speed;
        options.wallClock = &wall;
        Board board("masking", options);
        board.start("sleep_unmasked");
        board.pendAt(800 * kPsPerMs, 20);
        ASSERT_TRUE(stoppedAt(board.run(kPsPerSecond), 5));
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(wall.now());
        EXPECT_NEAR(static_cast<double>(slept.count()), static_cast<double>(c.wall.count()), 1.0);
        EXPECT_LT(wall.sleeps, 20) << "a few long sleeps, not a spin";
    }
}

// With Options::idleInRealTime (an interactive session as fast as possible),
// a firmware that has only waited for two seconds of virtual time (skipped
// stretches, a few passes between them) goes on at the wall clock's pace;
// without the option, or before those two seconds, as fast as possible.
TEST(EmuCore, IdleInRealTimePacesAFirmwareThatHasOnlyWaitedForTwoSeconds) {
    for (const bool idleInRealTime : {false, true}) {
        SCOPED_TRACE(idleInRealTime);
        ManualWallClock wall;
        EmuCore::Options options;
        options.wallClock = &wall;
        options.idleInRealTime = idleInRealTime;
        Board board("waits", options);
        board.start("poll_forever");
        const Halt halt = board.run(5 * kPsPerSecond);
        ASSERT_EQ(halt.reason, HaltReason::TimeLimit) << halt.describe();
        const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(wall.now());
        // The passes between the stretches, a few microseconds a millisecond, run unpaced.
        EXPECT_NEAR(static_cast<double>(slept.count()), idleInRealTime ? 3000.0 : 0.0, 30.0);
        // The run lasts 5 s of virtual time. The first 2 s pass unpaced, which leaves 3 s, the
        // 3000 ms expected with the option. This check makes sure that the polling was being
        // skipped in both cases, as it is the skipped waits that are paced.
        EXPECT_GT(board.core.instructionsSkipped(), board.core.instructions() * 9 / 10) << "the waits skipped";
    }
}

// A wall clock for a thread test: short sleeps pass at once, as if the host
// had kept pace; a long one blocks until woken, and the test can wait for it.
class BlockingWallClock final : public WallClock {
public:
    Duration now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleepUntil(Duration wall) override {
        std::unique_lock lock(mutex_);
        // A wake that comes when nobody is asleep is kept in the flag and ends the next sleep at
        // once. Without it, an action posted just before the core goes to sleep would be missed
        // and the test would hang.
        if (woken_) {
            woken_ = false;
            return;
        }
        if (wall - now_ <= std::chrono::milliseconds(1)) {
            now_ = std::max(now_, wall);
            return;
        }
        // The count goes up under the mutex and before the wait, so the test learns of the sleep
        // without a gap in which its own wake could be lost. The sleep then ends by a wake alone
        // and leaves `now_` as it is: to the core hardly any time has passed.
        ++longSleeps_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return woken_; });
        woken_ = false;
    }
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        // The sleeper and the test wait on the same condition variable for different things, so
        // all have to be woken; waking just one could pick the wrong one.
        cv_.notify_all();
    }
    void waitForLongSleeps(int count) {
        // The count runs from the start of the test and is not reset, so waiting for 2 means the
        // second long sleep overall, not two more.
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return longSleeps_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Duration now_{};
    int longSleeps_ = 0;
    bool woken_ = false;
};

TEST(EmuCore, ActionsPostedFromAnotherThreadWakeAPacedSleepAndRunBetweenInstructions) {
    BlockingWallClock wall;
    EmuCore::Options options;
    options.pacing = Pacing::RealTime;
    options.wallClock = &wall;
    Board board("timing", options);
    board.start("spin");

    // Written by the emulator's thread and read here after the join, which is what makes it
    // readable without a lock. The same goes for `ranOn`.
    Halt halt;
    std::thread emulator([&] { halt = board.run(10 * kPsPerSecond); });
    wall.waitForLongSleeps(1);  // waiting at the branch to itself, for the time limit
    std::thread::id ranOn;
    board.core.post([&] {
        ranOn = std::this_thread::get_id();
        board.device.write(reg::NVIC_ISPR, 4, 1U << 20);
    });
    // Waiting for the second sleep puts the steps in order: it is reached once the posted action
    // has run and the handler has returned to the branch. A stop asked for earlier could end the
    // run before the interrupt was taken, and `ticks` would be 0.
    wall.waitForLongSleeps(2);  // the interrupt has come and gone, the core waits again
    board.core.requestStop();
    emulator.join();

    EXPECT_EQ(halt.reason, HaltReason::StopRequested) << halt.describe();
    EXPECT_EQ(board.word("ticks"), 1U);
    EXPECT_NE(ranOn, std::this_thread::get_id()) << "on the emulator's thread";
    // The core was waiting for the limit at 10 s when it was woken. It has to go on from the
    // virtual time that matches the wall clock, not from the one it was waiting for.
    EXPECT_LT(halt.timePs, kPsPerMs) << "the time did not jump to the limit";
}

// ---- Control from the front end.

TEST(EmuCore, RunsEndOnAConditionOrAStopRequest) {
    Board board("timing");
    board.start("spin");
    board.pendAt(2 * kPsPerMs, 20);
    RunLimits limits;
    // The condition is asked during the run and reads the program's variable through the
    // debugger's view, so asking leaves the core's state as it is. The run has no time limit: had
    // the interrupt not come, it would end as idle instead.
    limits.until = [&] { return board.word("ticks") == 1; };
    const Halt condition = board.core.run(limits);
    EXPECT_EQ(condition.reason, HaltReason::Condition) << condition.describe();
    EXPECT_GE(condition.timePs, 2 * kPsPerMs);

    board.device.clock().at(3 * kPsPerMs, [&] { board.core.requestStop(); });
    const Halt stop = board.run(kPsPerSecond);
    EXPECT_EQ(stop.reason, HaltReason::StopRequested) << stop.describe();
    // Exactly 3 ms: the core is waiting at a branch to itself, so time moves straight to the
    // event, and the stop asked for inside it takes effect before another instruction is charged.
    EXPECT_EQ(stop.timePs, 3 * kPsPerMs);
}

// A stop meant for one run: a request that comes once that run has ended
// (from a thread that saw it running a moment before) must not end the next.
TEST(EmuCore, AStopForARunEndsThatRunOnly) {
    Board board("timing");
    board.start("spin");
    // Runs are numbered from 1 in the order in which they end, so the next run has the number of
    // those ended plus one. A run stopped before its first instruction counts as well, which is
    // why the second one is `first + 1`.
    const std::uint64_t first = board.core.runsEnded() + 1;
    board.core.requestStop(first);  // before it begins: at once
    const Halt atOnce = board.run(kPsPerMs);
    EXPECT_EQ(atOnce.reason, HaltReason::StopRequested) << atOnce.describe();
    EXPECT_EQ(atOnce.timePs, 0U);
    EXPECT_EQ(board.core.runsEnded(), first);

    board.device.clock().at(2 * kPsPerMs, [&] { board.core.requestStop(first + 1); });
    const Halt during = board.run(kPsPerSecond);
    EXPECT_EQ(during.reason, HaltReason::StopRequested) << during.describe();
    EXPECT_EQ(during.timePs, 2 * kPsPerMs);

    board.core.requestStop(first + 1);  // late: that run has ended
    const Halt next = board.run(5 * kPsPerMs);
    EXPECT_EQ(next.reason, HaltReason::TimeLimit) << next.describe();
    EXPECT_EQ(next.timePs, 5 * kPsPerMs);

    // Without a number the request is kept until a run takes it, and that run uses it up: the one
    // after goes on to its limit.
    board.core.requestStop();  // for no run in particular: the next one
    EXPECT_EQ(board.run(10 * kPsPerMs).reason, HaltReason::StopRequested);
    EXPECT_EQ(board.run(10 * kPsPerMs).reason, HaltReason::TimeLimit) << "taken once";
}

TEST(EmuCore, TheIdleHookCanBringWhatTheCoreWaitsFor) {
    Board board("timing");
    board.start("spin");
    int calls = 0;
    // The hook is called when the core would halt as idle. Returning true says that it brought
    // something and the core is to look again; false lets the run end. The first call pends the
    // interrupt, whose handler counts one tick and returns to the wait; the second call gives up,
    // hence two calls.
    board.core.onIdle([&] {
        if (++calls > 1) return false;
        board.device.write(reg::NVIC_ISPR, 4, 1U << 20);
        return true;
    });
    const Halt halt = board.core.run(RunLimits{});
    EXPECT_EQ(halt.reason, HaltReason::Idle) << halt.describe();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(board.word("ticks"), 1U);
}

TEST(EmuCore, BreakpointsHaltBeforeTheirInstructionAndStepsExecuteOne) {
    Board board("timing");
    const std::uint32_t delay = board.at("delay");
    board.core.addBreakpoint(delay);
    Halt halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::AddressBreakpoint) << halt.describe();
    EXPECT_EQ(halt.registers[Reg::Pc], delay);
    EXPECT_EQ(halt.registers[Reg::R0], 100U) << "before the first SUBS";

    // Going on from a breakpoint executes its instruction first, or the core would stay there for
    // good. The SUBS makes 99 of 100, and the branch brings the core back to the same address.
    halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::AddressBreakpoint) << "hit again on the next round of the loop";
    EXPECT_EQ(halt.registers[Reg::R0], 99U);

    // Removed first, so that the step shows the plain case: one 2-byte SUBS, which takes r0 from
    // 99 to 98 and the PC to the next halfword.
    board.core.removeBreakpoint(delay);
    const std::uint64_t executed = board.core.instructions();
    halt = board.core.step();
    EXPECT_EQ(halt.reason, HaltReason::InstructionLimit);
    EXPECT_EQ(halt.registers[Reg::Pc], delay + 2);
    EXPECT_EQ(halt.registers[Reg::R0], 98U);
    EXPECT_EQ(board.core.instructions(), executed + 1);
    EXPECT_TRUE(stoppedAt(board.run(), 1));
}

// A breakpoint on a memory instruction of a block whose accesses are told
// apart by an exact-PC hook: two hooks on one instruction. Going on from it
// runs the instruction once, and the loop round to it again.
TEST(EmuCore, GoingOnFromABreakpointOnAHookedInstructionRunsItOnce) {
    // The halt comes before the store, so `counter` still has the value of the round before: 0 at
    // the first halt, 1 at the second, 2 at the third. A store passed over when going on would
    // leave it behind.
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        SCOPED_TRACE(toString(engine));
        Board board("debuggee", engine);
        const std::uint32_t store = board.at("count_store");
        board.core.addBreakpoint(store);
        for (std::uint32_t round = 0; round < 3; ++round) {
            const Halt halt = board.run();
            ASSERT_EQ(halt.reason, HaltReason::AddressBreakpoint) << halt.describe();
            EXPECT_EQ(halt.registers[Reg::Pc], store);
            EXPECT_EQ(board.word("counter"), round) << "one store a round";
        }
    }
}

// A watchpoint halts the core at the instruction that makes the access,
// before it is made (GDB on Arm steps over the instruction itself); going on
// makes it, once, and the next pass halts again. On RAM and on the
// peripherals' registers alike, a read's value as the debugger reads it.
TEST(EmuCore, WatchpointsHaltAtTheAccessingInstructionBeforeItsAccess) {
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        SCOPED_TRACE(toString(engine));
        // `offset` is for instructions without a label of their own: -2 is the 2-byte instruction
        // in front of the label, +2 the one behind it. The last three cases watch peripheral
        // registers, one of them a single byte wide.
        const struct {
            const char* program;
            const char* entry;  // none: from reset
            const char* watched;  // a symbol, or none for `address`
            std::uint32_t address;
            std::uint32_t length;
            WatchKind kind;
            const char* instruction;  // where it halts: a label, plus `offset`
            int offset;
            bool write;
            std::uint32_t value;
        } cases[] = {
            {"exceptions", "supervisor", "svc_number", 0, 4, WatchKind::Write, "svc_stored", -2, true, 0x5A},
            {"nested", nullptr, "log_count", 0, 4, WatchKind::Read, "log_value", 2, false, 0},
            {"mmio", nullptr, nullptr, reg::SIM_SCGC5, 4, WatchKind::Write, "gate_store", 0, true, 0x00080182},
            {"mmio", nullptr, nullptr, reg::LCD_GCR, 4, WatchKind::Read, "gcr_load", 0, false, 0x08900213},
            {"mmio", nullptr, nullptr, reg::LCD_WF8B(5), 1, WatchKind::Access, "waveform_store", 0, true, 0x11},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.program) + " " + (c.watched ? c.watched : c.instruction));
            Board board(c.program, engine);
            if (c.entry) board.start(c.entry);
            const std::uint32_t address = c.watched ? board.at(c.watched) : c.address;
            ASSERT_TRUE(board.core.addWatchpoint(address, c.length, c.kind));
            const Halt halt = board.run();
            ASSERT_EQ(halt.reason, HaltReason::Watchpoint) << halt.describe();
            ASSERT_TRUE(halt.watch.has_value());
            EXPECT_EQ(halt.watch->address, address);
            EXPECT_EQ(halt.watch->size, c.length);
            EXPECT_EQ(halt.watch->write, c.write);
            // For a write this is the value about to be stored, for a read the value about to be
            // loaded, both known at the halt though the access has not been made.
            EXPECT_EQ(halt.watch->value, c.value);
            EXPECT_EQ(halt.registers[Reg::Pc], board.at(c.instruction) + static_cast<std::uint32_t>(c.offset))
                << "at the accessing instruction";
            if (c.write) {
                // Reads the whole word around the address, shifts the watched byte down and cuts
                // off the rest. For a byte one past a word boundary the shift is 8 * 1 = 8 bits
                // and the mask 0xFF; a word is shifted by 0 and kept whole.
                EXPECT_NE(board.core.readWord(address & ~3U).value() >> (8 * (address & 3U)) & (c.length == 1 ? 0xFFU : ~0U),
                          c.value)
                    << "its store not yet made";
            }
            board.core.removeWatchpoint(address, c.length, c.kind);
        }
    }

    // Going on makes the access, once; round the loop the watch halts again, at the same instruction.
    Board loop("debuggee");
    const std::uint32_t counter = loop.at("counter");
    ASSERT_TRUE(loop.core.addWatchpoint(counter, 4, WatchKind::Write));
    for (std::uint32_t round = 0; round < 3; ++round) {
        const Halt halt = loop.run();
        ASSERT_EQ(halt.reason, HaltReason::Watchpoint) << halt.describe();
        EXPECT_EQ(halt.registers[Reg::Pc], loop.at("count_store"));
        // The halt reports the value on its way, one more than what RAM still holds: in round 0 it
        // is 1 while `counter` reads 0. Both together show that the earlier store was made and
        // this one not yet.
        EXPECT_EQ(halt.watch->value, round + 1);
        EXPECT_EQ(loop.word("counter"), round) << "the store of this round not yet made";
    }
    EXPECT_FALSE(loop.core.addWatchpoint(0x60000000U, 4, WatchKind::Write)) << "nothing is there";
    // RAM begins at 0x1FFFE000, so the first two of these four bytes lie below it. A range has to
    // fit as a whole; it is not cut down to the part that exists.
    EXPECT_FALSE(loop.core.addWatchpoint(0x1FFFDFFEU, 4, WatchKind::Write)) << "half outside RAM";
    EXPECT_FALSE(loop.core.addWatchpoint(0x3FFFC, 4, WatchKind::Read)) << "flash: the core does not write it";
    EXPECT_FALSE(loop.core.addWatchpoint(counter, 0, WatchKind::Read));
}

// A process's resident memory, from the kernel's count of its pages.
std::size_t residentBytes() {
    // The first two numbers of statm are the total and the resident size, both in pages, hence the
    // multiplication. If the file cannot be read, both stay 0.
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Unicorn's memory hooks (and the translation flush they need) made the
// process grow from 15 MB to 1 GB at the first watchpoint; watchpoints are
// the step engine's now, which decodes each access.
TEST(EmuCore, WatchpointsCostNoMemoryToSpeakOf) {
    Board board("nested");
    const std::size_t before = residentBytes();
    const std::uint32_t count = board.at("log_count");
    // Sixteen watches on words the program does not touch, so that the cost of having many shows,
    // and then one on a word that it reads, so that the core does halt with all of them set.
    for (std::uint32_t i = 0; i < 16; ++i) ASSERT_TRUE(board.core.addWatchpoint(count + 0x100U + 4U * i, 4, WatchKind::Access));
    ASSERT_TRUE(board.core.addWatchpoint(count, 4, WatchKind::Read));
    const Halt halt = board.run();
    ASSERT_EQ(halt.reason, HaltReason::Watchpoint) << halt.describe();
    for (std::uint32_t i = 0; i < 16; ++i) board.core.removeWatchpoint(count + 0x100U + 4U * i, 4, WatchKind::Access);
    board.core.removeWatchpoint(count, 4, WatchKind::Read);
    EXPECT_TRUE(stoppedAt(board.run(), 9));
    EXPECT_LT(residentBytes() - std::min(before, residentBytes()), 64U << 20) << "bounded: a second engine at most";
}

TEST(EmuCore, CodeHooksRunBeforeTheirInstructionAndCanStopTheCore) {
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        SCOPED_TRACE(toString(engine));
        Board board("timing", engine);
        const std::uint32_t delay = board.at("delay");
        std::vector<std::uint32_t> r0;
        board.core.addCodeHook(delay, [&] {
            r0.push_back(board.core.reg(Reg::R0));
            EXPECT_EQ(board.core.reg(Reg::Pc), delay);
            // The loop counts r0 down from 100, so the 40th call sees 100 - 39 = 61, the value the
            // halt has to show. The stop takes effect before the hooked instruction. Going on must
            // then execute it without calling the hook again, or the list would have 101 entries.
            if (r0.size() == 40) board.core.requestStop();
        });
        Halt halt = board.run();
        ASSERT_EQ(halt.reason, HaltReason::StopRequested) << halt.describe();
        EXPECT_EQ(halt.registers[Reg::Pc], delay) << "before the instruction";
        EXPECT_EQ(halt.registers[Reg::R0], 61U);
        halt = board.run();
        ASSERT_TRUE(stoppedAt(halt, 1));
        ASSERT_EQ(r0.size(), 100U) << "once per execution, not again when the core goes on";
        for (std::size_t i = 0; i < r0.size(); ++i) EXPECT_EQ(r0[i], 100U - i) << i;
        board.core.removeCodeHook(delay);
        // Starting over loads r0 again and sends the core through the loop a second time, so an
        // unchanged list means that the hook is gone and not that its address was missed.
        board.start("reset_handler");
        EXPECT_TRUE(stoppedAt(board.run(), 1));
        EXPECT_EQ(r0.size(), 100U) << "removed";
    }
}

// The instruction of each peripheral access, as the device sees them; a
// debugger's access is made by none.
TEST(EmuCore, AccessPcNamesTheInstructionOfEachAccess) {
    std::vector<std::uint32_t> pcs[2];
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        Board board("mmio", engine);
        // The PC is taken in two ways for each access: asked of the core from within the observer,
        // and as carried by the access itself. They have to agree with each other and, after both
        // runs, between the engines.
        auto& seen = pcs[engine == Engine::Fast ? 0 : 1];
        std::vector<std::optional<std::uint32_t>> observed;
        board.device.addAccessObserver([&](const model::ObservedAccess& a) {
            seen.push_back(board.core.accessPc());
            observed.push_back(a.pc);
        });
        ASSERT_TRUE(stoppedAt(board.run(), 2));
        const std::uint32_t start = board.at("reset_handler");
        // ldr [r1]; ...; str [r1]; ...; str; ldr; ...; strb; ldrb, at these offsets from the start.
        EXPECT_EQ(seen, (std::vector<std::uint32_t>{start + 2, start + 8, start + 14, start + 16, start + 22, start + 24}));
        EXPECT_EQ(observed, (std::vector<std::optional<std::uint32_t>>(seen.begin(), seen.end())));

        // The bytes of 0x00080182 with the lowest first. The write does reach the device and its
        // observers, as a seventh access, but with no instruction behind it.
        const std::uint8_t gate[4] = {0x82, 0x01, 0x08, 0x00};
        ASSERT_TRUE(board.core.writeMemory(reg::SIM_SCGC5, gate));
        ASSERT_EQ(observed.size(), 7U);
        EXPECT_EQ(observed.back(), std::nullopt) << "the debugger's write";
    }
    EXPECT_EQ(pcs[0], pcs[1]);
}

TEST(EmuCore, MemoryAccessOfTheDebuggerHasNoSideEffects) {
    Board board("reset");
    const std::size_t logged = board.device.accessLog().size();
    // Filled with ones so that the zeros checked below must come from the read; a call that
    // returned true and left the buffer alone would be noticed.
    std::uint8_t gcr[4] = {1, 1, 1, 1};
    EXPECT_TRUE(board.core.readMemory(reg::LCD_GCR, gcr)) << "peeked despite the closed gate";
    EXPECT_EQ(gcr[0] | gcr[1] | gcr[2] | gcr[3], 0);
    std::uint8_t byte[1];
    EXPECT_FALSE(board.core.readMemory(0x40047004U, byte)) << "no register there";
    EXPECT_FALSE(board.core.readMemory(0x60000000U, byte)) << "nothing mapped";
    EXPECT_EQ(board.device.accessLog().size(), logged) << "reads do not reach the bus";

    const std::uint8_t gate[4] = {0x82, 0x01, 0x08, 0x00};
    // Reading and writing differ here: a read peeks at the registers and leaves the log alone,
    // while a write is a real bus access with its effects. It has to cover whole registers, so two
    // bytes from the middle of one are refused.
    EXPECT_TRUE(board.core.writeMemory(reg::SIM_SCGC5, gate)) << "a register write goes through the bus";
    EXPECT_EQ(board.device.peek(reg::SIM_SCGC5, 4), 0x00080182U);
    EXPECT_FALSE(board.core.writeMemory(reg::SIM_SCGC5 + 1, std::span(gate, 2))) << "not a whole register";
}

TEST(EmuCore, CodeWrittenByTheDebuggerReplacesWhatRanBefore) {
    Board board("reset");
    ASSERT_TRUE(stoppedAt(board.run(), 1));
    // The halfword 0xBE09 with its low byte first, which is BKPT #9. The old code has been run
    // once by now, so a core that kept its translation would still stop at BKPT 1 after the write.
    const std::uint8_t bkpt9[2] = {0x09, 0xBE};
    ASSERT_TRUE(board.core.writeMemory(board.at("stop_here"), bkpt9));
    board.start("reset_handler");
    EXPECT_TRUE(stoppedAt(board.run(), 9));
}

}  // namespace
}  // namespace tdr71x::emu
