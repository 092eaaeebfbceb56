// Real-time pacing: maps virtual time onto wall time, so that a run at device
// speed sleeps the host thread until the wall time of the next thing that
// happens instead of spinning through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tdr71x::emu {

// The host's clock, behind an interface so tests can run pacing without waiting.
class WallClock {
public:
    using Duration = std::chrono::nanoseconds;

    virtual ~WallClock() = default;
    virtual Duration now() = 0;
    // Sleeps until `wall`, or less if wake() is called meanwhile (from any thread).
    virtual void sleepUntil(Duration wall) = 0;
    virtual void wake() = 0;
};

class SteadyWallClock final : public WallClock {
public:
    Duration now() override;
    void sleepUntil(Duration wall) override;
    void wake() override;

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

class Pacer {
public:
    // `speed`: virtual seconds per wall second (1 is the device's own speed).
    Pacer(WallClock& clock, double speed) : clock_(clock), speed_(speed) {}

    // Ties the virtual time `nowPs` to the wall time now.
    void anchor(std::uint64_t nowPs);

    // Sleeps until the wall time of `targetPs`. Returns the virtual time the
    // wall clock has reached: `targetPs`, or earlier when woken.
    std::uint64_t waitUntil(std::uint64_t targetPs);

    void wake() { clock_.wake(); }

private:
    WallClock::Duration wallOf(std::uint64_t ps) const;

    WallClock& clock_;
    double speed_;
    std::uint64_t anchorPs_ = 0;
    WallClock::Duration anchorWall_{};
};

}  // namespace tdr71x::emu
