// The profiler on a program of known shape, on both engines, and on streams
// made by hand where the order of what the core reports matters.
#include "profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "model/virtual_clock.h"
#include "profiled_run.h"

namespace tdr71x::test {
namespace {

using emu::Engine;
using profile::Charge;
using profile::Profile;

constexpr std::uint64_t kMs = model::kPsPerMs;

const profile::FunctionCost* find(const std::vector<profile::FunctionCost>& costs, const Profile& p,
                                  const std::string& name) {
    for (const auto& f : costs)
        if (p.name(f.function) == name) return &f;
    return nullptr;
}

// Every site, as text, for comparing two profiles whole.
std::string dump(const Profile& p) {
    std::string out;
    for (const profile::Site& s : p.sites()) {
        const profile::Node& n = p.nodes()[s.node];
        std::string path;
        for (std::uint32_t at = s.node; at != profile::kNoNode; at = p.nodes()[at].parent)
            path = p.name(p.nodes()[at].function) + "/" + path;
        out += path + " pc " + std::to_string(s.pc) + " cycles " + std::to_string(s.cost.cycles) + " charge " +
               std::to_string(static_cast<std::uint64_t>(s.cost.charge >> 64)) + ":" +
               std::to_string(static_cast<std::uint64_t>(s.cost.charge)) + " runs " + std::to_string(s.executions) +
               " taken " + std::to_string(s.taken) + " entries " + std::to_string(n.entries) + "\n";
    }
    return out;
}

TEST(Profiler, addsUpToTheCoresCyclesAndTheRunsChargeOnBothEngines) {
    std::map<Engine, std::string> dumps;
    for (const Engine engine : {Engine::Fast, Engine::Reference}) {
        SCOPED_TRACE(std::string(emu::toString(engine)));
        ProfiledRun run(profileProgram("calls"), engine);
        const emu::Halt halt = run.runFor(10 * kMs);
        EXPECT_EQ(halt.reason, emu::HaltReason::TimeLimit);
        const Profile p = run.profiler->snapshot();
        EXPECT_EQ(p.total().cycles, run.core.cycles());
        EXPECT_EQ(p.total().charge, run.power.run().total.charge);
        EXPECT_EQ(run.profiler->profiler().unmatchedSkips(), 0U);
        std::uint64_t cycles = 0;
        Charge charge = 0;
        for (const auto& f : p.byFunction()) {
            cycles += f.exclusive.cycles;
            charge += f.exclusive.charge;
        }
        EXPECT_EQ(cycles, run.core.cycles());
        EXPECT_EQ(charge, run.power.run().total.charge);
        dumps[engine] = dump(p);
        if (getenv("PROFILE_DUMP")) printf("%s", dumps[engine].c_str());
    }
    EXPECT_EQ(dumps[Engine::Fast], dumps[Engine::Reference]);
}

TEST(Profiler, followsCallsReturnsAnExceptionHandlerAndASleep) {
    ProfiledRun run(profileProgram("calls"), Engine::Fast);
    run.runFor(10 * kMs);
    const Profile p = run.profiler->snapshot();
    const auto costs = p.byFunction();
    const auto* leaf = find(costs, p, "leaf");
    const auto* middle = find(costs, p, "middle");
    const auto* reset = find(costs, p, "reset_handler");
    const auto* pendsv = find(costs, p, "pendsv_handler");
    const auto* wait = find(costs, p, "wait_ticks");
    const auto* sleep = find(costs, p, "(asleep in WAIT)");
    ASSERT_TRUE(leaf && middle && reset && pendsv && wait && sleep);
    // Five calls from middle's loop, one from reset_handler, one from the handler.
    EXPECT_EQ(leaf->calls, 7U);
    EXPECT_EQ(middle->calls, 1U);
    EXPECT_EQ(pendsv->calls, 1U);
    EXPECT_EQ(sleep->calls, 1U);
    EXPECT_EQ(leaf->exclusive, leaf->inclusive);
    EXPECT_GT(middle->inclusive.cycles, middle->exclusive.cycles);
    // The handler is a root of its own: reset_handler's inclusive cost is
    // everything but the handler's.
    EXPECT_EQ(reset->inclusive.cycles + pendsv->inclusive.cycles, p.total().cycles);
    EXPECT_EQ(reset->inclusive.charge + pendsv->inclusive.charge, p.total().charge);
    // Three milliseconds of skipped polling at 8 MHz belong to the function that polls.
    EXPECT_GE(wait->exclusive.cycles, 3 * 8000U - 100);
    EXPECT_LE(wait->exclusive.cycles, 3 * 8000U + 400);
    // The other wait polls through a call: its skipped passes make their calls
    // too (two 1 ms wraps at 8 MHz, passes of fewer than 32 cycles).
    const auto* status = find(costs, p, "systick_status");
    ASSERT_TRUE(status);
    EXPECT_GT(status->calls, 2 * 8000U / 32);
    EXPECT_EQ(run.profiler->profiler().unmatchedSkips(), 0U);
    // The sleep has the rest of the 10 ms and no cycles.
    EXPECT_EQ(sleep->exclusive.cycles, 0U);
    EXPECT_GT(sleep->exclusive.charge, 0U);
    EXPECT_EQ(sleep->exclusive, sleep->inclusive);
    EXPECT_LE(sleep->inclusive.charge, reset->inclusive.charge);
}

TEST(Profiler, countsEachInstructionAndEachBranchTaken) {
    ProfiledRun run(profileProgram("calls"), Engine::Fast);
    run.runFor(10 * kMs);
    const Profile p = run.profiler->snapshot();
    const profile::CodeIndex& code = run.profiler->code();
    // middle's loop: its conditional branches, taken and not, add up to the passes they were run.
    std::uint64_t conditional = 0, taken = 0, runs = 0;
    for (const profile::Site& s : p.sites()) {
        if (p.nodes()[s.node].function >= code.functions().size()) continue;
        if (code.functions()[p.nodes()[s.node].function].name != "middle") continue;
        if (!code.at(s.pc).conditionalBranch) continue;
        ++conditional;
        taken += s.taken;
        runs += s.executions;
        EXPECT_LE(s.taken, s.executions);
    }
    EXPECT_GE(conditional, 1U);
    EXPECT_GT(taken, 0U);
    EXPECT_GT(runs, taken);
}

}  // namespace
}  // namespace tdr71x::test

namespace tdr71x::test {
namespace {

// The profiler fed by hand, on the code of the calls program.
class ProfilerStream : public ::testing::Test {
protected:
    ProfilerStream()
        : image(emu::FirmwareImage::load(profileProgram("calls"))),
          code(image, profile::LineTable::load(profileProgram("calls"))) {}

    std::uint32_t address(const std::string& name) const {
        for (const profile::Function& f : code.functions())
            if (f.name == name) return f.address;
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
    // The instructions of `name` from its start, as a sweep finds them.
    std::vector<std::uint32_t> instructions(const std::string& name, std::size_t count) const {
        std::vector<std::uint32_t> out;
        for (std::uint32_t at = address(name); out.size() < count; at += code.at(at).size) out.push_back(at);
        return out;
    }
    // A 1 MHz core from time 0: a cycle is a microsecond.
    profile::Profiler::Clock clock() {
        return [this] { return profile::ClockPoint{nowPs, 0, 1'000'000}; };
    }
    static profile::Charge chargeAt(const Profile& p, std::uint32_t pc) {
        profile::Charge c = 0;
        for (const profile::Site& s : p.sites())
            if (s.pc == pc) c += s.cost.charge;
        return c;
    }

    emu::FirmwareImage image;
    profile::CodeIndex code;
    std::uint64_t nowPs = 0;
};

constexpr model::Attoamps kOneMilliamp = 1'000'000'000'000'000ULL;

TEST_F(ProfilerStream, aChangeOfCurrentInsideABlockSplitsItAtTheCycle) {
    profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    const std::vector<std::uint32_t> leaf = instructions("leaf", 4);
    std::uint64_t blockCycles = 0;
    for (const std::uint32_t pc : leaf) blockCycles += code.at(pc).cycles;
    ASSERT_EQ(blockCycles, 4U);  // four one-cycle instructions: the split falls between them
    profiler.block(leaf[0], 4);
    profiler.deviceAdvancing(0, 4);
    // 2.5 µs in: the third cycle ends after the change, so three cycles are before it.
    profiler.powerChanged(2'500'000, 3 * kOneMilliamp, model::SmcMode::Run);
    const Profile p = profiler.snapshot(4'000'000);
    const profile::Charge before = static_cast<profile::Charge>(kOneMilliamp) * 2'500'000;
    const profile::Charge after = static_cast<profile::Charge>(3 * kOneMilliamp) * 1'500'000;
    EXPECT_EQ(p.total().charge, before + after);
    EXPECT_EQ(p.total().cycles, 4U);
    EXPECT_EQ(chargeAt(p, leaf[3]), after);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(chargeAt(p, leaf[i]), before / 3);
        EXPECT_LE(chargeAt(p, leaf[i]), before / 3 + 1);
    }
}

TEST_F(ProfilerStream, blocksAndTheirInstructionsOneByOneGiveTheSameProfile) {
    const std::vector<std::uint32_t> middle = instructions("middle", 6);
    const auto feed = [&](bool asBlocks) {
        nowPs = 0;
        profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
        std::uint64_t at = 0;
        for (int pass = 0; pass < 3; ++pass) {
            if (asBlocks) {
                profiler.block(middle[0], 6);
            } else {
                for (const std::uint32_t pc : middle) profiler.instruction(pc, code.at(pc).cycles);
            }
            std::uint64_t cycles = 0;
            for (const std::uint32_t pc : middle) cycles += code.at(pc).cycles;
            profiler.deviceAdvancing(at, cycles);
            at += cycles;
            nowPs = at * 1'000'000;
            // A change every pass, at a different place in it.
            profiler.powerChanged(nowPs - static_cast<std::uint64_t>(pass) * 1'000'000 - 500'000,
                                  static_cast<model::Attoamps>(pass + 2) * kOneMilliamp, model::SmcMode::Run);
        }
        return dump(profiler.snapshot(nowPs));
    };
    EXPECT_EQ(feed(true), feed(false));
}

// The block engine tells a taken branch's refill with the block after it;
// the step engine, and a block that does not run, tell it apart.
TEST_F(ProfilerStream, aRefillToldWithTheNextBlockCountsAsToldApart) {
    const std::vector<std::uint32_t> middle = instructions("middle", 6);
    std::uint64_t cycles = 0;
    for (const std::uint32_t pc : middle) cycles += code.at(pc).cycles;
    const auto feed = [&](bool withTheBlock) {
        nowPs = 0;
        profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
        std::uint64_t at = 0;
        for (std::uint32_t pass = 0; pass < 4; ++pass) {
            const std::uint32_t refill = pass == 0 ? 0 : 1 + pass % 2;  // the loop's branch back, taken
            if (withTheBlock) {
                profiler.block(middle[0], 6, refill);
            } else {
                if (refill != 0) profiler.branchTaken(refill);
                profiler.block(middle[0], 6);
            }
            profiler.deviceAdvancing(at, refill + cycles);
            at += refill + cycles;
            nowPs = at * 1'000'000;
            // A change inside the refill on one pass, inside the block on another.
            profiler.powerChanged(nowPs - (pass == 2 ? cycles : 2) * 1'000'000 - 500'000,
                                  static_cast<model::Attoamps>(pass + 2) * kOneMilliamp, model::SmcMode::Run);
        }
        EXPECT_EQ(profiler.cycles(), at);
        return dump(profiler.snapshot(nowPs));
    };
    EXPECT_EQ(feed(true), feed(false));
}

// Read from the clock at a change of current, the advance it falls in places
// it where a profiler told of every advance places it, sub-picosecond
// remainders of an odd clock included.
TEST_F(ProfilerStream, theAdvanceReadFromTheClockPlacesAChangeAsTheAdvanceTold) {
    constexpr std::uint32_t kHz = 2'999'999;
    model::VirtualClock deviceClock;
    const profile::Profiler::Clock point = [&] {
        return profile::ClockPoint{deviceClock.now(), deviceClock.cycleRemainder(kHz), kHz};
    };
    profile::Profiler told(code, point, 0, 0, kOneMilliamp, model::SmcMode::Run);
    profile::Profiler read(code, [] { return profile::ClockPoint{}; }, 0, 0, kOneMilliamp, model::SmcMode::Run);
    std::uint64_t from = 0;
    read.readAdvancesOf(deviceClock, [&] { return from; });
    const std::vector<std::uint32_t> middle = instructions("middle", 6);
    std::uint64_t cycles = 0;
    for (const std::uint32_t pc : middle) cycles += code.at(pc).cycles;
    for (std::uint32_t pass = 0; pass < 5; ++pass) {
        told.block(middle[0], 6);
        read.block(middle[0], 6);
        // A change a third of the way into this pass's device time, as the device makes it.
        deviceClock.at(deviceClock.now() + cycles * 1'000'000'000'000ULL / kHz / 3 + pass, [&, pass] {
            for (profile::Profiler* p : {&told, &read})
                p->powerChanged(deviceClock.now(), static_cast<model::Attoamps>(pass + 2) * kOneMilliamp,
                                model::SmcMode::Run);
        });
        told.deviceAdvancing(from, cycles);
        deviceClock.advanceCycles(cycles, kHz);
        from += cycles;
    }
    EXPECT_EQ(dump(read.snapshot(deviceClock.now())), dump(told.snapshot(deviceClock.now())));
    const Profile p = read.snapshot(deviceClock.now());
    std::map<profile::Charge, int> charges;
    for (const std::uint32_t pc : middle) ++charges[chargeAt(p, pc)];
    EXPECT_GT(charges.size(), 1U) << "the changes split the passes";
}

TEST_F(ProfilerStream, aBlockCutBeforeItsFirstInstructionTakesBackItsCall) {
    profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    std::uint32_t call = 0;
    for (std::uint32_t at = address("reset_handler"); !call; at += code.at(at).size)
        if (code.at(at).flow == profile::Flow::Call) call = at;
    profiler.instruction(call, 3);
    profiler.block(address("middle"), 2);
    profiler.blockCut(0);  // a stop before it: it runs again later
    profiler.block(address("middle"), 2);
    const Profile p = profiler.snapshot(0);
    const auto costs = p.byFunction();
    const auto* middle = find(costs, p, "middle");
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->calls, 1U);
    EXPECT_EQ(p.total().cycles, profiler.cycles());
}

TEST_F(ProfilerStream, aCallIntoCodeInRamReturnsToItsCaller) {
    profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    std::uint32_t call = 0;
    for (std::uint32_t at = address("reset_handler"); !call; at += code.at(at).size)
        if (code.at(at).flow == profile::Flow::Call) call = at;
    constexpr std::uint32_t kRam = 0x1FFFE000U;
    for (int i = 0; i < 3; ++i) {  // three calls: the stack must not grow with them
        profiler.instruction(call, 3);
        profiler.instruction(kRam, 1);
        profiler.instruction(kRam + 2, 3);  // BX LR, as far as the profiler can tell an instruction in RAM
        profiler.instruction(call + 4, 1);
    }
    const Profile p = profiler.snapshot(0);
    const auto costs = p.byFunction();
    const auto* ram = find(costs, p, "(no function)");
    ASSERT_NE(ram, nullptr);
    EXPECT_EQ(ram->calls, 3U);
    for (const profile::Site& s : p.sites()) {
        if (s.pc != call + 4) continue;
        EXPECT_EQ(p.nodes()[s.node].parent, profile::kNoNode) << "back in reset_handler's root";
    }
    EXPECT_EQ(p.nodes().size(), 2U) << "reset_handler and the code in RAM it calls";
}

// A skipped pass that calls a function counts the call as the passes run
// would, wherever in the loop the core's pass begins.
TEST_F(ProfilerStream, aSkippedPassCountsItsCallsAsThePassesRun) {
    std::uint32_t call = 0;
    for (std::uint32_t at = address("reset_handler"); !call; at += code.at(at).size)
        if (code.at(at).flow == profile::Flow::Call) call = at;
    std::uint32_t leafSize = 0;  // leaf's instructions, to its return
    for (std::uint32_t at = address("leaf"); code.at(at).flow != profile::Flow::Return; at += code.at(at).size)
        ++leafSize;
    ++leafSize;
    const std::uint32_t after = call + code.at(call).size;
    // The three parts of a pass: the call, leaf, the instruction it returns to.
    const auto part = [&](profile::Profiler& profiler, int which) {
        if (which == 0) profiler.instruction(call, 3);
        if (which == 1) profiler.block(address("leaf"), leafSize);
        if (which == 2) profiler.instruction(after, 1);
    };
    std::uint64_t passCycles = 3 + 1;
    for (std::uint32_t i = 0, at = address("leaf"); i < leafSize; ++i, at += code.at(at).size) passCycles += code.at(at).cycles;
    for (const int first : {0, 1, 2}) {
        SCOPED_TRACE("the pass begins at part " + std::to_string(first));
        const auto feed = [&](bool skip) {
            profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
            profiler.instruction(call, 3);  // the way into the loop: a call of leaf, run once
            profiler.block(address("leaf"), leafSize);
            profiler.instruction(after, 1);
            for (int i = 0; i < first; ++i) part(profiler, i);
            const int passes = skip ? 2 : 12;
            for (int pass = 0; pass < passes; ++pass)
                for (int i = 0; i < 3; ++i) part(profiler, (first + i) % 3);
            if (skip) profiler.passesSkipped(passCycles, leafSize + 2, 10);
            EXPECT_EQ(profiler.unmatchedSkips(), 0U);
            return profiler.snapshot(0);
        };
        const Profile skipped = feed(true);
        const auto costs = skipped.byFunction();
        const auto* leaf = find(costs, skipped, "leaf");
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->calls, first == 2 ? 14U : 13U);  // the way in, then a call per pass
        EXPECT_EQ(dump(skipped), dump(feed(false)));
    }
}

// Going back in time puts an earlier state into the profiler that ran on
// from it: its table of what ran is shorter then, and what the profiler
// learnt after (which block followed which) must not name the ranges the
// present added. Here the block that followed `leaf`'s first two
// instructions was range 1; put back, range 1 is another run of code.
TEST_F(ProfilerStream, anEarlierStatePutBackForgetsWhichBlockFollowedInThePresent) {
    const std::vector<std::uint32_t> leaf = instructions("leaf", 4);
    const auto onFromTheSnapshot = [&](profile::Profiler& profiler) {
        profiler.instruction(leaf[2], code.at(leaf[2]).cycles);
        profiler.block(leaf[0], 2);
        profiler.block(leaf[2], 2);
    };
    profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    profiler.block(leaf[0], 2);
    model::Snapshot then;
    then.save("profile", profiler);
    profiler.block(leaf[2], 2);  // the present: leaf[0..1] then leaf[2..3]
    then.restore("profile", profiler);
    onFromTheSnapshot(profiler);

    profile::Profiler straight(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    straight.block(leaf[0], 2);
    onFromTheSnapshot(straight);
    EXPECT_EQ(dump(profiler.snapshot(0)), dump(straight.snapshot(0)));
}

TEST_F(ProfilerStream, aSkippedWaitWhosePassItCannotFindStillCountsItsCycles) {
    profile::Profiler profiler(code, clock(), 0, 0, kOneMilliamp, model::SmcMode::Run);
    const std::vector<std::uint32_t> leaf = instructions("leaf", 2);
    profiler.block(leaf[0], 2);
    profiler.passesSkipped(999, 1, 10);  // no such pass was run
    EXPECT_EQ(profiler.unmatchedSkips(), 1U);
    EXPECT_EQ(profiler.snapshot(0).total().cycles, 2U + 9990U);
    profiler.block(leaf[0], 2);
    profiler.passesSkipped(2, 2, 10);  // the block again, ten times more
    EXPECT_EQ(profiler.unmatchedSkips(), 1U);
    const Profile p = profiler.snapshot(0);
    EXPECT_EQ(p.total().cycles, 2U + 9990U + 2U + 20U);
    std::uint64_t runs = 0;
    for (const profile::Site& s : p.sites())
        if (s.pc == leaf[1]) runs += s.executions;
    EXPECT_EQ(runs, 12U);
}

}  // namespace
}  // namespace tdr71x::test

namespace tdr71x::test {
namespace {

// A profiler's state saved in a snapshot and put into another, mid-run: the
// same figures, and saved again the same bytes.
TEST(Profiler, ItsStateSavedAndRestoredGivesTheSameProfile) {
    ProfiledRun run(profileProgram("calls"), emu::Engine::Fast);
    run.runFor(2 * kMs);  // inside the wait: a stretch open, contexts open
    const profile::Profiler& original = run.profiler->profiler();
    model::Snapshot snapshot;
    snapshot.save("profile", original);
    profile::Profiler restored(run.profiler->code(), [] { return profile::ClockPoint{}; }, 0, 0, 0, model::SmcMode::Run);
    snapshot.restore("profile", restored);
    const std::uint64_t now = run.board.device().nowPs();
    EXPECT_EQ(dump(restored.snapshot(now)), dump(original.snapshot(now)));
    EXPECT_EQ(restored.cycles(), original.cycles());
    model::Snapshot again;
    again.save("profile", restored);
    EXPECT_EQ(again, snapshot);

    // Cut short, the state is refused whole.
    model::Snapshot cut;
    std::vector<std::uint8_t> bytes(snapshot.section("profile").begin(), snapshot.section("profile").end());
    bytes.resize(bytes.size() / 2);
    cut.add(model::Snapshot::Section{"profile", bytes});
    EXPECT_THROW(cut.restore("profile", restored), model::SnapshotError);
}

}  // namespace
}  // namespace tdr71x::test
