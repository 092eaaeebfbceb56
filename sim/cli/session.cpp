/*
 * Runs one firmware image on a simulated device under a script, and afterwards turns what happened
 * into a summary, a JSON report, a JUnit result and a recording. The constructor joins device,
 * power model, core, recorder, script runner and front end. run() then lets the core go on until
 * the script ends, time runs out, the user quits or the firmware halts, with the script advanced
 * from inside the core's stop condition. The writers read the device's time, the recorder, the
 * step outcomes and halt_, so they belong after run().
 */
#include "session.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "console_front_end.h"
#include "escapes.h"
#include "junit_report.h"
#include "power_profile_file.h"

namespace tdr71x::cli {

namespace {

constexpr std::uint64_t kFlushPs = 5 * model::kPsPerMs;  // a few frames at 115200 baud

// Divides as floating point, so parts of a millisecond survive: 1,500,000,000 ps gives 1.5.
double toMs(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerMs); }

}  // namespace

// The process's exit status, also written to the report. A quit by the user counts as success,
// like a pass; the other outcomes have a code of their own, so a calling script can tell a failed
// expectation (1) from a halt (3) or a timeout (4).
int exitCode(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
        case Outcome::Quit: return 0;
        case Outcome::ExpectationFailed: return 1;
        case Outcome::FirmwareHalted: return 3;
        case Outcome::TimedOut: return 4;
    }
    return 1;
}

// These words appear in the summary line and as "result" in the JSON report, so changing one
// changes what readers of the report have to match.
std::string_view toString(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed: return "passed";
        case Outcome::ExpectationFailed: return "failed";
        case Outcome::FirmwareHalted: return "halted";
        case Outcome::TimedOut: return "timed out";
        case Outcome::Quit: return "quit";
    }
    return "?";
}

// Members are initialised in the order the class declares them, whatever the order here, and
// several use earlier ones: power_ takes device_, phases_ takes *power_, and the core's options
// read speed_. Moving a declaration can hand out an object that is not built yet.
Session::Session(SessionOptions options)
    : options_(std::move(options)),
      image_(emu::ElfImage::load(options_.image)),
      power_(std::make_unique<model::PowerModel>(
          device_, options_.powerProfile ? *options_.powerProfile : defaultPowerProfile(), CyclePhases::names())),
      phases_(std::make_unique<CyclePhases>(device_, *power_)),
      speed_(options_.webPort ? std::make_unique<SpeedControl>(Pace{
                                    .fast = options_.pacing == emu::Pacing::AsFastAsPossible})
                              : nullptr),
      core_(device_,
            [&] {
                emu::EmuCore::Options o;
                o.pacing = options_.pacing;
                // The pacing the user asked for is not lost here: speed_ was built with it as its
                // `fast` flag. The core gets a bare pointer to speed_ as its clock, so speed_ must
                // live as long as the core runs.
                if (speed_) {
                    // The browser board changes the pace as it goes: real-time pacing by its clock.
                    o.pacing = emu::Pacing::RealTime;
                    o.wallClock = speed_.get();
                }
                // A fault then comes back from the core as a halt, which run() passes to
                // summarise().
                o.haltOnFault = true;
                return o;
            }()),
      recorder_(device_),
      runner_(options_.script, device_, recorder_) {
    // Every access would be kept for ever on a long run; the register trace has its own hook.
    device_.accessLog().setEnabled(false);
    core_.load(image_);
    // A member and not a local, because type() and pressReset() hand the same options on later,
    // with the recording hooks in them.
    FrontEndOptions& frontEnd = frontEndOptions_;
    frontEnd.quiet = options_.quiet;
    frontEnd.serialWait = options_.serialWait;
    // This and the hooks below capture `this`, so the Session must stay at its address while they
    // can be called.
    frontEnd.energyTable = [this] { return energyTable(); };
    // The hooks stamp the input with the device's virtual time, which is what lets a replay put it
    // at the same moment.
    if (options_.record) {
        frontEnd.typed = [this](const std::string& bytes) { recording_.typed(device_.nowPs(), bytes); };
        frontEnd.resetPressed = [this] { recording_.resetPressed(device_.nowPs()); };
    }
    frontEnd_ = makeConsoleFrontEnd(options_.console, frontEnd, device_, core_);
    if (options_.pipedInput) {
        // Read only when the next byte is due, so the run waits for it as it would for --input.
        runner_.setInputSource([]() -> std::optional<std::string> {
            // The read below may block for long; what the console has printed so far should be
            // visible before it does.
            std::fflush(stdout);
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                // A signal that interrupts the read is no end of input, so the read is tried
                // again.
                if (n < 0 && errno == EINTR) continue;
                // End of input (0) and a read error both end the source.
                if (n <= 0) return std::nullopt;
                std::string bytes(buffer, static_cast<std::size_t>(n));
                std::replace(bytes.begin(), bytes.end(), '\n', '\r');  // Enter, as a terminal sends it
                return bytes;
            }
        });
    }
    if (options_.trace) {
        // An empty filter text means the default filter; otherwise the text is parsed against the
        // device's blocks.
        const trace::BlockFilter filter =
            options_.trace->empty() ? trace::BlockFilter{} : trace::BlockFilter::parse(*options_.trace, device_);
        // The trace goes to stderr, apart from what is written to stdout.
        trace_ = std::make_unique<trace::RegisterTrace>(device_, std::cerr, filter);
    }
    if (options_.vcd) vcd_ = std::make_unique<trace::VcdWriter>(device_, *options_.vcd, power_.get());
    if (options_.powerPlot) plot_ = std::make_unique<PowerPlotFile>(*options_.powerPlot);
}

// Describes where the power profile came from, for the JSON report and the plot's title: the
// file's path if one was given, else the built-in source.
EnergyOptions Session::energyOptions() const {
    EnergyOptions o;
    o.batteryMah = options_.batteryMah;
    o.profileBuiltIn = !options_.powerProfileFile;
    o.profileSource = options_.powerProfileFile ? options_.powerProfileFile->string()
                                                : std::string(defaultPowerProfileSource());
    return o;
}

// Does nothing unless a plot was asked for. The title carries the device's present time, so a call
// after the run names its full length.
void Session::writePowerPlot() {
    if (!plot_) return;
    plot_->write(*power_, options_.image.filename().string() + ", " + seconds(device_.nowPs()) +
                              " of virtual time; power profile " + energyOptions().profileSource + ": " +
                              power_->profile().name);
}

// Defined here, where the types behind the unique_ptr members are complete, as their deletion
// needs.
Session::~Session() = default;

void Session::note(const std::string& line) { frontEnd_->note(line); }

// The bytes reach the board first and the front end is told second: run() may be sitting in
// waitForInput(), and should find the input there when it goes on.
void Session::type(std::string bytes) {
    typeOnBoard(core_, device_, frontEndOptions_, std::move(bytes));
    frontEnd_->inputArrived();
}

void Session::pressReset() {
    resetBoard(core_, device_, frontEndOptions_);
    frontEnd_->inputArrived();
}

// The dump is finished before its save file is written beside it: "run.vcd" gets "run.gtkw".
// Without a dump there is nothing to do.
void Session::finishDump() {
    if (!vcd_) return;
    vcd_->finish();
    vcd_->writeSaveFile(*options_.vcd, std::filesystem::path(*options_.vcd).replace_extension(".gtkw"));
}

// Each round runs the core until it halts and decides from the reason whether the session is over.
// Only an idle device that can still get input leads to another round.
Outcome Session::run() {
    core_.reset();
    runner_.advance();  // steps that begin at once begin at the start
    // Without a timeout the largest time stands for no limit.
    const std::uint64_t limit = options_.timeoutPs.value_or(std::numeric_limits<std::uint64_t>::max());
    for (;;) {
        emu::RunLimits limits;
        limits.untilPs = limit;
        // The core calls this as it runs, and this is what moves the script on. It ends the run
        // when the script has passed or failed, or when the user quits.
        limits.until = [this] {
            runner_.advance();
            return runner_.state() != ScriptRunner::State::Running || frontEnd_->quitRequested();
        };
        // When runner_fn_ is set it runs the core in place of the direct call. It must keep to the
        // same limits, because `until` inside them drives the script.
        const emu::Halt h = runner_fn_ ? runner_fn_(limits) : core_.run(limits);
        // Once more after the halt, so that events up to the last moment count before the verdict
        // below.
        runner_.advance();
        // Asked before the halt's reason, so a quit wins even if the script failed at the same
        // moment.
        if (frontEnd_->quitRequested()) return Outcome::Quit;
        switch (h.reason) {
            // A quit is already dealt with, so the condition came true because the script ended,
            // one way or the other.
            case emu::HaltReason::Condition:
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                return Outcome::Passed;
            case emu::HaltReason::TimeLimit:
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                // For a script that expects nothing, the timeout is just the length of the run, so
                // reaching it is a pass. With expectations still open it is a timeout.
                if (runner_.state() == ScriptRunner::State::Passed || !runner_.script().hasExpectations())
                    return Outcome::Passed;
                // Names the step that was waited for, or "end" if there is none. writeJunit()
                // compares with the reason "timeout" to tell this from a real halt, so the two
                // must stay the same.
                halt_ = HaltSummary{"timeout", "no " + (runner_.current()
                                                            ? runner_.outcomes()[*runner_.current()].description
                                                            : std::string("end")) +
                                                   " by " + seconds(device_.nowPs()),
                                    std::nullopt};
                return Outcome::TimedOut;
            case emu::HaltReason::StopRequested: return Outcome::Quit;
            case emu::HaltReason::Idle:
                // The device waits for nothing scheduled: only a keystroke (at the
                // console or in the browser) can change that.
                if (options_.console == ConsoleKind::Interactive || options_.webPort) {
                    // Blocks until input comes; the next round then starts the core with the same
                    // time limit.
                    frontEnd_->waitForInput();
                    continue;
                }
                halt_ = HaltSummary{"idle", "the firmware waits for something nothing will bring", h.registers};
                return Outcome::FirmwareHalted;
            default:
                // Must come before summarise(): that looks at the last console line, and an assert
                // message may still be on its way out of the LPUART.
                flushConsole();
                halt_ = summarise(h);
                return Outcome::FirmwareHalted;
        }
    }
}

// Moves the device on without the core, so after such a halt the time in the summary and reports
// includes these 5 ms.
void Session::flushConsole() {
    // The core has stopped; what the LPUART still shifts out reaches the terminal.
    device_.advanceTo(device_.nowPs() + kFlushPs);
}

std::optional<HaltSummary> Session::summarise(const emu::Halt& h) const {
    HaltSummary s;
    s.registers = h.registers;
    switch (h.reason) {
        case emu::HaltReason::Breakpoint: {
            const auto lines = recorder_.lines();
            // rfind with position 0 tests for a prefix. A breakpoint right after a line that
            // starts with "ASSERT ERROR" is reported as a failed check with that line as detail;
            // any other is named by its number and address.
            if (!lines.empty() && lines.back().text.rfind("ASSERT ERROR", 0) == 0) {
                s.reason = "failed check";
                s.detail = lines.back().text;
            } else {
                s.reason = "breakpoint";
                s.detail = "bkpt " + std::to_string(h.breakpoint) + " at " + core_.describeAddress(h.registers[emu::Reg::Pc]);
            }
            break;
        }
        case emu::HaltReason::Fault:
            // The details of a fault are optional in a halt, so a plain word stands in when there
            // are none.
            s.reason = "fault";
            s.detail = h.fault ? h.fault->what : "fault";
            break;
        case emu::HaltReason::Lockup:
            s.reason = "lockup";
            s.detail = h.fault ? h.fault->what : "lockup";
            break;
        default:
            s.reason = std::string(emu::toString(h.reason));
            s.detail = h.describe();
            break;
    }
    return s;
}

// One line for the user, in the form "tdr71x-sim: halted at <time> of virtual time: fault:
// <detail>". The script's failure and the halt are each added only if present.
std::string Session::summary(Outcome outcome) const {
    std::string text = "tdr71x-sim: " + std::string(toString(outcome)) + " at " + seconds(device_.nowPs()) +
                       " of virtual time";
    if (runner_.state() == ScriptRunner::State::Failed) text += ": " + runner_.failure();
    if (halt_) text += ": " + halt_->reason + (halt_->detail.empty() ? "" : ": " + halt_->detail);
    return text;
}

// Builds the whole report in memory before the file is opened. options_.report must be set.
// Returns false with a message in `error` when the file cannot be opened or a write fails.
bool Session::writeReport(Outcome outcome, std::string& error) const {
    using nlohmann::json;
    json report;
    report["image"] = options_.image.string();
    report["result"] = std::string(toString(outcome));
    report["exit_code"] = exitCode(outcome);
    report["virtual_time_ms"] = toMs(device_.nowPs());
    // Printable text: any other byte as \xHH (and the backslash as \\), so no two bytes look alike.
    report["console"] = printable(recorder_.console());

    json lines = json::array();
    for (const ConsoleLine& l : recorder_.lines()) {
        json line{{"time_ms", toMs(l.timePs)}, {"text", printable(l.text)}};
        // Present only on lines with errors, so a reader must treat a missing key as 0.
        if (l.errors) line["errors"] = l.errors;
        lines.push_back(line);
    }
    report["console_events"] = lines;

    // The glass as it is now; glass_events below holds its history.
    report["glass"] = device_.glass().text();
    json glass = json::array();
    for (const GlassEvent& g : recorder_.glass()) glass.push_back({{"time_ms", toMs(g.timePs)}, {"glass", g.text}});
    report["glass_events"] = glass;

    json power = json::array();
    // The current is looked up at the event's own time, not at the end of the run.
    for (const PowerEvent& p : recorder_.power())
        power.push_back({{"time_ms", toMs(p.timePs)},
                         {"mode", std::string(model::toString(p.mode))},
                         {"current_ua", static_cast<double>(currentAt(*power_, p.timePs)) * 1e-12}});
    report["power_events"] = power;
    report["energy"] = energyJson(*power_, energyOptions());

    json resets = json::array();
    for (const ResetEvent& r : recorder_.resets())
        resets.push_back({{"time_ms", toMs(r.timePs)}, {"cause", std::string(model::toString(r.cause))}});
    report["resets"] = resets;

    json steps = json::array();
    for (const StepOutcome& o : runner_.outcomes()) {
        json step{{"step", o.description}, {"done", o.done}};
        // A step that has not happened has no time, so the key is left out.
        if (o.timePs) step["time_ms"] = toMs(*o.timePs);
        steps.push_back(step);
    }
    report["steps"] = steps;
    if (runner_.state() == ScriptRunner::State::Failed) report["failure"] = runner_.failure();

    if (halt_) {
        json halt{{"reason", halt_->reason}, {"detail", halt_->detail}};
        if (halt_->registers) {
            json regs;
            for (std::size_t i = 0; i < emu::kRegCount; ++i) {
                // Room for "0x", eight digits and the closing zero: 2 + 8 + 1.
                char hex[11];
                std::snprintf(hex, sizeof hex, "0x%08X", halt_->registers->values[i]);
                regs[std::string(emu::toString(static_cast<emu::Reg>(i)))] = hex;
            }
            halt["registers"] = regs;
        }
        report["halt"] = halt;
    } else {
        // The key is written either way, so a reader can test for null.
        report["halt"] = nullptr;
    }

    std::ofstream out(*options_.report);
    if (!out) {
        error = options_.report->string() + ": cannot write the report";
        return false;
    }
    out << report.dump(2) << '\n';
    if (!out) {
        error = options_.report->string() + ": cannot write the report";
        return false;
    }
    return true;
}

}  // namespace tdr71x::cli

namespace tdr71x::cli {

namespace {

// Tells the steps that wait for something from those that act, such as a delay or typing.
// writeJunit() makes a test case of the first kind only, so a new expecting step must be added
// here.
bool isExpectation(const Step& step) {
    return std::holds_alternative<WaitText>(step) || std::holds_alternative<ExpectGlass>(step) ||
           std::holds_alternative<ExpectPower>(step) || std::holds_alternative<ExpectReset>(step);
}

bool writeText(const std::filesystem::path& path, const std::string& text, const char* what, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Pushes the buffered bytes out before the stream is tested; otherwise a full disk could go
    // unnoticed until the file closes.
    out.flush();
    if (out) return true;
    error = path.string() + ": cannot write the " + what;
    return false;
}

}  // namespace

// Makes one case for each expecting step, one for each forbidden text and a last one for the run
// itself. options_.junit must be set.
bool Session::writeJunit(Outcome outcome, std::string& error) const {
    JunitSuite suite;
    suite.name = runner_.script().name.empty() ? "tdr71x-sim " + options_.image.filename().string() : runner_.script().name;
    suite.className = "tdr71x-sim." + options_.image.stem().string();
    suite.seconds = toMs(device_.nowPs()) / 1000.0;
    suite.console = recorder_.console();
    const bool failed = runner_.state() == ScriptRunner::State::Failed;
    // A timeout also fills halt_, but it is charged to the step that was waited for and not to the
    // firmware.
    const bool halted = halt_ && halt_->reason != "timeout";
    const auto& steps = runner_.script().steps;
    const auto& outcomes = runner_.outcomes();
    // The end of the last finished step, acting steps included, so a case counts only its own
    // wait: after a delay that ended at 9000 ms, an expectation met at 9250 ms takes 0.25 s.
    std::uint64_t since = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!isExpectation(steps[i])) {
            if (outcomes[i].timePs) since = *outcomes[i].timePs;
            continue;
        }
        JunitCase c;
        c.name = outcomes[i].description;
        if (outcomes[i].done) {
            // Relies on the runner giving a time to each step it marks as done.
            c.seconds = toMs(*outcomes[i].timePs - since) / 1000.0;
            // Of the steps not done, only the current one can carry the blame; the branches ask
            // for a failed script first, then a halt, then the timeout. The steps after it come
            // out as skipped.
            since = *outcomes[i].timePs;
        } else if (runner_.current() == i && failed) {
            c.result = JunitCase::Result::Failed;
            c.message = runner_.failure();
        } else if (runner_.current() == i && halted) {
            c.result = JunitCase::Result::Error;
            c.message = halt_->reason + ": " + halt_->detail;
        } else if (runner_.current() == i && outcome == Outcome::TimedOut) {
            c.result = JunitCase::Result::Failed;
            c.message = halt_ ? halt_->detail : "the timeout came";
        } else {
            c.result = JunitCase::Result::Skipped;
            c.message = "not reached";
        }
        suite.cases.push_back(std::move(c));
    }
    for (const std::string& text : runner_.script().failTexts) {
        JunitCase c;
        c.name = "the console never shows \"" + escape(text) + "\"";
        // An empty text would be found at position 0 of any console output, so it is kept from
        // failing the case.
        if (!text.empty() && recorder_.console().find(text) != std::string::npos) {
            c.result = JunitCase::Result::Failed;
            c.message = "the console showed it";
        }
        suite.cases.push_back(std::move(c));
    }
    JunitCase run;
    run.name = "the firmware runs without a halt";
    run.seconds = suite.seconds;
    if (halted) {
        // A halt can thus appear twice, at the step that was waiting and here. This case shows it
        // even when the script had no expectation left.
        run.result = JunitCase::Result::Error;
        run.message = halt_->reason + ": " + halt_->detail;
    }
    suite.cases.push_back(std::move(run));
    return writeText(*options_.junit, junitXml(suite), "JUnit result", error);
}

// Turns the exception of a failed write into the bool and message that the other writers give. The
// recording ends at the device's present time, which sets the length of a replay.
bool Session::writeRecording(std::string& error) const {
    try {
        recording_.write(*options_.record, options_.image.string(), device_.nowPs());
    } catch (const std::runtime_error& e) {
        error = e.what();
        return false;
    }
    return true;
}

}  // namespace tdr71x::cli
