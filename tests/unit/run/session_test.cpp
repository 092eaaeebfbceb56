// Runs one after another on one board: after Session::restart a run's
// reports are those of the same run on a new board, byte for byte, whatever
// ran before it and however that run ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/session.h"
#include "run/session_report.h"
#include "run_reports.h"

namespace tdr71x::run {
namespace {

Script scenario(const char* name) { return loadScenario(std::string(TDR71X_SCENARIOS) + "/" + name); }

// A script of the command line's kind: bytes typed as the firmware reads them, a time limit.
Script typing(std::string input, std::uint64_t timeoutPs, std::vector<std::string> expected = {}) {
    Script s;
    s.input = std::move(input);
    s.timeoutPs = timeoutPs;
    for (std::string& text : expected) s.steps.emplace_back(std::in_place_type<WaitText>, std::move(text));
    return s;
}

SessionOptions optionsFor(const Script& script) {
    SessionOptions o;
    o.image = TDR71X_IMAGE;
    o.script = script;
    o.timeoutPs = script.timeoutPs;
    return o;
}

void expectSame(const Reports& fresh, const Reports& after) {
    EXPECT_EQ(after.outcome, fresh.outcome);
    EXPECT_EQ(after.json, fresh.json);
    EXPECT_EQ(after.junit, fresh.junit);
}

constexpr std::uint64_t kS = model::kPsPerSecond;

TEST(SessionRestart, ARunAfterAnotherReportsAsOnANewBoard) {
    const struct {
        const char* what;
        Script before;
        Script run;
    } cases[] = {
        {"a cycle after one that ended asleep", scenario("digit_1_cycle.yaml"), scenario("digit_9_cycle.yaml")},
        {"two cycles after one that stopped on a rejected key", scenario("rejected_character.yaml"),
         scenario("two_cycles.yaml")},
        {"after a run cut off during the boot, mid-banner", typing("", 700 * model::kPsPerMs),
         scenario("digit_1_cycle.yaml")},
        // Its cycles counted at the clock the next run starts on (the reset's
        // 8 MHz, whose cycles are whole picoseconds: no fraction is carried over).
        {"after a run cut off before the clocks are set up", typing("", 3 * model::kPsPerUs),
         scenario("digit_1_cycle.yaml")},
        {"after a run that left bytes still to be typed", typing("9999999", 1500 * model::kPsPerMs),
         scenario("faults_before_the_prompt.yaml")},
        {"typed input, after a run that halted nothing but timed out", scenario("receive_error.yaml"),
         typing("3", 5 * kS, {"input a number to show in SLCD: \r\n", "slcd low power example."})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session fresh(optionsFor(c.run));
        const Reports alone = runOn(fresh);

        Session reused(optionsFor(c.before));
        reused.run();
        reused.restart(c.run, c.run.timeoutPs);
        EXPECT_EQ(reused.originPs() % kS, 0U) << "a run starts at a whole second";
        EXPECT_GT(reused.originPs(), 0U);
        expectSame(alone, runOn(reused));
        // And the same again once more, after a run of its own kind.
        reused.restart(c.run, c.run.timeoutPs);
        expectSame(alone, runOn(reused));
    }
}

TEST(SessionRestart, TheResetIsTheBoardsPowerOnResetAtTheRunsStart) {
    Session session(optionsFor(scenario("digit_1_cycle.yaml")));
    session.run();
    const std::uint64_t before = session.device().nowPs();
    session.restart(typing("", 2 * kS), 2 * kS);
    EXPECT_GE(session.originPs(), before);
    EXPECT_TRUE(session.recorder().console().empty()) << "the last run's records are gone";
    EXPECT_TRUE(session.recorder().resets().empty());
    EXPECT_EQ(session.power().changes().size(), 1U);
    EXPECT_FALSE(session.halt());
    session.run();
    ASSERT_FALSE(session.recorder().resets().empty());
    EXPECT_EQ(session.recorder().resets().front().timePs, session.originPs());
    EXPECT_EQ(session.recorder().resets().front().cause, model::ResetKind::PowerOn);
    EXPECT_NE(session.recorder().console().find("slcd low power example."), std::string::npos)
        << "the firmware starts again from its reset vector";
}

// Every front end that shows the energy table (a console's Ctrl-E, GDB's
// monitor energy, the MCP server's read_energy) ends it with the functions
// that drew the charge; a quiet scripted run with no profile output spares the profiler.
TEST(SessionProfile, EveryFrontEndThatShowsTheEnergyTableNamesTheFunctions) {
    const struct {
        const char* what;
        void (*set)(SessionOptions&);
        bool profiled;
    } cases[] = {
        {"scripted and quiet", [](SessionOptions& o) { o.quiet = true; }, false},
        {"scripted, the table at the end", [](SessionOptions& o) { o.quiet = false; }, true},
        {"the interactive console", [](SessionOptions& o) { o.console = ConsoleKind::Interactive; }, true},
        {"a pseudo-terminal's Ctrl-E", [](SessionOptions& o) { o.console = ConsoleKind::Pty; }, true},
        {"a TCP client's Ctrl-E", [](SessionOptions& o) { o.console = ConsoleKind::Tcp; }, true},
        {"GDB's monitor energy, quiet", [](SessionOptions& o) { o.quiet = true; o.gdbPort = 0; }, true},
        {"the MCP server's read_energy", [](SessionOptions& o) { o.quiet = true; o.mcp = true; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SessionOptions o = optionsFor(typing("9", 2 * kS));
        c.set(o);
        EXPECT_EQ(profiles(o), c.profiled);
    }
    // What an agent reads: the table with its functions.
    SessionOptions agent = optionsFor(typing("9", 2 * kS));
    agent.quiet = true;
    agent.mcp = true;
    Session session(agent);
    session.run();
    const std::string table = session.energyTable();
    EXPECT_NE(table.find("where the charge goes"), std::string::npos) << table;
    EXPECT_NE(table.find("main"), std::string::npos) << table;
    // Before the first instruction (GDB attached at the reset vector): no headings over empty lists.
    Session fresh(agent);
    const std::string first = fresh.energyTable();
    EXPECT_NE(first.find("  where the charge goes: nothing has run yet\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("phase of the wake cycle"), std::string::npos) << first;
    EXPECT_EQ(first.find("  function "), std::string::npos) << first;
}

}  // namespace
}  // namespace tdr71x::run
