// One run of the flash image on the virtual board: the device model, the
// emulated core, what the run shows (console, glass, power, resets), the
// script it follows, and the terminal it is watched on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emu/emu_core.h"
#include "emu/failed_check.h"
#include "model/board.h"
#include "model/power_model.h"
#include "model/power_profile.h"
#include "profile/board_profiler.h"
#include "report/baseline.h"
#include "report/coverage.h"
#include "report/energy_report.h"
#include "report/flame_graph.h"
#include "report/power_plot.h"
#include "run/cycle_phases.h"
#include "run/front_end.h"
#include "run/recorder.h"
#include "run/scenario_recording.h"
#include "run/script.h"
#include "run/speed_control.h"
#include "run/time_travel.h"
#include "run/write_history.h"
#include "snapshot/snapshot_file.h"
#include "trace/register_trace.h"
#include "trace/vcd_writer.h"

namespace tdr71x::run {

// One of several scenarios run one after another on one board.
struct ScenarioRun {
    std::filesystem::path file;
    Script script;
    std::optional<std::uint64_t> timeoutPs;  // virtual time from the run's start

    // Its report's name in a directory of them: the file's stem, .json.
    std::filesystem::path reportName() const { return file.stem().string() + ".json"; }
};

struct SessionOptions {
    std::filesystem::path image;
    ConsoleKind console = ConsoleKind::Stdio;
    Script script;
    std::optional<std::uint64_t> timeoutPs;  // virtual time
    emu::Pacing pacing = emu::Pacing::AsFastAsPossible;
    double speed = 1.0;  // RealTime: virtual seconds per wall second (Pace's speed)
    emu::Engine engine = emu::Engine::Fast;
    std::optional<std::filesystem::path> report;  // "-": standard output (the console's echo goes to standard error)
    bool quiet = false;  // Stdio: no console echo and no annotations
    bool mcp = false;  // the board driven by an AI agent over the Model Context Protocol on standard input and output
    std::optional<std::uint16_t> gdbPort;  // the GDB remote stub on 127.0.0.1 (0: any free port)
    bool gdbWait = false;                  // the core waits at its reset vector for the debugger
    std::optional<std::string> trace;         // the register trace's blocks ("LPUART0,RTC"; empty: all) on stderr
    std::optional<std::filesystem::path> vcd;  // the waveform dump
    // The power profile; none: the one compiled in.
    std::optional<model::PowerProfile> powerProfile;
    std::optional<std::filesystem::path> powerProfileFile;  // where powerProfile came from
    double batteryMah = report::kCr2032Mah;
    std::optional<std::filesystem::path> powerPlot;  // the power plot (SVG)
    bool serialWait = false;                       // Pty, Tcp: the core waits until a client opens the terminal
    std::uint16_t serialPort = 0;                  // Tcp: the console's port on 127.0.0.1 (0: any free port)
    bool pipedInput = false;                       // Stdio: standard input is typed as the firmware reads it
    std::optional<std::filesystem::path> record;   // Interactive, Pty: what the user did, as a scenario
    std::optional<std::filesystem::path> junit;    // a JUnit XML result
    std::optional<std::uint16_t> webPort;          // the browser board on 127.0.0.1 (0: any free port)
    // Where the cycles and the charge go, and which lines ran.
    std::optional<std::filesystem::path> profile;   // callgrind format
    std::optional<std::filesystem::path> flame;     // a flame graph (SVG)
    report::FlameWeight flameWeight = report::FlameWeight::Charge;
    std::optional<std::filesystem::path> coverage;  // an LCOV tracefile
    bool coverageAdd = false;                       // add to the tracefile there rather than replace it
    std::vector<std::string> command;               // the command line, for the profile's "cmd:"
    // Two or more scenarios, each run in turn on this board from a reset
    // (restart); script and timeoutPs are the first's. report is then a
    // directory that takes a report per scenario, or "-".
    std::vector<ScenarioRun> scenarios;
    // Snapshots (snapshot/snapshot_file.h): written as the run passes each
    // time (virtual time from the run's start), in time order; the run to go
    // on with, instead of a reset; written when a scripted run fails.
    struct SnapshotAt {
        std::uint64_t timePs;
        std::filesystem::path file;
    };
    std::vector<SnapshotAt> snapshotAt;
    std::optional<std::filesystem::path> fromSnapshot;
    std::optional<std::filesystem::path> snapshotOnFailure;
    // Going back in time (GDB's reverse commands, the browser board's events):
    // snapshots kept in memory as the run goes; by default with --gdb or --web.
    bool keepHistory = false;
    // An earlier report this run's energy and profile are compared with, and how much they may grow.
    std::optional<nlohmann::json> baseline;
    std::filesystem::path baselineFile;
    double baselineTolerance = 0;  // a fraction: 0.02 for 2 %
};

// Whether a run with `options` follows its cycles per function (the energy
// table, the report and the profile files show them).
bool profiles(const SessionOptions& options);

// The path that means standard output for a report.
inline bool isStandardOutput(const std::filesystem::path& path) { return path == "-"; }

enum class Outcome : std::uint8_t {
    Passed,             // every expectation held (or, with none, the run ended normally)
    ExpectationFailed,  // an expectation failed or a failure text appeared
    FirmwareHalted,     // a fault, a lockup, or a halt at a breakpoint (a failed check)
    TimedOut,           // the time limit came with expectations left
    Quit,               // the user quit
    Interrupted,        // a signal (SIGINT, SIGTERM, SIGHUP, SIGPIPE) ended the run before its end
};

// 0 to 4 as --help lists them; an interrupted run 128 and the signal's number, as a shell shows it.
int exitCode(Outcome outcome, int signal = 0);
std::string_view toString(Outcome outcome);
// "SIGTERM"
std::string signalName(int signal);

// Why the firmware stopped, for the report and the summary.
struct HaltSummary {
    std::string reason;  // "failed check", "breakpoint", "fault", "lockup", "timeout"
    std::string detail;  // the failed check, or the fault's description
    std::optional<emu::Registers> registers;
    std::optional<emu::FailedCheck> check;  // "failed check": its expression, file and line
};

class Session {
public:
    // Loads the image (an emu::ImageError names the file and what is wrong) and
    // makes the console options.console asks for with `makeConsole` (none: a quiet one).
    explicit Session(SessionOptions options, const ConsoleFactory& makeConsole = makeQuietConsole);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Resets the board (a power-on reset) and follows the script until it
    // passes, fails, the firmware halts, the time limit comes (the run's own,
    // and in every case the longest a run may last, text::kMaxDurationPs), a
    // quit, or interrupt().
    Outcome run();
    // Ends the run soon as Interrupted by `signal`; from any thread. The first one counts.
    void interrupt(int signal);
    // The signal that interrupted the run; 0 if none did.
    int interruption() const { return interruption_.load(); }
    // The run went on to the longest run there is, with no time limit of its own.
    bool reachedTheLongestRun() const { return longestRunReached_; }
    int exitCode(Outcome outcome) const { return run::exitCode(outcome, interruption()); }
    // Bytes typed (at a console, in the browser) that were dropped beyond kMaxTypeAhead.
    std::size_t typingDroppedBytes() const { return typingDropped_.load(); }

    // ---- Runs one after another on one board.
    // Makes the next run a run of its own, with `script` and the time limit
    // `timeoutPs` (virtual time from its start; none: none): the board is reset
    // (a power-on reset) and let settle to the next whole second of virtual
    // time, which becomes the run's start; what was recorded, the energy and
    // the halt are forgotten. The image stays loaded and translated. The
    // run's reports then read as those of the same run on a new board.
    void restart(Script script, std::optional<std::uint64_t> timeoutPs);
    // The board's virtual time at the run's start, and since it.
    std::uint64_t originPs() const { return originPs_; }
    std::uint64_t runPs() const { return device().nowPs() - originPs_; }
    // The power-on reset that starts a run, if it has not been made yet;
    // run() and runWithin() make it themselves.
    void start();
    // Runs the core within `limits` for a front end that drives the board
    // itself (the Python module), the script moving on as in run(): a halt of
    // the firmware (a fault, a lockup, a failed check) is summarised in halt().
    emu::Halt runWithin(emu::RunLimits limits);

    model::Board& board() { return board_; }
    const model::Board& board() const { return board_; }
    model::Device& device() { return board_.device(); }
    const model::Device& device() const { return board_.device(); }
    emu::EmuCore& core() { return core_; }
    const emu::EmuCore& core() const { return core_; }
    const emu::FailedCheckWatch& checks() const { return *checks_; }
    const Recorder& recorder() const { return recorder_; }
    // Every write to a peripheral register, the last few of each.
    const WriteHistory& writes() const { return writes_; }
    const ScriptRunner& script() const { return runner_; }
    // A line about the board that the consoles show beside its own (a byte
    // typed and lost), without its time, for other front ends; on the emulator's thread.
    model::Signal<std::string> boardLineSaid;

    // Every byte typed, followed to the firmware: those lost, and why.
    TypedByteWatch& typedBytes() { return typedBytes_; }
    const TypedByteWatch& typedBytes() const { return typedBytes_; }
    const std::optional<HaltSummary>& halt() const { return halt_; }
    const SessionOptions& options() const { return options_; }
    const emu::FirmwareImage& image() const { return image_; }

    // Writes the JSON report to `to` (standard output for "-"), whole or not
    // at all (the file it replaces stays); false with `error` set, naming the file and why.
    bool writeReport(Outcome outcome, const std::filesystem::path& to, std::string& error) const;
    // Writes the JUnit XML result to options().junit, the recording to
    // options().record; false with `error` set if it cannot.
    bool writeJunit(Outcome outcome, std::string& error) const;
    bool writeRecording(std::string& error) const;
    // Before the run: the report and the JUnit result asked for say that it
    // has not ended (session_report.h); false with `error` set if they cannot be written.
    bool writeRunningResults(std::string& error) const;

    // Ends the waveform dump at the run's end and writes its GTKWave save file
    // beside it (the same name, .gtkw); std::runtime_error if either could not be written.
    void finishDump();

    // ---- Energy.
    const model::PowerModel& power() const { return *power_; }
    model::PowerModel& power() { return *power_; }
    report::EnergyOptions energyOptions() const;
    // The energy table, and where the charge goes when the run profiles.
    std::string energyTable() const;
    // Writes the power plot to options().powerPlot, if asked for; std::runtime_error if it cannot.
    void writePowerPlot();

    // ---- Snapshots: the whole board and the run on it (the core, the
    // device, the terminal and the glass, the energy, the records, the
    // script and how far it got, the history of writes) as a value.
    void save(model::Snapshot& snapshot) const;
    // Puts back what save() wrote, in a session of the same image and power
    // profile; a model::SnapshotError (one line) leaves the session as it was.
    // The run put back has not halted (halt() is empty) until it halts again.
    // Front ends redraw from the state they find (restored tells them when).
    void restore(const model::Snapshot& snapshot);
    model::Signal<> restored;
    // The same as a file, checked against this run's image when read.
    void saveFile(const std::filesystem::path& path) const;
    void restoreFile(const std::filesystem::path& path);
    snapshot::ImageIdentity imageIdentity() const;
    // The snapshot written because the run failed (snapshotOnFailure), once written.
    const std::optional<std::filesystem::path>& failureSnapshot() const { return failureSnapshot_; }
    // Snapshots that could not be written on the way (one line each).
    const std::vector<std::string>& snapshotErrors() const { return snapshotErrors_; }
    // The board's history (options().keepHistory): null without one.
    TimeTravel* history() { return history_.get(); }
    // Who last wrote the RAM word or peripheral register at `address`, in
    // lines (monitor last-write); std::invalid_argument for another address.
    std::string lastWrite(std::uint32_t address);

    // ---- Where the cycles and the charge go (null unless profiles(options())).
    const profile::BoardProfiler* profiler() const { return profiler_.get(); }
    // Writes the profile, the flame graph and the coverage asked for; std::runtime_error if one cannot.
    void writeProfiles() const;
    // A function's figures for a budget (Budgets::figures); the profiler must be there.
    CodeFigures codeFigures(const std::optional<std::string>& function) const;
    // This run against options().baseline, if there is one; lines for standard error.
    std::optional<report::BaselineVerdict> compareWithBaseline() const;

    // A one-line summary of the outcome, for standard error.
    std::string summary(Outcome outcome) const;

    // Runs the core under another controller (a debugger) instead of
    // EmuCore::run; it behaves like EmuCore::run for the limits given, and
    // `stop` (from any thread) ends it soon whatever the controller waits for.
    using Runner = std::function<emu::Halt(const emu::RunLimits&)>;
    void setRunner(Runner runner, std::function<void()> stop = {}) {
        runner_fn_ = std::move(runner);
        stopRunner_ = std::move(stop);
    }
    // A message for the user on its own line, where the front end puts its own.
    void note(const std::string& line);

    // ---- For front ends beside the console (the browser board), from any thread.
    // Types bytes at the terminal and presses the board's reset button, as the
    // console's keys do (and recorded as they are).
    void type(std::string bytes);
    void pressReset();
    // Takes the board back to the virtual time `timePs` (a board event the
    // browser shows), as soon as the run can stop for it; the run goes on
    // from there. False when the run keeps no history.
    bool goBack(std::uint64_t timePs);
    // The run's pace, when the options asked for a front end that can change
    // it (webPort, gdbPort: the page's speed, monitor speed); null otherwise.
    SpeedControl* speedControl() { return speed_.get(); }

private:
    Outcome runToTheEnd();
    void flushConsole();
    void typingDropped(std::size_t bytes);
    void byteLost(const LostByte& lost);
    // At each look of the run at the board (its condition): the history's
    // snapshot, the snapshots asked for at this time.
    void look();
    void saveFailureSnapshot(Outcome outcome);
    // The sections of a snapshot into the parts, with no check of its settings.
    void putBack(const model::Snapshot& snapshot);
    // The run's parts that a snapshot holds as sections of their own, by name:
    // one list for saving and putting back.
    template <typename Self, typename Visit>
    static void eachSavedPart(Self& self, Visit&& visit);
    bool goBackPending();
    void takeGoBack();
    std::optional<HaltSummary> summarise(const emu::Halt& halt) const;

    SessionOptions options_;
    emu::FirmwareImage image_;
    model::Board board_;
    std::unique_ptr<model::PowerModel> power_;
    std::unique_ptr<CyclePhases> phases_;
    std::unique_ptr<SpeedControl> speed_;  // before core_, which paces itself by it
    emu::EmuCore core_;
    std::optional<emu::FailedCheckWatch> checks_;
    Recorder recorder_;
    TypedByteWatch typedBytes_;  // before runner_, which types through it
    WriteHistory writes_;
    ScriptRunner runner_;
    FrontEndOptions frontEndOptions_;
    std::unique_ptr<ConsoleFrontEnd> frontEnd_;
    std::optional<HaltSummary> halt_;
    Runner runner_fn_;
    std::function<void()> stopRunner_;
    std::uint64_t originPs_ = 0;
    std::optional<std::uint64_t> timeoutPs_;  // this run's; the first's is options_.timeoutPs
    bool started_ = false;
    std::unique_ptr<trace::RegisterTrace> trace_;
    std::unique_ptr<trace::VcdWriter> vcd_;
    std::unique_ptr<report::PowerPlotFile> plot_;
    ScenarioRecording recording_;
    std::unique_ptr<profile::BoardProfiler> profiler_;  // after core_: it detaches itself first
    std::atomic<int> interruption_{0};
    std::atomic<std::size_t> typingDropped_{0};
    std::mutex droppedMutex_;
    std::optional<std::chrono::steady_clock::time_point> droppedSaid_;
    std::size_t droppedTold_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lossSaid_;  // the emulator's thread's
    std::uint64_t lossesUntold_ = 0;
    bool longestRunReached_ = false;
    std::size_t nextSnapshotAt_ = 0;
    std::optional<std::uint64_t> savedTimeoutPs_;  // the time limit of the run a snapshot put back
    std::optional<std::filesystem::path> failureSnapshot_;
    std::vector<std::string> snapshotErrors_;
    std::unique_ptr<TimeTravel> history_;
    std::mutex goBackMutex_;
    std::optional<std::uint64_t> goBackPs_;  // asked for by a front end, done between two runs of the core
    report::Coverage coverage_;                          // of the runs before restart()
};

}  // namespace tdr71x::run
