// Virtual time of the device in picoseconds, and the events scheduled on it.
//
// Picoseconds keep RTC seconds, 32.768 kHz ticks and UART bit times exact or
// within a fraction of a nanosecond; 64 bits last for 213 days of device time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

namespace tdr71x::model {

inline constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ULL;
inline constexpr std::uint64_t kPsPerMs = 1'000'000'000ULL;
inline constexpr std::uint64_t kPsPerUs = 1'000'000ULL;

class VirtualClock {
public:
    using EventId = std::uint64_t;
    using Action = std::function<void()>;

    std::uint64_t now() const { return now_; }

    // A quiet event changes only what a read of its own block returns (a
    // flag, a count): it raises no interrupt and nothing else watches it. A
    // running core need not stop for one: its next read brings the device to
    // the read's own time first, and sees it.
    enum class Kind : bool { Loud, Quiet };

    // Schedules `action` at absolute time `timePs` (not before now). Events due
    // at the same time run in the order they were scheduled.
    EventId at(std::uint64_t timePs, Action action, Kind kind = Kind::Loud);
    EventId after(std::uint64_t delayPs, Action action) { return at(now_ + delayPs, std::move(action)); }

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

private:
    using Key = std::pair<std::uint64_t, EventId>;

    std::uint64_t now_ = 0;
    EventId nextId_ = 1;
    struct Event {
        Action action;
        Kind kind;
    };
    std::map<Key, Event> queue_;
    std::unordered_map<EventId, std::uint64_t> times_;
    std::uint32_t remainderHz_ = 0;
    std::uint64_t remainder_ = 0;  // in units of 1 / remainderHz_ picoseconds
};

}  // namespace tdr71x::model
