#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cmath>

#include "escapes.h"
#include "power_profile_file.h"

namespace tdr71x::cli {

namespace {

constexpr double kDefaultTimeoutMs = 30000.0;

std::uint64_t msToPs(double ms) { return static_cast<std::uint64_t>(std::llround(ms * 1e9)); }

}  // namespace

std::variant<SessionOptions, Exit> parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal) {
    CLI::App app{"Runs the TDR71X flash image on the virtual board: an emulated Cortex-M0+ with the device model, "
                 "the S401M16KR glass and a terminal on LPUART0.",
                 "tdr71x-sim"};
    app.footer(
        "Modes: interactive (the default on a terminal; Ctrl-E shows the energy table, Ctrl-] quits) or scripted (with any of --input, "
        "--expect-text, --fail-text, --scenario, --report, --timeout, or when standard input is not a terminal).\n"
        "Exit codes: 0 every expectation held, 1 an expectation failed or a failure text appeared, 2 bad command "
        "line, image or scenario, 3 the firmware halted (a failed check, a fault, a lockup), 4 the timeout came "
        "with expectations left.");

    std::string image;
    app.add_option("image", image, "the flash image (ELF) to run")->required();

    std::string input;
    double inputDelayMs = -1;
    std::vector<std::string> expects, fails;
    double timeoutMs = -1;
    std::string speed;
    std::string scenario, report, serial;
    bool interactive = false, batch = false, quiet = false;
    int gdbPort = -1;
    bool gdbWait = false;

    app.add_option("--input", input,
                   "bytes to type at the terminal, C escapes allowed (\\r, \\n, \\xHH); each is typed once the "
                   "firmware has read the one before, the first once the console's receiver is on");
    app.add_option("--input-delay", inputDelayMs, "type each --input byte this many virtual ms after the one before")
        ->check(CLI::NonNegativeNumber);
    // One text per occurrence, so a text never swallows the image's name.
    app.add_option("--expect-text", expects, "succeed once the console has shown these texts, in order (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--fail-text", fails, "fail as soon as the console shows this text (repeatable)")
        ->allow_extra_args(false);
    app.add_option("--timeout", timeoutMs, "virtual milliseconds before the run ends (scripted default 30000)")
        ->check(CLI::PositiveNumber);
    app.add_option("--speed", speed, "fast (as fast as possible; scripted default) or realtime (interactive default)")
        ->check(CLI::IsMember({"fast", "realtime"}));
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
                                   "print every peripheral access on standard error; --trace=LPUART0,RTC for "
                                   "those blocks only")
                         ->option_text("[=BLOCKS]");
    app.add_option("--vcd", vcd, "write a value change dump of the LPUART0 lines, the power mode, LCDEN, the "
                                 "RTC alarm flag and the supply current to this file")
        ->type_name("FILE");
    std::string powerProfile, powerPlot;
    double batteryMah = kCr2032Mah;
    app.add_option("--power-profile", powerProfile,
                   "the board's supply-current figures (YAML); default: the built-in "
                   "sim/power_profiles/tdr71x_evb.yaml, typical figures to be replaced by the board's measurements")
        ->type_name("FILE");
    app.add_option("--battery-mah", batteryMah,
                   "the cell whose life the energy table projects, in mAh (default 225, a CR2032)")
        ->check(CLI::PositiveNumber)
        ->type_name("N");
    app.add_option("--power-plot", powerPlot,
                   "write the supply current against virtual time, power modes and wake cycles to this SVG file")
        ->type_name("FILE.svg");
    auto* gdb = app.add_option("--gdb", gdbPort, "the GDB remote stub on 127.0.0.1:PORT (0: any free port, printed)")
                    ->check(CLI::Range(0, 65535));
    app.add_flag("--gdb-wait", gdbWait, "hold the core at its reset vector until the debugger continues it")->needs(gdb);

    std::vector<std::string> argv = args;
    std::reverse(argv.begin(), argv.end());  // CLI11 parses a reversed vector of the arguments after the name
    if (!argv.empty()) argv.pop_back();
    try {
        app.parse(argv);
    } catch (const CLI::CallForHelp&) {
        return Exit{0, app.help(), false};
    } catch (const CLI::ParseError& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()) + " (see --help)", true};
    }

    SessionOptions o;
    o.image = image;
    o.quiet = quiet;
    try {
        if (!scenario.empty()) o.script = loadScenario(scenario);
        o.script.input = unescape(input);
        for (const auto& t : expects) o.script.steps.push_back(WaitText{unescape(t)});
        for (const auto& t : fails) o.script.failTexts.push_back(unescape(t));
    } catch (const EscapeError& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()), true};
    } catch (const ScenarioError& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()), true};
    }
    if (!powerProfile.empty()) {
        try {
            o.powerProfile = loadPowerProfile(powerProfile);
            o.powerProfileFile = powerProfile;
        } catch (const PowerProfileError& e) {
            return Exit{2, "tdr71x-sim: " + std::string(e.what()), true};
        }
    }
    o.batteryMah = batteryMah;
    if (!powerPlot.empty()) o.powerPlot = powerPlot;
    if (inputDelayMs >= 0) o.script.inputDelayPs = msToPs(inputDelayMs);

    const bool scripted = !input.empty() || !expects.empty() || !fails.empty() || !scenario.empty() ||
                          !report.empty() || timeoutMs > 0;
    const bool asInteractive = interactive || (!batch && !scripted && stdinIsTerminal && serial.empty());
    if (asInteractive && !stdinIsTerminal)
        return Exit{2, "tdr71x-sim: --interactive needs a terminal on standard input", true};

    if (!serial.empty()) o.console = ConsoleKind::Pty;
    else if (asInteractive) o.console = ConsoleKind::Interactive;
    else o.console = ConsoleKind::Stdio;

    const bool paced = speed.empty() ? o.console != ConsoleKind::Stdio : speed == "realtime";
    o.pacing = paced ? emu::Pacing::RealTime : emu::Pacing::AsFastAsPossible;

    if (timeoutMs > 0) o.timeoutPs = msToPs(timeoutMs);
    else if (o.script.timeoutPs) o.timeoutPs = o.script.timeoutPs;
    else if (o.console == ConsoleKind::Stdio && gdbPort < 0) o.timeoutPs = msToPs(kDefaultTimeoutMs);
    if (gdbPort >= 0) o.gdbPort = static_cast<std::uint16_t>(gdbPort);
    o.gdbWait = gdbWait;
    if (!report.empty()) o.report = report;
    if (traceFlag->count() > 0) o.trace = traceBlocks == "true" ? std::string() : traceBlocks;
    if (!vcd.empty()) o.vcd = vcd;
    return o;
}

}  // namespace tdr71x::cli
