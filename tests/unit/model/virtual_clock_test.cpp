/*
 * Checks the time base that the serial line, terminal and SysTick tests run on: a picosecond clock
 * that moves only when told to and runs the callbacks that fall due on the way. One half covers
 * events: their order, cancelling, scheduling from inside a callback, and the quiet kind. The
 * other half covers time counted in cycles of a given frequency, where the fraction of a
 * picosecond left over is carried along. Each test builds its own clock, so no time or event
 * passes between them.
 */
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

    // The result is the number of events run, here those at 100 and 200; the clock then stands at
    // the time asked for, not at the last event.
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
        // The delay counts from the event's own time, 10, and not from the target of 100, so the
        // new event falls at 15 and still runs in this advance.
        clock.after(5, [&] { seen.push_back(clock.now()); });
    });
    clock.advanceTo(100);
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{10, 15}));
}

TEST(VirtualClock, QuietEventsRunLikeTheOthersAndAreLeftOutOfTheNextLoudOne) {
    VirtualClock clock;
    std::string order;
    clock.at(100, [&] { order += 'q'; }, VirtualClock::Kind::Quiet);
    const auto loud = clock.at(200, [&] { order += 'l'; });
    clock.at(300, [&] { order += 'Q'; }, VirtualClock::Kind::Quiet);
    EXPECT_EQ(clock.nextEventTime(), 100U);
    EXPECT_EQ(clock.nextLoudEventTime(), 200U);
    clock.cancel(loud);
    EXPECT_FALSE(clock.nextLoudEventTime().has_value()) << "only quiet ones left";
    // The cancelled loud event is not counted.
    EXPECT_EQ(clock.advanceTo(1000), 2U);
    EXPECT_EQ(order, "qQ");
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
    // A past time is reported as the present one, so a caller that advances to the next event
    // never has to go backwards.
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

// The cycles to a time, worked out at any point of a run of cycles, are
// those that reach it, carry included: no cycle less does.
TEST(VirtualClock, CyclesUntilATimeAreTheFirstToReachIt) {
    // At 8 MHz a cycle is a whole 125'000 ps, while 32'768 Hz gives 30'517'578.125 ps and so
    // leaves a fraction to carry.
    for (const std::uint32_t hz : {8'000'000U, 48'000'000U, 24'000'000U, 32'768U, 7'999'999U}) {
        VirtualClock clock;
        clock.advanceCycles(12345, hz);  // some carry
        // Short ones and long ones (worked out in 64 and in 128 bits), either side of the switch.
        for (const std::uint64_t delay : {std::uint64_t{1}, std::uint64_t{999'999}, std::uint64_t{0xFFFFFF00ULL},
                                          std::uint64_t{0xFFFFFF01ULL}, std::uint64_t{1'000'000'000'007ULL}}) {
            const std::uint64_t target = clock.now() + delay;
            const std::uint64_t n = clock.cyclesUntil(target, hz);
            // The trials run on copies, which keeps the original and its carry in place for the
            // next delay.
            VirtualClock at = clock, before = clock;
            at.advanceCycles(n, hz);
            EXPECT_GE(at.now(), target) << hz << " Hz";
            // With 0 cycles there is no smaller count to try, and n - 1 would wrap round.
            if (n > 0) {
                before.advanceCycles(n - 1, hz);
                EXPECT_LT(before.now(), target) << hz << " Hz";
            }
            // The same from a point further on.
            VirtualClock later = clock;
            later.advanceCycles(n / 3, hz);
            // Splitting the run must not change the total: if 8 cycles are needed, 2 taken first
            // leave 6.
            EXPECT_EQ(n / 3 + later.cyclesUntil(target, hz), n) << hz << " Hz";
        }
        EXPECT_EQ(clock.cyclesUntil(clock.now(), hz), 0U);
    }
}

}  // namespace
}  // namespace tdr71x::model
