// Snapshots of a whole run: a run that writes a snapshot as it passes a time,
// and the run continued from that file in another session, report byte for
// byte what the run that never stopped reports (the console, the events with
// their times, the resets, the glass, the energy, the profile, the steps), on
// both engines and from one to the other; a file this run cannot go on with
// is refused in one line, and the session is left as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/power_profile_file.h"
#include "run/session.h"
#include "run/session_report.h"
#include "run_reports.h"

namespace tdr71x::run {
namespace {

// Moments worth saving at are mostly measured first: momentsOf runs the script on the fast engine
// and the cases are set at small offsets from what it saw. One session then runs with snapshotAt
// filled and writes its file in passing, and a second, given an empty script and that file, runs
// to its end; the reports of both are compared as text with those of a run that never saved. The
// two later tests turn to refused files and to the snapshot a failed run leaves. Files live in a
// TempDir, so a session that reads one has to run while that object is alive.
constexpr std::uint64_t kMs = model::kPsPerMs;
constexpr std::uint64_t kS = model::kPsPerSecond;

Script scenario(const std::string& name) { return loadScenario(std::string(TDR71X_SCENARIOS) + "/" + name); }

// The process id in the name keeps test processes running side by side out of each other's files.
// The directory goes with the object, so a test that leaves early through an ASSERT still cleans
// up.
struct TempDir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("snapshot_run_test_" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The time limit is copied out of the script here, so a caller that passes an empty script gets
// that script's limit and has to set timeoutPs again itself.
SessionOptions optionsFor(const Script& script, emu::Engine engine) {
    SessionOptions o;
    o.image = TDR71X_IMAGE;
    o.script = script;
    o.timeoutPs = script.timeoutPs;
    o.engine = engine;
    o.report = "-";  // a run that reports follows its cycles per function: the profile is compared too
    return o;
}

Reports straight(const Script& script, emu::Engine engine) {
    Session session(optionsFor(script, engine));
    return runOn(session);
}

// The run that writes a snapshot at `atPs` as it passes, and the run that goes on from it.
struct Pair {
    Reports saving;
    Reports continued;
};

// The two sessions may run on different engines, which is how a snapshot is carried from one to
// the other. The first has run to its end, and its file is written, before the second is made.
Pair saveAndGoOn(const Script& script, std::uint64_t atPs, emu::Engine saveOn, emu::Engine goOnWith,
                 const std::filesystem::path& file) {
    Pair p;
    SessionOptions saving = optionsFor(script, saveOn);
    saving.snapshotAt.push_back({atPs, file});
    Session first(saving);
    p.saving = runOn(first);
    // The message is evaluated only when the expectation fails, which is when the list has a front
    // to show.
    EXPECT_TRUE(first.snapshotErrors().empty()) << first.snapshotErrors().front();
    // The script is left empty on purpose: the steps still to be done have to come out of the
    // snapshot, or the continued report could not match.
    SessionOptions goingOn = optionsFor(Script{}, goOnWith);
    // optionsFor took the limit of the empty script; with another limit than the first run's, the
    // continued run could end at another time.
    goingOn.timeoutPs = script.timeoutPs;
    goingOn.fromSnapshot = file;
    Session second(goingOn);
    p.continued = runOn(second);
    return p;
}

// When the run first reaches `function`, on the fast engine.
std::uint64_t firstEntry(const Script& script, const char* function) {
    Session session(optionsFor(script, emu::Engine::Fast));
    const emu::Symbol* symbol = session.image().symbol(function);
    EXPECT_NE(symbol, nullptr) << function;
    std::optional<std::uint64_t> at;
    // The hook fires at each pass through the address, so only the first time is kept. It holds
    // references to locals, which is sound because the session runs within this function.
    session.core().addCodeHook(symbol->address, [&] {
        if (!at) at = session.device().nowPs();
    });
    session.run();
    EXPECT_TRUE(at.has_value()) << function << " never ran";
    // If the function never ran, the expectation above has already failed the test, and 0 merely
    // lets the caller go on.
    return at.value_or(0);
}

// When the cycle first enters its handler, VLLS3 and the wake-up reset, from the run itself.
struct Moments {
    std::uint64_t handler = 0;
    std::optional<std::uint64_t> vlls3, wakeup;
};

// Costs two whole runs, one for the hook and one for the recorder's events. The two optional times
// stay empty for a script that never sleeps or never wakes, so callers assert them before using
// them.
Moments momentsOf(const Script& script) {
    Moments m;
    m.handler = firstEntry(script, "RTC_IRQHandler");
    Session timed(optionsFor(script, emu::Engine::Fast));
    timed.run();
    // The recorder keeps the events of the whole run; the test for an empty value makes the first
    // one count and leaves later ones alone.
    for (const PowerEvent& e : timed.recorder().power())
        if (e.mode == model::PowerMode::Vlls3 && !m.vlls3) m.vlls3 = e.timePs;
    for (const ResetEvent& e : timed.recorder().resets())
        if (e.cause == model::ResetKind::VllsWakeup && !m.wakeup) m.wakeup = e.timePs;
    return m;
}

TEST(RunSnapshot, ARunContinuedFromItsSnapshotReportsAsTheRunThatNeverStopped) {
    TempDir dir;
    const Script nine = scenario("digit_9_cycle.yaml");
    const Script one = scenario("digit_1_cycle.yaml");
    const Script two = scenario("two_cycles.yaml");
    const Script received = scenario("receive_error.yaml");
    // A digit typed into the sleep, whose loss the report tells.
    Script intoTheSleep = nine;
    // Inserted before the sixth step, so the scenario needs at least five. The change is made to a
    // copy: nine itself must stay as it is, since its report is the yardstick for most cases.
    intoTheSleep.steps.insert(intoTheSleep.steps.begin() + 5, TypeText{"7", true});
    // Run once and kept, because most of the table and the whole grid compare with it.
    const Reports c = straight(nine, emu::Engine::Fast);
    const Moments m = momentsOf(nine);
    const std::uint64_t handler = m.handler;
    const std::optional<std::uint64_t> vlls3 = m.vlls3, wakeup = m.wakeup;
    // Has to stop the test here: the table below dereferences both times while it is being built.
    ASSERT_TRUE(vlls3 && wakeup) << "the cycle sleeps in VLLS3 and wakes";

    using emu::Engine;
    // Times are in picoseconds since the start: 2450 * kPsPerUs is 2.45 ms, and handler + 1000 is
    // one nanosecond after the handler's first instruction is reached. The cases at minus 1 and at
    // the exact time of the wake-up reset stand on both sides of the same event, where an order of
    // events lost in the file would show.
    const struct {
        const char* what;
        // A reference and not a copy, because the loop below recognises nine by its address.
        const Script& script;
        std::uint64_t atPs;
        Engine saveOn, goOnWith;
    } cases[] = {
        {"at the reset", nine, 0, Engine::Fast, Engine::Fast},
        {"mid-frame, the banner on the serial line", nine, 2450 * model::kPsPerUs, Engine::Fast, Engine::Fast},
        {"in the oscillator wait", nine, 500 * kMs, Engine::Fast, Engine::Fast},
        {"inside the RTC's interrupt handler", nine, handler + 1000, Engine::Fast, Engine::Fast},
        {"mid-frame, the digit typed at the terminal", nine, 1005 * kMs + 400 * model::kPsPerUs, Engine::Fast,
         Engine::Fast},
        {"just before the core enters VLLS3", nine, *vlls3 - 1, Engine::Fast, Engine::Fast},
        {"in VLLS3", nine, 5 * kS, Engine::Fast, Engine::Fast},
        {"an instant before the wake-up reset", nine, *wakeup - 1, Engine::Fast, Engine::Fast},
        {"at the wake-up reset", nine, *wakeup, Engine::Fast, Engine::Fast},
        {"in the second boot", nine, *wakeup + 2 * kMs, Engine::Fast, Engine::Fast},
        {"between two cycles", two, 7770 * kMs, Engine::Fast, Engine::Fast},
        {"after a byte typed into the sleep was lost", intoTheSleep, 5 * kS, Engine::Fast, Engine::Fast},
        {"amid bytes typed with faults", received, 1005 * kMs + 500 * model::kPsPerUs, Engine::Fast, Engine::Fast},
        {"saved by the reference engine, mid-banner", one, 2450 * model::kPsPerUs, Engine::Reference, Engine::Fast},
        {"continued by the reference engine, inside the handler", nine, handler + 1000, Engine::Fast,
         Engine::Reference},
        {"continued by the reference engine, in VLLS3", nine, 5 * kS, Engine::Fast, Engine::Reference},
        {"continued by the reference engine, before the wake-up reset", nine, *wakeup - 1, Engine::Fast,
         Engine::Reference},
    };
    std::size_t n = 0;
    for (const auto& k : cases) {
        const std::filesystem::path file = dir.path / ("case" + std::to_string(n++) + ".snap");
        const Pair p = saveAndGoOn(k.script, k.atPs, k.saveOn, k.goOnWith, file);
        // The yardstick comes from the fast engine even where the reference engine saved or
        // continued, so those cases check that the engines agree as well.
        const Reports never = &k.script == &nine ? c : straight(k.script, Engine::Fast);
        EXPECT_EQ(p.saving.json, never.json) << k.what << ": writing the snapshot changed the run";
        EXPECT_EQ(p.continued.outcome, never.outcome) << k.what;
        EXPECT_EQ(p.continued.json, never.json) << k.what;
        EXPECT_EQ(p.continued.junit, never.junit) << k.what;
    }
    // And anywhere else: a grid over the cycle and its second boot.
    for (std::uint64_t at = 0; at < 11 * kS; at += 370 * kMs + 123'456'789) {
        // The step is 370.123456789 ms, which gives 30 points from 0 to about 10.73 s; its odd
        // tail keeps the later ones off round milliseconds. The file name is used again at each
        // turn, when both sessions of the turn before are gone.
        const std::filesystem::path file = dir.path / "grid.snap";
        const Pair p = saveAndGoOn(nine, at, Engine::Fast, Engine::Fast, file);
        EXPECT_EQ(p.continued.json, c.json) << "saved at " << at << " ps";
    }
}

// The sweep's points with the reference engine on both sides: one run saves
// at each of them as it passes, and each snapshot is gone on with.
TEST(RunSnapshot, OnTheReferenceEngineARunContinuedFromAnyPointOfTheSweepReportsAsTheRunThatNeverStopped) {
    TempDir dir;
    const Script nine = scenario("digit_9_cycle.yaml");
    // Taken on the fast engine although all that follows runs on the reference engine, so a
    // difference between the engines fails here too.
    const Reports never = straight(nine, emu::Engine::Fast);
    const Moments m = momentsOf(nine);
    ASSERT_TRUE(m.vlls3 && m.wakeup) << "the cycle sleeps in VLLS3 and wakes";
    const struct {
        const char* what;
        std::uint64_t atPs;
    } points[] = {
        {"mid-frame on the serial line", 2450 * model::kPsPerUs},
        {"in the oscillator wait", 500 * kMs},
        {"inside the RTC's interrupt handler", m.handler + 1000},
        {"just before the core enters VLLS3", *m.vlls3 - 1},
        {"in VLLS3", 5 * kS},
        {"an instant before the wake-up reset", *m.wakeup - 1},
    };
    SessionOptions saving = optionsFor(nine, emu::Engine::Reference);
    // The index in the file name is what ties a snapshot to its point; the loop that continues
    // them builds the same name again.
    for (std::size_t i = 0; i < std::size(points); ++i)
        saving.snapshotAt.push_back({points[i].atPs, dir.path / ("point" + std::to_string(i) + ".snap")});
    Session first(saving);
    EXPECT_EQ(runOn(first).json, never.json) << "writing the snapshots changed the run";
    // Stops the test if a file could not be written, as the loop below has nothing to go on from
    // without it.
    ASSERT_TRUE(first.snapshotErrors().empty()) << first.snapshotErrors().front();
    for (std::size_t i = 0; i < std::size(points); ++i) {
        SessionOptions goingOn = optionsFor(Script{}, emu::Engine::Reference);
        goingOn.timeoutPs = nine.timeoutPs;
        goingOn.fromSnapshot = dir.path / ("point" + std::to_string(i) + ".snap");
        Session second(goingOn);
        const Reports continued = runOn(second);
        EXPECT_EQ(continued.outcome, never.outcome) << points[i].what;
        EXPECT_EQ(continued.json, never.json) << points[i].what;
        EXPECT_EQ(continued.junit, never.junit) << points[i].what;
    }
}

TEST(RunSnapshot, AFileThisRunCannotGoOnWithIsRefusedAndTheSessionStaysAsItWas) {
    TempDir dir;
    const Script nine = scenario("digit_9_cycle.yaml");
    const std::filesystem::path good = dir.path / "good.snap";
    {
        // Saved with optionsFor's report setting, so this file holds the figures per function. The
        // file from the next block does not, and the pair tests both directions of that
        // difference.
        SessionOptions o = optionsFor(nine, emu::Engine::Fast);
        o.snapshotAt.push_back({2 * kS, good});
        Session s(o);
        s.run();
    }
    // Saved by a run that did not follow its cycles per function.
    const std::filesystem::path unprofiled = dir.path / "unprofiled.snap";
    {
        SessionOptions o = optionsFor(nine, emu::Engine::Fast);
        o.report.reset();
        o.quiet = true;
        o.snapshotAt.push_back({2 * kS, unprofiled});
        Session s(o);
        s.run();
    }
    // Gives the text of the refusal, or "restored" if the file was taken. The state is saved
    // before the attempt and again after the throw, so a restore that changed some sections and
    // then gave up would be caught by the comparison.
    const auto refusal = [&](const std::filesystem::path& file, SessionOptions o) -> std::string {
        Session s(std::move(o));
        // The session is started first, so that the state to be kept is that of a board ready to
        // run.
        s.start();
        model::Snapshot before;
        s.save(before);
        try {
            s.restoreFile(file);
        } catch (const std::exception& e) {
            model::Snapshot after;
            s.save(after);
            EXPECT_TRUE(after == before) << file << ": the refused snapshot changed the session";
            return e.what();
        }
        return "restored";
    };
    SessionOptions otherProfile = optionsFor(nine, emu::Engine::Fast);
    model::PowerProfile profile = defaultPowerProfile();
    // Only the name differs from the default profile; the figures are the same, and the file is
    // still refused.
    profile.name = "another board";
    otherProfile.powerProfile = profile;
    otherProfile.powerProfileFile = "another.yaml";
    const std::string goodName = good.string();
    // A position of 0 means the message begins with this text. What follows it is left open.
    EXPECT_EQ(refusal(good, otherProfile).find(goodName + ": saved with the power profile "), 0U);
    EXPECT_EQ(refusal(unprofiled, optionsFor(nine, emu::Engine::Fast)),
              unprofiled.string() +
                  ": saved by a run that did not follow its cycles per function (one with --report, --profile "
                  "or the energy table does)");
    EXPECT_EQ(refusal(dir.path / "none.snap", optionsFor(nine, emu::Engine::Fast)),
              (dir.path / "none.snap").string() + ": no such file");
    // The counterpart to the refusals: the same file goes in with matching options, so the refusal
    // above was due to the profile and not to the file.
    EXPECT_EQ(refusal(good, optionsFor(nine, emu::Engine::Fast)), "restored");
    // The reverse of the unprofiled case: figures the session does not want can be dropped, while
    // figures it needs cannot be made up.
    SessionOptions quiet = optionsFor(nine, emu::Engine::Fast);
    quiet.report.reset();
    quiet.quiet = true;
    EXPECT_EQ(refusal(good, quiet), "restored") << "a run without the figures per function leaves them out";
}

TEST(RunSnapshot, AFailedRunLeavesTheBoardAsItFailedAndNamesItInTheJunitResult) {
    TempDir dir;
    Script failing = scenario("digit_1_cycle.yaml");
    // The digit 1 leaves "1111" on the glass, as checked further down, so this last step cannot be
    // met and the run fails at its end.
    failing.steps.emplace_back(std::in_place_type<ExpectGlass>, "9999", 200 * kMs);
    SessionOptions o = optionsFor(failing, emu::Engine::Fast);
    o.snapshotOnFailure = dir.path / "failed.snap";
    Session session(o);
    const Reports r = runOn(session);
    ASSERT_EQ(r.outcome, Outcome::ExpectationFailed);
    ASSERT_EQ(session.failureSnapshot(), o.snapshotOnFailure);
    EXPECT_NE(r.junit.find("<property name=\"snapshot\" value=\"" + o.snapshotOnFailure->string() + "\"/>"),
              std::string::npos)
        << r.junit;
    EXPECT_NE(r.junit.find("(the board as it failed: snapshot " + o.snapshotOnFailure->string() + ")"),
              std::string::npos)
        << r.junit;

    // Put back, the board is where it failed: its time, its glass, the failure.
    SessionOptions again = optionsFor(Script{}, emu::Engine::Fast);
    again.fromSnapshot = o.snapshotOnFailure;
    Session back(again);
    // start() alone puts the snapshot back. Nothing is run after it, so the clock must equal that
    // of the failed session, which is kept alive for the comparison.
    back.start();
    EXPECT_EQ(back.device().nowPs(), session.device().nowPs());
    EXPECT_EQ(back.board().glass().text(), "1111");
    EXPECT_EQ(back.script().state(), ScriptRunner::State::Failed);
    EXPECT_EQ(back.script().failure(), session.script().failure());

    // The same scenario without the added step: naming a file for failures must leave nothing on
    // disk when the run passes.
    SessionOptions passing = optionsFor(scenario("digit_1_cycle.yaml"), emu::Engine::Fast);
    passing.snapshotOnFailure = dir.path / "passed.snap";
    Session fine(passing);
    EXPECT_EQ(fine.run(), Outcome::Passed);
    EXPECT_FALSE(fine.failureSnapshot().has_value());
    EXPECT_FALSE(std::filesystem::exists(*passing.snapshotOnFailure));
}

}  // namespace
}  // namespace tdr71x::run
