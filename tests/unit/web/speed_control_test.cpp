// The board's pace as the core's wall clock: paused it stands, as fast as
// possible it jumps to what is waited for, and a sleep hears every change.
#include "run/speed_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace tdr71x::run {
namespace {

using namespace std::chrono_literals;

TEST(SpeedControl, PausedTheClockStandsAndASleepWaitsForAWake) {
    SpeedControl clock;
    clock.setPaused(true);
    const auto at = clock.now();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clock.now(), at);

    // However far off, a sleep ends only when woken (a post to the core, a stop).
    std::thread waker([&] {
        std::this_thread::sleep_for(30ms);
        clock.wake();
    });
    clock.sleepUntil(at + 1ms);
    waker.join();
    EXPECT_EQ(clock.now(), at);

    // Running again, it goes on from where it stood: no jump forward, none back.
    clock.setPaused(false);
    const auto resumed = clock.now();
    EXPECT_GE(resumed, at);
    EXPECT_LT(resumed - at, 10ms);
}

TEST(SpeedControl, AsFastAsPossibleItJumpsToWhatIsWaitedFor) {
    SpeedControl clock(Pace{.fast = true});
    const auto at = clock.now();
    clock.sleepUntil(at + std::chrono::hours(1));
    EXPECT_EQ(clock.now(), at + std::chrono::hours(1));
    clock.sleepUntil(at);  // a time behind it: it stays
    EXPECT_EQ(clock.now(), at + std::chrono::hours(1));

    // Back to real time, it runs on from the time it reached.
    clock.setSpeed(1.0);
    EXPECT_GE(clock.now(), at + std::chrono::hours(1));
    EXPECT_EQ(clock.pace(), (Pace{.speed = 1.0}));
}

TEST(SpeedControl, AChangeOfPaceReachesASleepGoingOn) {
    SpeedControl clock(Pace{.paused = true});
    const auto at = clock.now();
    std::thread changer([&] {
        std::this_thread::sleep_for(30ms);
        clock.setFast();
        clock.setPaused(false);
    });
    clock.sleepUntil(at + std::chrono::hours(2));  // returns only once fast
    changer.join();
    EXPECT_EQ(clock.now(), at + std::chrono::hours(2));
}

TEST(SpeedControl, RefusesASpeedOutOfRange) {
    SpeedControl clock;
    for (const double speed : {0.0, -1.0, 0.005, 1000.1, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW(clock.setSpeed(speed), std::invalid_argument) << speed;
    EXPECT_EQ(clock.pace(), Pace{});
    EXPECT_NO_THROW(clock.setSpeed(Pace::kMinSpeed));
    EXPECT_NO_THROW(clock.setSpeed(Pace::kMaxSpeed));
}

}  // namespace
}  // namespace tdr71x::run
