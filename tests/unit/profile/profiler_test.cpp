// The profiler on a program of known shape, on both engines, and on streams
// made by hand where the order of what the core reports matters.
#include "profiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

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
