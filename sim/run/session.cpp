#include "run/session.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>

#include "files.h"
#include "report/callgrind_writer.h"
#include "report/coverage.h"
#include "report/profile_report.h"
#include "emu/memory_map.h"
#include "run/last_write.h"
#include "run/power_profile_file.h"
#include "run/session_report.h"
#include "text/closest.h"
#include "text/numbers.h"

namespace tdr71x::run {

namespace {

constexpr std::uint64_t kFlushPs = 5 * model::kPsPerMs;  // a few frames at 115200 baud

}  // namespace

int exitCode(Outcome outcome, int signal) {
    switch (outcome) {
        case Outcome::Passed:
        case Outcome::Quit: return 0;
        case Outcome::ExpectationFailed: return 1;
        case Outcome::FirmwareHalted: return 3;
        case Outcome::TimedOut: return 4;
        case Outcome::Interrupted: return 128 + (signal > 0 ? signal : SIGINT);
    }
    return 1;
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        case SIGQUIT: return "SIGQUIT";
        default: return "signal " + std::to_string(signal);
    }
}

std::string_view toString(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed: return "passed";
        case Outcome::ExpectationFailed: return "failed";
        case Outcome::FirmwareHalted: return "halted";
        case Outcome::TimedOut: return "timed out";
        case Outcome::Quit: return "quit";
        case Outcome::Interrupted: return "interrupted";
    }
    return "?";
}

// Stretches of constant current the browser board's questions reach back over.
constexpr std::size_t kStretchesForTheBoard = 20000;

Session::Session(SessionOptions options, const ConsoleFactory& makeConsole)
    : options_(std::move(options)),
      image_(emu::FirmwareImage::load(options_.image)),
      power_(std::make_unique<model::PowerModel>(
          board_.device(), options_.powerProfile ? *options_.powerProfile : defaultPowerProfile(),
          CyclePhases::names())),
      phases_(std::make_unique<CyclePhases>(board_, *power_)),
      speed_(options_.webPort || options_.gdbPort
                 ? std::make_unique<SpeedControl>(
                       Pace{.speed = options_.speed, .fast = options_.pacing == emu::Pacing::AsFastAsPossible})
                 : nullptr),
      core_(board_.device(),
            [&] {
                emu::EmuCore::Options o;
                o.pacing = options_.pacing;
                o.speed = options_.speed;
                o.engine = options_.engine;
                o.idleInRealTime = options_.console == ConsoleKind::Interactive;
                if (speed_) {
                    // The browser board and the debugger change the pace as it goes: real-time pacing by its clock.
                    o.pacing = emu::Pacing::RealTime;
                    o.wallClock = speed_.get();
                }
                o.haltOnFault = true;
                return o;
            }()),
      recorder_(board_),
      typedBytes_(board_),
      writes_(board_.device()),
      runner_(options_.script, board_, recorder_, typedBytes_),
      timeoutPs_(options_.timeoutPs) {
    // Every access and every byte would be kept for ever on a long run; the
    // register trace has its own hook, the recorder keeps the console's text.
    device().accessLog().setEnabled(false);
    board_.terminal().setKeepReceived(false);
    core_.load(image_);
    checks_.emplace(core_);
    FrontEndOptions& frontEnd = frontEndOptions_;
    frontEnd.quiet = options_.quiet;
    frontEnd.echoOnStderr = options_.report && isStandardOutput(*options_.report);
    frontEnd.serialWait = options_.serialWait;
    frontEnd.serialPort = options_.serialPort;
    frontEnd.energyTable = [this] { return energyTable(); };
    frontEnd.typeAhead = std::make_shared<std::atomic<std::size_t>>(0);
    frontEnd.typingDropped = [this](std::size_t bytes) { typingDropped(bytes); };
    if (options_.keepHistory) {
        TimeTravel::Run again = [this](std::uint64_t instructions, std::uint64_t untilPs) {
            emu::RunLimits limits;
            limits.instructions = instructions;
            limits.untilPs = untilPs;
            // The script looks where it looked the first time (see run()).
            limits.until = [this] {
                runner_.advance();
                return false;
            };
            limits.untilWatchesOnlyTheDevice = true;
            // The past is gone over again as fast as the host goes, paused or
            // not (each run of the core paces itself from where it starts).
            const std::optional<Pace> pace = speed_ ? std::optional(speed_->pace()) : std::nullopt;
            if (pace) speed_->setPace(Pace{.speed = pace->speed, .fast = true, .paused = false});
            struct PutBack {
                SpeedControl* speed;
                std::optional<Pace> pace;
                ~PutBack() {
                    if (pace) speed->setPace(*pace);
                }
            } putBack{speed_.get(), pace};
            return core_.run(limits);
        };
        history_ = std::make_unique<TimeTravel>(
            // Its snapshots are this session's own: put back without a check or a way back.
            core_, [this](model::Snapshot& s) { save(s); }, [this](const model::Snapshot& s) { putBack(s); },
            std::move(again), TimeTravel::Options{});
        history_->jumped.connect([this] { restored.emit(); });
    }
    // What the user does, followed to the firmware (a byte lost is told, and
    // the recording expects it lost), recorded as a scenario and noted in the
    // history, whose re-execution does it again at the same moment.
    frontEnd.typed = [this](const std::string& bytes) {
        const std::uint64_t first = typedBytes_.nextOrdinal();
        typedBytes_.typing(bytes.size(), LossRule::Told);
        if (options_.record) recording_.typed(device().nowPs(), bytes, first);
        if (history_) history_->noteInput([this, bytes] { board_.terminal().type(bytes); });
    };
    if (options_.record || history_) {
        frontEnd.resetPressed = [this] {
            if (options_.record) recording_.resetPressed(device().nowPs());
            if (history_) history_->noteInput([this] { device().reset(model::ResetKind::PowerOn); });
        };
    }
    frontEnd_ = makeConsole(options_.console, frontEnd, board_, core_);
    typedBytes_.lost.connect([this](const LostByte& lost) { byteLost(lost); });
    if (options_.pipedInput) {
        // Read only when the next byte is due, so the run waits for it as it would for --input.
        runner_.setInputSource([]() -> std::optional<std::string> {
            std::fflush(stdout);
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return std::nullopt;
                std::string bytes(buffer, static_cast<std::size_t>(n));
                std::replace(bytes.begin(), bytes.end(), '\n', '\r');  // Enter, as a terminal sends it
                return bytes;
            }
        });
    }
    if (options_.trace) {
        const trace::BlockFilter filter =
            options_.trace->empty() ? trace::BlockFilter{} : trace::BlockFilter::parse(*options_.trace, device());
        // The image GDB loaded last names the functions, so ask the core each time.
        trace_ = std::make_unique<trace::RegisterTrace>(device(), std::cerr, filter, [this](std::uint32_t pc) {
            const emu::FirmwareImage* image = core_.image();
            return image ? image->functionOffset(pc) : std::string();
        });
    }
    if (options_.vcd) vcd_ = std::make_unique<trace::VcdWriter>(board_, *options_.vcd, power_.get());
    if (options_.powerPlot) plot_ = std::make_unique<report::PowerPlotFile>(*options_.powerPlot);
    if (profiles(options_))
        profiler_ = std::make_unique<profile::BoardProfiler>(core_, *power_, image_, profile::LineTable::load(options_.image));
    // The browser board asks which functions drew a stretch of its trace (which keeps 120 s).
    if (profiler_ && options_.webPort) profiler_->keepTimeline(kStretchesForTheBoard);
    Budgets budgets;
    budgets.power = power_.get();
    budgets.batteryMah = options_.batteryMah;
    if (profiler_)
        budgets.figures = [this](const std::optional<std::string>& function) { return codeFigures(function); };
    runner_.setBudgets(std::move(budgets));
}

CodeFigures Session::codeFigures(const std::optional<std::string>& function) const {
    const profile::Profile p = profiler_->snapshot();
    CodeFigures out;
    out.found = CodeFigures::Found::Yes;
    if (!function) {
        out.cycles = out.ownCycles = p.total().cycles;
        out.charge = p.total().charge;
        return out;
    }
    for (const profile::FunctionCost& f : p.byFunction())
        if (p.name(f.function) == *function || p.functions()[f.function].name == *function) {
            out.cycles = f.inclusive.cycles;
            out.ownCycles = f.exclusive.cycles;
            out.charge = f.inclusive.charge;
            return out;
        }
    for (const profile::Function& f : p.functions())
        if (f.readable == *function || f.name == *function) return out;  // never entered: nothing
    out.found = CodeFigures::Found::NoSuchFunction;
    std::vector<std::string_view> names;
    for (const profile::Function& f : p.functions()) names.push_back(f.readable);
    out.didYouMean = text::didYouMean(*function, names);
    return out;
}

std::optional<report::BaselineVerdict> Session::compareWithBaseline() const {
    if (!options_.baseline) return std::nullopt;
    return report::compareWithBaseline(*options_.baseline, baselineFigures(*this), options_.baselineTolerance);
}

bool profiles(const SessionOptions& o) {
    const bool budgets = o.script.needsProfile() ||
                         std::any_of(o.scenarios.begin(), o.scenarios.end(),
                                     [](const ScenarioRun& s) { return s.script.needsProfile(); });
    // Every front end that can show the energy table shows where its charge goes: a console's
    // Ctrl-E (on a terminal, a pseudo-terminal or TCP), GDB's monitor energy, the agent's read_energy.
    const bool showsTable = o.console != ConsoleKind::Stdio || !o.quiet || o.gdbPort || o.mcp;
    return o.profile || o.flame || o.coverage || o.report || o.baseline || o.webPort || showsTable || budgets;
}

std::string Session::energyTable() const {
    std::string table = report::energyTable(*power_, energyOptions());
    if (profiler_) table += report::chargeTable(profiler_->snapshot());
    return table;
}

void Session::writeProfiles() const {
    if (!profiler_ || !(options_.profile || options_.flame || options_.coverage)) return;
    const profile::Profile p = profiler_->snapshot();
    if (options_.profile) {
        std::string command;
        for (const std::string& word : options_.command) command += (command.empty() ? "" : " ") + word;
        files::writeFileAtomically(*options_.profile,
                                   report::callgrindProfile(p, {command, options_.image.string()}));
    }
    if (options_.flame) {
        files::writeFileAtomically(*options_.flame,
                                   report::flameGraph(p, {options_.flameWeight, options_.image.filename().string() +
                                                                                   ", " + text::seconds(device().nowPs()) +
                                                                                   " of virtual time"}));
    }
    if (options_.coverage) {
        report::Coverage coverage = coverage_;
        coverage.add(report::Coverage::of(p));
        if (options_.coverageAdd && std::filesystem::exists(*options_.coverage)) {
            report::Coverage before = report::Coverage::load(*options_.coverage);
            before.add(coverage);
            coverage = std::move(before);
        }
        files::writeFileAtomically(*options_.coverage, coverage.lcov(options_.script.name.empty() ? "tdr71x_sim"
                                                                                                 : options_.script.name));
    }
}

report::EnergyOptions Session::energyOptions() const {
    report::EnergyOptions o;
    o.batteryMah = options_.batteryMah;
    o.profileBuiltIn = !options_.powerProfileFile;
    o.profileSource = options_.powerProfileFile ? options_.powerProfileFile->string()
                                                : std::string(defaultPowerProfileSource());
    o.originPs = originPs_;
    return o;
}

void Session::writePowerPlot() {
    if (!plot_) return;
    plot_->write(*power_, options_.image.filename().string() + ", " + text::seconds(runPs()) +
                              " of virtual time; power profile " + energyOptions().profileSource + ": " +
                              power_->profile().name);
}

Session::~Session() = default;

void Session::note(const std::string& line) { frontEnd_->note(line); }

void Session::type(std::string bytes) {
    typeOnBoard(core_, board_, frontEndOptions_, std::move(bytes));
    frontEnd_->inputArrived();
}

void Session::typingDropped(std::size_t bytes) {
    typingDropped_ += bytes;
    // Said once a second at most, with what went since: a flood of typing is no flood of lines.
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(droppedMutex_);
    if (droppedSaid_ && now - *droppedSaid_ < std::chrono::seconds(1)) return;
    droppedSaid_ = now;
    const std::size_t since = typingDropped_ - droppedTold_;
    droppedTold_ = typingDropped_;
    frontEnd_->note("tdr71x-sim: typing dropped: " + std::to_string(since) + " bytes beyond the " +
                    std::to_string(kMaxTypeAhead) + " that may wait for the terminal's line");
}

void Session::byteLost(const LostByte& lost) {
    if (options_.record && lost.rule == LossRule::Told) recording_.lost(lost.ordinal);
    if (lost.rule == LossRule::Allowed) return;
    // One line for the first, then at most one a second with the count: a flood into a sleep is no flood of lines.
    ++lossesUntold_;
    const auto now = std::chrono::steady_clock::now();
    if (lossSaid_ && now - *lossSaid_ < std::chrono::seconds(1)) return;
    lossSaid_ = now;
    std::string line = describeByte(lost.value) + " typed at " + text::seconds(lost.typedPs) + " is lost: " + lost.why;
    if (lossesUntold_ > 1) line += " (" + std::to_string(lossesUntold_ - 1) + " more lost since the last said)";
    lossesUntold_ = 0;
    frontEnd_->boardLine(line);
    boardLineSaid.emit(line);
}

void Session::interrupt(int signal) {
    int none = 0;
    if (!interruption_.compare_exchange_strong(none, signal)) return;
    core_.requestStop();
    if (stopRunner_) stopRunner_();
    frontEnd_->inputArrived();
}

bool Session::goBack(std::uint64_t timePs) {
    if (!history_) return false;
    {
        const std::lock_guard lock(goBackMutex_);
        goBackPs_ = timePs;
    }
    // On the run's thread: the run going on stops for it, unless the board
    // went back already (between two runs, the loop goes back first).
    core_.post([this] {
        if (goBackPending()) core_.requestStop();
    });
    frontEnd_->inputArrived();
    return true;
}

bool Session::goBackPending() {
    const std::lock_guard lock(goBackMutex_);
    return goBackPs_.has_value();
}

void Session::takeGoBack() {
    std::optional<std::uint64_t> to;
    {
        const std::lock_guard lock(goBackMutex_);
        to = std::exchange(goBackPs_, std::nullopt);
    }
    if (to && history_) history_->goToTime(*to);
}

void Session::pressReset() {
    resetBoard(core_, board_, frontEndOptions_);
    frontEnd_->inputArrived();
}

void Session::finishDump() {
    if (!vcd_) return;
    vcd_->finish();
    vcd_->writeSaveFile(*options_.vcd, std::filesystem::path(*options_.vcd).replace_extension(".gtkw"));
}

void Session::start() {
    if (started_) return;
    started_ = true;
    if (options_.fromSnapshot) {
        // The board as it was saved, its script and how far it got with it,
        // and its time limit unless this run has one of its own.
        restoreFile(*options_.fromSnapshot);
        if (!options_.timeoutPs) timeoutPs_ = savedTimeoutPs_;
    } else {
        core_.reset();
        runner_.advance();  // steps that begin at once begin at the start
    }
    // The run looks at the board at each snapshot's time: an event there.
    nextSnapshotAt_ = 0;
    for (const SessionOptions::SnapshotAt& at : options_.snapshotAt) {
        if (originPs_ + at.timePs < device().nowPs())
            throw model::SnapshotError("--snapshot-at " + text::seconds(at.timePs) + " " + at.file.string() +
                                       ": the run is already at " + text::seconds(runPs()));
        device().clock().wakeAt(originPs_ + at.timePs);
    }
    if (history_) history_->checkpoint();
}

void Session::look() {
    if (history_) history_->checkpoint();
    const auto& at = options_.snapshotAt;
    for (; nextSnapshotAt_ < at.size() && device().nowPs() >= originPs_ + at[nextSnapshotAt_].timePs; ++nextSnapshotAt_) {
        try {
            saveFile(at[nextSnapshotAt_].file);
        } catch (const std::exception& e) {
            snapshotErrors_.push_back("--snapshot-at " + std::string(e.what()));
        }
    }
}

namespace {

// What a snapshot is put back with besides the board: when the run began, and
// what it must have been saved with.
struct SessionState {
    std::uint64_t originPs = 0;
    std::optional<std::uint64_t> timeoutPs;  // from the run's start
    std::string profileSource;
    std::string profileName;
    bool profiled = false;
    void archiveState(model::StateArchive& a) { a.fields(originPs, timeoutPs, profileSource, profileName, profiled); }
};

}  // namespace

template <typename Self, typename Visit>
void Session::eachSavedPart(Self& self, Visit&& visit) {
    visit("power", *self.power_);
    visit("recorder", self.recorder_);
    visit("writes", self.writes_);
    visit("script", self.runner_);
    visit("typed", self.typedBytes_);
    visit("phases", *self.phases_);
    visit("checks", *self.checks_);
}

void Session::save(model::Snapshot& s) const {
    core_.save(s);
    board_.save(s);
    eachSavedPart(*this, [&](std::string_view name, const auto& part) { s.save(name, part); });
    s.save("session", SessionState{originPs_, timeoutPs_, energyOptions().profileSource, power_->profile().name,
                                   profiler_ != nullptr});
    if (profiler_) s.save("profile", *profiler_);
}

void Session::restore(const model::Snapshot& s) {
    SessionState saved;
    s.restore("session", saved);
    const std::string source = energyOptions().profileSource;
    if (saved.profileSource != source || saved.profileName != power_->profile().name)
        throw model::SnapshotError("saved with the power profile " + saved.profileSource + " (" + saved.profileName +
                                   "); this run's is " + source + " (" + power_->profile().name + ")");
    // A run that follows its cycles per function cannot start from a point
    // without them; one that does not leaves the saved figures out.
    if (!saved.profiled && profiler_)
        throw model::SnapshotError("saved by a run that did not follow its cycles per function (one with "
                                   "--report, --profile or the energy table does)");
    model::Snapshot before;
    save(before);
    try {
        putBack(s);
    } catch (const model::SnapshotError&) {
        putBack(before);
        throw;
    }
    halt_.reset();  // the run put back goes on; a halted core halts again when it runs
    restored.emit();
}

void Session::putBack(const model::Snapshot& from) {
    core_.restore(from);
    board_.restore(from);
    eachSavedPart(*this, [&](std::string_view name, auto& part) { from.restore(name, part); });
    SessionState state;
    from.restore("session", state);
    originPs_ = state.originPs;
    savedTimeoutPs_ = state.timeoutPs;
    if (profiler_) from.restore("profile", *profiler_);
}

snapshot::ImageIdentity Session::imageIdentity() const {
    std::uint64_t digest = snapshot::fnv1a({});
    for (const emu::Segment& segment : image_.segments()) {
        std::array<std::uint8_t, 4> address{};
        for (std::size_t i = 0; i < address.size(); ++i) address[i] = static_cast<std::uint8_t>(segment.address >> (8 * i));
        digest = snapshot::fnv1a(segment.bytes, snapshot::fnv1a(address, digest));
    }
    return {options_.image.filename().string(), digest};
}

void Session::saveFile(const std::filesystem::path& path) const {
    snapshot::SnapshotFile file;
    file.image = imageIdentity();
    file.timePs = device().nowPs();
    save(file.state);
    snapshot::writeSnapshotFile(path, file);
}

void Session::restoreFile(const std::filesystem::path& path) {
    const snapshot::SnapshotFile file = snapshot::readSnapshotFile(path, imageIdentity());
    try {
        restore(file.state);
    } catch (const model::SnapshotError& e) {
        throw model::SnapshotError(path.string() + ": " + e.what());
    }
}

void Session::saveFailureSnapshot(Outcome outcome) {
    if (!options_.snapshotOnFailure || outcome == Outcome::Passed || outcome == Outcome::Quit) return;
    try {
        saveFile(*options_.snapshotOnFailure);
        failureSnapshot_ = options_.snapshotOnFailure;
    } catch (const std::exception& e) {
        snapshotErrors_.push_back("--snapshot-on-failure " + std::string(e.what()));
    }
}

std::string Session::lastWrite(std::uint32_t address) {
    if (const std::optional<model::Device::Decoded> d = device().decode(address))
        return lastWriteText(core_, std::string(d->block->name()) + " " + d->block->registerName(d->ref),
                             d->block->addressOf(d->ref), writes_.of(d->block->addressOf(d->ref)));
    char at[16];
    std::snprintf(at, sizeof at, "0x%08X", address);
    if (!emu::kRam.contains(address))
        throw std::invalid_argument(std::string(at) + " is neither RAM nor the start of a peripheral register");
    if (!history_)
        throw std::invalid_argument("a RAM word's writes are found by going back in time, and this run keeps no history "
                                    "(it does with --gdb or --web)");
    // The last write before now, found by going back with a watchpoint on the word; the board then comes back.
    const std::uint32_t word = address & ~3U;
    const auto writesWord = [word](const emu::Halt& h) {
        return h.reason == emu::HaltReason::Watchpoint && h.watch && h.watch->write &&
               h.watch->address < word + 4U && h.watch->address + h.watch->size > word;
    };
    model::Snapshot present;
    save(present);
    const std::optional<HaltSummary> halted = halt_;  // the present's, which a restore forgets
    core_.addWatchpoint(word, 4, emu::WatchKind::Write);
    std::string text;
    try {
        const std::optional<TimeTravel::Found> found = history_->findBack(writesWord);
        std::string name = core_.describeAddress(word);
        if (!found) {
            text = "the word at " + name + ": not written since " + text::preciseSeconds(history_->startTimePs()) +
                   ", where the history starts\n";
        } else {
            // The core halts at the store, before it stores.
            const emu::WatchHit hit = *found->halt.watch;
            const std::uint32_t pc = found->halt.registers[emu::Reg::Pc];
            char bytes[64];
            std::snprintf(bytes, sizeof bytes, " (%u byte%s at 0x%08X)", unsigned{hit.size}, hit.size == 1 ? "" : "s",
                          hit.address);
            text = "the word at " + name + ": last written " +
                   describeWrite(core_, found->halt.timePs, hit.value, pc) + bytes + "\n";
        }
    } catch (...) {
        core_.removeWatchpoint(word, 4, emu::WatchKind::Write);
        restore(present);
        halt_ = halted;
        throw;
    }
    core_.removeWatchpoint(word, 4, emu::WatchKind::Write);
    restore(present);
    halt_ = halted;
    return text;
}

void Session::restart(Script script, std::optional<std::uint64_t> timeoutPs) {
    if (started_) {
        // Nothing the last run left in flight reaches the next one: the
        // device is reset now, and what the terminal still sends and what the
        // reset cut off on the lines end before the next run's start.
        core_.reset();
        const std::uint64_t bitPs = model::kPsPerSecond / std::max<std::uint32_t>(board_.terminal().settings().baud, 1);
        const std::uint64_t settlePs = (board_.terminal().typeAhead() + 2) * 24 * bitPs + model::kPsPerMs;
        const std::uint64_t start = (device().nowPs() + settlePs + model::kPsPerSecond - 1) / model::kPsPerSecond *
                                    model::kPsPerSecond;
        device().advanceTo(start);
    }
    originPs_ = device().nowPs();
    started_ = false;
    recorder_.restart();
    typedBytes_.restart();
    writes_.restart();
    power_->restart();
    if (profiler_) {
        // The lines every run executed go into one tracefile.
        if (options_.coverage) coverage_.add(report::Coverage::of(profiler_->snapshot()));
        profiler_->restart();
    }
    runner_.restart(std::move(script));
    timeoutPs_ = timeoutPs;
    halt_.reset();
    longestRunReached_ = false;
}

emu::Halt Session::runWithin(emu::RunLimits limits) {
    start();
    runner_.advance();
    std::function<bool()> until = std::move(limits.until);
    limits.until = [this, &until] {
        runner_.advance();
        look();
        return until && until();
    };
    const emu::Halt h = runner_fn_ ? runner_fn_(limits) : core_.run(limits);
    runner_.advance();
    switch (h.reason) {
        case emu::HaltReason::Breakpoint:
        case emu::HaltReason::Fault:
        case emu::HaltReason::Lockup:
            flushConsole();
            halt_ = summarise(h);
            break;
        default: break;
    }
    return h;
}

Outcome Session::run() {
    const Outcome outcome = runToTheEnd();
    if (outcome != Outcome::FirmwareHalted) saveFailureSnapshot(outcome);  // a halt's is taken where it halted
    frontEnd_->flush();
    return outcome;
}

Outcome Session::runToTheEnd() {
    start();
    // Every run ends by the longest there is, long before the clock's end:
    // a board left running (at full speed, under a debugger, in a browser) stops there.
    const std::uint64_t limit = originPs_ + std::min(timeoutPs_.value_or(text::kMaxDurationPs), text::kMaxDurationPs);
    const auto interrupted = [this](const std::optional<emu::Registers>& registers) {
        flushConsole();
        halt_ = HaltSummary{"interrupted", "by " + signalName(interruption()), registers, std::nullopt};
        return Outcome::Interrupted;
    };
    for (;;) {
        if (interruption()) return interrupted(core_.registers());
        takeGoBack();
        emu::RunLimits limits;
        limits.untilPs = limit;
        limits.until = [this] {
            runner_.advance();
            look();
            return runner_.state() != ScriptRunner::State::Running || frontEnd_->quitRequested();
        };
        // The script looks at the console, the glass, the power mode, the
        // resets and the receiver; its times come as events (deadlines,
        // delayed input, a byte read).
        limits.untilWatchesOnlyTheDevice = true;
        const emu::Halt h = runner_fn_ ? runner_fn_(limits) : core_.run(limits);
        runner_.advance();
        if (interruption()) return interrupted(h.registers);
        if (frontEnd_->quitRequested()) return Outcome::Quit;
        switch (h.reason) {
            case emu::HaltReason::Condition:
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                return Outcome::Passed;
            case emu::HaltReason::TimeLimit:
                longestRunReached_ = !timeoutPs_ || *timeoutPs_ > text::kMaxDurationPs;
                if (runner_.state() == ScriptRunner::State::Failed) return Outcome::ExpectationFailed;
                if (runner_.state() == ScriptRunner::State::Passed || !runner_.script().hasExpectations())
                    return Outcome::Passed;
                halt_ = HaltSummary{"timeout", "no " + (runner_.current()
                                                            ? runner_.outcomes()[*runner_.current()].description
                                                            : std::string("end")) +
                                                   " by " + text::seconds(runPs()),
                                    std::nullopt, std::nullopt};
                return Outcome::TimedOut;
            case emu::HaltReason::StopRequested:
                if (goBackPending()) continue;  // the run stopped to go back, and goes on from there
                return Outcome::Quit;
            case emu::HaltReason::Idle:
                // The device waits for nothing scheduled: only a keystroke (at the
                // console or in the browser) can change that.
                if (options_.console == ConsoleKind::Interactive || options_.webPort) {
                    frontEnd_->waitForInput();
                    if (interruption()) return interrupted(h.registers);
                    continue;
                }
                halt_ = HaltSummary{"idle", "the firmware waits for something nothing will bring", h.registers,
                                    std::nullopt};
                saveFailureSnapshot(Outcome::FirmwareHalted);
                return Outcome::FirmwareHalted;
            default:
                // The board as it halted, before what is still on the line reaches the terminal.
                saveFailureSnapshot(Outcome::FirmwareHalted);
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
    const std::string at = " at " + text::seconds(runPs()) + " of virtual time" +
                           (longestRunReached_ ? ", the longest a run may last" : "");
    if (outcome == Outcome::Interrupted) return "tdr71x-sim: interrupted by " + signalName(interruption()) + at;
    std::string line = "tdr71x-sim: " + std::string(toString(outcome)) + at;
    if (runner_.state() == ScriptRunner::State::Failed) line += ": " + runner_.failure();
    if (halt_) line += ": " + halt_->reason + (halt_->detail.empty() ? "" : ": " + halt_->detail);
    return line;
}

bool Session::writeReport(Outcome outcome, const std::filesystem::path& to, std::string& error) const {
    if (isStandardOutput(to)) {
        writeJsonReport(*this, outcome, std::cout);
        std::cout.flush();
        if (std::cout) return true;
        error = "the report: cannot write to standard output";
        std::cout.clear();
        return false;
    }
    try {
        files::AtomicFile file(to);
        writeJsonReport(*this, outcome, file.stream());
        file.commit();
    } catch (const files::FileError& e) {
        error = std::string("the report: ") + e.what();
        return false;
    }
    return true;
}

bool Session::writeJunit(Outcome outcome, std::string& error) const {
    try {
        files::writeFileAtomically(*options_.junit, report::junitXml(junitSuite(*this, outcome)));
    } catch (const files::FileError& e) {
        error = std::string("the JUnit result: ") + e.what();
        return false;
    }
    return true;
}

bool Session::writeRunningResults(std::string& error) const {
    try {
        // Standard output gets the report once, at the end; a directory gets one per scenario run.
        std::error_code ec;
        if (options_.report && !isStandardOutput(*options_.report) && !std::filesystem::is_directory(*options_.report, ec)) {
            files::AtomicFile file(*options_.report);
            writeRunningReport(*this, file.stream());
            file.commit();
        }
    } catch (const files::FileError& e) {
        error = std::string("the report: ") + e.what();
        return false;
    }
    try {
        if (options_.junit) files::writeFileAtomically(*options_.junit, report::junitXml(runningSuite(*this)));
    } catch (const files::FileError& e) {
        error = std::string("the JUnit result: ") + e.what();
        return false;
    }
    return true;
}

bool Session::writeRecording(std::string& error) const {
    try {
        recording_.write(*options_.record, options_.image.string(), device().nowPs());
    } catch (const files::FileError& e) {
        error = std::string("the recording: ") + e.what();
        return false;
    }
    return true;
}

}  // namespace tdr71x::run
