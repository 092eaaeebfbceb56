// The board's history: going back to any position gives the board exactly as
// it was there (every section of its snapshot the same, byte for byte), and
// forward again the same run, across the RTC's interrupt, VLLS3 and the
// wake-up reset; a step back is one instruction; a reverse continue finds
// the last hit before now; input typed on the way is typed again, and going
// back before it makes another future; the history's memory stays bounded
// and reaches back to the start.
#include "run/time_travel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emu/core_state.h"
#include "profile/board_profiler.h"
#include "run/session.h"

namespace tdr71x::run {
namespace {

constexpr std::uint64_t kNever = ~0ULL;

Script scenario(const std::string& name) { return loadScenario(std::string(TDR71X_SCENARIOS) + "/" + name); }

// A session and a history of its own, with its spacing and interval as the test wants.
class Travel {
public:
    explicit Travel(const Script& script, TimeTravel::Options options) : session_(optionsFor(script)) {
        session_.start();
        history_ = std::make_unique<TimeTravel>(
            session_.core(), [this](model::Snapshot& s) { session_.save(s); },
            [this](const model::Snapshot& s) { session_.restore(s); },
            [this](std::uint64_t instructions, std::uint64_t untilPs) { return run(instructions, untilPs, false); },
            options);
        history_->checkpoint();
    }

    // On as the run goes: a checkpoint at each look at the board.
    emu::Halt forward(std::uint64_t instructions) { return run(instructions, kNever, true); }
    emu::Halt forwardTo(std::uint64_t timePs) { return run(kNever, timePs, true); }

    Session& session() { return session_; }
    TimeTravel& history() { return *history_; }
    std::uint64_t position() const { return session_.core().instructions(); }

    model::Snapshot state() const {
        model::Snapshot s;
        session_.save(s);
        return s;
    }
    // What the profile answers now: every instruction's cycles, charge,
    // executions and branches taken in each calling context.
    std::vector<std::uint8_t> profileAnswer() const {
        std::vector<std::uint8_t> out;
        if (const profile::BoardProfiler* profiler = session_.profiler()) {
            const profile::Profile p = profiler->snapshot();
            std::vector<profile::Node> nodes(p.nodes().begin(), p.nodes().end());
            std::vector<profile::Site> sites(p.sites().begin(), p.sites().end());
            model::StateArchive a(out);
            a.fields(nodes, sites);
        }
        return out;
    }

private:
    static SessionOptions optionsFor(const Script& script) {
        SessionOptions o;
        o.image = TDR71X_IMAGE;
        o.script = script;
        o.timeoutPs = script.timeoutPs;
        return o;
    }

    emu::Halt run(std::uint64_t instructions, std::uint64_t untilPs, bool checkpoints) {
        emu::RunLimits limits;
        limits.instructions = instructions;
        limits.untilPs = untilPs;
        limits.untilWatchesOnlyTheDevice = true;
        if (checkpoints) limits.until = [this] {
                history_->checkpoint();
                return false;
            };
        return session_.runWithin(limits);
    }

    Session session_;
    std::unique_ptr<TimeTravel> history_;
};

// The board's state, but for what tells how the core went there rather
// than where it is: how many instructions were of waits passed over rather
// than run, and the engine's memory of its last blocks, stops and skips,
// which depend on where the runs stopped (a wait cut by a stop is run, not
// skipped) and change how fast the core goes on, not what it does; and the
// profiler's bookkeeping, whose stretches a stop cuts. At a stop the
// profile's answer may differ by the instruction at the stop (charged to
// one calling context or the next), so it is compared where the runs end.
model::Snapshot comparable(const model::Snapshot& s) {
    model::Snapshot out;
    for (const model::Snapshot::Section& section : s.sections()) {
        if (section.name == "profile") continue;
        if (section.name != "core") {
            out.add(model::Snapshot::Section{section.name, section.bytes});
            continue;
        }
        emu::CoreState core;
        s.restore("core", core);
        core.account.skipped = 0;
        core.lastSkipEnd = 0;
        core.previousBlock = 0;
        core.sliceHooksSet = 0;
        out.save("core", core);
    }
    return out;
}

// The first section that differs, or "" if none does.
std::string firstDifference(const model::Snapshot& x, const model::Snapshot& y) {
    const model::Snapshot a = comparable(x), b = comparable(y);
    if (a.sections().size() != b.sections().size()) return "the number of sections";
    for (std::size_t i = 0; i < a.sections().size(); ++i)
        if (a.sections()[i].name != b.sections()[i].name || a.sections()[i].bytes != b.sections()[i].bytes)
            return a.sections()[i].name;
    return "";
}

TEST(TimeTravel, AnyPositionGoneBackToIsTheBoardAsItWasThereAndForwardIsTheSameRun) {
    const Script nine = scenario("digit_9_cycle.yaml");
    Travel t(nine, TimeTravel::Options{.interval = 2'000, .spacing = 0, .spacingPerSaveTime = 0, .maxBytes = 64ULL << 20});
    // Forward in uneven steps through the boot, the prompt, the digit, VLLS3,
    // the wake-up reset and the second boot, the board kept before and after
    // each stop.
    std::map<std::uint64_t, model::Snapshot> kept;
    std::vector<std::uint64_t> stops;
    bool asleep = false, woke = false;
    t.session().device().powerModeChanged.connect([&](model::PowerMode m) { asleep = asleep || m == model::PowerMode::Vlls3; });
    t.session().device().resetDone.connect([&](model::ResetKind k) { woke = woke || k == model::ResetKind::VllsWakeup; });
    for (std::uint64_t step = 1'234'567; t.session().runPs() < 10'100 * model::kPsPerMs; step = step * 7 / 5 % 5'000'000 + 1) {
        t.forward(step - 1);
        kept.emplace(t.position(), t.state());
        t.forward(1);
        kept.emplace(t.position(), t.state());
        stops.push_back(t.position());
    }
    ASSERT_TRUE(asleep && woke) << "the run slept in VLLS3 and woke";
    const std::vector<std::uint8_t> profileAtTheEnd = t.profileAnswer();
    ASSERT_FALSE(profileAtTheEnd.empty());
    ASSERT_GT(t.history().snapshots(), 3U);

    // Back and forth, in an order of its own; then forward to the end again.
    std::vector<std::uint64_t> order = stops;
    std::reverse(order.begin(), order.end());
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(order.size() / 3), order.end());
    for (std::uint64_t p : order) {
        ASSERT_EQ(t.history().goTo(p), TimeTravel::Arrival::There) << p;
        EXPECT_EQ(firstDifference(t.state(), kept.at(p)), "") << "gone to " << p;
        // One instruction back.
        const TimeTravel::Back back = t.history().stepBack();
        ASSERT_EQ(back.arrival, TimeTravel::Arrival::There) << p;
        EXPECT_EQ(t.position(), p - 1);
        EXPECT_EQ(firstDifference(t.state(), kept.at(p - 1)), "") << "stepped back from " << p;
    }
    ASSERT_EQ(t.history().goTo(stops.back()), TimeTravel::Arrival::There);
    EXPECT_EQ(firstDifference(t.state(), kept.at(stops.back())), "");
    EXPECT_EQ(t.profileAnswer(), profileAtTheEnd) << "the profile, run over again";
}

// Snapshots taken a few instructions apart around the wake-up reset, and
// the board taken back to the reset or just after it: run on to where the
// first run stopped, the profile is the one that run made. The profiler's
// table of what ran is shorter in an earlier snapshot than the present's;
// what it kept from the present once aborted the run ("a stretch of
// constant current with negative cycles") or charged the wrong code.
TEST(TimeTravel, BackToTheWakeUpResetTheRunGoesOnToTheSameProfile) {
    const Script nine = scenario("digit_9_cycle.yaml");
    constexpr std::uint64_t kEnd = 11 * model::kPsPerSecond;
    for (const std::uint64_t interval : {50ULL, 1'000ULL}) {
        SCOPED_TRACE("a snapshot every " + std::to_string(interval) + " instructions");
        Travel t(nine, TimeTravel::Options{.interval = interval, .spacing = 0, .spacingPerSaveTime = 0, .maxBytes = 64ULL << 20});
        std::optional<std::uint64_t> wakeup;
        t.session().device().resetDone.connect([&](model::ResetKind k) {
            if (k == model::ResetKind::VllsWakeup && !wakeup) wakeup = t.session().device().nowPs();
        });
        t.forwardTo(kEnd);
        ASSERT_TRUE(wakeup.has_value()) << "the run woke from VLLS3";
        const std::vector<std::uint8_t> profileAtTheEnd = t.profileAnswer();
        ASSERT_FALSE(profileAtTheEnd.empty());
        for (const std::uint64_t after : {0ULL, 1ULL, 1'000ULL}) {
            SCOPED_TRACE("back to " + std::to_string(after) + " ps after the wake-up reset");
            ASSERT_EQ(t.history().goToTime(*wakeup + after), TimeTravel::Arrival::There);
            t.forwardTo(kEnd);
            EXPECT_EQ(t.profileAnswer(), profileAtTheEnd);
        }
    }
}

TEST(TimeTravel, AReverseContinueStopsAtTheLastHitBeforeNow) {
    const Script nine = scenario("digit_9_cycle.yaml");
    Travel t(nine, TimeTravel::Options{.interval = 500'000, .spacing = 0, .spacingPerSaveTime = 0, .maxBytes = 64ULL << 20});
    const emu::Symbol* handler = t.session().image().symbol("RTC_IRQHandler");
    ASSERT_NE(handler, nullptr);
    std::vector<std::uint64_t> entries;
    t.session().core().addCodeHook(handler->address, [&] { entries.push_back(t.position()); });
    while (t.session().runPs() < 11 * model::kPsPerSecond) t.forward(3'000'000);
    t.session().core().removeCodeHook(handler->address);
    ASSERT_GE(entries.size(), 2U) << "the handler ran in each boot";

    t.session().core().addBreakpoint(handler->address);
    const TimeTravel::Back last = t.history().continueBack();
    EXPECT_EQ(last.arrival, TimeTravel::Arrival::There);
    EXPECT_EQ(last.halt.reason, core::HaltReason::AddressBreakpoint);
    EXPECT_EQ(last.halt.registers[core::Reg::Pc], handler->address);
    EXPECT_EQ(t.position(), entries.back());
    // And the one before, in the first boot, before the wake-up reset.
    t.history().continueBack();
    EXPECT_EQ(t.position(), entries[entries.size() - 2]);
    EXPECT_LT(t.session().device().nowPs(), 10 * model::kPsPerSecond);
    // With nothing further back, the start of the history.
    while (t.history().continueBack().arrival == TimeTravel::Arrival::There) {}
    EXPECT_EQ(t.position(), *t.history().start());
}

TEST(TimeTravel, InputOnTheWayIsTypedAgainAndGoingBackBeforeItMakesAnotherFuture) {
    // No script: the digit is typed from outside, as a console or the browser types it.
    Travel t(Script{}, TimeTravel::Options{.interval = kNever, .spacing = 0, .spacingPerSaveTime = 0, .maxBytes = 64ULL << 20});
    while (t.session().recorder().console().find("SLCD: \r\n") == std::string::npos) t.forward(100'000);
    const std::uint64_t typedAt = t.position();
    const auto type = [&t] { t.session().board().terminal().type("5"); };
    t.history().noteInput(type);
    type();
    // Two seconds on the board is asleep in VLLS3, the 5 on the glass and its alarm 5 s ahead.
    const std::uint64_t asleepPs = t.session().device().nowPs() + 2 * model::kPsPerSecond;
    t.forwardTo(asleepPs);
    ASSERT_EQ(t.session().device().powerMode(), model::PowerMode::Vlls3);
    ASSERT_EQ(t.session().board().glass().text(), "5555");
    const model::Snapshot then = t.state();
    ASSERT_EQ(t.history().snapshots(), 1U) << "one snapshot, at the start: every way back runs through the typing";

    // Back to before the sleep, from the start: the 5 is typed again where it came.
    ASSERT_EQ(t.history().goToTime(asleepPs - model::kPsPerSecond), TimeTravel::Arrival::There);
    ASSERT_EQ(t.history().goToTime(asleepPs), TimeTravel::Arrival::There);
    EXPECT_EQ(firstDifference(t.state(), then), "");

    // Back to before the typing: what lies ahead is another future, without the 5.
    ASSERT_EQ(t.history().goTo(typedAt - 1), TimeTravel::Arrival::There);
    ASSERT_EQ(t.history().goToTime(asleepPs), TimeTravel::Arrival::There);
    EXPECT_EQ(t.session().recorder().console().find("5\r\n"), std::string::npos);
    EXPECT_NE(t.session().board().glass().text(), "5555");
    EXPECT_NE(t.session().device().powerMode(), model::PowerMode::Vlls3) << "it waits for a digit";
}

TEST(TimeTravel, TheHistoryStaysWithinItsMemoryAndReachesBackToTheStart) {
    const Script two = scenario("two_cycles.yaml");
    constexpr std::uint64_t kMax = 4ULL << 20;
    Travel t(two, TimeTravel::Options{.interval = 500, .spacing = 0, .spacingPerSaveTime = 0, .maxBytes = kMax});
    const std::optional<std::uint64_t> first = t.history().start();
    ASSERT_TRUE(first.has_value());
    std::size_t most = 0;
    std::uint64_t mostBytes = 0;
    while (t.session().script().state() == ScriptRunner::State::Running &&
           t.session().runPs() < 20 * model::kPsPerSecond) {
        t.forward(250'000);
        EXPECT_LE(t.history().bytes(), kMax);
        most = std::max(most, t.history().snapshots());
        mostBytes = std::max(mostBytes, t.history().bytes());
    }
    EXPECT_GT(mostBytes, kMax * 3 / 4) << "the history came near its bound, and was thinned";
    EXPECT_GT(most, 10U) << "snapshots were thinned, not refused";
    EXPECT_EQ(t.history().start(), first);
    const model::Snapshot now = t.state();
    const std::uint64_t end = t.position();
    ASSERT_EQ(t.history().goTo(*first + 1), TimeTravel::Arrival::There);
    EXPECT_LT(t.session().device().nowPs(), model::kPsPerMs);
    ASSERT_EQ(t.history().goTo(end), TimeTravel::Arrival::There);
    EXPECT_EQ(firstDifference(t.state(), now), "");
}

}  // namespace
}  // namespace tdr71x::run
