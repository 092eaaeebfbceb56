/*
 * Turns the state of a Session into results that other programs read: a JSON report and a JUnit
 * suite. For the report, writeJsonReport hands sections to a JsonWriter and writes them at the
 * end; list rows are built by functions that refer to the session's own records, so the session
 * must stay alive and unchanged until then. junitSuite walks the script's steps and their outcomes
 * side by side and returns a value. The running variants stand in for both results before the run
 * has ended. Times are picoseconds of virtual time, mostly shown relative to session.originPs().
 */
#include "run/session_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <variant>
#include <vector>

#include "report/energy_report.h"
#include "report/profile_report.h"
#include "report/json_writer.h"
#include "text/escapes.h"
#include "text/numbers.h"

namespace tdr71x::run {

namespace {

using nlohmann::json;

// Converts before dividing, so fractions of a millisecond survive: 1,500,000,000 ps gives 1.5,
// where an integer division would give 1.
double toMs(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerMs); }
double toSeconds(std::uint64_t ps) { return toMs(ps) / 1000.0; }

// The console's lines, the glass, the power modes and the resets, each with
// its time from the run's start (origin).
void addEvents(report::JsonWriter& w, const Session& session) {
    const Recorder& recorder = session.recorder();
    const std::uint64_t origin = session.originPs();
    const model::PowerModel& power = session.power();
    // Made here, kept by the list until it is written.
    std::vector<ConsoleLine> made = recorder.lines();
    // Taken before the call below, because the order in which a call's arguments are evaluated is
    // unspecified: once `made` has been moved into the row function, its size would read 0.
    const std::size_t count = made.size();
    w.list("console_events", count, [lines = std::move(made), origin](std::size_t i) {
        const ConsoleLine& l = lines[i];
        // Braces whose elements are all pairs starting with a string make nlohmann::json build an
        // object; with any other element they would build an array.
        json line{{"time_ms", toMs(l.timePs - origin)}, {"text", text::printable(l.text)}};
        // The key appears only when there were errors, so a reader must take its absence as none.
        if (l.errors) line["errors"] = l.errors;
        return line;
    });
    // Unlike the console's lines, these rows stay in the recorder and the function holds a
    // reference to them. A temporary here would be gone by the time the rows are built.
    const auto& glass = recorder.glass();
    w.list("glass_events", glass.size(), [&glass, origin](std::size_t i) {
        return json{{"time_ms", toMs(glass[i].timePs - origin)}, {"glass", glass[i].text}};
    });
    const auto& modes = recorder.power();
    w.list("power_events", modes.size(), [&modes, &power, origin](std::size_t i) {
        // The factor 1e-12 gives microamperes, so currentAt counts in units of 1e-18 A:
        // 2,000,000,000,000 of them are shown as 2.
        return json{{"time_ms", toMs(modes[i].timePs - origin)},
                    {"mode", std::string(model::toString(modes[i].mode))},
                    {"current_ua", static_cast<double>(report::currentAt(power, modes[i].timePs)) * 1e-12}};
    });
    const auto& resets = recorder.resets();
    w.list("resets", resets.size(), [&resets, origin](std::size_t i) {
        return json{{"time_ms", toMs(resets[i].timePs - origin)}, {"cause", std::string(model::toString(resets[i].cause))}};
    });
}

void addEnergy(report::JsonWriter& w, const Session& session) {
    w.object("energy", [&session](report::JsonWriter& e) {
        const model::PowerModel& power = session.power();
        const json summary = report::energySummaryJson(power, session.energyOptions());
        // The summary's keys become members of "energy" itself, beside the lists; baselineFigures
        // puts them at the same level.
        for (const auto& [key, v] : summary.items()) e.value(key, v);
        const auto& cycles = power.cycles();
        e.list("cycles", cycles.size(), [&](std::size_t i) { return report::wakeCycleJson(power, cycles[i], session.originPs()); });
        const auto& changes = power.changes();
        e.list("state_changes", changes.size(),
               [&](std::size_t i) { return report::stateChangeJson(power, changes[i], session.originPs()); });
        if (const profile::BoardProfiler* profiler = session.profiler()) {
            // One snapshot serves the total, the functions and the lines, so the three figures
            // come from the same moment and agree with each other.
            const profile::Profile p = profiler->snapshot();
            e.value("core_cycles", p.total().cycles);
            e.value("functions", report::functionsJson(p));
            e.value("lines", report::linesJson(p));
        }
    });
}

// Lists every step, done or not, in script order. A step's time counts from the run's start, not
// from the step before it, and is left out when the step has none.
void addSteps(report::JsonWriter& w, const ScriptRunner& runner, std::uint64_t origin) {
    const auto& outcomes = runner.outcomes();
    w.list("steps", outcomes.size(), [&outcomes, origin](std::size_t i) {
        const StepOutcome& o = outcomes[i];
        json step{{"step", o.description}, {"done", o.done}};
        if (o.timePs) step["time_ms"] = toMs(*o.timePs - origin);
        return step;
    });
    if (runner.state() == ScriptRunner::State::Failed) w.value("failure", runner.failure());
}

std::string_view lossName(LossRule rule) {
    switch (rule) {
        case LossRule::Told: return "told";
        case LossRule::Fails: return "fails the run";
        case LossRule::Allowed: return "allowed";
        case LossRule::Expected: return "expected";
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch,
    // compilers can warn when a new rule is added without a name.
    return "?";
}

// The bytes typed that the firmware never read (the first of them), when there were any.
void addLostInput(report::JsonWriter& w, const TypedByteWatch& watch, std::uint64_t originPs) {
    // A report without these keys means that no typed byte was lost.
    if (watch.lostCount() == 0) return;
    w.value("lost_input_count", watch.lostCount());
    const auto& lost = watch.lostBytes();
    w.list("lost_input", lost.size(), [&lost, originPs](std::size_t i) {
        const LostByte& l = lost[i];
        // Subtracting the smaller of the two times keeps the unsigned difference from wrapping: a
        // byte typed at 900 with the run's start at 1000 gives 900 - 900 = 0, and one typed at
        // 1200 gives 200.
        return json{{"typed_ms", toMs(l.typedPs - std::min(l.typedPs, originPs))},
                    {"lost_ms", toMs(l.lostPs - std::min(l.lostPs, originPs))},
                    {"byte", text::printable(std::string(1, static_cast<char>(l.value)))},
                    {"why", l.why},
                    {"loss", lossName(l.rule)}};
    });
}

json haltJson(const std::optional<HaltSummary>& h) {
    // No halt becomes a JSON null, so the report has its "halt" key either way.
    if (!h) return nullptr;
    json halt{{"reason", h->reason}, {"detail", h->detail}};
    if (h->check) halt["check"] = {{"expression", h->check->expression}, {"file", h->check->file}, {"line", h->check->line}};
    if (h->registers) {
        json regs;
        // The index serves both as a position in `values` and as an emu::Reg, so the enumerators
        // must run from 0 in the order the values are stored.
        for (std::size_t i = 0; i < emu::kRegCount; ++i) {
            // Room for "0x", eight digits and the closing zero: 2 + 8 + 1 = 11.
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", h->registers->values[i]);
            regs[std::string(emu::toString(static_cast<emu::Reg>(i)))] = hex;
        }
        halt["registers"] = regs;
    }
    return halt;
}

// Picks the steps that get a JUnit case of their own. Any other step, such as typing text, only
// moves the point from which the next expectation's time is measured.
bool isExpectation(const Step& step) {
    return std::holds_alternative<WaitText>(step) || std::holds_alternative<WaitMatch>(step) ||
           std::holds_alternative<ExpectGlass>(step) || std::holds_alternative<ExpectPower>(step) ||
           std::holds_alternative<ExpectReset>(step) || isBudget(step);
}

// Six significant digits, switching to an exponent for large or tiny values: 12.5 gives "12.5" and
// 1234567 gives "1.23457e+06".
std::string figure(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

// The run's figures, for a CI server to chart: its charge and average
// current, each complete wake cycle's charge, the cell's life, its cycles and
// its functions' charges.
std::vector<std::pair<std::string, std::string>> junitProperties(const Session& session) {
    // The unit is part of each name, and the factors below match it: 1e6 turns coulombs into
    // microcoulombs and amperes into microamperes, 86400 turns seconds into days. The cycles are
    // numbered from 1.
    std::vector<std::pair<std::string, std::string>> out;
    const model::PowerModel& power = session.power();
    const model::EnergyBreakdown run = power.run();
    out.emplace_back("charge_uc", figure(model::coulombs(run.total.charge) * 1e6));
    out.emplace_back("average_current_ua", figure(run.total.averageAmps() * 1e6));
    for (std::size_t i = 0; i < power.cycles().size(); ++i)
        out.emplace_back("cycle_" + std::to_string(i + 1) + "_charge_uc",
                         figure(model::coulombs(power.cycles()[i].energy.total.charge) * 1e6));
    if (const auto life = report::batteryLife(power, session.options().batteryMah))
        out.emplace_back("battery_life_days", figure(life->seconds / 86400.0));
    if (const profile::BoardProfiler* profiler = session.profiler()) {
        const profile::Profile p = profiler->snapshot();
        out.emplace_back("core_cycles", std::to_string(p.total().cycles));
        const auto functions = p.byFunction();
        // Stops at eight functions, in the order byFunction gives them, to keep the list of
        // properties short. The charge is the exclusive one, without that of the functions called.
        for (std::size_t i = 0; i < functions.size() && i < 8; ++i)
            out.emplace_back("function." + p.functions()[functions[i].function].readable + ".charge_uc",
                             figure(model::coulombs(functions[i].exclusive.charge) * 1e6));
    }
    return out;
}

}  // namespace

void writeJsonReport(const Session& session, Outcome outcome, std::ostream& out) {
    report::JsonWriter w;
    w.value("image", session.options().image.string());
    w.value("result", std::string(toString(outcome)));
    // The session's own exitCode adds the signal to an interrupted run: 128 + 15 = 143 for
    // SIGTERM.
    w.value("exit_code", session.exitCode(outcome));
    w.value("virtual_time_ms", toMs(session.runPs()));
    // Printable text: any other byte as \xHH (and the backslash as \\), so no two bytes look alike.
    w.value("console", text::printable(session.recorder().console()));
    w.value("glass", session.board().glass().text());
    addEvents(w, session);
    addEnergy(w, session);
    addSteps(w, session.script(), session.originPs());
    w.value("halt", haltJson(session.halt()));
    // Counts bytes dropped because too many were typed ahead, and is left out at 0. The bytes
    // addLostInput lists are a separate record, kept by the typed-byte watch.
    if (const std::size_t dropped = session.typingDroppedBytes()) w.value("typing_dropped_bytes", dropped);
    addLostInput(w, session.typedBytes(), session.originPs());
    w.write(out);
    out << '\n';
}

namespace {

constexpr char kNotEnded[] = "tdr71x-sim has not written this run's result: the run is still going, or it ended "
                             "before its result could be written";

}  // namespace

// Written before the run, so that a process killed on the way leaves a report saying "running"
// with a null exit code, and not an older run's result.
void writeRunningReport(const Session& session, std::ostream& out) {
    report::JsonWriter w;
    w.value("image", session.options().image.string());
    w.value("result", "running");
    w.value("exit_code", nullptr);
    w.value("note", kNotEnded);
    w.write(out);
    out << '\n';
}

// Holds a single case, an error, so a CI server that finds this suite counts the run as broken and
// not as empty. The suite and class names are built as in junitSuite, so both results appear under
// the same heading.
report::JunitSuite runningSuite(const Session& session) {
    report::JunitSuite suite;
    const ScriptRunner& runner = session.script();
    const std::filesystem::path& image = session.options().image;
    // A script without a name falls back on the image: build/app.elf gives the suite "tdr71x-sim
    // app.elf" and the class "tdr71x-sim.app".
    suite.name = runner.script().name.empty() ? "tdr71x-sim " + image.filename().string() : runner.script().name;
    suite.className = "tdr71x-sim." + image.stem().string();
    report::JunitCase end;
    end.name = "the run ends by itself";
    end.result = report::JunitCase::Result::Error;
    end.message = kNotEnded;
    suite.cases.push_back(std::move(end));
    return suite;
}

// Gives this run's figures under the keys the JSON report uses, so that they can be set against a
// report saved earlier. It leaves out the state changes and the lines.
json baselineFigures(const Session& session) {
    const model::PowerModel& power = session.power();
    json energy = report::energySummaryJson(power, session.energyOptions());
    // Set first, so that a run without wake cycles has an empty array here and not a missing key.
    energy["cycles"] = json::array();
    for (const model::WakeCycle& c : power.cycles()) energy["cycles"].push_back(report::wakeCycleJson(power, c));
    if (const profile::BoardProfiler* profiler = session.profiler()) {
        const profile::Profile p = profiler->snapshot();
        energy["core_cycles"] = p.total().cycles;
        energy["functions"] = report::functionsJson(p);
    }
    return json{{"energy", std::move(energy)}};
}

// Builds the cases in a fixed order: the expectations, the typed bytes, the fail texts, an
// interruption, and last the halt. The properties and the snapshot's path come after them.
report::JunitSuite junitSuite(const Session& session, Outcome outcome) {
    const ScriptRunner& runner = session.script();
    const std::optional<HaltSummary>& halt = session.halt();
    const std::filesystem::path& image = session.options().image;
    report::JunitSuite suite;
    suite.name = runner.script().name.empty() ? "tdr71x-sim " + image.filename().string() : runner.script().name;
    suite.className = "tdr71x-sim." + image.stem().string();
    suite.seconds = toSeconds(session.runPs());
    suite.console = session.recorder().console();
    const bool failed = runner.state() == ScriptRunner::State::Failed;
    const bool interrupted = outcome == Outcome::Interrupted;
    // A time limit also leaves a HaltSummary, with the reason "timeout", but it is no fault of the
    // firmware; it is reported through the outcome instead. An interruption takes precedence over
    // a halt.
    const bool halted = halt && halt->reason != "timeout" && !interrupted;
    // Drops the program's name from the front of the summary. The summary of an interrupted run
    // must start with that prefix, since substr cuts by length and throws if the text is shorter.
    const std::string interruption = interrupted ? session.summary(outcome).substr(std::string("tdr71x-sim: ").size()) : "";
    const auto& steps = runner.script().steps;
    const auto& outcomes = runner.outcomes();
    using Result = report::JunitCase::Result;
    // When the last finished step ended. With typing done at 2 s and the expected text seen at 2.5
    // s, the expectation's case takes 0.5 s.
    std::uint64_t since = session.originPs();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!isExpectation(steps[i])) {
            if (outcomes[i].timePs) since = *outcomes[i].timePs;
            continue;
        }
        report::JunitCase c;
        c.name = outcomes[i].description;
        const Script& script = runner.script();
        // stepLines can be shorter than the steps; a step beyond its end gets no file or line, and
        // its message no position.
        if (i < script.stepLines.size()) {
            c.file = script.file;
            c.line = script.stepLines[i];
        }
        // A step that did not hold says where it is written.
        const std::string at = c.file.empty() ? "" : c.file + ":" + std::to_string(c.line) + ": ";
        // The order of these branches decides the verdict. A done step passes and must carry its
        // time; only the current step can take the blame, for a failure first, then a halt, an
        // interruption or the time limit. With step 0 done and step 1 failed, step 2 is "not
        // reached".
        if (outcomes[i].done) {
            c.seconds = toSeconds(*outcomes[i].timePs - since);
            since = *outcomes[i].timePs;
        } else if (runner.current() == i && failed) {
            c.result = Result::Failed;
            c.message = at + runner.failure();
        } else if (runner.current() == i && halted) {
            c.result = Result::Error;
            c.message = at + halt->reason + ": " + halt->detail;
        } else if (runner.current() == i && interrupted) {
            c.result = Result::Error;
            c.message = at + interruption;
        } else if (runner.current() == i && outcome == Outcome::TimedOut) {
            c.result = Result::Failed;
            // If there is a halt at this point it can only be the timeout's, as the branches above
            // took the others.
            c.message = at + (halt ? halt->detail : "the timeout came");
        } else {
            c.result = Result::Skipped;
            c.message = "not reached";
        }
        suite.cases.push_back(std::move(c));
    }
    // What the script types must reach the firmware, unless it says otherwise.
    const Script& script = runner.script();
    // The case exists only when the script or piped input types something; otherwise it would pass
    // without having checked anything.
    if (!script.input.empty() || session.options().pipedInput ||
        std::any_of(steps.begin(), steps.end(), [](const Step& s) { return std::holds_alternative<TypeText>(s); })) {
        report::JunitCase typed;
        typed.name = "every byte the script types reaches the firmware";
        const auto& lost = session.typedBytes().lostBytes();
        const auto first = std::find_if(lost.begin(), lost.end(), [](const LostByte& l) {
            // Only a loss under the rule Fails breaks this case; bytes that are told, allowed or
            // expected to be lost leave it passed.
            return l.rule == LossRule::Fails;
        });
        if (first != lost.end()) {
            typed.result = Result::Failed;
            typed.message = describeByte(first->value) + " typed at " + text::seconds(first->typedPs) +
                            " was lost: " + first->why;
        }
        suite.cases.push_back(std::move(typed));
    }
    for (const std::string& failText : runner.script().failTexts) {
        report::JunitCase c;
        c.name = "the console never shows " + text::quotedText(failText);
        // Searching for an empty text succeeds at position 0 of any console, so an empty one is
        // kept from failing the run.
        if (!failText.empty() && session.recorder().console().find(failText) != std::string::npos) {
            c.result = Result::Failed;
            c.message = "the console showed it";
        }
        suite.cases.push_back(std::move(c));
    }
    if (interrupted) {
        // A cancelled job's result says so, and why.
        report::JunitCase end;
        end.name = "the run ends by itself";
        end.seconds = suite.seconds;
        end.result = Result::Error;
        end.message = interruption;
        suite.cases.push_back(std::move(end));
    }
    // Added to every suite, so a halt still shows when the script has no expectation left to carry
    // it. An interrupted run passes here, as `halted` is then false.
    report::JunitCase runCase;
    runCase.name = "the firmware runs without a halt";
    runCase.seconds = suite.seconds;
    if (halted) {
        runCase.result = Result::Error;
        runCase.message = halt->reason + ": " + halt->detail;
    }
    suite.cases.push_back(std::move(runCase));
    // Assigns the whole list, so it must come before the snapshot is appended below.
    suite.properties = junitProperties(session);
    if (const auto& snapshot = session.failureSnapshot()) {
        // Where a CI artefact puts the board as it failed, for GDB later (tdr71x-sim --from-snapshot).
        suite.properties.emplace_back("snapshot", snapshot->string());
        // Runs once all the cases are in, so that each failed or broken one names the snapshot;
        // passed and skipped cases keep their messages.
        for (report::JunitCase& c : suite.cases)
            if (c.result == report::JunitCase::Result::Failed || c.result == report::JunitCase::Result::Error)
                c.message += " (the board as it failed: snapshot " + snapshot->string() + ")";
    }
    return suite;
}

}  // namespace tdr71x::run
