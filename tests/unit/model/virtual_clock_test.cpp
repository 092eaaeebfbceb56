#include "model/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>

namespace tdr71x::model {
namespace {

TEST(VirtualClock, RunsEventsInTimeOrderAndTiesInSchedulingOrder) {
    VirtualClock clock;
    std::string order;
    clock.at(300, [&] { order += 'c'; });
    clock.at(100, [&] { order += 'a'; });
    clock.at(300, [&] { order += 'd'; });
    clock.at(200, [&] { order += 'b'; });

    EXPECT_EQ(clock.advanceTo(250), 2U);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(clock.now(), 250U);
    EXPECT_EQ(clock.nextEventTime(), 300U);

    EXPECT_EQ(clock.advanceTo(1000), 2U);
    EXPECT_EQ(order, "abcd");
    EXPECT_FALSE(clock.nextEventTime().has_value());
}

TEST(VirtualClock, EventSeesItsOwnTimeAndMayScheduleMoreWithinTheSameAdvance) {
    VirtualClock clock;
    std::vector<std::uint64_t> seen;
    clock.at(10, [&] {
        seen.push_back(clock.now());
        clock.after(5, [&] { seen.push_back(clock.now()); });
    });
    clock.advanceTo(100);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 15}));
}

TEST(VirtualClock, CancelledEventsDoNotRunAndCancellingTwiceIsHarmless) {
    VirtualClock clock;
    int runs = 0;
    const auto id = clock.at(10, [&] { ++runs; });
    clock.at(20, [&] { ++runs; });
    EXPECT_TRUE(clock.pending(id));
    clock.cancel(id);
    clock.cancel(id);
    EXPECT_FALSE(clock.pending(id));
    clock.advanceTo(100);
    EXPECT_EQ(runs, 1);
}

TEST(VirtualClock, EventInThePastRunsAtTheNextAdvance) {
    VirtualClock clock;
    clock.advanceTo(1000);
    bool ran = false;
    clock.at(5, [&] { ran = true; });
    EXPECT_EQ(clock.nextEventTime(), 1000U);
    clock.advanceTo(1000);
    EXPECT_TRUE(ran);
}

TEST(VirtualClock, CyclesDoNotDriftOverManySmallSteps) {
    // 48 MHz: one cycle is 20833.33 ps; a million steps of 48 cycles are exactly one second.
    VirtualClock clock;
    for (int i = 0; i < 1'000'000; ++i) clock.advanceCycles(48, 48'000'000);
    EXPECT_EQ(clock.now(), kPsPerSecond);
}

TEST(VirtualClock, CyclesOfAStoppedClockAreAnError) {
    VirtualClock clock;
    EXPECT_THROW(clock.advanceCycles(1, 0), std::logic_error);
}

}  // namespace
}  // namespace tdr71x::model
