// Virtual time of the device in picoseconds, and the events scheduled on it.
//
// Picoseconds keep RTC seconds, 32.768 kHz ticks and UART bit times exact or
// within a fraction of a nanosecond; 64 bits last for 213 days of device time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tdr71x::model {

inline constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ULL;
inline constexpr std::uint64_t kPsPerMs = 1'000'000'000ULL;
inline constexpr std::uint64_t kPsPerUs = 1'000'000ULL;

class StateArchive;

class VirtualClock {
public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;
    // Who an event belongs to (see EventSource).
    using SourceId = std::uint32_t;

    std::uint64_t now() const { return now_; }

    // A quiet event changes only what a read of its own block returns (a
    // flag, a count): it raises no interrupt and nothing else watches it. A
    // running core need not stop for one: its next read brings the device to
    // the read's own time first, and sees it.
    enum class Kind : bool { Loud, Quiet };

    // Schedules `action` at absolute time `timePs` (not before now). Events due
    // at the same time run in the order they were scheduled.
    // An event with an action of its own cannot be saved in a snapshot (a
    // test's); the model's are EventSource's.
    EventId at(std::uint64_t timePs, Action action, Kind kind = Kind::Loud);
    EventId after(std::uint64_t delayPs, Action action) { return at(now_ + delayPs, std::move(action)); }
    // An event that does nothing but come: a core that runs stops at it, so
    // that whoever scheduled it can look at the board at that time.
    EventId wakeAt(std::uint64_t timePs);

    // Cancelling an event that already ran or was cancelled is harmless.
    void cancel(EventId id);
    bool pending(EventId id) const { return times_.contains(id); }

    std::optional<std::uint64_t> nextEventTime() const;
    // The next one that is not quiet.
    std::optional<std::uint64_t> nextLoudEventTime() const;

    // Runs every event due up to `timePs` in order, then stands at `timePs`.
    // Returns the number of events run.
    std::size_t advanceTo(std::uint64_t timePs);

    // Advances by `cycles` of a clock of `hz`, carrying the sub-picosecond
    // remainder so long runs of cycles do not drift.
    std::size_t advanceCycles(std::uint64_t cycles, std::uint32_t hz);
    // The cycles of a clock of `hz` from now (counted as advanceCycles counts
    // them, remainder included) to the first one at or after `timePs`.
    std::uint64_t cyclesUntil(std::uint64_t timePs, std::uint32_t hz) const;
    // That remainder, in units of 1 / hz picoseconds, as the next cycles at `hz` start from.
    std::uint64_t cycleRemainder(std::uint32_t hz) const { return hz == remainderHz_ ? remainder_ : 0; }
    // Where the last advanceCycles started, for whoever places a moment
    // inside it to the cycle (a profiler); `count` tells one from the next.
    struct CycleAdvance {
        std::uint64_t startPs = 0, remainder = 0, cycles = 0;
        std::uint32_t hz = 0;
        std::uint64_t count = 0;
    };
    const CycleAdvance& lastCycleAdvance() const { return lastCycleAdvance_; }

    // Snapshots: the time, the queue and the ids to come. The queue is put
    // back into a clock whose sources have the same names in the same order;
    // an event with an action of its own cannot be saved.
    void archiveState(StateArchive& a);

private:
    friend class EventSource;
    using Key = std::pair<std::uint64_t, EventId>;
    static constexpr SourceId kNoSource = ~SourceId{0};

    SourceId addSource(std::string name, std::function<void(std::uint32_t)> handler);
    void removeSource(SourceId source);
    EventId schedule(std::uint64_t timePs, SourceId source, std::uint32_t what, Kind kind, Action action);

    std::uint64_t now_ = 0;
    EventId nextId_ = 1;
    struct Event {
        SourceId source = kNoSource;
        std::uint32_t what = 0;
        Kind kind = Kind::Loud;
        Action action;  // a test's event; empty for a source's and for a wake
    };
    std::map<Key, Event> queue_;
    std::unordered_map<EventId, std::uint64_t> times_;
    std::uint32_t remainderHz_ = 0;
    std::uint64_t remainder_ = 0;  // in units of 1 / remainderHz_ picoseconds
    CycleAdvance lastCycleAdvance_;
    struct Source {
        std::string name;  // empty once the source is gone
        std::function<void(std::uint32_t)> handler;
    };
    std::vector<Source> sources_;
};

// What schedules events on the clock under a name: an event is {source,
// what}, not a closure, and the source's handler is told `what` when it
// comes, so that a queue saved in a snapshot can be put back and still
// reach the right block. Pending events are cancelled when the source goes.
class EventSource {
public:
    using Handler = std::function<void(std::uint32_t what)>;
    using Kind = VirtualClock::Kind;
    using EventId = VirtualClock::EventId;

    EventSource(VirtualClock& clock, std::string name, Handler handler)
        : clock_(clock), id_(clock.addSource(std::move(name), std::move(handler))) {}
    ~EventSource() { clock_.removeSource(id_); }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    EventId at(std::uint64_t timePs, std::uint32_t what, Kind kind = Kind::Loud) {
        return clock_.schedule(timePs, id_, what, kind, {});
    }
    EventId after(std::uint64_t delayPs, std::uint32_t what) { return at(clock_.now() + delayPs, what); }
    VirtualClock& clock() const { return clock_; }

private:
    VirtualClock& clock_;
    VirtualClock::SourceId id_;
};

}  // namespace tdr71x::model
