// tdr71x-sim: the virtual board.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/console_front_end.h"
#include "cli/signal_watch.h"
#include "files.h"
#include "gdb/gdb_server.h"
#include "mcp/mcp_server.h"
#include "run/session_report.h"
#include "text/escapes.h"
#include "text/numbers.h"
#if TDR71X_WEB
#include "web_server.h"
#endif

namespace {

using namespace tdr71x::cli;
using namespace tdr71x::run;

void refuse(std::string_view message) { std::fprintf(stderr, "tdr71x-sim: %s\n", tdr71x::text::oneLine(message).c_str()); }

// A scripted run ends the process once its files are written and its output
// flushed: taking the emulator apart (its translation buffers and tables,
// page by page) would be a good part of a short run, and the kernel takes
// the memory back at once. Not with a terminal to restore, a debugger or a
// browser connected, nor after a file could not be written (its temporary
// file goes with the destructors), nor under the leak checker.
void endScriptedRun([[maybe_unused]] const Session& session, [[maybe_unused]] int code, [[maybe_unused]] bool debugged) {
#if !defined(__SANITIZE_ADDRESS__)
    if (session.options().console == ConsoleKind::Stdio && !debugged && !session.options().webPort && code != 2) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
#endif
}

// What the debugger asks of the board's history: going back, the last write
// of an address, snapshots by name.
void addHistoryControls(Session& session, tdr71x::gdb::RunControls& controls) {
    using tdr71x::gdb::RunControls;
    controls.lastWrite = [&session](std::uint32_t address) { return session.lastWrite(address); };
    TimeTravel* history = session.history();
    if (!history) return;
    const auto reversed = [](const TimeTravel::Back& back) {
        return RunControls::Reversed{back.halt, back.arrival == TimeTravel::Arrival::BeforeHistory};
    };
    controls.stepBack = [history, reversed] { return reversed(history->stepBack()); };
    controls.continueBack = [history, reversed] { return reversed(history->continueBack()); };
    controls.changed = [history] { history->forgetAhead(); };
    controls.snapshot = [&session, history](std::string_view verb, std::string_view name) -> std::string {
        const std::string at = tdr71x::text::preciseSeconds(session.device().nowPs());
        if (verb == "save") {
            history->saveNamed(std::string(name));
            return "snapshot " + std::string(name) + ": the board at " + at + "\n";
        }
        if (verb == "load") {
            if (!history->loadNamed(std::string(name))) throw std::invalid_argument("no snapshot named " + std::string(name));
            return "snapshot " + std::string(name) + ": the board is back at " +
                   tdr71x::text::preciseSeconds(session.device().nowPs()) + ", pc " +
                   session.core().describeAddress(session.core().reg(tdr71x::emu::Reg::Pc)) +
                   "\n";
        }
        std::string list;
        for (const std::string& n : history->names()) list += "  " + n + "\n";
        return list.empty() ? "no snapshots: monitor snapshot save NAME keeps one\n" : "snapshots:\n" + list;
    };
}

// The runs of several scenarios, one after another on one board (see
// SessionOptions::scenarios): a report each, one JUnit result, a summary line
// each and one for all; the exit code is the first that is not 0.
int runScenarios(SessionOptions options) {
    std::vector<ScenarioRun> runs = std::move(options.scenarios);
    for (ScenarioRun& run : runs)
        if (run.script.name.empty()) run.script.name = run.file.string();  // the JUnit suite's name
    options.script = runs.front().script;
    Session session(std::move(options), makeConsoleFrontEnd);
    const SessionOptions& o = session.options();
    std::string error;
    if (!session.writeRunningResults(error)) {
        refuse(error);
        return 2;
    }
    // A signal ends the scenario going on as interrupted, and the runs after it are left out.
    std::optional<SignalWatch::Listener> listener(std::in_place, [&session](int signal) { session.interrupt(signal); });
    std::vector<tdr71x::report::JunitSuite> suites;
    std::map<Outcome, std::size_t> counts;
    int code = 0;
    bool unwritten = false;
    for (std::size_t i = 0; i < runs.size() && !session.interruption(); ++i) {
        const ScenarioRun& run = runs[i];
        if (i > 0) session.restart(run.script, run.timeoutPs);
        if (!o.quiet)
            session.note("tdr71x-sim: scenario " + std::to_string(i + 1) + " of " + std::to_string(runs.size()) + ": " +
                         run.file.string());
        const Outcome outcome = session.run();
        ++counts[outcome];
        if (code == 0 || outcome == Outcome::Interrupted) code = session.exitCode(outcome);
        if (!o.quiet) std::fputs(session.energyTable().c_str(), stderr);
        const std::string summary = session.summary(outcome);
        std::fprintf(stderr, "tdr71x-sim: %s: %s\n", run.file.string().c_str(), summary.substr(summary.find(' ') + 1).c_str());
        if (o.report) {
            const std::filesystem::path to = isStandardOutput(*o.report) ? *o.report : *o.report / run.reportName();
            if (!session.writeReport(outcome, to, error)) {
                refuse(error);
                unwritten = true;
            }
        }
        if (o.junit) suites.push_back(junitSuite(session, outcome));
    }
    listener.reset();  // from here a signal is noted only: the files below are written all the same
    std::string all = std::to_string(runs.size()) + " scenarios:";
    for (const auto& [outcome, n] : counts) all += (all.back() == ':' ? " " : ", ") + std::to_string(n) + " " + std::string(toString(outcome));
    std::size_t ran = 0;
    for (const auto& [outcome, n] : counts) ran += n;
    if (ran < runs.size()) all += ", " + std::to_string(runs.size() - ran) + " not run";
    std::fprintf(stderr, "tdr71x-sim: %s\n", all.c_str());
    try {
        session.finishDump();
    } catch (const std::exception& e) {
        refuse(e.what());
        unwritten = true;
    }
    try {
        session.writeProfiles();  // the coverage of every run
    } catch (const std::exception& e) {
        refuse(e.what());
        unwritten = true;
    }
    if (o.junit) {
        try {
            tdr71x::files::writeFileAtomically(*o.junit, tdr71x::report::junitXml(suites));
        } catch (const tdr71x::files::FileError& e) {
            refuse(std::string("the JUnit result: ") + e.what());
            unwritten = true;
        }
    }
    if (unwritten) code = 2;
    endScriptedRun(session, code, false);
    return code;
}

int run(SessionOptions options) {
    // Caught from before the session is made: a signal while it loads or waits for a terminal counts too.
    SignalWatch signals;
    if (!options.scenarios.empty()) return runScenarios(std::move(options));
    Session session(std::move(options), makeConsoleFrontEnd);
    if (const auto lost = session.image().withoutSymbols()) session.note("tdr71x-sim: " + *lost);
    std::optional<tdr71x::gdb::GdbServer> gdb;
    if (const auto port = session.options().gdbPort) {
        tdr71x::gdb::GdbServer::Options o;
        o.port = *port;
        o.waitForClient = session.options().gdbWait;
        o.log = [&session](const std::string& line) { session.note(line); };
        o.checks = &session.checks();
        o.controls.energy = [&session] { return session.energyTable(); };
        if (SpeedControl* speed = session.speedControl()) {
            o.controls.speed = [speed] { return describe(speed->pace()); };
            o.controls.setSpeed = [speed](std::string_view word) {
                const Pace pace = parsePace(word);
                if (pace.fast) speed->setFast();
                else speed->setSpeed(pace.speed);
                return describe(speed->pace());
            };
        }
        addHistoryControls(session, o.controls);
        gdb.emplace(session.core(), o);
        session.note("gdb: listening on 127.0.0.1:" + std::to_string(gdb->port()));
        session.setRunner([&gdb](const tdr71x::emu::RunLimits& limits) { return gdb->run(limits); },
                          [&gdb] { gdb->endRun(); });
    }
#if TDR71X_WEB
    std::optional<tdr71x::web::WebServer> web;
    if (const auto port = session.options().webPort) {
        tdr71x::web::WebServer::Options o;
        o.port = *port;
        o.log = [&session](const std::string& line) { session.note(line); };
        web.emplace(session, o);
        session.note("web: the board at " + web->url());
    }
#endif
    if (std::string error; !session.writeRunningResults(error)) {
        refuse(error);
        return 2;
    }
    Outcome outcome = [&] {
        const SignalWatch::Listener listener([&session](int signal) { session.interrupt(signal); });
        return session.run();
    }();
    // From here a signal is noted only: the files below are written all the same.
    // A run whose energy or cycles grew past its baseline's fails as an expectation would.
    if (const auto verdict = session.compareWithBaseline()) {
        const bool regressed = verdict->result == tdr71x::report::BaselineVerdict::Result::Regressed;
        const auto say = [](const std::string& line) { std::fprintf(stderr, "tdr71x-sim: baseline: %s\n", line.c_str()); };
        say(session.options().baselineFile.string() + ": " + verdict->summary);
        for (const std::string& line : verdict->regressions) say(line);
        if (regressed || !session.options().quiet) {
            say(verdict->grown.empty() ? "no function grew" : "the functions that grew, the most first:");
            for (const std::string& line : verdict->grown) say("  " + line);
        }
        if (regressed && outcome == Outcome::Passed) outcome = Outcome::ExpectationFailed;
    }
    int code = session.exitCode(outcome);
    if (session.options().console == ConsoleKind::Stdio && !session.options().quiet)
        std::fputs(session.energyTable().c_str(), stderr);
    if (session.options().console == ConsoleKind::Stdio || outcome != Outcome::Quit)
        std::fprintf(stderr, "%s\n", session.summary(outcome).c_str());
#if TDR71X_WEB
    if (web) web->runEnded(session.summary(outcome));
#endif
    // A file that cannot be written is exit code 2; the others still get their chance.
    for (const std::string& error : session.snapshotErrors()) {
        refuse(error);
        code = 2;
    }
    if (const auto& snapshot = session.failureSnapshot())
        session.note("tdr71x-sim: the board as the run failed is in " + snapshot->string());
    try {
        session.writePowerPlot();
    } catch (const std::exception& e) {
        refuse(e.what());
        code = 2;
    }
    try {
        session.writeProfiles();
    } catch (const std::exception& e) {
        refuse(e.what());
        code = 2;
    }
    try {
        session.finishDump();
    } catch (const std::exception& e) {
        refuse(e.what());
        code = 2;
    }
    std::string error;
    if (session.options().report && !session.writeReport(outcome, *session.options().report, error)) {
        refuse(error);
        code = 2;
    }
    if (session.options().junit && !session.writeJunit(outcome, error)) {
        refuse(error);
        code = 2;
    }
    if (session.options().record) {
        if (session.writeRecording(error)) {
            session.note("tdr71x-sim: the session is recorded in " + session.options().record->string());
        } else {
            refuse(error);
            code = 2;
        }
    }
    endScriptedRun(session, code, gdb.has_value());
    return code;
}

// The board for an AI agent: the MCP server on standard input and output until the input ends.
int serveMcp(SessionOptions options) {
    tdr71x::mcp::BoardTools tools(std::move(options));
    tdr71x::mcp::McpServer server(tools, TDR71X_VERSION);
    server.serve(std::cin, std::cout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A file size limit makes a write fail with EFBIG, which is reported, instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    try {
        auto parsed = parseCommandLine(args, ::isatty(STDIN_FILENO) != 0);
        if (auto* exit = std::get_if<Exit>(&parsed)) {
            if (exit->error) {
                constexpr std::string_view kPrefix = "tdr71x-sim: ";
                const std::string_view text = exit->text;
                refuse(text.substr(text.rfind(kPrefix, 0) == 0 ? kPrefix.size() : 0));
            } else {
                std::fprintf(stdout, "%s\n", exit->text.c_str());
            }
            return exit->code;
        }
        SessionOptions& options = std::get<SessionOptions>(parsed);
        if (options.mcp) return serveMcp(std::move(options));
        return run(std::move(options));
    } catch (const std::bad_alloc&) {
        refuse("out of memory");
        return 2;
    } catch (const std::exception& e) {
        refuse(e.what());
        return 2;
    } catch (...) {
        refuse("an unexpected error");
        return 2;
    }
}

