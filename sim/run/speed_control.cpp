/*
 * Keeps a wall clock as two anchors, a clock time and the host's steady time that belongs to it,
 * and works out the present from them and the pace. The setters hand a new pace to change, which
 * moves both anchors and wakes a sleeper. sleepUntil holds the mutex except while it waits, so a
 * changed pace counts from its next pass on.
 */
#include "run/speed_control.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "text/numbers.h"

namespace tdr71x::run {

Pace parsePace(std::string_view word) {
    if (word == "fast") return Pace{.fast = true};
    if (word == "realtime") return Pace{};
    const std::string what = "the speed \"" + std::string(word) + "\"";
    if (word.size() < 2 || word.back() != 'x' || word.find_first_of(" \t") != std::string_view::npos)
        throw std::invalid_argument(what + " is none of fast, realtime and a factor such as 2x (0.1x to 100x)");
    try {
        return Pace{.speed = text::parseNumber(word.substr(0, word.size() - 1), "the speed factor",
                                               {kMinSpeedFactor, kMaxSpeedFactor})};
    } catch (const text::NumberError&) {
        throw std::invalid_argument(what + " is not a factor from 0.1x to 100x");
    }
}

std::string describe(const Pace& pace) {
    std::string text;
    if (pace.fast) {
        text = "as fast as possible";
    } else if (pace.speed == 1.0) {
        text = "real time";
    } else {
        char factor[32];
        std::snprintf(factor, sizeof factor, "%gx real time", pace.speed);
        text = factor;
    }
    return pace.paused ? text + ", paused" : text;
}

SpeedControl::SpeedControl(Pace pace) : pace_(pace) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(pace.speed >= Pace::kMinSpeed && pace.speed <= Pace::kMaxSpeed))
        throw std::invalid_argument("speed out of range");
    baseReal_ = realNow();
    base_ = baseReal_;
}

SpeedControl::Duration SpeedControl::realNow() {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch());
}

SpeedControl::Duration SpeedControl::nowAt(Duration real) const {
    if (pace_.paused || pace_.fast) return base_;
    // Example: with base_ at 10 s, speed 2 and 3 s of host time since baseReal_, the clock shows
    // 16 s.
    const double elapsed = static_cast<double>((real - baseReal_).count()) * pace_.speed;
    return base_ + Duration(static_cast<Duration::rep>(std::llround(elapsed)));
}

Pace SpeedControl::pace() const {
    std::lock_guard lock(mutex_);
    return pace_;
}

void SpeedControl::change(Pace pace) {
    {
        std::lock_guard lock(mutex_);
        const Duration real = realNow();
        // Must come before the next two assignments: nowAt needs the old anchor and the old pace,
        // or the time run since the last change would be lost.
        base_ = nowAt(real);
        baseReal_ = real;
        pace_ = pace;
    }
    cv_.notify_all();  // a sleep going on works out its end again
}

void SpeedControl::setSpeed(double speed) {
    if (!(speed >= Pace::kMinSpeed && speed <= Pace::kMaxSpeed)) throw std::invalid_argument("speed out of range");
    Pace p = pace();
    p.speed = speed;
    p.fast = false;
    change(p);
}

void SpeedControl::setFast() {
    Pace p = pace();
    p.fast = true;
    change(p);
}

void SpeedControl::setPace(Pace pace) {
    if (!pace.fast && !(pace.speed >= Pace::kMinSpeed && pace.speed <= Pace::kMaxSpeed))
        throw std::invalid_argument("speed out of range");
    change(pace);
}

void SpeedControl::setPaused(bool paused) {
    Pace p = pace();
    p.paused = paused;
    change(p);
}

SpeedControl::Duration SpeedControl::now() {
    std::lock_guard lock(mutex_);
    return nowAt(realNow());
}

void SpeedControl::sleepUntil(Duration wall) {
    std::unique_lock lock(mutex_);
    while (!woken_) {
        const Duration real = realNow();
        if (nowAt(real) >= wall) break;
        // Tested before fast, so a paused clock stands still even when it is to run as fast as
        // possible.
        if (pace_.paused) {
            cv_.wait(lock);  // until woken or the pace changes
            continue;
        }
        if (pace_.fast) {
            base_ = wall;
            baseReal_ = real;
            break;
        }
        // The inverse of nowAt: from 10 s to 16 s at speed 2 takes 3 s of host time after
        // baseReal_. Rounding up keeps the wait from ending just short.
        const double wait = static_cast<double>((wall - base_).count()) / pace_.speed;
        const Duration until = baseReal_ + Duration(static_cast<Duration::rep>(std::ceil(wait)));
        cv_.wait_until(lock, std::chrono::steady_clock::time_point(
                                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(until)));
    }
    woken_ = false;
}

void SpeedControl::wake() {
    {
        std::lock_guard lock(mutex_);
        // The flag outlives the notification: a wake that comes before the sleep makes the next
        // sleepUntil return at once.
        woken_ = true;
    }
    cv_.notify_all();
}

}  // namespace tdr71x::run
