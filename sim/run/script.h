// A scripted run: steps taken in order (wait for a text on the console, type
// at the terminal, wait a virtual time, expect the glass, a power mode or a
// reset), texts that fail the run whenever they appear, and bytes typed as the
// firmware reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/board.h"
#include "model/power_model.h"
#include "run/recorder.h"
#include "run/typed_byte_watch.h"
#include "text/pattern.h"

namespace tdr71x::run {

struct WaitText {
    std::string text;
};
// Console text that matches a regular expression (text/pattern.h).
struct WaitMatch {
    text::Pattern pattern;
};
// Typed back to back when the step is due. A byte lost on the way (the
// receiver off, an overrun) fails the run, unless the scenario says the loss
// is expected ({text: ..., lost: expected}): then a byte read fails it.
struct TypeText {
    std::string bytes;
    bool lossExpected = false;
};
// One byte sent with a fault (a framing error, noise, a break, an overrun).
struct TypeFault {
    std::uint8_t byte;
    model::FrameFault fault;
};
struct Delay {
    std::uint64_t ps;
};
struct ExpectGlass {
    std::string text;
    std::optional<std::uint64_t> withinPs;
};
struct ExpectPower {
    model::PowerMode mode;
    std::optional<std::uint64_t> withinPs;
};
struct ExpectReset {
    model::ResetKind cause;
    std::optional<std::uint64_t> withinPs;
};
// The board's reset button: a power-on reset of the device and the core.
struct PressReset {};
// Budgets: a figure of the run, checked once the step is reached (a wake
// cycle's once it is complete), and failed if it is over (or under) its bound.
struct ExpectCharge {
    std::optional<std::size_t> cycle;     // a complete wake cycle, 1 the first; none: the run so far
    std::optional<std::string> function;  // a function's, with what it calls
    model::Charge max = 0;
    std::string maxText;                  // as written
};
struct ExpectAverageCurrent {
    std::optional<std::string> phase;    // a phase of the wake cycle
    std::optional<model::SmcMode> mode;  // or a power mode
    std::optional<std::size_t> cycle;    // over a complete wake cycle; none: the run so far
    double maxAmps = 0;
    std::string maxText;
};
struct ExpectBatteryLife {  // the last complete wake cycle repeating, on the run's cell
    double minSeconds = 0;
    std::string minText;
};
struct ExpectCycles {
    std::optional<std::string> function;  // with what it calls (its own only with self); none: the run's
    bool self = false;
    std::uint64_t max = 0;
};
using Step = std::variant<WaitText, WaitMatch, TypeText, TypeFault, Delay, ExpectGlass, ExpectPower, ExpectReset,
                          PressReset, ExpectCharge, ExpectAverageCurrent, ExpectBatteryLife, ExpectCycles>;

// The cycles and the charge of a function (with its calls, and its own), or
// of the whole run, as a profiler counts them.
struct CodeFigures {
    enum class Found : std::uint8_t { Yes, NotFollowed, NoSuchFunction } found = Found::NotFollowed;
    std::uint64_t cycles = 0, ownCycles = 0;
    model::Charge charge = 0;  // with its calls
    std::string didYouMean;    // for a function the image lacks: ": did you mean \"main\"?", or nothing
};

// What budgets are checked against.
struct Budgets {
    const model::PowerModel* power = nullptr;
    double batteryMah = 0;
    // A function's figures by its name (as the energy table or the symbol
    // table has it), the run's with none; null while the run does not profile.
    std::function<CodeFigures(const std::optional<std::string>& function)> figures;
};

void archiveState(model::StateArchive& a, Step& step);
struct Script;
void archiveState(model::StateArchive& a, Script& script);
struct StepOutcome;
void archiveState(model::StateArchive& a, StepOutcome& outcome);

// "wait for the console to show \"…\"", for reports and failures.
std::string describe(const Step& step);
bool isBudget(const Step& step);

// An expectation that gives no time of its own has this long to come true.
inline constexpr std::uint64_t kDefaultWithinPs = 1'000'000'000'000ULL;

struct Script {
    std::string name;
    std::vector<Step> steps;
    std::vector<std::string> failTexts;
    // Typed one byte at a time, each once the firmware has read the one
    // before and waits for the next (Lpuart::characterAwaited: the read of
    // the next prompt has begun), or, with a delay, each that long after the
    // one before. A carriage return right after another byte is the Enter a
    // terminal sends with a key: it goes once that key was read, and may be
    // lost. Any other byte lost fails the run.
    std::string input;
    std::optional<std::uint64_t> inputDelayPs;
    std::optional<std::uint64_t> timeoutPs;  // the scenario's own, in virtual time
    // From a scenario file: the file as it was named, and the line of each of
    // its steps (from 1); steps added after them (--expect-text) have none.
    std::string file;
    std::vector<int> stepLines;

    bool hasExpectations() const;
    // Whether a step asks for cycles, or for the charge of a function.
    bool needsProfile() const;
};

class ScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Far above any scenario.
inline constexpr std::uint64_t kMaxScenarioBytes = 4ULL << 20;

// Reads a scenario file (YAML: name, timeout, fail-text, steps), a regular
// file of at most kMaxScenarioBytes; a malformed one is a ScenarioError of
// one line, "FILE:LINE:COLUMN: what is wrong".
Script loadScenario(const std::filesystem::path& path);
// The same for a scenario's text; `name` stands for the file in messages.
Script parseScenario(std::string_view text, std::string_view name);

struct StepOutcome {
    std::string description;
    bool done = false;
    std::optional<std::uint64_t> timePs;  // when it was met
};

class ScriptRunner {
public:
    enum class State { Running, Passed, Failed };

    // `watch` is told of every byte the script types, and tells the script of those lost.
    ScriptRunner(Script script, model::Board& board, const Recorder& recorder, TypedByteWatch& watch);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // Follows `script` from its start, as a new runner would (a board's next
    // run); the events scheduled for the last one are cancelled.
    void restart(Script script);

    // Moves the script on as far as the device's state allows; called on the
    // emulator's thread between slices of execution. It may type at the terminal.
    void advance();

    // More bytes to type after `input`, as the firmware reads them: called on
    // the emulator's thread when the script has none left; it may block until
    // it has some, and returns nothing once there will be no more.
    using InputSource = std::function<std::optional<std::string>()>;
    void setInputSource(InputSource source) { source_ = std::move(source); }
    void setBudgets(Budgets budgets) { budgets_ = std::move(budgets); }

    State state() const { return state_; }
    const std::string& failure() const { return failure_; }
    const Script& script() const { return script_; }
    const std::vector<StepOutcome>& outcomes() const { return outcomes_; }

    // Snapshots: the script (its input as read so far) and how far it got.
    void archiveState(model::StateArchive& a);
    // The step the script waits on, if any.
    std::optional<std::size_t> current() const;

private:
    bool stepDone(const Step& step);
    // The time a done step ended by itself (a delay's end; typing's and a
    // reset's start), if it has one.
    std::optional<std::uint64_t> dueEnd(const Step& step) const;
    // How long after its start a step ends or expires, if it has such a time.
    static std::optional<std::uint64_t> deadline(const Step& step);
    void fail(std::string why);
    void feedInput();
    // A byte is there to type, asking the source for more (it may block) when none is left.
    bool moreInput();
    // The firmware reads a byte now: it waits for one, or an interrupt takes each one that comes.
    bool readerWaits() const;
    void checkFailTexts();
    // An event at `timePs`, so that the core looks at the script then.
    void wakeAt(std::uint64_t timePs);
    void cancelWakes();
    // Types at the terminal, telling the watch how a loss counts.
    void type(const std::string& bytes, LossRule rule);

    Script script_;
    model::Board& board_;
    model::Device& device_;
    const Recorder& recorder_;
    State state_ = State::Running;
    std::string failure_;
    std::vector<StepOutcome> outcomes_;
    std::size_t next_ = 0;
    std::optional<std::uint64_t> stepStartPs_;  // the current step's, from the last one's end
    std::optional<std::size_t> deadlineSetFor_;  // the step whose deadline event is scheduled
    std::size_t consoleCursor_ = 0;  // wait-for-text matches from here
    std::size_t consoleMatched_ = 0;  // the console's size when a pattern last failed to match
    std::size_t resetsSeen_ = 0;
    std::size_t failScanFrom_ = 0;
    TypedByteWatch& watch_;
    std::string input_;  // to type, from inputNext_ on (what was typed is let go now and then)
    std::size_t inputNext_ = 0;
    bool inputAwaitsRead_ = false;
    bool readerWaits_ = false;   // the firmware polls for a character (Lpuart::characterAwaited)
    bool lastTypedKey_ = false;  // the last byte typed was not a carriage return
    std::uint64_t inputLastPs_ = 0;  // with a delay: when the last byte was due
    std::optional<std::uint64_t> inputDueScheduled_;  // the event the next delayed byte waits for
    InputSource source_;
    std::vector<model::VirtualClock::EventId> wakes_;  // scheduled and maybe still pending
    Budgets budgets_;
    bool budgetDone(const Step& step);
};

}  // namespace tdr71x::run
