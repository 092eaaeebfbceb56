#include "session.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "console_front_end.h"
#include "escapes.h"

namespace tdr71x::cli {

namespace {

constexpr std::uint64_t kFlushPs = 5 * model::kPsPerMs;  // a few frames at 115200 baud

double toMs(std::uint64_t ps) { return static_cast<double>(ps) / static_cast<double>(model::kPsPerMs); }

}  // namespace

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

Session::Session(SessionOptions options)
    : options_(std::move(options)),
      image_(emu::ElfImage::load(options_.image)),
      core_(board_.device(),
            [&] {
                emu::EmuCore::Options o;
                o.pacing = options_.pacing;
                o.haltOnFault = true;
                return o;
            }()),
      recorder_(board_),
      runner_(options_.script, board_, recorder_) {
    // Every access would be kept for ever on a long run; the register trace has its own hook.
    device().accessLog().setEnabled(false);
    core_.load(image_);
    checks_.emplace(core_);
    frontEnd_ = makeConsoleFrontEnd(options_.console, options_.quiet, board_, core_);
    if (options_.trace) {
        const trace::BlockFilter filter =
            options_.trace->empty() ? trace::BlockFilter{} : trace::BlockFilter::parse(*options_.trace, device());
        trace_ = std::make_unique<trace::RegisterTrace>(device(), std::cerr, filter);
    }
    if (options_.vcd) vcd_ = std::make_unique<trace::VcdWriter>(board_, *options_.vcd);
}

Session::~Session() = default;

void Session::note(const std::string& line) { frontEnd_->note(line); }

Outcome Session::run() {
    core_.reset();
    const std::uint64_t limit = options_.timeoutPs.value_or(std::numeric_limits<std::uint64_t>::max());
    for (;;) {
        emu::RunLimits limits;
        limits.untilPs = limit;
        limits.until = [this] {
            runner_.advance();
            return runner_.state() != ScriptRunner::State::Running || frontEnd_->quitRequested();
        };
        const emu::Halt h = runner_fn_ ? runner_fn_(limits) : core_.run(limits);
        runner_.advance();
        if (frontEnd_->quitRequested()) return Outcome::Quit;
        switch (h.reason) {
            case emu::HaltReason::Condition:
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                return Outcome::Passed;
            case emu::HaltReason::TimeLimit:
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                if (runner_.state() == ScriptRunner::State::Passed || !runner_.script().hasExpectations())
                    return Outcome::Passed;
                halt_ = HaltSummary{"timeout", "no " + (runner_.current()
                                                            ? runner_.outcomes()[*runner_.current()].description
                                                            : std::string("end")) +
                                                   " by " + seconds(device().nowPs()),
                                    std::nullopt, std::nullopt};
                return Outcome::TimedOut;
            case emu::HaltReason::StopRequested: return Outcome::Quit;
            case emu::HaltReason::Idle:
                // The device waits for nothing scheduled: only a keystroke can change that.
                if (options_.console == ConsoleKind::Interactive) {
                    frontEnd_->waitForInput();
                    continue;
                }
                halt_ = HaltSummary{"idle", "the firmware waits for something nothing will bring", h.registers,
                                    std::nullopt};
                return Outcome::FirmwareHalted;
            default:
                flushConsole();
                halt_ = summarise(h);
                return Outcome::FirmwareHalted;
        }
    }
}

void Session::flushConsole() {
    // The core has stopped; what the LPUART still shifts out reaches the terminal.
    device().advanceTo(device().nowPs() + kFlushPs);
}

std::optional<HaltSummary> Session::summarise(const emu::Halt& h) const {
    HaltSummary s;
    s.registers = h.registers;
    switch (h.reason) {
        case emu::HaltReason::Breakpoint: {
            if (const auto& check = checks_->last()) {
                s.reason = "failed check";
                s.detail = check->describe();
                s.check = check;
            } else {
                s.reason = "breakpoint";
                s.detail = "bkpt " + std::to_string(h.breakpoint) + " at " + core_.describeAddress(h.registers[emu::Reg::Pc]);
            }
            break;
        }
        case emu::HaltReason::Fault:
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

std::string Session::summary(Outcome outcome) const {
    std::string text = "tdr71x-sim: " + std::string(toString(outcome)) + " at " + seconds(device().nowPs()) +
                       " of virtual time";
    if (runner_.state() == ScriptRunner::State::Failed) text += ": " + runner_.failure();
    if (halt_) text += ": " + halt_->reason + (halt_->detail.empty() ? "" : ": " + halt_->detail);
    return text;
}

bool Session::writeReport(Outcome outcome, std::string& error) const {
    using nlohmann::json;
    json report;
    report["image"] = options_.image.string();
    report["result"] = std::string(toString(outcome));
    report["exit_code"] = exitCode(outcome);
    report["virtual_time_ms"] = toMs(device().nowPs());
    report["console"] = recorder_.console();

    json lines = json::array();
    for (const ConsoleLine& l : recorder_.lines()) {
        json line{{"time_ms", toMs(l.timePs)}, {"text", l.text}};
        if (l.errors) line["errors"] = l.errors;
        lines.push_back(line);
    }
    report["console_events"] = lines;

    report["glass"] = board_.glass().text();
    json glass = json::array();
    for (const GlassEvent& g : recorder_.glass()) glass.push_back({{"time_ms", toMs(g.timePs)}, {"glass", g.text}});
    report["glass_events"] = glass;

    json power = json::array();
    for (const PowerEvent& p : recorder_.power())
        power.push_back({{"time_ms", toMs(p.timePs)}, {"mode", std::string(model::toString(p.mode))}});
    report["power_events"] = power;

    json resets = json::array();
    for (const ResetEvent& r : recorder_.resets())
        resets.push_back({{"time_ms", toMs(r.timePs)}, {"cause", std::string(model::toString(r.cause))}});
    report["resets"] = resets;

    json steps = json::array();
    for (const StepOutcome& o : runner_.outcomes()) {
        json step{{"step", o.description}, {"done", o.done}};
        if (o.timePs) step["time_ms"] = toMs(*o.timePs);
        steps.push_back(step);
    }
    report["steps"] = steps;
    if (runner_.state() == ScriptRunner::State::Failed) report["failure"] = runner_.failure();

    if (halt_) {
        json halt{{"reason", halt_->reason}, {"detail", halt_->detail}};
        if (halt_->check)
            halt["check"] = {{"expression", halt_->check->expression},
                             {"file", halt_->check->file},
                             {"line", halt_->check->line}};
        if (halt_->registers) {
            json regs;
            for (std::size_t i = 0; i < emu::kRegCount; ++i) {
                char hex[11];
                std::snprintf(hex, sizeof hex, "0x%08X", halt_->registers->values[i]);
                regs[std::string(emu::toString(static_cast<emu::Reg>(i)))] = hex;
            }
            halt["registers"] = regs;
        }
        report["halt"] = halt;
    } else {
        report["halt"] = nullptr;
    }

    std::ofstream out(*options_.report);
    if (!out) {
        error = options_.report->string() + ": cannot write the report";
        return false;
    }
    // The console may hold any byte; invalid UTF-8 is replaced rather than refused.
    out << report.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
    if (!out) {
        error = options_.report->string() + ": cannot write the report";
        return false;
    }
    return true;
}

}  // namespace tdr71x::cli
