/*
 * Runs scheduled events in time order and converts clock cycles to picoseconds. queue_ is ordered
 * by time, then id, and times_ maps the id of each waiting event to its time, so both must gain
 * and lose entries together. advanceCycles turns cycles into a target time and hands it to
 * advanceTo, where the events run; cyclesUntil works out the inverse from the same remainder
 * without moving time.
 */
#include "virtual_clock.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "snapshot.h"

namespace tdr71x::model {

namespace {

// cycles * 10^12 + remainder (below 2^32) stays below 2^64 up to here.
constexpr std::uint64_t kCyclesIn64Bits = (std::numeric_limits<std::uint64_t>::max() - 0xFFFFFFFFULL) / kPsPerSecond;
// Picoseconds times any clock (below 2^32 Hz), plus 10^12 (below 2^40), stay below 2^64 up to here.
constexpr std::uint64_t kPsIn64BitsAtAnyClock = 0xFFFFFF00ULL;

}  // namespace

VirtualClock::EventId VirtualClock::at(std::uint64_t timePs, Action action, Kind kind) {
    return schedule(timePs, kNoSource, 0, kind, std::move(action));
}

VirtualClock::EventId VirtualClock::wakeAt(std::uint64_t timePs) {
    // With neither a source nor an action, advanceTo calls nothing for it but still counts it as
    // run.
    return schedule(timePs, kNoSource, 0, Kind::Loud, {});
}

VirtualClock::EventId VirtualClock::schedule(std::uint64_t timePs, SourceId source, std::uint32_t what, Kind kind,
                                             Action action) {
    // Ids only grow, and as the second half of the key they put events due at the same time in
    // scheduling order.
    const EventId id = nextId_++;
    // A time already past becomes now, so that running the event cannot turn now_ back.
    const std::uint64_t when = std::max(timePs, now_);
    queue_.emplace(Key{when, id}, Event{source, what, kind, std::move(action)});
    times_.emplace(id, when);
    return id;
}

VirtualClock::SourceId VirtualClock::addSource(std::string name, std::function<void(std::uint32_t)> handler) {
    if (name.empty()) throw std::logic_error("an event source needs a name");
    sources_.push_back(Source{std::move(name), std::move(handler)});
    return static_cast<SourceId>(sources_.size() - 1);
}

void VirtualClock::removeSource(SourceId source) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (it->second.source == source) {
            times_.erase(it->first.second);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    // The slot is blanked, not erased: a SourceId is an index into sources_, and erasing would
    // shift the ids of the sources after it.
    sources_.at(source) = Source{};
}

void VirtualClock::cancel(EventId id) {
    const auto it = times_.find(id);
    if (it == times_.end()) return;
    queue_.erase(Key{it->second, id});
    times_.erase(it);
}

std::optional<std::uint64_t> VirtualClock::nextEventTime() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
}

std::optional<std::uint64_t> VirtualClock::nextLoudEventTime() const {
    for (const auto& [key, event] : queue_)
        if (event.kind == Kind::Loud) return key.first;
    return std::nullopt;
}

std::size_t VirtualClock::advanceTo(std::uint64_t timePs) {
    std::size_t ran = 0;
    while (!queue_.empty() && queue_.begin()->first.first <= timePs) {
        // Taken out of both maps before it runs, so the handler may schedule or cancel freely: its
        // own id is no longer pending, and the node keeps the event alive until the call returns.
        auto node = queue_.extract(queue_.begin());
        times_.erase(node.key().second);
        now_ = node.key().first;
        // Either may schedule or cancel further events.
        const Event& event = node.mapped();
        if (event.action)
            event.action();
        else if (event.source != kNoSource)
            sources_[event.source].handler(event.what);
        ++ran;
    }
    now_ = std::max(now_, timePs);
    return ran;
}

std::uint64_t VirtualClock::cyclesUntil(std::uint64_t timePs, std::uint32_t hz) const {
    if (timePs <= now_ || hz == 0) return 0;
    // advanceCycles(n) reaches now_ + floor((n * 10^12 + remainder) / hz): the
    // least n for which that is timePs or later.
    const std::uint64_t remainder = hz == remainderHz_ ? remainder_ : 0;
    // The usual case, a time within a few milliseconds: 64-bit arithmetic suffices.
    if (timePs - now_ <= kPsIn64BitsAtAnyClock) {
        // Rounds up to whole cycles. At 32768 Hz with no remainder, one cycle reaches 30,517,578
        // ps: a time that far off needs 1 cycle, and one a picosecond later needs 2.
        const std::uint64_t need64 = (timePs - now_) * hz;
        if (need64 <= remainder) return 0;
        return (need64 - remainder + kPsPerSecond - 1) / kPsPerSecond;
    }
    const unsigned __int128 need = static_cast<unsigned __int128>(timePs - now_) * hz;
    if (need <= remainder) return 0;
    const unsigned __int128 n = (need - remainder + kPsPerSecond - 1) / kPsPerSecond;
    return n > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                         : static_cast<std::uint64_t>(n);
}

std::size_t VirtualClock::advanceCycles(std::uint64_t cycles, std::uint32_t hz) {
    if (hz == 0) throw std::logic_error("virtual clock advanced by cycles of a stopped clock");
    if (hz != remainderHz_) {
        remainderHz_ = hz;
        remainder_ = 0;
    }
    // Recorded before the remainder is updated and before any event runs, so it describes the
    // start of the stretch even to a handler called within it.
    lastCycleAdvance_ = CycleAdvance{now_, remainder_, cycles, hz, lastCycleAdvance_.count + 1};
    std::uint64_t ps;
    if (cycles <= kCyclesIn64Bits) {  // the usual short stretch: 64-bit arithmetic suffices
        // One cycle at 32768 Hz gives 30,517,578 ps and leaves a remainder of 4096. The eighth
        // single cycle finds 28,672 left over, gives 30,517,579 ps and brings the remainder back
        // to 0.
        const std::uint64_t total = cycles * kPsPerSecond + remainder_;
        ps = total / hz;
        remainder_ = total % hz;
    } else {
        const unsigned __int128 total = static_cast<unsigned __int128>(cycles) * kPsPerSecond + remainder_;
        ps = static_cast<std::uint64_t>(total / hz);
        remainder_ = static_cast<std::uint64_t>(total % hz);
    }
    return advanceTo(now_ + ps);
}

void VirtualClock::archiveState(StateArchive& a) {
    std::vector<std::string> names;
    for (const Source& s : sources_) names.push_back(s.name);
    struct Saved {
        std::uint64_t timePs = 0;
        EventId id = 0;
        SourceId source = kNoSource;
        std::uint32_t what = 0;
        Kind kind = Kind::Loud;
        void archiveState(StateArchive& archive) { archive.fields(timePs, id, source, what, kind); }
    };
    std::vector<Saved> events;
    if (!a.loading()) {
        for (const auto& [key, event] : queue_) {
            if (event.action) throw SnapshotError("the clock holds an event of a test's own: it cannot be saved");
            events.push_back({key.first, key.second, event.source, event.what, event.kind});
        }
    }
    // Loading overwrites names, so this clock's own list is kept aside to compare with.
    const std::vector<std::string> ours = names;
    a.fields(now_, nextId_, remainderHz_, remainder_, names, events);
    if (!a.loading()) return;
    if (names != ours) a.malformed("its events come from other sources");
    queue_.clear();
    times_.clear();
    for (const Saved& e : events) {
        if (e.source != kNoSource && (e.source >= sources_.size() || sources_[e.source].name.empty()))
            a.malformed("an event's source is gone");
        // The saved id is kept, not drawn anew: components hold such ids to cancel their events,
        // and the order of events due at the same time depends on them.
        queue_.emplace(Key{e.timePs, e.id}, Event{e.source, e.what, e.kind, {}});
        times_.emplace(e.id, e.timePs);
    }
}

}  // namespace tdr71x::model
