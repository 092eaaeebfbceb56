#include "command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <exception>

#include "escapes.h"
#include "files.h"
#include "numbers.h"
#include "power_profile_file.h"

namespace tdr71x::cli {

namespace {

constexpr std::uint64_t kDefaultTimeoutPs = 30 * model::kPsPerSecond;

// `--trace BLOCKS`: the word after --trace is its list of blocks unless it
// looks like a file (it has a '.' or a '/', as no block name does) or an
// option; then --trace traces every block and the word is what it is.
std::vector<std::string> joinTraceList(std::vector<std::string> args) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--trace") continue;
        const std::string& next = args[i + 1];
        if (next.empty() || next[0] == '-' || next.find_first_of("./") != std::string::npos) continue;
        args[i] = "--trace=" + next;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    return args;
}

// Standard input that a program or a file feeds, not a terminal or /dev/null.
bool stdinIsPiped() {
    struct stat st {};
    if (::isatty(STDIN_FILENO) || ::fstat(STDIN_FILENO, &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

std::variant<SessionOptions, Exit> parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal) {
    CLI::App app{"Runs the TDR71X flash image on the virtual board: an emulated Cortex-M0+ with the device model, "
                 "the S401M16KR glass and a terminal on LPUART0.",
                 "tdr71x-sim"};
    app.footer(
        "Modes: interactive (the default on a terminal; Ctrl-] quits, Ctrl-R resets the board, Ctrl-E shows the "
        "energy table, Ctrl-K lists the keys) or scripted (with any of --input, --expect-text, --fail-text, --scenario, --report, --junit, "
        "--timeout, or when standard input is not a terminal: piped input is typed as the firmware reads it).\n"
#if TDR71X_WEB
        "--web, --gdb and --serial pty work beside either mode; with --web or --gdb a scripted run has no default "
        "timeout.\n"
#endif
        "Exit codes: 0 every expectation held, 1 an expectation failed or a failure text appeared, 2 bad command "
        "line, image or scenario, 3 the firmware halted (a failed check, a fault, a lockup), 4 the timeout came "
        "with expectations left.");

    std::string image;
    app.add_option("image", image, "the flash image (ELF) to run")->required();

    std::string input;
    std::string inputDelay, timeout, gdbPort;  // read as numbers below, to quote them as written
    std::vector<std::string> expects, fails;
    std::string speed;
    std::string scenario, report, serial;
    bool interactive = false, batch = false, quiet = false;
    bool gdbWait = false;
    std::string engine;

    app.add_option("--input", input,
                   "bytes to type at the terminal, C escapes allowed (\\r, \\n, \\xHH); each is typed once the "
                   "firmware has read the one before, the first once the console's receiver is on");
    auto* inputDelayOption = app.add_option("--input-delay", inputDelay,
                   "type each --input byte this long after the one before (virtual ms, or with ms, s, us)")
        ->type_name("MS");
    // One text per occurrence, so a text never swallows the image's name.
    app.add_option("--expect-text", expects, "succeed once the console has shown these texts, in order (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--fail-text", fails, "fail as soon as the console shows this text (repeatable)")
        ->allow_extra_args(false);
    auto* timeoutOption = app.add_option("--timeout", timeout,
                   "virtual time before the run ends (ms, or with ms, s, us; scripted default 30000, at most 1000000 s)")
        ->type_name("MS");
    app.add_option("--speed", speed, "fast (as fast as possible; scripted default) or realtime (interactive default)")
        ->check(CLI::IsMember({"fast", "realtime"}));
    app.add_option("--engine", engine,
                   "fast (time per translated block, waits that change nothing skipped; the default) or reference "
                   "(every instruction hooked, every wait run): both give the same results")
        ->check(CLI::IsMember({"fast", "reference"}));
    app.add_option("--scenario", scenario, "a scenario file of steps (YAML)");
    app.add_option("--report", report, "write a JSON report of the run to this file");
    app.add_option("--serial", serial, "pty: the console on a pseudo-terminal whose path is printed")
        ->check(CLI::IsMember({"pty"}));
    auto* iflag = app.add_flag("--interactive", interactive, "interactive even when scripted options are given");
    app.add_flag("--batch", batch, "scripted even on a terminal")->excludes(iflag);
    app.add_flag("-q,--quiet", quiet, "scripted: no console echo and no board lines");
    std::string traceBlocks, vcd;
    // CLI11 gives a bare flag the value "true", and --trace=LIST its list.
    auto* traceFlag = app.add_flag("--trace", traceBlocks,
                                   "print every peripheral access on standard error; --trace=LPUART0,RTC or "
                                   "--trace LPUART0,RTC for those blocks only (a word with '.' or '/' after "
                                   "--trace is the image, not a list)")
                         ->option_text("[=BLOCKS]");
    app.add_option("--vcd", vcd, "write a value change dump of the LPUART0 lines, the power mode, LCDEN, the "
                                 "RTC alarm flag and the supply current to this file")
        ->type_name("FILE");
    std::string powerProfile, powerPlot;
    std::string battery;  // read as a number below, to quote it as written
    double batteryMah = kCr2032Mah;
    app.add_option("--power-profile", powerProfile,
                   "the board's supply-current figures (YAML); default: the built-in "
                   "sim/power_profiles/tdr71x_evb.yaml, typical figures to be replaced by the board's measurements")
        ->type_name("FILE");
    auto* batteryOption = app.add_option("--battery-mah", battery,
                                         "the cell whose life the energy table projects, in mAh (default 225, a "
                                         "CR2032; more than 0, at most 1000000)")
                              ->type_name("N");
    app.add_option("--power-plot", powerPlot,
                   "write the supply current against virtual time, power modes and wake cycles to this SVG file")
        ->type_name("FILE.svg");
    auto* gdb = app.add_option("--gdb", gdbPort, "the GDB remote stub on 127.0.0.1:PORT (0: any free port, printed)")
                    ->type_name("PORT");
    app.add_flag("--gdb-wait", gdbWait, "hold the core at its reset vector until the debugger continues it")->needs(gdb);
    bool serialWait = false;
    std::string record, junit;
    app.add_flag("--serial-wait", serialWait, "with --serial pty: hold the core until a terminal opens the console");
    app.add_option("--record", record, "interactive or --serial pty: write what was typed, with its virtual times, "
                                       "as a scenario that replays the session")
        ->type_name("FILE");
    app.add_option("--junit", junit, "write a JUnit XML result of the run (one test case per expectation)")
        ->type_name("FILE");
    std::string webPortText;  // read as a number below
#if TDR71X_WEB
    auto* web = app.add_option("--web", webPortText,
                               "the board in a browser: the glass, the console, the power mode and the supply "
                               "current, live, at http://127.0.0.1:PORT/ (0: any free port, printed)")
                    ->type_name("PORT");
#else
    for (const std::string& a : args)
        if (a == "--web" || a.rfind("--web=", 0) == 0)
            return Exit{2, "tdr71x-sim: --web: this tdr71x-sim was built without the browser board "
                           "(" TDR71X_WEB_MISSING " when its build was configured; ./setup.sh installs and fetches "
                           "what it needs)", true};
#endif
    app.set_version_flag("--version", "tdr71x-sim " TDR71X_VERSION);

    std::vector<std::string> argv = joinTraceList(args);
    std::reverse(argv.begin(), argv.end());  // CLI11 parses a reversed vector of the arguments after the name
    if (!argv.empty()) argv.pop_back();
    try {
        app.parse(argv);
    } catch (const CLI::CallForHelp&) {
        return Exit{0, app.help(), false};
    } catch (const CLI::CallForVersion&) {
        return Exit{0, "tdr71x-sim " TDR71X_VERSION, false};
    } catch (const CLI::ParseError& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()) + " (see --help)", true};
    }

    SessionOptions o;
    o.image = image;
    o.quiet = quiet;
    std::optional<std::uint64_t> timeoutPs;
    std::optional<std::uint16_t> port, webPort;
    // Every refusal is one line and exit code 2, whatever throws it.
    try {
        if (timeoutOption->count() > 0) timeoutPs = parseDuration(timeout, "--timeout", false);
        if (gdb->count() > 0) port = static_cast<std::uint16_t>(parseInteger(gdbPort, "--gdb", 0, 65535));
#if TDR71X_WEB
        if (web->count() > 0) webPort = static_cast<std::uint16_t>(parseInteger(webPortText, "--web", 0, 65535));
#endif
        if (batteryOption->count() > 0) batteryMah = parseNumber(battery, "--battery-mah", {0, 1e6, false});
        // Files written at the end of the run are refused now rather than after it.
        std::vector<files::NamedFile> outputs;
        for (const auto& [option, path] : {std::pair{"--report", &report}, {"--junit", &junit}, {"--record", &record},
                                           {"--power-plot", &powerPlot}, {"--vcd", &vcd}}) {
            if (path->empty()) continue;
            try {
                files::checkWritable(*path);
            } catch (const files::FileError& e) {
                throw files::FileError(std::string(option) + " " + e.what());
            }
            outputs.push_back({option, *path});
        }
        if (!vcd.empty())
            outputs.push_back({"--vcd's GTKWave save file", std::filesystem::path(vcd).replace_extension(".gtkw")});
        std::vector<files::NamedFile> inputs = {{"the image", image}};
        if (!scenario.empty()) inputs.push_back({"--scenario", scenario});
        if (!powerProfile.empty()) inputs.push_back({"--power-profile", powerProfile});
        files::checkNoClash(inputs, outputs);
        if (!scenario.empty()) o.script = loadScenario(scenario);
        o.script.input = unescape(input);
        if (inputDelayOption->count() > 0) o.script.inputDelayPs = parseDuration(inputDelay, "--input-delay", true);
        for (const auto& t : expects) o.script.steps.push_back(WaitText{unescape(t)});
        for (const auto& t : fails) o.script.failTexts.push_back(unescape(t));
        if (!powerProfile.empty()) {
            o.powerProfile = loadPowerProfile(powerProfile);
            o.powerProfileFile = powerProfile;
        }
    } catch (const std::exception& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()), true};
    }
    o.batteryMah = batteryMah;
    if (!powerPlot.empty()) o.powerPlot = powerPlot;

    const bool scripted = !input.empty() || !expects.empty() || !fails.empty() || !scenario.empty() ||
                          !report.empty() || !junit.empty() || timeoutPs;
    const bool asInteractive = interactive || (!batch && !scripted && stdinIsTerminal && serial.empty());
    if (asInteractive && !stdinIsTerminal)
        return Exit{2, "tdr71x-sim: --interactive needs a terminal on standard input", true};

    if (!serial.empty()) o.console = ConsoleKind::Pty;
    else if (asInteractive) o.console = ConsoleKind::Interactive;
    else o.console = ConsoleKind::Stdio;

    // A person watches a board in a browser: real time unless asked otherwise.
    const bool paced = speed.empty() ? o.console != ConsoleKind::Stdio || webPort : speed == "realtime";
    o.pacing = paced ? emu::Pacing::RealTime : emu::Pacing::AsFastAsPossible;
    o.engine = engine == "reference" ? emu::Engine::Reference : emu::Engine::Fast;

    if (timeoutPs) o.timeoutPs = timeoutPs;
    else if (o.script.timeoutPs) o.timeoutPs = o.script.timeoutPs;
    else if (o.console == ConsoleKind::Stdio && !port && !webPort) o.timeoutPs = kDefaultTimeoutPs;
    o.gdbPort = port;
    o.webPort = webPort;
    o.gdbWait = gdbWait;
    if (!report.empty()) o.report = report;
    if (traceFlag->count() > 0) o.trace = traceBlocks == "true" ? std::string() : traceBlocks;
    if (!vcd.empty()) o.vcd = vcd;
    if (serialWait && o.console != ConsoleKind::Pty)
        return Exit{2, "tdr71x-sim: --serial-wait needs --serial pty", true};
    o.serialWait = serialWait;
    if (!record.empty()) {
        if (o.console == ConsoleKind::Stdio && !o.webPort)
            return Exit{2, "tdr71x-sim: --record needs an interactive console, --serial pty or --web", true};
        o.record = record;
    }
    if (!junit.empty()) o.junit = junit;
    o.pipedInput = o.console == ConsoleKind::Stdio && stdinIsPiped();
    return o;
}

}  // namespace tdr71x::cli
