/*
 * Turns the program's arguments into the SessionOptions of a run, or into an Exit that carries a
 * code and a text. parseCommandLine declares the options on a CLI11 app that writes into one
 * Written, parses, and then works in stages: readValues turns the text into numbers, scripts and
 * checked files, chooseMode derives the console, the pace and the limits, and copyPlainValues
 * takes over the rest. The order matters, because chooseMode reads the timeout, ports and
 * scenarios that readValues left in the options. Helpers refuse either by throwing or by returning
 * an Exit, and both end as one line with exit code 2.
 */
#include "cli/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "files.h"
#include "report/coverage.h"
#include "run/power_profile_file.h"
#include "text/closest.h"
#include "text/escapes.h"
#include "text/numbers.h"
#include "text/pattern.h"

namespace tdr71x::cli {

namespace {

using namespace run;
using report::kCr2032Mah;
using text::parseDuration;
using text::parseNumber;
using text::quotedText;
using text::unescape;

// Far above any report of a run.
constexpr std::uint64_t kMaxBaselineBytes = 1ULL << 30;

// 30 s of virtual time, the 30000 ms that the help of --timeout states. Only limitOf in chooseMode
// applies it, and only where neither the command line nor the script gives a limit.
constexpr std::uint64_t kDefaultTimeoutPs = 30 * model::kPsPerSecond;

// `--trace BLOCKS`: the word after --trace is its list of blocks unless it
// looks like a file (it has a '.' or a '/', as no block name does) or an
// option; then --trace traces every block and the word is what it is.
std::vector<std::string> joinTraceList(std::vector<std::string> args) {
    // Starts at 1 because the first argument is the program's name, and stops one short of the end
    // so that a next word exists. A --trace in last place therefore stays bare. Example:
    // "tdr71x-sim --trace RTC a.elf" becomes "tdr71x-sim --trace=RTC a.elf".
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != "--trace") continue;
        const std::string& next = args[i + 1];
        // The decision rests on the spelling alone; no block names are looked up here. An image
        // called "firmware" straight after --trace would be taken as a list, and has to be written
        // "./firmware" to be read as a file.
        if (next.empty() || next[0] == '-' || next.find_first_of("./") != std::string::npos) continue;
        // Joined with '=' because --trace is declared as a flag, which takes a value only in that
        // form.
        args[i] = "--trace=" + next;
        // The word now lives inside the joined argument; left in place it would be parsed a second
        // time, as the image. The erase invalidates `next`, so it must not be used after this.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
    return args;
}

// Standard input that a program or a file feeds, not a terminal or /dev/null.
bool stdinIsPiped() {
    // Example: "echo hi | tdr71x-sim a.elf" has a FIFO here and "< keys.txt" a regular file, and
    // both count as piped. A failing fstat, as on a closed descriptor, counts as not piped.
    struct stat st {};
    if (::isatty(STDIN_FILENO) || ::fstat(STDIN_FILENO, &st) != 0) return false;
    // /dev/null is a character device and matches none of these three types.
    return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode);
}

// The options as written: numbers, durations and files are read after the
// parse, so that a refusal quotes them as the user wrote them.
struct Written {
    // The declare functions bind CLI11 to these fields by reference, so the one Written must stay
    // where it is until the parse is over.
    std::string image;
    std::string input, inputDelay, timeout, gdbPort, webPort, battery;
    // One entry for each occurrence, in the order given within its own option. The order between
    // --expect-text and --expect-regex is lost here and is recovered in commandLineScript.
    std::vector<std::string> expects, regexes, fails, scenarios;
    std::string speed, engine, report, serial;
    bool interactive = false, batch = false, quiet = false, gdbWait = false, serialWait = false, mcp = false;
    std::string traceBlocks, vcd, powerProfile, powerPlot, record, junit;
    std::string profile, flame, flameBy, coverage, baseline, baselineTolerance;
    bool coverageAdd = false;
    // One flat list with two entries for each occurrence; readSnapshotValues walks it in steps of
    // two.
    std::vector<std::string> snapshotAt;  // TIME FILE, TIME FILE, ...
    std::string fromSnapshot, snapshotOnFailure;
    // Those whose presence counts even with an empty value.
    CLI::Option* inputDelayOption = nullptr;
    // The option pointers belong to the CLI::App and are valid only while it lives. They are also
    // what app.parse_order() is compared with.
    CLI::Option* expectTextOption = nullptr;  // with expectRegexOption: their order counts
    CLI::Option* expectRegexOption = nullptr;
    CLI::Option* timeoutOption = nullptr;
    CLI::Option* batteryOption = nullptr;
    CLI::Option* gdbOption = nullptr;
    // Stays null in a build without the browser board, where --web is not declared; given() takes
    // that as not given.
    CLI::Option* webOption = nullptr;
    // Needed because tracing everything ends up as an empty list, which the text alone could not
    // tell from no --trace at all.
    CLI::Option* traceOption = nullptr;
};

// The text is written by hand: nothing ties it to the tests in chooseMode or to kDefaultTimeoutPs,
// so a change of the modes, the default limit or the exit codes has to be carried over here.
void describeModes(CLI::App& app) {
    app.footer(
        "Modes: interactive (the default on a terminal; Ctrl-] quits, Ctrl-R resets the board, Ctrl-E shows the "
        "energy table, Ctrl-K lists the keys) or scripted (with any of --input, --expect-text, --expect-regex, --fail-text, --scenario, --report, --junit, "
        "--profile, --flame, --coverage, --baseline, --timeout, or when standard input is not a terminal: piped input is typed as the firmware reads it).\n"
#if TDR71X_WEB
        "--web, --gdb and --serial work beside either mode; with --web or --gdb a scripted run has no default "
        "timeout.\n"
#endif
        "Every run ends by 1000000 s of virtual time at the latest.\n"
        "Exit codes: 0 every expectation held, 1 an expectation failed or a failure text appeared, 2 bad command "
        "line, image or scenario, 3 the firmware halted (a failed check, a fault, a lockup), 4 the timeout came "
        "with expectations left; 129 SIGHUP, 130 SIGINT, 141 SIGPIPE, 143 SIGTERM: the run was interrupted "
        "(its report, JUnit result and recording say so).");
}

// What the run is given to do: the image, typing, expectations, the time limit, the engine.
void declareRunOptions(CLI::App& app, Written& w) {
    // Not marked as required, because --mcp may start without an image. parseCommandLine makes
    // that check once it knows whether --mcp was given.
    app.add_option("image", w.image,
                   "the flash image to run: ELF, Intel HEX (.hex) or a raw binary (.bin, from flash address 0); "
                   "only ELF has the symbols that name functions in reports and find failed checks; with --mcp, "
                   "loaded at once (the agent may load another)");
    app.add_option("--input", w.input,
                   "bytes to type at the terminal, C escapes allowed (\\r, \\n, \\xHH); each is typed once the "
                   "firmware has read the one before, the first once the console's receiver is on");
    w.inputDelayOption = app.add_option("--input-delay", w.inputDelay,
                   "type each --input byte this long after the one before (virtual ms, or with ms, s, us)")
        ->type_name("MS");
    // One text per occurrence, so a text never swallows the image's name.
    w.expectTextOption =
        app.add_option("--expect-text", w.expects, "succeed once the console has shown these texts, in order (repeatable)")
            ->allow_extra_args(false);
    // Kept beside expectTextOption so that commandLineScript can tell, for each entry of the parse
    // order, which of the two lists the next text comes from.
    w.expectRegexOption =
        app.add_option("--expect-regex", w.regexes,
                       "succeed once the console has shown a match of this regular expression, in order with "
                       "--expect-text (POSIX extended, as grep -E reads it; '.' stays within a line; repeatable)")
            ->allow_extra_args(false)
            ->type_name("REGEX");
    app.add_option("--fail-text", w.fails, "fail as soon as the console shows this text (repeatable)")
        ->allow_extra_args(false);
    w.timeoutOption = app.add_option("--timeout", w.timeout,
                   "virtual time before the run ends (ms, or with ms, s, us; scripted default 30000, at most 1000000 s)")
        ->type_name("MS");
    app.add_option("--speed", w.speed,
                   "fast (as fast as possible; scripted default), realtime (interactive default) or a factor of real "
                   "time from 0.1x to 100x (2x: two virtual seconds each second)")
        ->type_name("PACE");
    // A word outside the set is refused during the parse, so chooseMode needs to compare with
    // "reference" only and can take everything else, the empty default included, as fast.
    app.add_option("--engine", w.engine,
                   "fast (time per translated block, waits that change nothing skipped; the default) or reference "
                   "(every instruction hooked, every wait run): both give the same results")
        ->check(CLI::IsMember({"fast", "reference"}));
    app.add_option("--scenario", w.scenarios,
                   "a scenario file of steps (YAML), or a directory of them (its *.yaml, in name order); several run "
                   "one after another on one board, reset between them, with one JUnit result and a report each "
                   "(--report DIR) (repeatable)")
        ->allow_extra_args(false)
        ->type_name("FILE|DIR");
}

// Where the console goes and who else looks at the board.
void declareFrontEndOptions(CLI::App& app, Written& w) {
    // CLI11 accepts any text here; readValues is what refuses a value other than pty or tcp:PORT.
    app.add_option("--serial", w.serial,
                   "pty: the console on a pseudo-terminal whose path is printed; tcp:PORT: on 127.0.0.1:PORT (0: any "
                   "free port, printed), raw bytes or Telnet with RFC 2217's line settings (pyserial's socket:// and "
                   "rfc2217://)")
        ->type_name("pty|tcp:PORT");
    // The pointer serves the next declaration: --batch excludes it, so giving both is a parse
    // error and chooseMode never has to rank them.
    auto* iflag = app.add_flag("--interactive", w.interactive, "interactive even when scripted options are given");
    app.add_flag("--batch", w.batch, "scripted even on a terminal")->excludes(iflag);
    app.add_flag("-q,--quiet", w.quiet, "scripted: no console echo and no board lines");
    w.gdbOption = app.add_option("--gdb", w.gdbPort, "the GDB remote stub on 127.0.0.1:PORT (0: any free port, printed)")
                      ->type_name("PORT");
    // needs() takes the option object, so --gdb has to be declared before this.
    app.add_flag("--gdb-wait", w.gdbWait, "hold the core at its reset vector until the debugger continues it")
        ->needs(w.gdbOption);
    // Its dependence on --serial is not declared with needs(); chooseMode tests the kind of
    // console instead, once that is known.
    app.add_flag("--serial-wait", w.serialWait,
                 "with --serial: hold the core until a terminal opens the console or a client connects");
    app.add_flag("--mcp", w.mcp,
                 "an MCP server on standard input and output: an AI coding agent loads images, runs, types and reads "
                 "the board through its tools (the image, --engine, --power-profile and --battery-mah apply)");
#if TDR71X_WEB
    w.webOption = app.add_option("--web", w.webPort,
                                 "the board in a browser: the glass, the console, the power mode and the supply "
                                 "current, live, at http://127.0.0.1:PORT/ (0: any free port, printed)")
                      ->type_name("PORT");
#endif
}

// The files a run writes, and the power figures its energy table uses.
void declareOutputOptions(CLI::App& app, Written& w) {
    // The value can mean three things: "-" for standard output, a file for a single run, or a
    // directory when there are several scenarios. readValues tells them apart, since only it knows
    // how many scenario files there are.
    app.add_option("--report", w.report,
                   "write a JSON report of the run to this file (-: standard output, the console's echo then on "
                   "standard error; several scenarios: a directory, created if missing, one report each)");
    // CLI11 gives a bare flag the value "true", and --trace=LIST its list.
    w.traceOption = app.add_flag("--trace", w.traceBlocks,
                                 "print every peripheral access on standard error; --trace=LPUART0,RTC or "
                                 "--trace LPUART0,RTC for those blocks only (a word with '.' or '/' after "
                                 "--trace is the image, not a list)")
                        ->option_text("[=BLOCKS]");
    app.add_option("--vcd", w.vcd, "write a value change dump of the LPUART0 lines, the power mode, LCDEN, the "
                                   "RTC alarm flag and the supply current to this file")
        ->type_name("FILE");
    app.add_option("--power-profile", w.powerProfile,
                   "the board's supply-current figures (YAML); default: the built-in "
                   "sim/power_profiles/tdr71x_evb.yaml, typical figures to be replaced by the board's measurements")
        ->type_name("FILE");
    w.batteryOption = app.add_option("--battery-mah", w.battery,
                                     "the cell whose life the energy table projects, in mAh (default 225, a "
                                     "CR2032; more than 0, at most 1000000)")
                          ->type_name("N");
    app.add_option("--power-plot", w.powerPlot,
                   "write the supply current against virtual time, power modes and wake cycles to this SVG file")
        ->type_name("FILE.svg");
    app.add_option("--record", w.record, "interactive, --serial or --web: write what was typed, with its virtual times, "
                                         "as a scenario that replays the session")
        ->type_name("FILE");
    app.add_option("--junit", w.junit, "write a JUnit XML result of the run (one test case per expectation)")
        ->type_name("FILE");
}

// Where the cycles and the charge go, and which lines ran.
void declareProfileOptions(CLI::App& app, Written& w) {
    app.add_option("--profile", w.profile,
                   "write the cycles and the charge per function and source line, with the call graph, in the "
                   "callgrind format (callgrind_annotate, KCachegrind)")
        ->type_name("FILE");
    app.add_option("--flame", w.flame, "write a flame graph of the charge by calling context to this SVG file")
        ->type_name("FILE.svg");
    // No default is stored, so an empty value means the option was not given. parseCommandLine
    // relies on that to refuse --flame-by without --flame.
    app.add_option("--flame-by", w.flameBy, "what the flame graph's widths are: charge (the default) or cycles")
        ->check(CLI::IsMember({"charge", "cycles"}))
        ->type_name("charge|cycles");
    app.add_option("--coverage", w.coverage,
                   "write the lines, functions and branches the run executed, with counts, as an LCOV tracefile "
                   "(genhtml, lcov)")
        ->type_name("FILE.info");
    app.add_flag("--coverage-add", w.coverageAdd, "with --coverage: add this run's counts to the tracefile there");
    app.add_option("--baseline", w.baseline,
                   "an earlier run's JSON report: fail (exit code 1) if this run's charge, a wake cycle's charge, its "
                   "cycles or a function's grew by more than the tolerance, and list the functions that grew")
        ->type_name("REPORT.json");
    app.add_option("--baseline-tolerance", w.baselineTolerance,
                   "how much --baseline lets the figures grow: a percentage, 2% or 2 (default 0%; a function's "
                   "growth counts against the whole run's)")
        ->type_name("PERCENT");
}

// Snapshots of the whole board, written and read.
void declareSnapshotOptions(CLI::App& app, Written& w) {
    // Each occurrence takes exactly two words, and TakeAll keeps those of all occurrences instead
    // of the last ones. "--snapshot-at 5 a.snap --snapshot-at 2 b.snap" yields the four entries 5,
    // a.snap, 2, b.snap. Refusing extra arguments keeps the image's name out of the list.
    app.add_option("--snapshot-at", w.snapshotAt,
                   "write a snapshot of the whole board to FILE when the run passes TIME (virtual time from its start: "
                   "ms, or with ms, s, us; repeatable)")
        ->expected(2)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("TIME FILE");
    app.add_option("--from-snapshot", w.fromSnapshot,
                   "go on with the run a snapshot holds (its board, its script and how far it got) instead of a "
                   "reset; the image must be the one it was saved from")
        ->type_name("FILE");
    app.add_option("--snapshot-on-failure", w.snapshotOnFailure,
                   "when the run fails (an expectation, a halt, the timeout), write a snapshot of the board as it "
                   "failed to FILE, named in the JUnit result")
        ->type_name("FILE");
}

// Presence is asked for, not a non-empty value: "--timeout ''" counts as given and so reaches
// parseDuration instead of being passed over. A null option, one this build does not declare,
// counts as not given.
bool given(const CLI::Option* option) { return option && option->count() > 0; }

// The steps, texts and typing the command line adds to every run, its
// expectations in the order given.
Script commandLineScript(const Written& w, const CLI::App& app) {
    // The caller must have finished the parse, because the order of the steps is taken from the
    // app and not from `w`.
    Script s;
    s.input = unescape(w.input);
    // Without the option the Script's own default delay stays in force.
    if (given(w.inputDelayOption)) s.inputDelayPs = parseDuration(w.inputDelay, "--input-delay", true);
    // An empty text is on any console from the start: as an expectation it
    // would pass at once, as a failure text it could never be told.
    for (const auto& [option, texts] : {std::pair{"--expect-text", &w.expects}, {"--expect-regex", &w.regexes}})
        for (const std::string& t : *texts)
            if (t.empty())
                throw std::invalid_argument(std::string(option) + ": an empty text is found before anything is shown");
    // The empty texts are refused before any step is built, so the loops below can rely on texts
    // that have something in them.
    for (const std::string& t : w.fails)
        if (t.empty()) throw std::invalid_argument("--fail-text: an empty text is no failure anything could show");
    // Positions in the two lists. Each advances only when its own option comes up, which merges
    // the lists back into the order typed. For "--expect-text A --expect-regex B --expect-text C"
    // the lists are {A, C} and {B}, and the walk yields A, B, C.
    std::size_t text = 0, regex = 0;
    for (const CLI::Option* option : app.parse_order()) {
        // The bound keeps the index inside the list even if the parse order should name the option
        // more often than there are texts.
        if (option == w.expectTextOption && text < w.expects.size())
            s.steps.emplace_back(std::in_place_type<WaitText>, unescape(w.expects[text++]));
        else if (option == w.expectRegexOption && regex < w.regexes.size())
            s.steps.emplace_back(std::in_place_type<WaitMatch>, text::Pattern(w.regexes[regex++]));
    }
    // Unescaped like the expected texts, so \r and \xHH mean the same in both. The regular
    // expressions above go to Pattern as written, since a backslash has its own meaning there.
    for (const auto& t : w.fails) s.failTexts.push_back(unescape(t));
    return s;
}

// The scenario files named, a directory's *.yaml and *.yml in name order.
std::vector<std::filesystem::path> scenarioFiles(const std::vector<std::string>& named) {
    std::vector<std::filesystem::path> files;
    for (const std::string& name : named) {
        std::error_code error;
        // With an error code this does not throw, and a name that does not exist is no directory.
        // Such a name goes into the list as a file and is left to loadScenario.
        if (!std::filesystem::is_directory(name, error)) {
            files.emplace_back(name);
            continue;
        }
        std::vector<std::filesystem::path> found;
        // If the directory cannot be opened, the iterator equals the end and the loop does not
        // run. The error is therefore looked at before the empty list, which would otherwise be
        // blamed on missing scenarios. Subdirectories are not entered.
        for (const auto& entry : std::filesystem::directory_iterator(name, error)) {
            const std::string extension = entry.path().extension().string();
            if ((extension == ".yaml" || extension == ".yml") && entry.is_regular_file(error)) found.push_back(entry.path());
        }
        if (error) throw ScenarioError(name + ": cannot read the directory: " + error.message());
        if (found.empty()) throw ScenarioError(name + ": a directory with no scenario (*.yaml) in it");
        // The file system gives entries in no particular order, and the scenarios run one after
        // another on one board, so the order has to be fixed here. The sort covers this directory
        // only: "z.yaml dir" with a.yaml and b.yaml in dir runs z, a, b.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

// A scenario with what the command line adds: its typing, expectations after the scenario's steps, failure texts.
Script withCommandLine(Script scenario, const Script& added) {
    // Typing and delay are replaced by the command line's, even when those are empty, whereas
    // steps and failure texts are added to. The scenario comes by value, so `added` stays as it is
    // and serves the next file too.
    scenario.input = added.input;
    scenario.inputDelayPs = added.inputDelayPs;
    // Appended, because steps are met in order: the command line's expectations begin to count
    // once the scenario's own steps are done.
    scenario.steps.insert(scenario.steps.end(), added.steps.begin(), added.steps.end());
    scenario.failTexts.insert(scenario.failTexts.end(), added.failTexts.begin(), added.failTexts.end());
    return scenario;
}

// Several scenarios' reports go into a directory, created here, one file each.
void prepareReportDirectory(const std::filesystem::path& dir, const std::vector<ScenarioRun>& runs) {
    // Called before the single report paths are tested, since those lie inside this directory.
    std::error_code error;
    if (std::filesystem::exists(dir, error) && !std::filesystem::is_directory(dir, error))
        throw files::FileError("--report " + dir.string() + ": several scenarios write a report each into a directory, "
                               "and this is not one");
    // Creates the last level only: for "out/reports" the directory "out" must already exist, or
    // the run is refused here.
    if (!std::filesystem::exists(dir, error) && !std::filesystem::create_directory(dir, error))
        throw files::FileError("--report " + dir.string() + ": cannot create the directory: " + error.message());
    // Maps each report's file name to the run that claimed it first. Two scenarios from different
    // directories can lead to one name, and the later report would then replace the earlier.
    std::map<std::filesystem::path, const ScenarioRun*> names;
    for (const ScenarioRun& run : runs) {
        // emplace leaves an existing entry alone, so on a clash `at` still points to the first run
        // and the message can name both scenario files.
        const auto [at, added] = names.emplace(run.reportName(), &run);
        if (!added)
            throw files::FileError("--report " + dir.string() + ": " + at->second->file.string() + " and " +
                                   run.file.string() + " would both write " + run.reportName().string());
    }
}

// The snapshots' times in order, their files writable; the one to go on
// with read before the run (a refusal names it).
void readSnapshotValues(const Written& w, SessionOptions& o) {
    // Guards the walk in pairs below, which would otherwise pass over a time left without its
    // file.
    if (w.snapshotAt.size() % 2 != 0) throw std::invalid_argument("--snapshot-at takes a time and a file");
    for (std::size_t i = 0; i + 1 < w.snapshotAt.size(); i += 2) {
        const std::string& time = w.snapshotAt[i];
        const std::string& file = w.snapshotAt[i + 1];
        const std::uint64_t ps = parseDuration(time, "--snapshot-at", true);
        try {
            files::checkWritable(file);
        } catch (const files::FileError& e) {
            // The message from checkWritable does not say which option named the file, so the
            // error is thrown again with the option in front. readValues does the same for its
            // files.
            throw files::FileError(std::string("--snapshot-at ") + e.what());
        }
        o.snapshotAt.push_back({ps, file});
    }
    // Puts the snapshots in the order in which the run passes their times, whatever order they
    // were typed in: "5 a.snap" and "2 b.snap" become b at 2, a at 5. The stable sort keeps two
    // snapshots of the same time in the order given.
    std::stable_sort(o.snapshotAt.begin(), o.snapshotAt.end(),
                     [](const auto& a, const auto& b) { return a.timePs < b.timePs; });
    // The option is copied only when a file was named, so a set value in the session always means
    // a path.
    if (!w.snapshotOnFailure.empty()) {
        try {
            files::checkWritable(w.snapshotOnFailure);
        } catch (const files::FileError& e) {
            throw files::FileError(std::string("--snapshot-on-failure ") + e.what());
        }
        o.snapshotOnFailure = w.snapshotOnFailure;
    }
    if (!w.fromSnapshot.empty()) o.fromSnapshot = w.fromSnapshot;
}

// The values read: numbers and durations in range, the files to write
// writable, the scenarios and the power profile loaded. Throws with a
// one-line message for the first that is refused.
void readValues(const Written& w, const CLI::App& app, SessionOptions& o) {
    // Stores the command line's limit alone. chooseMode still has to weigh it against the
    // scenario's and the default.
    if (given(w.timeoutOption)) o.timeoutPs = parseDuration(w.timeout, "--timeout", false);
    if (!w.serial.empty() && w.serial != "pty") {
        // rfind with position 0 is a test for the prefix: it can match only at the start of the
        // text.
        if (w.serial.rfind("tcp:", 0) != 0)
            throw std::invalid_argument("--serial: " + quotedText(w.serial) + " is neither pty nor tcp:PORT");
        // Skips the four characters of "tcp:", so "tcp:5000" hands "5000" to parsePort.
        o.serialPort = text::parsePort(w.serial.substr(4), "--serial tcp:");
    }
    if (given(w.gdbOption)) o.gdbPort = text::parsePort(w.gdbPort, "--gdb");
    if (given(w.webOption)) o.webPort = text::parsePort(w.webPort, "--web");
    if (!w.speed.empty()) {
        try {
            // Only the speed factor is kept. Whether the run is paced at all is decided in
            // chooseMode from the word itself.
            o.speed = parsePace(w.speed).speed;
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("--speed: ") + e.what());
        }
    }
    if (given(w.batteryOption)) o.batteryMah = parseNumber(w.battery, "--battery-mah", {0, 1e6, false});
    // Read once and merged into every scenario, so each of several runs gets the same typing,
    // expectations and failure texts.
    const Script added = commandLineScript(w, app);
    const std::vector<std::filesystem::path> files = scenarioFiles(w.scenarios);
    // A single scenario is treated as a plain run: its script goes into o.script and o.scenarios
    // stays empty. Code that asks whether o.scenarios is empty is therefore asking whether there
    // are fewer than two files.
    if (files.size() == 1) o.script = withCommandLine(loadScenario(files.front()), added);
    else if (files.empty()) o.script = added;
    // With fewer than two files the loop goes over an empty list. The timeout is left open here
    // and filled in by chooseMode.
    for (const std::filesystem::path& file : files.size() > 1 ? files : std::vector<std::filesystem::path>{})
        o.scenarios.push_back(ScenarioRun{file, withCommandLine(loadScenario(file), added), std::nullopt});
    // The first scenario also stands as the session's script, which is the one chooseMode takes
    // the session's own limit from.
    if (!o.scenarios.empty()) o.script = o.scenarios.front().script;
    // Files written at the end of the run are refused now rather than after it.
    const bool reportPerScenario = !o.scenarios.empty() && !w.report.empty() && !isStandardOutput(w.report);
    // Has to come before the reports are tested for writing further down, since it creates the
    // directory they go into.
    if (reportPerScenario) prepareReportDirectory(w.report, o.scenarios);
    // At most one of reportToFile and reportPerScenario holds, and neither does for "-", which
    // names no file to test.
    const bool reportToFile = !w.report.empty() && !isStandardOutput(w.report) && !reportPerScenario;
    std::vector<files::NamedFile> outputs;
    // The report's entry is null unless it goes to a single file; the others are non-null but may
    // be empty. The loop passes over both cases.
    for (const auto& [option, path] : {std::pair{"--report", reportToFile ? &w.report : nullptr}, {"--junit", &w.junit},
                                       {"--record", &w.record}, {"--power-plot", &w.powerPlot},
                                       {"--profile", &w.profile}, {"--flame", &w.flame}, {"--coverage", &w.coverage},
                                       {"--vcd", &w.vcd}}) {
        if (!path || path->empty()) continue;
        try {
            files::checkWritable(*path);
        } catch (const files::FileError& e) {
            throw files::FileError(std::string(option) + " " + e.what());
        }
        // Every output is remembered together with its option, for the check against the inputs
        // and the other outputs at the end.
        outputs.push_back({option, *path});
    }
    if (reportPerScenario)
        for (const ScenarioRun& run : o.scenarios) {
            const std::filesystem::path file = std::filesystem::path(w.report) / run.reportName();
            try {
                files::checkWritable(file);
            } catch (const files::FileError& e) {
                throw files::FileError(std::string("--report ") + e.what());
            }
            outputs.push_back({"--report", file});
        }
    // A second file goes with the dump: "run.vcd" brings "run.gtkw". It is listed so that no other
    // option can name the same path.
    if (!w.vcd.empty())
        outputs.push_back({"--vcd's GTKWave save file", std::filesystem::path(w.vcd).replace_extension(".gtkw")});
    if (!w.powerProfile.empty()) {
        o.powerProfile = loadPowerProfile(w.powerProfile);
        o.powerProfileFile = w.powerProfile;
    }
    if (!w.baselineTolerance.empty()) {
        std::string t = w.baselineTolerance;
        // Takes "2%", "2 %" and "2" alike: the sign goes first, then the spaces before it, and
        // each leaves "2". A lone "%" leaves an empty text, which is passed on to parseNumber.
        if (!t.empty() && t.back() == '%') t.pop_back();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        // Stored as a fraction: 2 % becomes 0.02, and the upper bound of 1000 % becomes 10.
        o.baselineTolerance = parseNumber(t, "--baseline-tolerance", {0, 1000, true}) / 100.0;
    }
    if (!w.baseline.empty()) {
        std::vector<std::uint8_t> bytes;
        try {
            // The size is limited because the whole file is held in memory and then parsed.
            bytes = files::readRegularFile(w.baseline, kMaxBaselineBytes);
        } catch (const files::FileError& e) {
            throw files::FileError(std::string("--baseline ") + e.what());
        }
        try {
            o.baseline = nlohmann::json::parse(bytes.begin(), bytes.end());
        } catch (const nlohmann::json::exception&) {
            throw std::runtime_error("--baseline " + w.baseline + ": not a JSON report");
        }
        // Well-formed JSON can still be something else, such as a list. Only the presence of
        // "energy" is tested here, not what it holds.
        if (!o.baseline->is_object() || !o.baseline->contains("energy"))
            throw std::runtime_error("--baseline " + w.baseline + ": not a report of tdr71x-sim (no \"energy\")");
        o.baselineFile = w.baseline;
    }
    // The tracefile to add to is read now: one that is none stops the run before it starts.
    if (w.coverageAdd && !w.coverage.empty() && std::filesystem::exists(w.coverage)) {
        // The loaded data is dropped; the call is made for the exception it throws. A tracefile
        // that does not exist yet is accepted, as the condition above shows.
        try {
            (void)report::Coverage::load(w.coverage);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("--coverage-add ") + e.what());
        }
    }
    // Must run before the outputs are compared, because the snapshot files added below come from
    // what it puts into `o`.
    readSnapshotValues(w, o);
    // Nor may an output write over what the run reads, or over another.
    for (const auto& at : o.snapshotAt) outputs.push_back({"--snapshot-at", at.file});
    if (o.snapshotOnFailure) outputs.push_back({"--snapshot-on-failure", *o.snapshotOnFailure});
    std::vector<files::NamedFile> inputs = {{"the image", w.image}};
    // Lists the files found, not the names given, so an output is also compared with each scenario
    // inside a named directory.
    for (const std::filesystem::path& file : files) inputs.push_back({"--scenario", file});
    for (const auto& [option, path] : {std::pair{"--power-profile", &w.powerProfile}, {"--baseline", &w.baseline},
                                       {"--from-snapshot", &w.fromSnapshot}})
        if (!path->empty()) inputs.push_back({option, *path});
    // Comes last, when both lists are complete. The tracefile of --coverage-add is listed as an
    // output only: it is read and written under one path, and listing it as an input too would set
    // it against itself.
    files::checkNoClash(inputs, outputs);
}

// Several scenarios run one after another, scripted: the options of a single
// run that a person watches or that writes one run's files are refused.
std::optional<Exit> refuseForSeveralScenarios(const Written& w, const SessionOptions& o) {
    // An empty list stands for no scenario or a single one, since readValues puts a single one
    // into o.script.
    if (o.scenarios.empty()) return std::nullopt;
    // The first match in this order gives its name to the message: with --gdb and --record both
    // present, --gdb is named. The console's kind is among the tests, so chooseMode must have set
    // it before the call.
    const char* option = o.console == ConsoleKind::Interactive ? "--interactive"
                         : o.console == ConsoleKind::Pty       ? "--serial"
                         : o.gdbPort                           ? "--gdb"
                         : o.webPort                           ? "--web"
                         : !w.powerPlot.empty()                ? "--power-plot"
                         : !w.record.empty()                   ? "--record"
                         : !w.snapshotAt.empty()               ? "--snapshot-at"
                         : !w.snapshotOnFailure.empty()        ? "--snapshot-on-failure"
                         : !w.fromSnapshot.empty()             ? "--from-snapshot"
                         : !w.profile.empty()                  ? "--profile"
                         : !w.flame.empty()                    ? "--flame"
                         : !w.baseline.empty()                 ? "--baseline"
                                                               : nullptr;
    if (!option) return std::nullopt;
    return Exit{2, std::string("tdr71x-sim: ") + option + " is for one run: several scenarios run one after another, scripted",
                true};
}

// The console, the pace and the time limit the options make, and the
// combinations refused; `o` holds the values read.
std::optional<Exit> chooseMode(const Written& w, bool stdinIsTerminal, SessionOptions& o) {
    // A copy of the command line's limit, taken because o.timeoutPs is overwritten below while
    // limitOf is still in use. Reading o.timeoutPs there instead would hand the first scenario's
    // limit to all the later ones.
    const std::optional<std::uint64_t> timeoutPs = o.timeoutPs;
    // Any option that gives the run something to wait for or a result to write makes it scripted.
    // A new option of that kind has to be added here, or a run on a terminal would still open
    // interactively.
    const bool scripted = !w.input.empty() || !w.expects.empty() || !w.regexes.empty() || !w.fails.empty() ||
                          !w.scenarios.empty() || !w.report.empty() || !w.junit.empty() || !w.profile.empty() ||
                          !w.flame.empty() || !w.coverage.empty() || !w.baseline.empty() || timeoutPs ||
                          !w.snapshotAt.empty() || !w.snapshotOnFailure.empty();
    // --interactive wins over scripted options. Without it the run is interactive only if nothing
    // speaks against it: no --batch, no scripted option, a terminal on standard input and no
    // --serial.
    const bool asInteractive = w.interactive || (!w.batch && !scripted && stdinIsTerminal && w.serial.empty());
    if (asInteractive && !stdinIsTerminal)
        return Exit{2, "tdr71x-sim: --interactive needs a terminal on standard input", true};

    // --serial decides first, even beside --interactive. By now readValues has refused any value
    // but pty and tcp:PORT, so whatever else is not empty must be TCP.
    if (w.serial == "pty") o.console = ConsoleKind::Pty;
    else if (!w.serial.empty()) o.console = ConsoleKind::Tcp;
    else if (asInteractive) o.console = ConsoleKind::Interactive;
    else o.console = ConsoleKind::Stdio;

    // A person watches a board in a browser: real time unless asked otherwise.
    const bool paced = w.speed.empty() ? o.console != ConsoleKind::Stdio || o.webPort : w.speed != "fast";
    // Any --speed other than "fast" is paced, so "2x" gives RealTime here with the factor 2
    // already in o.speed. Without --speed, only a Stdio console with no browser runs as fast as
    // possible.
    o.pacing = paced ? emu::Pacing::RealTime : emu::Pacing::AsFastAsPossible;
    o.engine = w.engine == "reference" ? emu::Engine::Reference : emu::Engine::Fast;

    // Each run's limit: the command line's, its scenario's, or the scripted default.
    const auto limitOf = [&](const Script& script) -> std::optional<std::uint64_t> {
        // Example with two scenarios, the first limited to 5 s and the second without a limit: on
        // a Stdio console they get 5 s and 30 s, and with --timeout 1000 both get 1 s.
        if (timeoutPs) return timeoutPs;
        if (script.timeoutPs) return script.timeoutPs;
        // A debugger or a browser may hold or watch the run for as long as a person likes, so
        // neither gets the default limit.
        if (o.console == ConsoleKind::Stdio && !o.gdbPort && !o.webPort) return kDefaultTimeoutPs;
        return std::nullopt;
    };
    // A snapshot's run keeps its own limit unless the command line gives one.
    o.timeoutPs = w.fromSnapshot.empty() || timeoutPs ? limitOf(o.script) : std::nullopt;
    // The scenarios' own limits are filled in now because the default depends on the console
    // chosen above.
    for (ScenarioRun& run : o.scenarios) run.timeoutPs = limitOf(run.script);
    if (w.serialWait && o.console != ConsoleKind::Pty && o.console != ConsoleKind::Tcp)
        return Exit{2, "tdr71x-sim: --serial-wait needs --serial pty or --serial tcp:PORT", true};
    if (!w.record.empty() && o.console == ConsoleKind::Stdio && !o.webPort)
        return Exit{2, "tdr71x-sim: --record needs an interactive console, --serial or --web", true};
    // A snapshot holds its run's script: the command line gives no other.
    if (!w.fromSnapshot.empty()) {
        // Names the first option that would change the script. --timeout is not among them: the
        // command line may set a new limit for the continued run.
        const char* option = !w.input.empty()                         ? "--input"
                             : !w.expects.empty()                     ? "--expect-text"
                             : !w.regexes.empty()                     ? "--expect-regex"
                             : !w.fails.empty()                       ? "--fail-text"
                             : !w.scenarios.empty()                   ? "--scenario"
                             : given(w.inputDelayOption)              ? "--input-delay"
                                                                      : nullptr;
        if (option)
            return Exit{2, "tdr71x-sim: --from-snapshot goes on with the script the snapshot holds: " + std::string(option) +
                               " cannot be given with it", true};
    }
    // Set for a debugger or a browser only, the two front ends given by port.
    o.keepHistory = o.gdbPort.has_value() || o.webPort.has_value();
    // Last, since it looks at the console set above.
    return refuseForSeveralScenarios(w, o);
}

// An argument the options did not take: an unknown option, answered with the
// one meant if one is near, or a word too many.
std::optional<Exit> refuseExtras(const CLI::App& app) {
    // Filled only because parseCommandLine calls allow_extras(); otherwise CLI11 would raise its
    // own error on these words.
    const std::vector<std::string> extras = app.remaining();
    if (extras.empty()) return std::nullopt;
    // An unknown option is looked for before a surplus word, since it often causes one. In
    // "--inptu x a.elf" the word x is taken as the image, and the extras are "--inptu" and
    // "a.elf": naming a.elf would mislead. A lone "-" does not count as an option.
    const auto option = std::find_if(extras.begin(), extras.end(),
                                     [](const std::string& a) { return a.size() > 1 && a[0] == '-'; });
    if (option == extras.end())
        return Exit{2, "tdr71x-sim: " + text::quotedText(extras.front()) + " is an argument too many (see --help)", true};
    // Cuts off a value, so "--tiemout=5" is compared as "--tiemout". Without '=' find returns npos
    // and substr keeps the whole word.
    const std::string name = option->substr(0, option->find('='));
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        // CLI11 keeps the names without their dashes. They are put back so that the comparison is
        // with the word as typed.
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
    // The views point into the strings of `names`, so they are made only after the last push_back
    // and `names` must not change afterwards.
    const std::vector<std::string_view> views(names.begin(), names.end());
    return Exit{2, "tdr71x-sim: unknown option " + text::escape(name.substr(0, text::kQuotedMax)) +
                       text::didYouMean(name, views, false) + " (see --help)",
                true};
}

// The options that only name a file or a flag, as they are.
void copyPlainValues(const Written& w, SessionOptions& o) {
    // Runs after chooseMode, so nothing there may count on these fields of `o`; chooseMode reads
    // them from Written instead.
    o.image = w.image;
    o.quiet = w.quiet;
    o.gdbWait = w.gdbWait;
    o.serialWait = w.serialWait;
    o.mcp = w.mcp;
    if (!w.powerPlot.empty()) o.powerPlot = w.powerPlot;
    if (!w.report.empty()) o.report = w.report;
    // Three states come out of this: unset for no tracing, an empty text for every block, and
    // otherwise the list. CLI11 gives the bare flag as "true", which is why that word is turned
    // into the empty text.
    if (given(w.traceOption)) o.trace = w.traceBlocks == "true" ? std::string() : w.traceBlocks;
    if (!w.vcd.empty()) o.vcd = w.vcd;
    if (!w.record.empty()) o.record = w.record;
    if (!w.junit.empty()) o.junit = w.junit;
    if (!w.profile.empty()) o.profile = w.profile;
    if (!w.flame.empty()) o.flame = w.flame;
    // Only "cycles" needs an assignment, as charge is the default and IsMember has refused any
    // other word.
    if (w.flameBy == "cycles") o.flameWeight = report::FlameWeight::Cycles;
    if (!w.coverage.empty()) o.coverage = w.coverage;
    o.coverageAdd = w.coverageAdd;
}

}  // namespace

// `args` starts with the program's name. The caller says whether standard input is a terminal, but
// stdinIsPiped() looks at the process's real descriptor.
std::variant<SessionOptions, Exit> parseCommandLine(const std::vector<std::string>& args, bool stdinIsTerminal) {
    CLI::App app{"Runs the TDR71X flash image on the virtual board: an emulated Cortex-M0+ with the device model, "
                 "the S401M16KR glass and a terminal on LPUART0.",
                 "tdr71x-sim"};
    // The stages below return at the first refusal, so a user with several mistakes sees one
    // message at a time.
    describeModes(app);
    // CLI11 writes into `w` through references while `w` points to options the app owns, so both
    // have to live to the end of this function.
    Written w;
    declareRunOptions(app, w);
    declareFrontEndOptions(app, w);
    declareOutputOptions(app, w);
    declareProfileOptions(app, w);
    declareSnapshotOptions(app, w);
#if !TDR71X_WEB
    // Looked for ahead of the parse because --web is not declared in this build: it would
    // otherwise be answered as an unknown option, with no word on how to get it.
    for (const std::string& a : args)
        if (a == "--web" || a.rfind("--web=", 0) == 0)
            return Exit{2, "tdr71x-sim: --web: this tdr71x-sim was built without the browser board "
                           "(" TDR71X_WEB_MISSING " when its build was configured; ./setup.sh installs and fetches "
                           "what it needs)", true};
#endif
    app.set_version_flag("--version", "tdr71x-sim " TDR71X_VERSION);

    std::vector<std::string> argv = joinTraceList(args);
    std::reverse(argv.begin(), argv.end());  // CLI11 parses a reversed vector of the arguments after the name
    // After the reversal the program's name is the last element, so this takes off the name and
    // leaves the arguments. The test covers an empty `args`, on which pop_back would be undefined.
    if (!argv.empty()) argv.pop_back();
    // Arguments it does not know are kept, to be answered with the option meant.
    app.allow_extras();
    try {
        app.parse(argv);
    } catch (const CLI::CallForHelp&) {
        // Help and version arrive as exceptions too, and are caught before ParseError because they
        // are not refusals: they end with exit code 0.
        return Exit{0, app.help(), false};
    } catch (const CLI::CallForVersion&) {
        return Exit{0, "tdr71x-sim " TDR71X_VERSION, false};
    } catch (const CLI::ParseError& e) {
        // An unknown option can be what upset the parse, so it is named in preference to CLI11's
        // own message.
        if (std::optional<Exit> unknown = refuseExtras(app)) return *unknown;
        return Exit{2, "tdr71x-sim: " + std::string(e.what()) + " (see --help)", true};
    }
    // A parse that succeeds can also leave extras behind, since allow_extras() keeps them without
    // an error. Asked before the image is missed, so that a misspelt option is named first.
    if (std::optional<Exit> unknown = refuseExtras(app)) return *unknown;
    if (w.image.empty() && !w.mcp) return Exit{2, "tdr71x-sim: image is required (see --help)", true};
    if (w.mcp) {
        // The agent drives the board through the tools: nothing else may drive or watch it.
        for (const CLI::Option* option : app.get_options()) {
            const std::string name = option->get_name();
            // This is a list of what is allowed: an option added later is refused beside --mcp
            // until it is named here. Options not used have a count of 0 and pass.
            if (option->count() == 0 || name == "image" || name == "--mcp" || name == "--engine" ||
                name == "--power-profile" || name == "--battery-mah")
                continue;
            return Exit{2, "tdr71x-sim: --mcp drives the board through its tools: " + name +
                               " has no place beside it (the image, --engine, --power-profile and --battery-mah do)",
                        true};
        }
    }

    SessionOptions o;
    // Every refusal is one line and exit code 2, whatever throws it.
    try {
        // On an exception `o` may be half filled, which does no harm because it is given up with
        // the return.
        readValues(w, app, o);
    } catch (const std::exception& e) {
        return Exit{2, "tdr71x-sim: " + std::string(e.what()), true};
    }
    if (std::optional<Exit> refused = chooseMode(w, stdinIsTerminal, o)) return *refused;
    copyPlainValues(w, o);
    // These three pairs are options that only modify another one, and would do nothing without it.
    if (w.coverageAdd && w.coverage.empty()) return Exit{2, "tdr71x-sim: --coverage-add needs --coverage", true};
    if (!w.flameBy.empty() && w.flame.empty()) return Exit{2, "tdr71x-sim: --flame-by needs --flame", true};
    if (!w.baselineTolerance.empty() && w.baseline.empty())
        return Exit{2, "tdr71x-sim: --baseline-tolerance needs --baseline", true};
    // The arguments as the user gave them, before joinTraceList changed its copy.
    o.command = args;
    // Needs the console from chooseMode and the mcp flag from copyPlainValues. With --mcp standard
    // input carries the protocol, and with another console the typing comes from there, so neither
    // may be taken as piped input.
    o.pipedInput = o.console == ConsoleKind::Stdio && !o.mcp && stdinIsPiped();
    return o;
}

}  // namespace tdr71x::cli
