// A run against an earlier report: what counts as growth past the
// tolerance, and what is listed.
#include "report/baseline.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tdr71x::report {
namespace {

using nlohmann::json;

// Compares in-memory energy reports with an earlier one and checks the verdict, the number of
// regressions and grown functions, and the exact wording. The builder gives main whatever cycles
// leaf does not have, so the two functions' cycles add up to the run's. A report lacking the
// figures to compare has to throw instead of giving a verdict.
json report(double charge, double cycle1, std::uint64_t cycles, double mainCharge, double leafCharge,
            std::uint64_t leafCycles) {
    return json{{"energy",
                 {{"charge_uc", charge},
                  {"cycles", json::array({{{"charge_uc", cycle1}}})},
                  {"core_cycles", cycles},
                  {"functions", json::array({{{"function", "main"}, {"symbol", "main"}, {"charge_uc", mainCharge}, {"cycles", cycles - leafCycles}},
                                             {{"function", "leaf"}, {"symbol", "_Z4leafv"}, {"charge_uc", leafCharge}, {"cycles", leafCycles}}})}}}};
}

TEST(Baseline, GrowthPastTheToleranceRegressesAndEveryFunctionThatGrewIsListed) {
    const json earlier = report(1000, 500, 100000, 900, 100, 10000);
    const struct {
        const char* what;
        json now;
        // A fraction, not a percentage: 0.02 stands for 2 %.
        double tolerance;
        BaselineVerdict::Result result;
        // How many entries each list must hold. At 3 % more charge, the run (1030 against 1000),
        // its one cycle (515 against 500) and main (+27, 2.7 % of the run) regress, while leaf's
        // +3 is 0.3 % of the run and counts only as grown.
        std::size_t regressions, grown;
    } cases[] = {
        {"the same run", earlier, 0.0, BaselineVerdict::Result::Within, 0, 0},
        {"less everywhere", report(900, 450, 90000, 810, 90, 9000), 0.0, BaselineVerdict::Result::Within, 0, 0},
        {"1 % more charge within 2 %", report(1010, 505, 100000, 909, 101, 10000), 0.02, BaselineVerdict::Result::Within, 0, 2},
        {"3 % more charge past 2 %", report(1030, 515, 100000, 927, 103, 10000), 0.02, BaselineVerdict::Result::Regressed, 3, 2},
        // leaf doubles its charge, 10 % of the run more, while the run's charge stays the same.
        {"one function past its share", report(1000, 500, 100000, 800, 200, 10000), 0.02, BaselineVerdict::Result::Regressed, 1, 1},
        {"cycles past 2 %, charge the same", report(1000, 500, 103000, 900, 100, 13000), 0.02, BaselineVerdict::Result::Regressed, 2, 1},
    };
    for (const auto& c : cases) {
        const BaselineVerdict v = compareWithBaseline(earlier, c.now, c.tolerance);
        EXPECT_EQ(v.result, c.result) << c.what;
        EXPECT_EQ(v.regressions.size(), c.regressions) << c.what << ": " << (v.regressions.empty() ? "" : v.regressions[0]);
        EXPECT_EQ(v.grown.size(), c.grown) << c.what;
    }
    // Leaf's extra 100 µC is measured against the run's 1000 µC, giving +10.00 %, not against its
    // own earlier 100 µC, which would read as +100 %.
    const BaselineVerdict v = compareWithBaseline(earlier, report(1000, 500, 100000, 800, 200, 10000), 0.02);
    ASSERT_EQ(v.grown.size(), 1U);
    EXPECT_EQ(v.grown[0], "leaf: 100.0 µC -> 200.0 µC, 10000 cycles -> 10000 cycles");
    EXPECT_EQ(v.regressions[0], "function leaf drew 200.0 µC against 100.0 µC (+10.00 % of the run), more than 2.00 %");
    // A change too small to show reads as none, whichever way it went.
    for (const double now : {1000.00001, 999.99999})
        EXPECT_EQ(compareWithBaseline(earlier, report(now, 500, 100000, 900, 100, 10000), 0).summary,
                  "the run drew 1.000 mC against 1.000 mC (+0.00 %)")
            << now;
}

TEST(Baseline, AReportWithoutItsFiguresIsRefused) {
    EXPECT_THROW(compareWithBaseline(json{{"console", ""}}, report(1, 1, 1, 1, 0, 0), 0), std::runtime_error);
    // Having the energy object is not enough: the charge itself is absent here.
    EXPECT_THROW(compareWithBaseline(json{{"energy", {{"time_ms", 1}}}}, report(1, 1, 1, 1, 0, 0), 0), std::runtime_error);
}

}  // namespace
}  // namespace tdr71x::report
