/*
 * Moves an emulated board to another place in its run by restoring a snapshot and replaying from
 * there. checkpoint fills an ordered history as the run goes on, and noteInput records outside
 * input with its position and time. Going back, put restores a stored snapshot and runTo runs
 * forward, giving the recorded inputs again where they came; findBack counts on a replay halting
 * the same way twice. settle ends a jump: it tells the listeners and drops a future that hung on
 * inputs still ahead. Named snapshots stand apart from the history, which starts afresh when one
 * is loaded.
 */
#include "run/time_travel.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_set>

namespace tdr71x::run {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

double hostSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view toString(TimeTravel::Arrival arrival) {
    switch (arrival) {
        case TimeTravel::Arrival::There: return "there";
        case TimeTravel::Arrival::BeforeHistory: return "before the history";
        case TimeTravel::Arrival::Stuck: return "stuck";
    }
    return "?";
}

// A snapshot kept in the history: its sections shared with its neighbour's
// where they are the same bytes.
struct TimeTravel::Stored {
    std::uint64_t position = 0;
    std::uint64_t timePs = 0;
    std::uint64_t ran = 0;  // instructions run, not skipped, up to it
    std::vector<std::pair<std::string, Bytes>> sections;
};

TimeTravel::TimeTravel(emu::EmuCore& core, Save save, Restore restore, Run run, Options options)
    : core_(core),
      save_(std::move(save)),
      restore_(std::move(restore)),
      run_(std::move(run)),
      options_(options),
      spacing_(options.spacing) {}

// Defined here, where Stored is a complete type, as deleting the unique_ptr elements of history_
// needs.
TimeTravel::~TimeTravel() = default;

std::uint64_t TimeTravel::position() const { return core_.instructions(); }

std::optional<std::uint64_t> TimeTravel::start() const {
    if (history_.empty()) return std::nullopt;
    return history_.front()->position;
}

std::uint64_t TimeTravel::startTimePs() const { return history_.empty() ? 0 : history_.front()->timePs; }

std::size_t TimeTravel::snapshots() const { return history_.size(); }
std::uint64_t TimeTravel::bytes() const { return bytes_; }

// Halts that a replay runs on from. runTo sorts out the instruction and time limits before it
// asks, so any other reason ends the replay as Stuck.
bool TimeTravel::passable(const emu::Halt& halt) {
    switch (halt.reason) {
        case core::HaltReason::AddressBreakpoint:
        case core::HaltReason::Watchpoint:
        case core::HaltReason::Fault:
        case core::HaltReason::Condition:
        case core::HaltReason::StopRequested: return true;
        default: return false;
    }
}

// ---- Going forward.

void TimeTravel::checkpoint() {
    const std::uint64_t ran = core_.instructions() - core_.instructionsSkipped();
    // The position test comes before the subtraction: after a step back the board may stand behind
    // the newest snapshot, where the unsigned difference could wrap. It also keeps history_ in
    // ascending order.
    const bool due = history_.empty() ||
                     (position() > history_.back()->position && ran - history_.back()->ran >= options_.interval &&
                      hostSeconds() - lastSnapshotSeconds_ >= spacing_);
    if (due) {
        const double begun = hostSeconds();
        model::Snapshot snapshot;
        save_(snapshot);
        store(std::move(snapshot));
        lastSnapshotSeconds_ = hostSeconds();
        // A board whose state grows (a long run's records) costs more to
        // save: the next one waits longer, so that saving stays a small share
        // of the run's time.
        spacing_ = std::max(options_.spacing, (lastSnapshotSeconds_ - begun) * options_.spacingPerSaveTime);
    }
}

void TimeTravel::store(model::Snapshot snapshot) {
    auto stored = std::make_unique<Stored>();
    stored->position = position();
    stored->timePs = core_.device().nowPs();
    stored->ran = core_.instructions() - core_.instructionsSkipped();
    const Stored* before = history_.empty() ? nullptr : history_.back().get();
    for (model::Snapshot::Section& s : snapshot.release()) {
        Bytes shared;
        if (before) {
            for (const auto& [name, bytes] : before->sections)
                if (name == s.name && *bytes == s.bytes) shared = bytes;
        }
        if (!shared) {
            bytes_ += s.bytes.size();
            shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(s.bytes));
        }
        stored->sections.emplace_back(std::move(s.name), std::move(shared));
    }
    history_.push_back(std::move(stored));
    if (bytes_ > options_.maxBytes) thin();
}

void TimeTravel::thin() {
    // Every other snapshot of the older half, the first kept: the history
    // still reaches back to the start, with stops further apart.
    while (bytes_ > options_.maxBytes && history_.size() > 2) {
        const std::size_t half = history_.size() / 2;
        std::vector<std::unique_ptr<Stored>> kept;
        for (std::size_t i = 0; i < history_.size(); ++i)
            if (i >= half || i % 2 == 0) kept.push_back(std::move(history_[i]));
        history_ = std::move(kept);
        // Counts each buffer once, by its address. Subtracting the full size of a dropped snapshot
        // would also take off bytes that a neighbour still holds.
        std::unordered_set<const std::vector<std::uint8_t>*> seen;
        bytes_ = 0;
        for (const auto& stored : history_)
            for (const auto& [name, bytes] : stored->sections)
                if (seen.insert(bytes.get()).second) bytes_ += bytes->size();
    }
}

void TimeTravel::forgetAhead() {
    const std::uint64_t now = position();
    const std::uint64_t nowPs = core_.device().nowPs();
    while (!history_.empty() && history_.back()->position > now) history_.pop_back();
    // An input at the current position may still lie ahead in time, when the clock ran on without
    // an instruction; hence both tests.
    std::erase_if(inputs_, [&](const Input& i) { return i.position > now || i.timePs > nowPs; });
    std::unordered_set<const std::vector<std::uint8_t>*> seen;
    bytes_ = 0;
    for (const auto& stored : history_)
        for (const auto& [name, bytes] : stored->sections)
            if (seen.insert(bytes.get()).second) bytes_ += bytes->size();
}

void TimeTravel::settle() {
    jumped.emit();
    const std::uint64_t now = position();
    const std::uint64_t nowPs = core_.device().nowPs();
    // With no recorded input ahead, the snapshots ahead stay and goTo can still jump to them. With
    // one ahead, they show a future that depends on that input, so both are dropped together.
    if (std::any_of(inputs_.begin(), inputs_.end(), [&](const Input& i) { return i.position > now || i.timePs > nowPs; }))
        forgetAhead();
}

// Only records the input; runTo calls it when a replay comes to the same place. Inputs must be
// noted in order of arrival, because runTo walks the list from front to back.
void TimeTravel::noteInput(std::function<void()> input) {
    inputs_.push_back(Input{position(), core_.device().nowPs(), std::move(input)});
}

// ---- Going back.

const TimeTravel::Stored* TimeTravel::latestAtOrBefore(std::uint64_t position) const {
    const Stored* found = nullptr;
    for (const auto& s : history_) {
        if (s->position > position) break;
        found = s.get();
    }
    return found;
}

const TimeTravel::Stored* TimeTravel::latestAtOrBeforeTime(std::uint64_t timePs) const {
    const Stored* found = nullptr;
    for (const auto& s : history_) {
        if (s->timePs > timePs) break;
        found = s.get();
    }
    return found;
}

// Copies the bytes, so the stored snapshot can be restored again. Telling the listeners is left to
// the callers, as findBack restores several snapshots before it is done.
void TimeTravel::put(const Stored& stored) {
    model::Snapshot snapshot;
    for (const auto& [name, bytes] : stored.sections) snapshot.add(model::Snapshot::Section{name, *bytes});
    restore_(snapshot);
}

emu::Halt TimeTravel::here(core::HaltReason reason) const {
    emu::Halt halt;
    halt.reason = reason;
    halt.timePs = core_.device().nowPs();
    halt.registers = core_.registers();
    return halt;
}

// The position must not be behind the current one: the unsigned difference would wrap into a huge
// count.
emu::Halt TimeTravel::runStretch(std::uint64_t position, std::optional<std::uint64_t> timePs) {
    const std::uint64_t now = this->position();
    return run_(position - now, timePs.value_or(kNever));
}

// Runs on over passable halts until the position or the time is reached, whichever comes first;
// onHalt can end it early by returning true. Example: from 100 to 200 with an input at 120, it
// runs 20 instructions, applies the input and runs the other 80.
TimeTravel::Ran TimeTravel::runTo(std::uint64_t position, std::optional<std::uint64_t> timePs,
                                  const std::function<bool(const emu::Halt&)>& onHalt) {
    Ran ran{here(core::HaltReason::InstructionLimit), Arrival::There};
    const auto reached = [&] {
        return this->position() >= position || (timePs && core_.device().nowPs() >= *timePs);
    };
    // An input at exactly the present position and time counts as still to come, so it is given
    // again after a restore to that place.
    auto input = std::find_if(inputs_.begin(), inputs_.end(), [&](const Input& i) {
        return i.position > this->position() || (i.position == this->position() && i.timePs >= core_.device().nowPs());
    });
    std::uint64_t stalled = 0;
    while (!reached()) {
        // The next input on the way, where and when it came.
        const bool inputFirst = input != inputs_.end() && input->position <= position &&
                                (!timePs || input->timePs <= *timePs);
        const std::uint64_t toPosition = inputFirst ? input->position : position;
        std::optional<std::uint64_t> toTime = timePs;
        if (inputFirst) toTime = input->timePs;
        const std::uint64_t before = this->position();
        const std::uint64_t beforePs = core_.device().nowPs();
        if (before < toPosition || (toTime && beforePs < *toTime)) {
            // To the input's position, then, asleep, to its time (at most one instruction more is never run).
            ran.halt = before < toPosition ? runStretch(toPosition, toTime) : runStretch(before + 1, toTime);
            if (ran.halt.reason != core::HaltReason::InstructionLimit && ran.halt.reason != core::HaltReason::TimeLimit) {
                if (!passable(ran.halt)) {
                    ran.arrival = Arrival::Stuck;
                    return ran;
                }
                if (onHalt && onHalt(ran.halt)) return ran;
            }
        }
        // At its position an input still waits for its time, as it may have come while the core
        // slept; once the core is past the position, it is given without regard to the time.
        if (inputFirst && this->position() >= input->position &&
            (core_.device().nowPs() >= input->timePs || this->position() > input->position)) {
            input->apply();
            ++input;
        }
        // A core that neither moves nor lets time pass halts where it is.
        stalled = this->position() == before && core_.device().nowPs() == beforePs ? stalled + 1 : 0;
        // The count falls back to 0 as soon as the position or the time changes, so it takes three
        // passes in a row without either to give up.
        if (stalled > 2) {
            ran.arrival = Arrival::Stuck;
            return ran;
        }
    }
    return ran;
}

// Picks the shorter way. With snapshots at 100, 400 and 900 and the board at 500, going to 700
// just runs on, 950 restores 900 and runs 50, 450 restores 400 and runs 50, and 50 ends at the
// first snapshot with BeforeHistory.
TimeTravel::Arrival TimeTravel::goTo(std::uint64_t position) {
    const std::uint64_t now = this->position();
    if (position == now) {
        jumped.emit();
        return Arrival::There;
    }
    // Ahead, from where the board is: the latest snapshot before it may be nearer.
    const Stored* from = latestAtOrBefore(position);
    if (position > now && (!from || from->position <= now)) {
        const Arrival arrival = runTo(position, std::nullopt).arrival;
        jumped.emit();
        return arrival;
    }
    if (!from) {
        if (history_.empty()) return Arrival::BeforeHistory;
        put(*history_.front());
        settle();
        return Arrival::BeforeHistory;
    }
    put(*from);
    const Arrival arrival = runTo(position, std::nullopt).arrival;
    settle();
    return arrival;
}

TimeTravel::Arrival TimeTravel::goToTime(std::uint64_t timePs) {
    const std::uint64_t nowPs = core_.device().nowPs();
    if (timePs == nowPs) {
        jumped.emit();
        return Arrival::There;
    }
    const Stored* from = latestAtOrBeforeTime(timePs);
    if (timePs > nowPs && (!from || from->timePs <= nowPs)) {
        // The position is left open, so that the time alone ends the run.
        const Arrival arrival = runTo(kNever, timePs).arrival;
        jumped.emit();
        return arrival;
    }
    if (!from) {
        if (history_.empty()) return Arrival::BeforeHistory;
        put(*history_.front());
        settle();
        return Arrival::BeforeHistory;
    }
    put(*from);
    const Arrival arrival = runTo(kNever, timePs).arrival;
    settle();
    return arrival;
}

TimeTravel::Back TimeTravel::stepBack() {
    const std::uint64_t now = position();
    const std::optional<std::uint64_t> first = start();
    if (!first || now <= *first) {
        if (first) {
            put(*history_.front());
            settle();
        }
        return Back{Arrival::BeforeHistory, here(core::HaltReason::InstructionLimit)};
    }
    // Nothing is undone instruction by instruction: goTo restores a snapshot at or before the
    // target and replays up to it, so the cost grows with the distance between snapshots.
    const Arrival arrival = goTo(now - 1);
    return Back{arrival, here(core::HaltReason::InstructionLimit)};
}

// Replays an interval twice. The first pass numbers its halts and keeps the number of the last
// hit, as only the end of the interval shows which one was last; the second stops at that number.
// With five halts and hits at the second and fourth, it stops at the fourth. Without a hit the
// board is left where the search ended, and the caller must place it.
std::optional<TimeTravel::Found> TimeTravel::findBack(const std::function<bool(const emu::Halt&)>& hit) {
    const std::uint64_t present = position();
    // Interval by interval, the latest first: its hits, the last one wins.
    std::uint64_t end = present;
    for (std::size_t k = history_.size(); k-- > 0;) {
        const Stored& from = *history_[k];
        // Skips snapshots at or ahead of the present. With ones at 100 and 400 and the present at
        // 500, the first replay covers 400 to 500 and the next 100 to 401, so a hit at 400 itself
        // is still seen.
        if (from.position >= end) continue;
        put(from);
        std::optional<std::uint64_t> last;  // the hit's number among the halts of the interval
        std::uint64_t halts = 0;
        runTo(end, std::nullopt, [&](const emu::Halt& h) {
            ++halts;
            // The strict comparison leaves out a hit at the present place, or going back from a
            // breakpoint would find that same breakpoint again.
            if (position() < end && hit(h)) last = halts;
            return false;
        });
        if (last) {
            put(from);
            std::uint64_t count = 0;
            Found found;
            runTo(end, std::nullopt, [&](const emu::Halt& h) {
                if (++count < *last) return false;
                found = Found{h, position()};
                return true;
            });
            jumped.emit();
            return found;
        }
        // The interval before ends after this snapshot's position: a snapshot
        // taken where the core halted at a breakpoint or watchpoint goes on past
        // it, so its hit is the earlier interval's to find.
        end = std::min(present, from.position + 1);
    }
    return std::nullopt;
}

TimeTravel::Back TimeTravel::continueBack() {
    const auto hit = [](const emu::Halt& h) {
        return h.reason == core::HaltReason::AddressBreakpoint || h.reason == core::HaltReason::Watchpoint;
    };
    std::optional<Found> found = findBack(hit);
    if (found && found->halt.reason == core::HaltReason::Watchpoint) {
        // The core halts at the accessing instruction, before its access; going
        // back, the stop is told after it, and the debugger steps back over it
        // (GDB does, as it steps over it going forward).
        const emu::Halt after = run_(1, kNever);
        if (after.reason != core::HaltReason::InstructionLimit) return Back{Arrival::Stuck, after};
        emu::Halt told = here(core::HaltReason::Watchpoint);
        // The halt made by here has only the reason, time and registers set, so the watchpoint's
        // details are taken from the halt found.
        told.watch = found->halt.watch;
        settle();
        return Back{Arrival::There, told};
    }
    if (found) {
        settle();
        return Back{Arrival::There, found->halt};
    }
    if (!history_.empty()) put(*history_.front());
    settle();
    return Back{Arrival::BeforeHistory, here(core::HaltReason::InstructionLimit)};
}

// ---- Named snapshots.

void TimeTravel::saveNamed(const std::string& name) {
    model::Snapshot snapshot;
    // Saved before the old snapshot of that name is erased, so a save that throws leaves the old
    // one in place.
    save_(snapshot);
    std::erase_if(named_, [&](const auto& n) { return n.first == name; });
    named_.emplace_back(name, std::move(snapshot));
}

bool TimeTravel::loadNamed(const std::string& name) {
    const auto it = std::find_if(named_.begin(), named_.end(), [&](const auto& n) { return n.first == name; });
    if (it == named_.end()) return false;
    restore_(it->second);
    // It may lie in another future than the history's: the history starts again here.
    history_.clear();
    inputs_.clear();
    // Cleared before checkpoint, which finds the history empty, stores a snapshot at once and adds
    // its size to this count.
    bytes_ = 0;
    checkpoint();
    jumped.emit();
    return true;
}

std::vector<std::string> TimeTravel::names() const {
    std::vector<std::string> out;
    for (const auto& n : named_) out.push_back(n.first);
    return out;
}

}  // namespace tdr71x::run
