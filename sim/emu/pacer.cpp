/*
 * Converts between virtual picoseconds and wall nanoseconds along a line through one anchor point,
 * and sleeps until a virtual time is due. anchor() sets the point that the conversions in both
 * directions start from.
 */
#include "pacer.h"

#include <algorithm>

namespace tdr71x::emu {

namespace {

// Behind the wall clock by more than this, pacing starts afresh rather than
// racing to catch up.
constexpr auto kMaxLag = std::chrono::milliseconds(50);

}  // namespace

WallClock::Duration SteadyWallClock::now() {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

void SteadyWallClock::sleepUntil(Duration wall) {
    const std::chrono::steady_clock::time_point until{std::chrono::duration_cast<std::chrono::steady_clock::duration>(wall)};
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, until, [&] { return woken_; });
    // Cleared only after the wait, so a wake() that came before it ends this sleep at once.
    woken_ = false;
}

void SteadyWallClock::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_all();
}

void Pacer::anchor(std::uint64_t nowPs) {
    anchorPs_ = nowPs;
    anchorWall_ = clock_.now();
}

WallClock::Duration Pacer::wallOf(std::uint64_t ps) const {
    // At speed 2, 3,000,000 ps past the anchor become 1500 ns.
    const double ns = static_cast<double>(ps - anchorPs_) / 1000.0 / speed_;
    return anchorWall_ + WallClock::Duration(static_cast<WallClock::Duration::rep>(ns));
}

std::uint64_t Pacer::waitUntil(std::uint64_t targetPs) {
    // The unsigned subtraction in wallOf() needs a target past the anchor.
    if (targetPs <= anchorPs_) return targetPs;
    const WallClock::Duration target = wallOf(targetPs);
    WallClock::Duration now = clock_.now();
    if (now - target > kMaxLag) {
        anchor(targetPs);
        return targetPs;
    }
    if (now < target) {
        clock_.sleepUntil(target);
        now = clock_.now();
    }
    if (now >= target) return targetPs;
    // Woken early: the inverse of wallOf(), capped at the target.
    const double reachedPs = static_cast<double>((now - anchorWall_).count()) * 1000.0 * speed_;
    return std::min(targetPs, anchorPs_ + static_cast<std::uint64_t>(std::max(0.0, reachedPs)));
}

}  // namespace tdr71x::emu
