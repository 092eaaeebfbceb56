/*
 * Runs a script's steps against an emulated board and judges them by what a recorder and a power
 * model saw. The emulator calls advance() between slices; it looks for failure texts, feeds at
 * most one byte of input and then takes as many steps as are due. While the core sleeps, advance()
 * is reached only at events, so the signals from the UART and the steps' deadlines put wake events
 * on the device's clock. stepDone() tests a step, handing budgets to budgetDone(), and a first
 * call of fail() settles the run. The archiveState() functions save and load the same state
 * through one list of fields each.
 */
#include "run/script.h"

#include <algorithm>
#include <cstdio>

#include "report/energy_report.h"
#include "text/closest.h"
#include "text/escapes.h"
#include "text/numbers.h"

namespace tdr71x::run {

namespace {

// How far back from the console's end a pattern is looked for: a wait
// whose text never comes costs the same at every byte of a long run.
constexpr std::size_t kMatchWindow = 64 * 1024;

// Joins several lambdas into one callable, so that std::visit picks the one written for the step's
// type. A kind of step that no lambda accepts is a compile error, except where a visitor ends in a
// generic lambda.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An empty step of each kind, to be filled from a snapshot.
template <std::size_t I>
void emplaceEmpty(Step& step) {
    // A WaitMatch starts with a placeholder pattern, which archiveState() replaces with one
    // compiled from the saved source.
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Step>, WaitMatch>)
        step.emplace<I>(WaitMatch{text::Pattern("")});
    else
        step.emplace<I>();
}
// Turns a kind known only at run time into the compile-time index that emplace needs: the fold
// compares it with each index, so kind 4 runs emplaceEmpty<4> alone and leaves an empty Delay. A
// kind that equals no index leaves the step as it was, which is why the caller checks the range
// first.
template <std::size_t... I>
void emplaceStep(Step& step, std::size_t kind, std::index_sequence<I...>) {
    ((kind == I ? emplaceEmpty<I>(step) : static_cast<void>(0)), ...);
}

}  // namespace

void archiveState(model::StateArchive& a, Script& s) {
    a.fields(s.name, s.steps, s.failTexts, s.input, s.inputDelayPs, s.timeoutPs, s.file, s.stepLines);
}
void archiveState(model::StateArchive& a, StepOutcome& o) { a.fields(o.description, o.done, o.timePs); }

// A step is saved as its index in the variant and then the fields of that kind. The index is a
// position, so reordering the kinds in Step changes what an existing snapshot means.
void archiveState(model::StateArchive& a, Step& step) {
    constexpr std::size_t kKinds = std::variant_size_v<Step>;
    static_assert(kKinds == 13, "a new kind of step lists its fields below");
    std::uint8_t kind = static_cast<std::uint8_t>(step.index());
    a.fields(kind);
    // On loading, the step must hold the right alternative before the visit below, because the
    // visit chooses which fields to read by the alternative held at that moment.
    if (a.loading()) {
        if (kind >= kKinds) a.malformed("a step of no known kind");
        emplaceStep(step, kind, std::make_index_sequence<kKinds>{});
    }
    std::visit(Overloaded{
                   [&](WaitText& s) { a.fields(s.text); },
                   [&](WaitMatch& s) {
                       std::string source = s.pattern.source();
                       a.fields(source);
                       if (!a.loading()) return;
                       // A pattern is kept as its source text and compiled again here. A source
                       // that does not compile is reported as a malformed snapshot, like any other
                       // bad content, and not as a PatternError.
                       try {
                           s.pattern = text::Pattern(source);
                       } catch (const text::PatternError& e) {
                           a.malformed(e.what());
                       }
                   },
                   [&](TypeText& s) { a.fields(s.bytes); },
                   [&](TypeFault& s) { a.fields(s.byte, s.fault); },
                   [&](Delay& s) { a.fields(s.ps); },
                   [&](ExpectGlass& s) { a.fields(s.text, s.withinPs); },
                   [&](ExpectPower& s) { a.fields(s.mode, s.withinPs); },
                   [&](ExpectReset& s) { a.fields(s.cause, s.withinPs); },
                   [&](PressReset&) {},
                   [&](ExpectCharge& s) { a.fields(s.cycle, s.function, s.max, s.maxText); },
                   [&](ExpectAverageCurrent& s) { a.fields(s.phase, s.mode, s.cycle, s.maxAmps, s.maxText); },
                   [&](ExpectBatteryLife& s) { a.fields(s.minSeconds, s.minText); },
                   [&](ExpectCycles& s) { a.fields(s.function, s.self, s.max); },
               },
               step);
}

void ScriptRunner::archiveState(model::StateArchive& a) {
    a.fields(script_, state_, failure_, outcomes_, next_, stepStartPs_, deadlineSetFor_, consoleCursor_, resetsSeen_,
             failScanFrom_, inputNext_, inputAwaitsRead_, inputLastPs_, inputDueScheduled_);
    // advance() indexes outcomes_ and steps with the same next_, so there must be one outcome per
    // step. next_ equal to the number of steps is valid and means that all are done.
    if (a.loading() && (outcomes_.size() != script_.steps.size() || next_ > script_.steps.size()))
        a.malformed("its steps and their outcomes do not match");
}

// The text becomes the outcome's description and the start of failure messages, which add " within
// ..." or ": ..." to it, so each phrase has to read on from there and has no full stop.
std::string describe(const Step& step) {
    return std::visit(
        Overloaded{
            [](const WaitText& s) { return "wait for the console to show " + text::quotedText(s.text); },
            [](const WaitMatch& s) { return "wait for the console to match " + text::quotedText(s.pattern.source()); },
            [](const TypeText& s) {
                return "type " + text::quotedText(s.bytes) + (s.lossExpected ? ", lost as expected" : "");
            },
            [](const TypeFault& s) {
                if (s.fault == model::FrameFault::Break) return std::string("send a break");
                return "type " + text::quotedText(std::string(1, static_cast<char>(s.byte))) + " with " +
                       std::string(model::toString(s.fault));
            },
            [](const Delay& s) { return "wait " + text::milliseconds(s.ps); },
            [](const ExpectGlass& s) { return "expect the glass to show " + text::quotedText(s.text); },
            [](const ExpectPower& s) { return "expect power mode " + std::string(model::toString(s.mode)); },
            [](const ExpectReset& s) { return "expect a " + std::string(model::toString(s.cause)) + " reset"; },
            [](const PressReset&) { return std::string("press reset"); },
            [](const ExpectCharge& s) {
                // A function takes precedence over a cycle, the same choice that budgetDone()
                // makes when it picks the figure. The two must agree, or a failure would name
                // another figure than the one compared.
                const std::string of = s.function ? "the charge of " + *s.function + " (with its calls)"
                                       : s.cycle  ? "the charge of wake cycle " + std::to_string(*s.cycle)
                                                  : std::string("the run's charge");
                return "expect " + of + " at most " + s.maxText;
            },
            [](const ExpectAverageCurrent& s) {
                // The phase wins over the mode, as in budgetDone(). The cycle is joined to what is
                // there: phase "idle" with cycle 2 gives "in phase idle of wake cycle 2", cycle 2
                // alone gives "over wake cycle 2", and neither leaves the text without a
                // qualifier.
                std::string of = s.phase ? "in phase " + *s.phase : s.mode ? "in " + std::string(model::toString(*s.mode)) : "";
                if (s.cycle) of += (of.empty() ? "over" : " of") + std::string(" wake cycle ") + std::to_string(*s.cycle);
                return "expect the average current" + (of.empty() ? "" : " " + of) + " at most " + s.maxText;
            },
            [](const ExpectBatteryLife& s) { return "expect the battery to last at least " + s.minText; },
            [](const ExpectCycles& s) {
                const std::string of = s.function ? (s.self ? "the cycles of " + *s.function + " itself"
                                                            : "the cycles of " + *s.function + " (with its calls)")
                                                  : std::string("the run's cycles");
                return "expect " + of + " at most " + std::to_string(s.max);
            },
        },
        step);
}

// The kinds are listed by hand, so a new budget has to be added here as well as to stepDone() and
// budgetDone().
bool isBudget(const Step& step) {
    return std::holds_alternative<ExpectCharge>(step) || std::holds_alternative<ExpectAverageCurrent>(step) ||
           std::holds_alternative<ExpectBatteryLife>(step) || std::holds_alternative<ExpectCycles>(step);
}

// The charge of the run or of a wake cycle comes from the power model alone. Only a function's
// charge, and cycles of any sort, the run's included, are taken from the figures of code.
bool Script::needsProfile() const {
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        if (const auto* c = std::get_if<ExpectCharge>(&s)) return c->function.has_value();
        return std::holds_alternative<ExpectCycles>(s);
    });
}

// A delay counts as an expectation here, as do waits and budgets; only typing and the reset button
// do not. A script without steps has none. advance() uses this to decide whether finishing the
// steps is a pass.
bool Script::hasExpectations() const {
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        return !std::holds_alternative<TypeText>(s) && !std::holds_alternative<TypeFault>(s) &&
               !std::holds_alternative<PressReset>(s);
    });
}

// input_ is copied from script_ and not from the parameter, which has been moved from by then;
// this relies on script_ being declared before input_. The callbacks connected below capture this,
// which fits a runner that cannot be copied.
ScriptRunner::ScriptRunner(Script script, model::Board& board, const Recorder& recorder, TypedByteWatch& watch)
    : script_(std::move(script)), board_(board), device_(board.device()), recorder_(recorder), watch_(watch),
      input_(script_.input) {
    for (const Step& s : script_.steps) outcomes_.push_back(StepOutcome{describe(s), false, std::nullopt});
    // The next byte goes when the core looks at the script, at an event: this one.
    const auto look = [this] {
        // The callbacks only schedule an event at the present time and leave the typing to
        // feedInput() at the next look. With a source set, an event is wanted even when no byte is
        // at hand, since the source may supply one.
        if (inputNext_ < input_.size() || source_) wakeAt(device_.nowPs());
    };
    // The read ends the wait for the last byte, and also the firmware's own wait, until
    // characterAwaited reports a new one. Until then only an Enter after a key, or a byte for a
    // firmware that reads by interrupt, can go.
    device_.lpuart(0).characterRead.connect([this, look] {
        inputAwaitsRead_ = false;
        readerWaits_ = false;
        look();  // an Enter goes now
    });
    device_.lpuart(0).characterAwaited.connect([this, look] {
        readerWaits_ = true;
        look();
    });
    // A byte still unread at a reset is gone with it (the watch tells): the next one goes once the firmware reads.
    device_.resetDone.connect([this](model::ResetKind) {
        inputAwaitsRead_ = false;
        readerWaits_ = false;
    });
    watch_.lost.connect([this](const LostByte& l) {
        // Losses under the other two rules are passed over: Allowed is for an Enter sent right
        // after a key, Expected for text that the scenario says will be lost.
        if (l.rule != LossRule::Fails) return;
        fail("the byte " + describeByte(l.value) + " typed at " + text::seconds(l.typedPs) + " was lost: " + l.why);
    });
    watch_.readThoughExpectedLost.connect([this](const UnexpectedRead& r) {
        fail("the byte " + describeByte(r.value) + " typed at " + text::seconds(r.typedPs) +
             " was read, though the scenario expects it lost");
    });
}

// The watch is told first, so that it has the rule for these bytes before the terminal can deliver
// or lose any of them.
void ScriptRunner::type(const std::string& bytes, LossRule rule) {
    watch_.typing(bytes.size(), rule);
    board_.terminal().type(bytes);
}

// The events lie on the device's clock, which the runner only refers to, so they would otherwise
// stay there after the runner is gone.
ScriptRunner::~ScriptRunner() { cancelWakes(); }

// Everything that tracks progress goes back to its start. The signal connections and the budgets
// are kept, but the input source is dropped and has to be set again for the new run.
void ScriptRunner::restart(Script script) {
    cancelWakes();
    script_ = std::move(script);
    outcomes_.clear();
    for (const Step& s : script_.steps) outcomes_.push_back(StepOutcome{describe(s), false, std::nullopt});
    state_ = State::Running;
    failure_.clear();
    next_ = 0;
    // Left empty until the first advance(), so the first step's time counts from that look and not
    // from the restart.
    stepStartPs_.reset();
    deadlineSetFor_.reset();
    consoleCursor_ = 0;
    consoleMatched_ = 0;
    resetsSeen_ = 0;
    failScanFrom_ = 0;
    input_ = script_.input;
    inputNext_ = 0;
    inputAwaitsRead_ = false;
    readerWaits_ = false;
    lastTypedKey_ = false;
    // The clock has already run on, so the first delayed byte is due one delay from now.
    inputLastPs_ = device_.nowPs();
    inputDueScheduled_.reset();
    source_ = nullptr;
}

void ScriptRunner::wakeAt(std::uint64_t timePs) {
    // Drop those already run, so that the list stays as short as the events pending.
    std::erase_if(wakes_, [this](model::VirtualClock::EventId id) { return !device_.clock().pending(id); });
    // The id is kept so that cancelWakes() can take the event back.
    wakes_.push_back(device_.clock().wakeAt(timePs));
}

void ScriptRunner::cancelWakes() {
    for (const model::VirtualClock::EventId id : wakes_) device_.clock().cancel(id);
    wakes_.clear();
}

// A failed step is not passed over, so after a failure this still gives the step that the script
// stood at.
std::optional<std::size_t> ScriptRunner::current() const {
    if (next_ < script_.steps.size()) return next_;
    return std::nullopt;
}

// The first verdict stands: a later failure, or a byte found lost after the script has passed,
// changes neither the state nor the message.
void ScriptRunner::fail(std::string why) {
    if (state_ != State::Running) return;
    state_ = State::Failed;
    failure_ = std::move(why);
}

// Failure texts come before the steps, so when one look brings both a failure text and the text a
// step waits for, the run fails. Passing does not wait for the input: bytes still untyped when the
// last step is done are not sent, as later calls return at once.
void ScriptRunner::advance() {
    if (state_ != State::Running) return;
    checkFailTexts();
    feedInput();
    while (state_ == State::Running && next_ < script_.steps.size()) {
        if (!stepStartPs_) stepStartPs_ = device_.nowPs();  // the first step
        // Without this check, every look at an unfinished step would schedule its deadline again.
        if (deadlineSetFor_ != next_) {
            deadlineSetFor_ = next_;
            // The core looks at the script between slices, and while it sleeps only at
            // events: a step that ends at a given time gets one.
            if (const std::optional<std::uint64_t> ends = deadline(script_.steps[next_]))
                wakeAt(*stepStartPs_ + *ends);
        }
        const Step& step = script_.steps[next_];
        // A step that has just failed also ends the loop here, with next_ still on it, and the
        // changed state keeps the pass below from being reached.
        if (!stepDone(step)) break;
        // The core looks at the script at the first instruction boundary at or
        // after a step's time: the next step starts at the time this one was
        // due, not at that look, so that delays chain exactly.
        const std::uint64_t endPs = dueEnd(step).value_or(device_.nowPs());
        outcomes_[next_].done = true;
        // A delay is recorded at the time it was due, any other step at the time of the look. In
        // picoseconds, a delay of 500 from 1000 seen at 1530 is recorded at 1500, and a second
        // delay of 500 then ends at 2000, not 2030.
        outcomes_[next_].timePs = std::holds_alternative<Delay>(step) ? endPs : device_.nowPs();
        ++next_;
        stepStartPs_ = endPs;
    }
    if (state_ == State::Running && next_ == script_.steps.size() && script_.hasExpectations())
        state_ = State::Passed;
}

// A reset without a limit of its own gets no deadline and is waited for without end, whereas the
// glass and the power mode fall back to kDefaultWithinPs, one virtual second. The waits for text
// and the budgets have no deadline either.
std::optional<std::uint64_t> ScriptRunner::deadline(const Step& step) {
    return std::visit(Overloaded{
                          [](const Delay& s) -> std::optional<std::uint64_t> { return s.ps; },
                          [](const ExpectGlass& s) -> std::optional<std::uint64_t> { return s.withinPs.value_or(kDefaultWithinPs); },
                          [](const ExpectPower& s) -> std::optional<std::uint64_t> { return s.withinPs.value_or(kDefaultWithinPs); },
                          [](const ExpectReset& s) { return s.withinPs; },
                          [](const auto&) -> std::optional<std::uint64_t> { return std::nullopt; },
                      },
                      step);
}

std::optional<std::uint64_t> ScriptRunner::dueEnd(const Step& step) const {
    if (const Delay* d = std::get_if<Delay>(&step)) return *stepStartPs_ + d->ps;
    // Typing and the reset button take no time: done when they were due.
    if (std::holds_alternative<TypeText>(step) || std::holds_alternative<TypeFault>(step) ||
        std::holds_alternative<PressReset>(step))
        return *stepStartPs_;
    return std::nullopt;  // an expectation ends when it was seen to come true
}

bool ScriptRunner::stepDone(const Step& step) {
    const std::uint64_t now = device_.nowPs();
    // A step starts at the present time or earlier, because a delay is done only once its end has
    // been reached, so the difference does not wrap.
    const std::uint64_t waited = now - *stepStartPs_;
    // Returns false whether or not the time is up, so it can stand after || as the answer of a
    // step not yet met. The condition is tested first: one that holds exactly at the limit still
    // passes.
    auto expire = [&](const std::optional<std::uint64_t>& within, const std::string& seen) {
        const std::uint64_t limit = within.value_or(kDefaultWithinPs);
        if (waited >= limit) fail(describe(step) + " within " + text::milliseconds(limit) + ": " + seen);
        return false;
    };
    return std::visit(
        Overloaded{
            [&](const WaitText& s) {
                const std::size_t at = recorder_.console().find(s.text, consoleCursor_);
                if (at == std::string::npos) return false;
                // The cursor moves past the match, so the same text cannot satisfy two waits: a
                // 2-byte text found at 10 makes the next wait search from 12.
                consoleCursor_ = at + s.text.size();
                return true;
            },
            [&](const WaitMatch& s) {
                const std::string& console = recorder_.console();
                if (console.size() == consoleMatched_) return false;  // nothing new to look at
                // Looked for from the cursor, but in the last kMatchWindow bytes at most.
                const std::size_t from = std::max(consoleCursor_, console.size() > kMatchWindow ? console.size() - kMatchWindow : 0);
                const std::optional<text::Pattern::Match> m = s.pattern.find(console, from);
                if (!m) {
                    consoleMatched_ = console.size();
                    return false;
                }
                consoleCursor_ = m->end;
                // Lets a following pattern look at once, even if the console does not grow. With
                // 200 bytes and a match ending at 120, the next search starts at 120; had the size
                // been kept, it would wait for new output.
                consoleMatched_ = 0;
                return true;
            },
            [&](const TypeText& s) {
                type(s.bytes, s.lossExpected ? LossRule::Expected : LossRule::Fails);
                return true;
            },
            [&](const TypeFault& s) {
                board_.terminal().type(s.byte, s.fault);
                return true;
            },
            [&](const Delay& s) { return waited >= s.ps; },
            [&](const PressReset&) {
                device_.reset(model::ResetKind::PowerOn);
                return true;
            },
            [&](const ExpectGlass& s) {
                const std::string shows = board_.glass().text();
                return shows == s.text || expire(s.withinPs, "it shows " + text::quotedText(shows));
            },
            [&](const ExpectPower& s) {
                const model::PowerMode mode = device_.powerMode();
                return mode == s.mode || expire(s.withinPs, "it is " + std::string(model::toString(mode)));
            },
            [&](const ExpectCharge&) { return budgetDone(step); },
            [&](const ExpectAverageCurrent&) { return budgetDone(step); },
            [&](const ExpectBatteryLife&) { return budgetDone(step); },
            [&](const ExpectCycles&) { return budgetDone(step); },
            [&](const ExpectReset& s) {
                const auto& resets = recorder_.resets();
                // Each reset is looked at once: those from before the step began and those of
                // another cause are passed over for good, and a match is used up, so two steps
                // that expect the same cause need two resets. After a PressReset the step starts
                // when the press was due, so the reset it makes is not too early to count.
                for (; resetsSeen_ < resets.size(); ++resetsSeen_) {
                    if (resets[resetsSeen_].timePs < *stepStartPs_) continue;
                    if (resets[resetsSeen_].cause == s.cause) {
                        ++resetsSeen_;
                        return true;
                    }
                }
                if (!s.withinPs) return false;
                // The resets of other causes since the step began, so that a failure says what did come.
                std::string others;
                for (const auto& r : resets)
                    if (r.timePs >= *stepStartPs_)
                        others += (others.empty() ? " (other resets: " : ", ") + std::string(model::toString(r.cause));
                return expire(s.withinPs, "none came" + (others.empty() ? others : others + ")"));
            },
        },
        step);
}

// A budget's figure, once there is one: a wake cycle's waits for its end.
bool ScriptRunner::budgetDone(const Step& step) {
    // Needed even for a budget of cycles, since power is read below before the kind of budget is
    // known.
    if (!budgets_.power) {
        fail(describe(step) + ": this run has no power model");
        return false;
    }
    const model::PowerModel& power = *budgets_.power;
    // Cycles are numbered from 1, so cycle 2 reads index 1 and, while only one is complete, gives
    // nothing and the step waits. Without a cycle the run so far is judged, at the moment the step
    // is reached.
    const auto cycleEnergy = [&](std::optional<std::size_t> cycle) -> std::optional<model::EnergyBreakdown> {
        if (!cycle) return power.run();
        if (power.cycles().size() < *cycle) return std::nullopt;
        return power.cycles()[*cycle - 1].energy;
    };
    const auto over = [&](const std::string& figure) {
        fail(describe(step) + ": " + figure);
        return false;
    };
    // The figures of code, or why there are none (the step fails).
    const auto code = [&](const std::optional<std::string>& function) -> std::optional<CodeFigures> {
        // With no figures to call, the default CodeFigures says NotFollowed, so the step fails and
        // does not wait for figures that would not come.
        const CodeFigures f = budgets_.figures ? budgets_.figures(function) : CodeFigures{};
        switch (f.found) {
            case CodeFigures::Found::Yes: return f;
            case CodeFigures::Found::NotFollowed: over("the run does not follow its functions"); return std::nullopt;
            case CodeFigures::Found::NoSuchFunction: over("the image has no such function" + f.didYouMean); return std::nullopt;
        }
        return std::nullopt;
    };
    return std::visit(
        Overloaded{
            [&](const ExpectCharge& s) {
                model::Charge charge = 0;
                if (s.function) {
                    const auto f = code(s.function);
                    if (!f) return false;
                    charge = f->charge;
                } else {
                    const auto e = cycleEnergy(s.cycle);
                    if (!e) return false;
                    charge = e->total.charge;
                }
                return charge <= s.max || over("it drew " + report::withPrefix(model::coulombs(charge), "C"));
            },
            [&](const ExpectAverageCurrent& s) {
                const auto e = cycleEnergy(s.cycle);
                if (!e) return false;
                double amps = e->total.averageAmps();
                if (s.mode) amps = e->mode(*s.mode).averageAmps();
                if (s.phase) {
                    // The position of the name in phaseNames() is also the index into the
                    // breakdown's phases. An unknown name fails with a suggestion and the list of
                    // known names.
                    const auto names = power.phaseNames();
                    const auto it = std::find(names.begin(), names.end(), *s.phase);
                    if (it == names.end()) {
                        const std::vector<std::string_view> known(names.begin(), names.end());
                        std::string list;
                        for (const std::string_view n : known) list += (list.empty() ? "" : ", ") + std::string(n);
                        return over("no such phase" + text::didYouMean(*s.phase, known) + " (" + list + ")");
                    }
                    amps = e->phases[static_cast<std::size_t>(it - names.begin())].tally.averageAmps();
                }
                return amps <= s.maxAmps || over("it was " + report::withPrefix(amps, "A"));
            },
            [&](const ExpectBatteryLife& s) {
                const std::optional<report::BatteryLife> life = report::batteryLife(power, budgets_.batteryMah);
                if (!life) return false;
                return life->seconds >= s.minSeconds || over("it lasts " + report::lifetime(life->seconds));
            },
            [&](const ExpectCycles& s) {
                const auto f = code(s.function);
                if (!f) return false;
                const std::uint64_t cycles = s.self ? f->ownCycles : f->cycles;
                return cycles <= s.max || over("it took " + std::to_string(cycles) + " cycles");
            },
            [&](const auto&) { return true; },
        },
        step);
}

void ScriptRunner::checkFailTexts() {
    const std::string& console = recorder_.console();
    for (const std::string& text : script_.failTexts) {
        if (text.empty()) continue;
        // Goes back by one byte less than the text's length, to catch a text split between two
        // looks. For a text of 5 bytes and 10 bytes already scanned, the search starts at 6: the
        // old bytes 6 to 9 may begin a match that new ones complete.
        const std::size_t from = failScanFrom_ >= text.size() ? failScanFrom_ - text.size() + 1 : 0;
        if (console.find(text, from) != std::string::npos) {
            fail("the console showed the failure text " + text::quotedText(text));
            return;
        }
    }
    failScanFrom_ = console.size();
}

// An empty string from the source means no byte for now and the source is asked again later, while
// nullopt drops it for good. True guarantees that input_[inputNext_] exists.
bool ScriptRunner::moreInput() {
    if (inputNext_ < input_.size()) return true;
    if (!source_) return false;
    std::optional<std::string> more = source_();
    if (!more) {
        source_ = nullptr;
        return false;
    }
    // Typed bytes are removed only past this size and only when more are added, so the rest is not
    // moved for every byte.
    if (inputNext_ > 4096) {
        input_.erase(0, inputNext_);
        inputNext_ = 0;
    }
    input_ += *more;
    return inputNext_ < input_.size();
}

bool ScriptRunner::readerWaits() const {
    const model::Lpuart& lpuart = device_.lpuart(0);
    // With the receiver off a byte would be lost, even if the firmware had been seen to wait
    // earlier.
    if (!lpuart.receiverOn()) return false;
    // A firmware that reads in its interrupt takes each byte as it comes, while the receive buffer is free.
    const std::uint32_t ctrl = lpuart.peek({model::Lpuart::CTRL});
    const std::uint32_t stat = lpuart.peek({model::Lpuart::STAT});
    return readerWaits_ || (model::Lpuart::CTRL_RIE.in(ctrl) && !model::Lpuart::STAT_RDRF.in(stat));
}

// Types at most one byte per call. With a delay only the time decides; without one the firmware's
// reads set the pace, and the checks run before moreInput() because the source may block.
void ScriptRunner::feedInput() {
    if (inputNext_ >= input_.size() && !source_) return;
    const std::uint64_t now = device_.nowPs();
    bool enter = false;
    if (script_.inputDelayPs) {
        const std::uint64_t due = inputLastPs_ + *script_.inputDelayPs;
        if (now < due) {
            // The core looks at the script at events: the byte's time gets one.
            if (inputDueScheduled_ != due) wakeAt(due);
            inputDueScheduled_ = due;
            return;
        }
    } else {
        if (inputAwaitsRead_) return;
        const bool waits = readerWaits();
        // More is asked for when it would go: once the firmware waits, or once a key was read (an Enter may follow).
        if (inputNext_ >= input_.size() && !waits && !lastTypedKey_) return;
        if (!moreInput()) return;
        // In "a\r" the carriage return goes as soon as the "a" is read, without waiting for the
        // firmware. In "\r\r" the second follows no key, so it waits for a reader like any other
        // byte.
        enter = input_[inputNext_] == '\r' && lastTypedKey_;
        if (!enter && !waits) return;
    }
    if (!moreInput()) return;
    const char byte = input_[inputNext_++];
    type(std::string(1, byte), enter ? LossRule::Allowed : LossRule::Fails);
    inputAwaitsRead_ = true;
    // One report of a waiting reader is good for one byte; the next needs a new report or a free
    // buffer with the receive interrupt on.
    readerWaits_ = false;
    lastTypedKey_ = byte != '\r';
    // Each delayed byte is due a delay after the last one was due, whenever the core looked.
    if (script_.inputDelayPs) inputLastPs_ += *script_.inputDelayPs;
}

}  // namespace tdr71x::run
