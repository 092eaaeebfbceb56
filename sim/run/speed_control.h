// The pace of a board that a front end can change while it runs: real time,
// a chosen speed, as fast as possible, or paused.
//
// It is the wall clock the emulator core paces itself by (the core runs with
// real-time pacing at speed 1 against it): its time runs at the chosen speed,
// stands still while paused, and, as fast as possible, jumps to whatever time
// the core waits for. A change of pace takes effect in a sleep that is going
// on, and the clock's time never jumps back, so the core neither races to
// catch up after a pause nor loses its place after a fast stretch.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "emu/pacer.h"

namespace tdr71x::run {

struct Pace {
    static constexpr double kMinSpeed = 0.01;
    static constexpr double kMaxSpeed = 1000.0;

    double speed = 1.0;  // virtual seconds per wall second, kMinSpeed to kMaxSpeed (1 is real time)
    bool fast = false;   // as fast as possible instead
    bool paused = false;

    bool operator==(const Pace&) const = default;
};

// The factors the command line and the debugger's monitor take, as the browser board's page offers them.
inline constexpr double kMinSpeedFactor = 0.1;
inline constexpr double kMaxSpeedFactor = 100.0;

// The pace a user names: "fast" (as fast as possible), "realtime" (1x) or a
// factor of real time from 0.1x to 100x ("2x", "0.25x"). std::invalid_argument,
// one line quoting the word, for anything else.
Pace parsePace(std::string_view word);
// "as fast as possible", "real time", "2x real time"; ", paused" after it while paused.
std::string describe(const Pace& pace);

class SpeedControl final : public emu::WallClock {
public:
    explicit SpeedControl(Pace pace = {});

    // From any thread.
    Pace pace() const;
    // Throws std::invalid_argument for a speed outside kMinSpeed to kMaxSpeed.
    void setSpeed(double speed);
    void setFast();
    void setPaused(bool paused);
    // The whole of it at once: a pace changed for a while is put back as it was.
    void setPace(Pace pace);

    // emu::WallClock, for the core's pacer.
    Duration now() override;
    void sleepUntil(Duration wall) override;
    void wake() override;

private:
    static Duration realNow();
    Duration nowAt(Duration real) const;  // with mutex_ held
    void change(Pace pace);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    Pace pace_;
    Duration base_{};      // the clock's time at baseReal_
    Duration baseReal_{};  // the host's steady time of the last change
    bool woken_ = false;
};

}  // namespace tdr71x::run
