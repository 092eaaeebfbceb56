// What the user sees of the power model: the energy table, the report's
// energy section and the power plot, on a wake cycle worked out by hand.
#include "report/energy_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "power_fixture.h"
#include "report/power_plot.h"

namespace tdr71x::report {
namespace {

using namespace test;

// The bench's wake cycle (0.5 s up at 2.101 mA, 1 s of VLLS3 at 3 uA: 1.0535 mC
// over 1.5 s, 702.33 uA on average), then 0.5 s up again; phases "up" and "asleep".
class EnergyReport : public ::testing::Test {
protected:
    // Declared before the power model, which is built on its device and is destroyed first.
    Bench board;
    // The order of the names gives the phase numbers used in SetUp: 0 is "up" and 1 is "asleep".
    PowerModel power{board.device, testProfile(), {"up", "asleep"}};

    // The handlers are connected before the wake cycle runs, otherwise its time would all be
    // booked to the first phase. The last half second makes the totals differ from the cycle: 1 s
    // up and 1 s asleep over 2 s, against 0.5 s up and 1 s asleep in cycle 1.
    void SetUp() override {
        board.device.powerModeChanged.connect([this](PowerMode m) {
            if (m == PowerMode::Vlls3) power.setPhase(1);
        });
        // The wake-up from VLLS3 goes through a reset, which is what ends the "asleep" phase.
        board.device.resetDone.connect([this](ResetKind) { power.setPhase(0); });
        board.wakeCycle();
        board.after(kPsPerSecond / 2);
    }
};

// `text` with every run of spaces made one: a table's rows compare as words.
std::string words(const std::string& text) {
    // Spaces at the very start are dropped, but newlines stay. A row therefore still begins with a
    // newline and one space, and the searches below use that to match from the start of a row.
    std::string out;
    for (const char c : text)
        if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
    return out;
}

TEST(EnergyFigures, ValuesWithTheirPrefix) {
    const struct {
        double value;
        const char* unit;
        const char* shown;
    } cases[] = {
        {5.531e-3, "A", "5.531 mA"},   {2.284e-6, "A", "2.284 \u00B5A"}, {0.99996e-3, "A", "1.000 mA"},
        {1.0, "A", "1.000 A"},         {0.0, "A", "0 A"},                {25.6e-3, "s", "25.60 ms"},
        {1200.4, "s", "1200 s"},       {4e6, "Hz", "4.000 MHz"},         {3.5e-9, "C", "3.500 nC"},
        {5e-13, "A", "0.5000 pA"},
        // A million seconds of cycles or of charge: past giga, never an exponent or a bare point.
        {3.886e13, "", "38.86 T"},     {9.143e12, "", "9.143 T"},        {5.493e3, "C", "5.493 kC"},
        {2.5e18, "", "2.500 E"},       {4.2e21, "", "4200 E"},
    };
    for (const auto& c : cases) EXPECT_EQ(withPrefix(c.value, c.unit), c.shown) << c.value;
    EXPECT_EQ(lifetime(5.0 * 3600), "5 hours");
    EXPECT_EQ(lifetime(13.35 * 86400), "13.3 days");
    EXPECT_EQ(lifetime(2.5 * 365.25 * 86400), "2.5 years");
}

TEST_F(EnergyReport, TheTableGivesModesPhasesCyclesBatteryLifeAndSavings) {
    const std::string table = energyTable(power, EnergyOptions{kCr2032Mah, "test.yaml", false});
    const std::string seen = words(table);
    // Searches the squeezed text but prints the table as it was laid out, which is easier to read
    // when a row is missing.
    const auto has = [&](const std::string& text) {
        EXPECT_NE(seen.find(text), std::string::npos) << "no \"" << text << "\" in\n" << table;
    };
    has("from the power profile test.yaml: test");
    // RUN: 1 s at 2.101 mA; VLLS3: 1 s at 3 uA.
    has("\n RUN 1.000 s 50.0 % 2.101 mA 2.101 mC 99.9 %\n");
    has("\n VLLS3 1.000 s 50.0 % 3.000 \u00B5A 3.000 \u00B5C 0.1 %\n");
    has("\n up 1.000 s 50.0 % 2.101 mA 2.101 mC 99.9 %\n");
    has("wake cycle 1: 0 s to 1.500 s");
    has("average 702.3 \u00B5A");
    // Of the cycle's 1053.5 µC, the half second up takes 1050.5 and the second asleep takes 3.
    has("of its charge: up 99.7 %, asleep 0.3 %");
    // 225 mAh is 810 C: 810 C / 702.33 uA.
    has("a CR2032 cell (225 mAh) lasts 13.3 days if cycle 1 repeats");
    // The up second in WAIT: 1.101 mA (47.6 % less); in VLPR at 4 MHz: 301 uA (85.7 % less).
    has("\n up 2.101 mC 1.101 mC 47.6 % 301.0 \u00B5C 85.7 %\n");
    // Cycle 1 with its half second up in WAIT: 0.5535 mC, 369 uA; in VLPR 0.1535 mC, 102.3 uA.
    has("with its RUN time in WAIT, cycle 1 would draw 553.5 \u00B5C and the cell would last 25.4 days");
    has("with its RUN time in VLPR, cycle 1 would draw 153.5 \u00B5C and the cell would last 91.6 days");

    // A capacity other than the CR2032's is named by its size alone. 1000 mAh is 3600 C, and 3600
    // C / 702.33 µA is about 59.3 days.
    const std::string bigger = energyTable(power, EnergyOptions{1000, "test.yaml", false});
    EXPECT_NE(bigger.find("a 1000 mAh cell lasts 59.3 days"), std::string::npos) << bigger;
}

// Every line within kTableColumns, as a terminal shows them, whatever the profile's name and path.
TEST_F(EnergyReport, TheTableFitsAHundredColumns) {
    const std::string longPath = "/home/someone/projects/a-board-of-our-own/power/" + std::string(40, 'p') + ".yaml";
    for (const EnergyOptions& options : {EnergyOptions{kCr2032Mah, "sim/power_profiles/tdr71x_evb.yaml", true},
                                         EnergyOptions{kCr2032Mah, longPath, false},
                                         EnergyOptions{kCr2032Mah, std::string(150, 'x') + ".yaml", false}}) {
        const std::string table = energyTable(power, options);
        std::size_t lines = 0;
        for (std::size_t at = 0, end; at < table.size(); at = end + 1) {
            end = table.find('\n', at);
            const std::string line = table.substr(at, end - at);
            std::size_t shown = 0;
            for (const char c : line) shown += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
            // A single word longer than the width cannot be cut: it stands alone on its line.
            if (line.find(std::string(150, 'x')) == std::string::npos) {
                EXPECT_LE(shown, kTableColumns) << line;
            }
            ++lines;
        }
        EXPECT_NE(table.find(options.profileSource), std::string::npos) << "the path whole on its line: " << table;
        EXPECT_GT(lines, 10U);
    }
    // A heading too long for a line: the path on a line of its own, the profile's name on the next.
    const std::string table = energyTable(power, EnergyOptions{kCr2032Mah, longPath, false});
    EXPECT_EQ(table.rfind("energy, from the power profile\n    " + longPath + ":\n  test\n", 0), 0U) << table;
    const std::string shorter = energyTable(power, EnergyOptions{kCr2032Mah, "/home/someone/" + std::string(40, 'p'), false});
    EXPECT_EQ(shorter.rfind("energy, from the power profile /home/someone/" + std::string(40, 'p') + ": test\n", 0), 0U)
        << "one line when it fits: " << shorter;
    EXPECT_NE(table.find("  what the RUN time would cost in WAIT (the same clocks, the core stopped)\n"
                         "  or in VLPR (4.000 MHz from the LIRC, the 48 MHz IRC off)\n"),
              std::string::npos) << table;
}

TEST_F(EnergyReport, TheReportSectionHoldsTheSameFigures) {
    const nlohmann::json e = energyJson(power, EnergyOptions{kCr2032Mah, "sim/power_profiles/x.yaml", true});
    EXPECT_EQ(e["profile"]["source"], "sim/power_profiles/x.yaml");
    EXPECT_EQ(e["profile"]["built_in"], true);
    // 2101 µC up and 3 µC asleep. Over the 2 s of the whole run that is an average of 1052 µA, and
    // the energy below is the charge times 3 V.
    EXPECT_DOUBLE_EQ(e["charge_uc"].get<double>(), 2104.0);
    EXPECT_DOUBLE_EQ(e["average_current_ua"].get<double>(), 1052.0);
    EXPECT_DOUBLE_EQ(e["energy_uj"].get<double>(), 6312.0);
    ASSERT_EQ(e["modes"].size(), 2U);
    EXPECT_EQ(e["modes"][0]["mode"], "RUN");
    EXPECT_DOUBLE_EQ(e["modes"][0]["charge_uc"].get<double>(), 2101.0);
    EXPECT_DOUBLE_EQ(e["modes"][1]["time_share"].get<double>(), 0.5);
    EXPECT_EQ(e["phases"][0]["phase"], "up");
    EXPECT_DOUBLE_EQ(e["phases"][0]["run_time_instead"]["WAIT"]["charge_uc"].get<double>(), 1101.0);
    // The second up costs 2101 µC in RUN and would cost 301 µC in VLPR, so 1800 µC are saved.
    EXPECT_DOUBLE_EQ(e["phases"][0]["run_time_instead"]["VLPR"]["saved_uc"].get<double>(), 1800.0);
    ASSERT_EQ(e["cycles"].size(), 1U);
    EXPECT_EQ(e["cycles"][0]["end_ps"], 3 * kPsPerSecond / 2);
    EXPECT_DOUBLE_EQ(e["cycles"][0]["charge_uc"].get<double>(), 1053.5);
    // Battery life follows the cycle's average, 1053.5 µC over 1.5 s, and not that of the whole
    // run. 810 C is the 225 mAh of the cell.
    EXPECT_NEAR(e["battery"]["life_days"].get<double>(), 810.0 / (1053.5e-6 / 1.5) / 86400, 1e-9);
    EXPECT_EQ(e["battery"]["cycle"], 1);
    ASSERT_EQ(e["state_changes"].size(), power.changes().size());
    nlohmann::json asleep;
    // Keeps the first change into VLLS3: once a change is stored, the null check blocks later
    // ones.
    for (const auto& c : e["state_changes"])
        if (c["mode"] == "VLLS3" && asleep.is_null()) asleep = c;
    ASSERT_FALSE(asleep.is_null());
    EXPECT_EQ(asleep["time_ps"], kPsPerSecond / 2);
    EXPECT_DOUBLE_EQ(asleep["current_ua"].get<double>(), 3.0);
    EXPECT_EQ(asleep["clock_sources"], nlohmann::json::array({"rtc_oscillator"}));
    EXPECT_EQ(e["end_ps"], 2 * kPsPerSecond);

    EXPECT_EQ(currentAt(power, kPsPerSecond), 3 * kAttoampsPerMicroamp);
    // The sleep begins at exactly this time. The current asked for at the instant of a change is
    // the one after it, not the one before.
    EXPECT_EQ(currentAt(power, kPsPerSecond / 2), 3 * kAttoampsPerMicroamp) << "after every change at that time";
    EXPECT_EQ(currentAt(power, kPsPerSecond / 4), 2101 * kAttoampsPerMicroamp);
}

TEST_F(EnergyReport, ThePlotDrawsTheCurrentModesPhasesAndWakeUps) {
    std::ostringstream out;
    writePowerPlot(power, out, "bench & test");
    const std::string svg = out.str();
    // A reverse search from position 0 can match only at the very start of the text.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
    EXPECT_NE(svg.find("bench &amp; test"), std::string::npos) << "texts are escaped";
    EXPECT_NE(svg.find("RUN: 50.0 % of the time, 99.9 % of the charge, average 2.101 mA"), std::string::npos);
    EXPECT_NE(svg.find("asleep: 50.0 % of the time"), std::string::npos);
    EXPECT_NE(svg.find("cycle 1: 1.500 s, 1.053 mC"), std::string::npos) << svg;
    std::size_t wakeUps = 0;
    // Counts the labels. The run wakes up once, so there must be exactly one.
    for (std::size_t at = svg.find(">wake-up<"); at != std::string::npos; at = svg.find(">wake-up<", at + 1)) ++wakeUps;
    EXPECT_EQ(wakeUps, 1U);
    EXPECT_NE(svg.find(">1 \u00B5A<"), std::string::npos) << "decades on the current axis";
    EXPECT_NE(svg.find(">10 mA<"), std::string::npos);

    // The current's line stays inside the plot: up at 2.101 mA, down at 3 uA.
    const std::size_t d = svg.find("<path d=\"");
    // The first path element in the file is taken to be the current's line. Drawing another path
    // before it would make the checks below look at the wrong one.
    ASSERT_NE(d, std::string::npos);
    // Nine is the length of the searched text up to and including the opening quote; the path runs
    // to the next quote.
    const std::string path = svg.substr(d + 9, svg.find('"', d + 9) - d - 9);
    // SVG's y grows downwards, so the lowest point on the picture has the largest y. The starting
    // values make the first point replace both.
    double lowest = 0, highest = 1e9;
    std::size_t points = 0;
    // The loop has no step of its own: each pass reads one letter, x, a comma and y, and moves p
    // to where the second number ended.
    for (const char* p = path.c_str(); *p != '\0';) {
        ASSERT_TRUE(*p == 'M' || *p == 'L') << path;
        char* end = nullptr;
        const double x = std::strtod(p + 1, &end);
        ASSERT_EQ(*end, ',') << path;
        const double y = std::strtod(end + 1, &end);
        p = end;
        EXPECT_GE(x, 96.0);
        EXPECT_LE(x, 1250.0);
        lowest = std::max(lowest, y);
        highest = std::min(highest, y);
        ++points;
    }
    EXPECT_GT(points, 3U);
    EXPECT_LT(points, 40U) << "a few points per column at most";
    // 2101 µA / 3 µA is about 700, or 2.8 decades, so on a logarithmic axis the two levels must
    // lie well apart.
    EXPECT_GT(lowest - highest, 200.0) << "three decades apart on the axis";
}

}  // namespace
}  // namespace tdr71x::report
