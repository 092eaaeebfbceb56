// The core's state as a value: a board copied at an instruction boundary
// (its snapshot, the core's with the board's) and put back later, into a
// board and core built anew or into the same one, runs on byte for byte as
// the original did: the same halts, registers, RAM, cycles, instructions
// (skipped ones too), console, glass and accesses with their PCs.
#include "core_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emu_core.h"
#include "memory_map.h"
#include "model/board.h"
#include "model/snapshot.h"
#include "model_printers.h"
#include "programs.h"

namespace tdr71x::emu {
namespace {

using model::kPsPerMs;

struct Seen {
    model::Access access;
    std::optional<std::uint32_t> pc;
    bool operator==(const Seen&) const = default;
};

// What a run from the copy on shows.
struct Outcome {
    std::vector<Halt> halts;
    std::uint64_t cycles = 0, instructions = 0, skipped = 0;
    std::vector<std::uint8_t> ram;
    std::string terminal, glass;
    std::vector<Seen> accesses;  // as the device saw them, with their PCs
    std::vector<model::Access> logged;  // the log's, a skipped wait's as they would have been made
};

// A board and its core on one image.
struct Rig {
    model::Board board;
    FirmwareImage image;
    EmuCore core;

    Rig(const std::string& program, Engine engine)
        : image(FirmwareImage::load(program.find('/') == std::string::npos ? test::programPath(program) : program)),
          core(board.device(), [engine] {
              EmuCore::Options options;
              options.engine = engine;
              return options;
          }()) {
        core.load(image);
        core.reset();
    }

    // Runs to `untilPs`, going on after up to `halts` halts, each access seen.
    Outcome runTo(std::uint64_t untilPs, int halts) {
        Outcome out;
        board.device().accessLog().clear();
        const auto observer = board.device().addAccessObserver(
            [&](const model::ObservedAccess& o) { out.accesses.push_back({o.access, o.pc}); });
        for (int i = 0; i < halts; ++i) {
            out.halts.push_back(core.runUntil(untilPs));
            if (out.halts.back().reason == HaltReason::TimeLimit) break;
        }
        board.device().removeAccessObserver(observer);
        out.cycles = core.cycles();
        out.instructions = core.instructions();
        out.skipped = core.instructionsSkipped();
        out.ram.resize(kRam.size);
        core.readMemory(kRam.base, out.ram);
        out.terminal = board.terminal().text();
        out.glass = board.glass().text();
        model::AccessLog::Reader reader(board.device().accessLog());
        while (const std::optional<model::Access> a = reader.next()) out.logged.push_back(*a);
        return out;
    }

    model::Snapshot copy() const {
        model::Snapshot s;
        board.save(s);
        core.save(s);
        return s;
    }
    void putBack(const model::Snapshot& s) {
        board.restore(s);
        core.restore(s);
    }
};

enum class Compare { Everything, AllButSkipped };

void expectSame(const Outcome& a, const Outcome& b, Compare what) {
    ASSERT_EQ(a.halts.size(), b.halts.size());
    for (std::size_t i = 0; i < a.halts.size(); ++i) {
        EXPECT_EQ(a.halts[i].describe(), b.halts[i].describe()) << "halt " << i;
        EXPECT_EQ(a.halts[i].registers, b.halts[i].registers) << "halt " << i;
    }
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.instructions, b.instructions);
    if (what == Compare::Everything) {
        EXPECT_EQ(a.skipped, b.skipped);
        EXPECT_EQ(a.accesses.size(), b.accesses.size());
        EXPECT_TRUE(a.accesses == b.accesses) << "the accesses seen differ";
    }
    EXPECT_TRUE(a.ram == b.ram) << "RAM differs";
    EXPECT_EQ(a.terminal, b.terminal);
    EXPECT_EQ(a.glass, b.glass);
    EXPECT_EQ(a.logged.size(), b.logged.size());
    EXPECT_TRUE(a.logged == b.logged) << "the accesses logged differ";
}

struct Case {
    const char* what;
    std::string program;  // a test program, or the flash image's path
    const char* entry;    // null: from reset
    Engine engine;
    // Before the copy: runs the board to where it is copied (its last run's halt).
    std::function<void(Rig&)> toCopy;
    std::uint64_t untilPs;  // after it
    int halts = 1;
    const char* breakpoint = nullptr;  // set on both boards
};

// Runs to `untilPs`, typing `byte` at the console at `typeAtPs` on the way.
std::function<void(Rig&)> typingTo(std::uint64_t typeAtPs, std::uint8_t byte, std::uint64_t copyAtPs) {
    return [=](Rig& rig) {
        rig.core.runUntil(typeAtPs);
        rig.board.terminal().type(byte);
        rig.core.runUntil(copyAtPs);
    };
}

std::function<void(Rig&)> runningTo(std::uint64_t copyAtPs) {
    return [=](Rig& rig) { rig.core.runUntil(copyAtPs); };
}

TEST(CoreState, ABoardCopiedAndPutBackRunsOnAsTheOriginal) {
    constexpr std::uint64_t kMs = kPsPerMs;
    constexpr std::uint64_t kUs = kPsPerMs / 1000;
    const std::string demo = TDR71X_IMAGE;
    const Case cases[] = {
        // The demo's '9' cycle, copied as a frame arrives, as the reply is printed,
        // asleep in VLLS3, in the boot's oscillator wait after the wake-up.
        {"the frame arriving", demo, nullptr, Engine::Fast, typingTo(1100 * kMs, '9', 1100 * kMs + 40'000'000), 11500 * kMs},
        {"printing the reply", demo, nullptr, Engine::Fast, typingTo(1100 * kMs, '9', 1102 * kMs), 11500 * kMs},
        {"asleep in VLLS3", demo, nullptr, Engine::Fast, typingTo(1100 * kMs, '9', 4000 * kMs), 11500 * kMs},
        {"the wake-up's oscillator wait", demo, nullptr, Engine::Fast, typingTo(1100 * kMs, '9', 10600 * kMs),
         11500 * kMs},
        // SysTick ticking, the core asleep in WFE, polling RAM, in its handler.
        {"in WFE between ticks", "events", "ticks_by_wfe", Engine::Fast, runningTo(4500 * kUs), 20 * kMs},
        {"in WFE, reference", "events", "ticks_by_wfe", Engine::Reference, runningTo(4500 * kUs), 20 * kMs},
        {"a RAM wait skipped", "events", "ticks_by_polling_ram", Engine::Fast, runningTo(3300 * kUs), 20 * kMs},
        {"a COUNTFLAG wait, reference", "events", "ticks_by_countflag", Engine::Reference, runningTo(6 * kMs + 3),
         20 * kMs},
        // At a breakpoint (going on passes it once, then it halts again).
        {"at a breakpoint", "waits", "count_in_register", Engine::Fast,
         [](Rig& rig) {
             rig.core.runUntil(100 * kMs);
             rig.core.runUntil(100 * kMs);
         },
         5000 * kMs, 3, "count_in_register_loop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig original(c.program, c.engine);
        if (c.entry) original.core.setReg(Reg::Pc, original.image.symbol(c.entry)->address);
        if (c.breakpoint) original.core.addBreakpoint(original.image.symbol(c.breakpoint)->address);
        c.toCopy(original);
        const model::Snapshot copy = original.copy();
        const Outcome expected = original.runTo(c.untilPs, c.halts);

        Rig restored(c.program, c.engine);
        if (c.breakpoint)  // a debugger's, not the board's: set again
            restored.core.addBreakpoint(restored.image.symbol(c.breakpoint)->address);
        restored.putBack(copy);
        expectSame(expected, restored.runTo(c.untilPs, c.halts), Compare::Everything);

        original.putBack(copy);  // back in time, on the same board
        expectSame(expected, original.runTo(c.untilPs, c.halts), Compare::Everything);
    }
}

// The value is the engines' alike: copied from one engine, put back into the
// other, the run goes on the same (only how much was skipped differs).
TEST(CoreState, APutBackCopyRunsOnTheSameOnTheOtherEngine) {
    for (const Engine from : {Engine::Fast, Engine::Reference}) {
        const Engine to = from == Engine::Fast ? Engine::Reference : Engine::Fast;
        SCOPED_TRACE(std::string("from ") + std::string(toString(from)));
        Rig original("events", from);
        original.core.setReg(Reg::Pc, original.image.symbol("ticks_by_countflag")->address);
        original.core.runUntil(5 * kPsPerMs + 77'000);
        const model::Snapshot copy = original.copy();
        const Outcome expected = original.runTo(20 * kPsPerMs, 1);
        Rig other("events", to);
        other.putBack(copy);
        expectSame(expected, other.runTo(20 * kPsPerMs, 1), Compare::AllButSkipped);
    }
}

// Put back on the board that ran on, the core runs the code the copy holds,
// in RAM or in flash, though other code was written and ran there since
// (what is translated of the rest stays).
TEST(CoreState, PutBackOnTheSameBoardRunsTheCodeTheCopyHolds) {
    // adds r0, #add; b to the adds
    const auto loop = [](std::uint8_t add) { return std::vector<std::uint8_t>{add, 0x30, 0xFD, 0xE7}; };
    struct Where {
        const char* what;
        std::uint32_t address;
    };
    for (const Engine engine : {Engine::Fast, Engine::Reference})
        for (const Where where : {Where{"RAM", kRam.base + 0x2000}, Where{"flash", kFlash.base + kFlash.size - 0x100}}) {
            SCOPED_TRACE(std::string(where.what) + ", " + std::string(toString(engine)));
            Rig rig("events", engine);
            ASSERT_TRUE(rig.core.writeMemory(where.address, loop(1)));
            rig.core.setReg(Reg::R0, 0);
            rig.core.setReg(Reg::Pc, where.address);
            rig.core.runUntil(kPsPerMs);
            const model::Snapshot copy = rig.copy();
            rig.core.runUntil(2 * kPsPerMs);
            const std::uint32_t counted = rig.core.reg(Reg::R0);
            ASSERT_GT(counted, 1000U);

            ASSERT_TRUE(rig.core.writeMemory(where.address, loop(2)));
            rig.core.runUntil(3 * kPsPerMs);
            ASSERT_GT(rig.core.reg(Reg::R0), counted + 1000) << "the other loop ran";
            rig.putBack(copy);
            rig.core.runUntil(2 * kPsPerMs);
            EXPECT_EQ(rig.core.reg(Reg::R0), counted);
        }
}

// The core's section lists every field once: saved, put back and saved again, it is the same.
TEST(CoreState, ItsSectionsReadBackAsTheyWereWritten) {
    Rig rig("events", Engine::Fast);
    rig.core.setReg(Reg::Pc, rig.image.symbol("ticks_by_wfe")->address);
    rig.core.runUntil(4 * kPsPerMs + 500'000);
    ASSERT_TRUE(rig.core.asleep());
    model::Snapshot first;
    rig.core.save(first);
    for (const char* section : {"core", "flash", "ram"}) EXPECT_TRUE(first.has(section)) << section;
    EXPECT_EQ(first.section("flash").size(), kFlash.size);
    EXPECT_EQ(first.section("ram").size(), kRam.size);
    Rig other("events", Engine::Fast);
    other.core.restore(first);
    model::Snapshot second;
    other.core.save(second);
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(other.core.asleep());
    EXPECT_EQ(other.core.registers(), rig.core.registers());
    EXPECT_EQ(other.core.cycles(), rig.core.cycles());
}

// A state that does not fit is refused in one line, and the core is left as it was.
TEST(CoreState, AStateThatDoesNotFitIsRefused) {
    Rig rig("events", Engine::Fast);
    CoreState state = rig.core.saveState();
    const Registers before = rig.core.registers();
    state.ram.resize(100);
    state.registers[Reg::R0] = 0x1234;
    try {
        rig.core.restoreState(state);
        FAIL() << "a RAM of 100 bytes was taken";
    } catch (const model::SnapshotError& e) {
        EXPECT_EQ(std::string(e.what()), "the core's state has 262144 bytes of flash and 100 of RAM, not 262144 and 32768");
    }
    EXPECT_EQ(rig.core.registers(), before);
    model::Snapshot empty;
    EXPECT_THROW(rig.core.restore(empty), model::SnapshotError);
}

}  // namespace
}  // namespace tdr71x::emu
