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

// The words --speed and monitor speed take, and how a pace is told.
TEST(SpeedControl, APaceIsNamedFastRealtimeOrAFactorOfRealTime) {
    const struct {
        const char* word;
        Pace pace;
        const char* told;
    } cases[] = {
        {"fast", Pace{.fast = true}, "as fast as possible"},
        {"realtime", Pace{}, "real time"},
        {"1x", Pace{}, "real time"},
        {"2x", Pace{.speed = 2}, "2x real time"},
        {"0.1x", Pace{.speed = 0.1}, "0.1x real time"},
        {"0.25x", Pace{.speed = 0.25}, "0.25x real time"},
        {"100x", Pace{.speed = 100}, "100x real time"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsePace(c.word), c.pace) << c.word;
        EXPECT_EQ(describe(parsePace(c.word)), c.told) << c.word;
    }
    EXPECT_EQ(describe(Pace{.speed = 2, .paused = true}), "2x real time, paused");
    for (const char* bad : {"", "x", "2", "2X", "fastest", "0.09x", "101x", "-1x", "nanx", "1e400x", "2 x", "x2"}) {
        try {
            (void)parsePace(bad);
            ADD_FAILURE() << '"' << bad << "\" accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("the speed \"" + std::string(bad) + "\""), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tdr71x::run
