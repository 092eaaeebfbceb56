#include "virtual_clock.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tdr71x::model {

namespace {

// cycles * 10^12 + remainder (below 2^32) stays below 2^64 up to here.
constexpr std::uint64_t kCyclesIn64Bits = (std::numeric_limits<std::uint64_t>::max() - 0xFFFFFFFFULL) / kPsPerSecond;
// Picoseconds times any clock (below 2^32 Hz), plus 10^12 (below 2^40), stay below 2^64 up to here.
constexpr std::uint64_t kPsIn64BitsAtAnyClock = 0xFFFFFF00ULL;

}  // namespace

VirtualClock::EventId VirtualClock::at(std::uint64_t timePs, Action action, Kind kind) {
    const EventId id = nextId_++;
    const std::uint64_t when = std::max(timePs, now_);
    queue_.emplace(Key{when, id}, Event{std::move(action), kind});
    times_.emplace(id, when);
    return id;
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
        auto node = queue_.extract(queue_.begin());
        times_.erase(node.key().second);
        now_ = node.key().first;
        node.mapped().action();  // may schedule or cancel further events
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
    std::uint64_t ps;
    if (cycles <= kCyclesIn64Bits) {  // the usual short stretch: 64-bit arithmetic suffices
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

}  // namespace tdr71x::model
