#include "run/script.h"

#include <algorithm>
#include <cstdio>

#include "text/escapes.h"
#include "text/numbers.h"

namespace tdr71x::run {

namespace {

// How far back from the console's end a pattern is looked for: a wait
// whose text never comes costs the same at every byte of a long run.
constexpr std::size_t kMatchWindow = 64 * 1024;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string describe(const Step& step) {
    return std::visit(
        Overloaded{
            [](const WaitText& s) { return "wait for the console to show " + text::quotedText(s.text); },
            [](const WaitMatch& s) { return "wait for the console to match " + text::quotedText(s.pattern.source()); },
            [](const TypeText& s) { return "type " + text::quotedText(s.bytes); },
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
        },
        step);
}

bool Script::hasExpectations() const {
    return std::any_of(steps.begin(), steps.end(), [](const Step& s) {
        return !std::holds_alternative<TypeText>(s) && !std::holds_alternative<TypeFault>(s) &&
               !std::holds_alternative<PressReset>(s);
    });
}

ScriptRunner::ScriptRunner(Script script, model::Board& board, const Recorder& recorder)
    : script_(std::move(script)), board_(board), device_(board.device()), recorder_(recorder) {
    for (const Step& s : script_.steps) outcomes_.push_back(StepOutcome{describe(s), false, std::nullopt});
    device_.lpuart(0).characterRead.connect([this] {
        inputAwaitsRead_ = false;
        // The next byte goes when the core looks at the script, at an event: this one.
        if (inputNext_ < script_.input.size()) wakeAt(device_.nowPs());
    });
    // A byte still unread at a reset is gone with it: the next one goes once the receiver is on again.
    device_.resetDone.connect([this](model::ResetKind) { inputAwaitsRead_ = false; });
}

ScriptRunner::~ScriptRunner() { cancelWakes(); }

void ScriptRunner::restart(Script script) {
    cancelWakes();
    script_ = std::move(script);
    outcomes_.clear();
    for (const Step& s : script_.steps) outcomes_.push_back(StepOutcome{describe(s), false, std::nullopt});
    state_ = State::Running;
    failure_.clear();
    next_ = 0;
    stepStartPs_.reset();
    deadlineSetFor_.reset();
    consoleCursor_ = 0;
    consoleMatched_ = 0;
    resetsSeen_ = 0;
    failScanFrom_ = 0;
    inputNext_ = 0;
    inputAwaitsRead_ = false;
    inputLastPs_ = device_.nowPs();
    inputDueScheduled_.reset();
    source_ = nullptr;
}

void ScriptRunner::wakeAt(std::uint64_t timePs) {
    // Drop those already run, so that the list stays as short as the events pending.
    std::erase_if(wakes_, [this](model::VirtualClock::EventId id) { return !device_.clock().pending(id); });
    wakes_.push_back(device_.clock().wakeAt(timePs));
}

void ScriptRunner::cancelWakes() {
    for (const model::VirtualClock::EventId id : wakes_) device_.clock().cancel(id);
    wakes_.clear();
}

std::optional<std::size_t> ScriptRunner::current() const {
    if (next_ < script_.steps.size()) return next_;
    return std::nullopt;
}

void ScriptRunner::fail(std::string why) {
    if (state_ != State::Running) return;
    state_ = State::Failed;
    failure_ = std::move(why);
}

void ScriptRunner::advance() {
    if (state_ != State::Running) return;
    checkFailTexts();
    feedInput();
    while (state_ == State::Running && next_ < script_.steps.size()) {
        if (!stepStartPs_) stepStartPs_ = device_.nowPs();  // the first step
        if (deadlineSetFor_ != next_) {
            deadlineSetFor_ = next_;
            // The core looks at the script between slices, and while it sleeps only at
            // events: a step that ends at a given time gets one.
            if (const std::optional<std::uint64_t> ends = deadline(script_.steps[next_]))
                wakeAt(*stepStartPs_ + *ends);
        }
        const Step& step = script_.steps[next_];
        if (!stepDone(step)) break;
        // The core looks at the script at the first instruction boundary at or
        // after a step's time: the next step starts at the time this one was
        // due, not at that look, so that delays chain exactly.
        const std::uint64_t endPs = dueEnd(step).value_or(device_.nowPs());
        outcomes_[next_].done = true;
        outcomes_[next_].timePs = std::holds_alternative<Delay>(step) ? endPs : device_.nowPs();
        ++next_;
        stepStartPs_ = endPs;
    }
    if (state_ == State::Running && next_ == script_.steps.size() && script_.hasExpectations())
        state_ = State::Passed;
}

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
    const std::uint64_t waited = now - *stepStartPs_;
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
                consoleMatched_ = 0;
                return true;
            },
            [&](const TypeText& s) {
                board_.terminal().type(s.bytes);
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
            [&](const ExpectReset& s) {
                const auto& resets = recorder_.resets();
                for (; resetsSeen_ < resets.size(); ++resetsSeen_) {
                    if (resets[resetsSeen_].timePs < *stepStartPs_) continue;
                    if (resets[resetsSeen_].cause == s.cause) {
                        ++resetsSeen_;
                        return true;
                    }
                }
                return s.withinPs ? expire(s.withinPs, "none came") : false;
            },
        },
        step);
}

void ScriptRunner::checkFailTexts() {
    const std::string& console = recorder_.console();
    for (const std::string& text : script_.failTexts) {
        if (text.empty()) continue;
        const std::size_t from = failScanFrom_ >= text.size() ? failScanFrom_ - text.size() + 1 : 0;
        if (console.find(text, from) != std::string::npos) {
            fail("the console showed the failure text " + text::quotedText(text));
            return;
        }
    }
    failScanFrom_ = console.size();
}

void ScriptRunner::feedInput() {
    if (inputNext_ >= script_.input.size() && !source_) return;
    const std::uint64_t now = device_.nowPs();
    if (script_.inputDelayPs) {
        const std::uint64_t due = inputLastPs_ + *script_.inputDelayPs;
        if (now < due) {
            // The core looks at the script at events: the byte's time gets one.
            if (inputDueScheduled_ != due) wakeAt(due);
            inputDueScheduled_ = due;
            return;
        }
    } else if (inputAwaitsRead_ || !device_.lpuart(0).receiverOn()) {
        return;
    }
    if (inputNext_ >= script_.input.size()) {
        std::optional<std::string> more = source_();
        if (!more) {
            source_ = nullptr;
            return;
        }
        script_.input += *more;
        if (inputNext_ >= script_.input.size()) return;
    }
    board_.terminal().type(static_cast<std::uint8_t>(script_.input[inputNext_++]));
    inputAwaitsRead_ = true;
    // Each delayed byte is due a delay after the last one was due, whenever the core looked.
    if (script_.inputDelayPs) inputLastPs_ += *script_.inputDelayPs;
}

}  // namespace tdr71x::run
