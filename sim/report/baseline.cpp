/*
 * Takes the "energy" sections of two JSON reports and builds a verdict from them. The run's
 * charge, its wake cycles and its core cycles go through the compare lambda, which judges each
 * against its own earlier value. Functions that grew are collected first, then judged against the
 * earlier run's totals. Both paths end in the regressed lambda, the one place that sets the result
 * to Regressed.
 */
#include "report/baseline.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string_view>

#include "report/energy_report.h"

namespace tdr71x::report {

namespace {

using nlohmann::json;

double number(const json& j, const char* key, const char* what) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) throw std::runtime_error(std::string(what) + " has no \"" + key + "\"");
    return it->get<double>();
}

// Takes a fraction, so 0.0234 gives "+2.34 %". The sign is always printed, and regressed relies on
// that when it cuts off the first character.
std::string percent(double fraction) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f %%", 100.0 * fraction);
    // A change too small to show is no change: "+0.00 %", not "-0.00 %".
    if (std::string_view(text) == "-0.00 %") return "+0.00 %";
    return text;
}

std::string charge(double microcoulombs) { return withPrefix(microcoulombs * 1e-6, "C"); }

}  // namespace

BaselineVerdict compareWithBaseline(const json& earlier, const json& now, double tolerance) {
    // The order of these tests matters: operator[] on a const json must not be given a missing
    // key, so contains comes first.
    if (!earlier.is_object() || !earlier.contains("energy") || !earlier["energy"].is_object())
        throw std::runtime_error("the baseline is not a report of tdr71x-sim (no \"energy\" section)");
    const json& before = earlier["energy"];
    const json& after = now.at("energy");
    BaselineVerdict v;
    const auto regressed = [&](std::string line) {
        v.result = BaselineVerdict::Result::Regressed;
        v.regressions.push_back(std::move(line) + ", more than " + percent(tolerance).substr(1));
    };
    const auto compare = [&](const std::string& what, double was, double is, const std::function<std::string(double)>& show) {
        // An earlier value of zero or less allows no ratio and never regresses. With a tolerance
        // of 0.02 and an earlier 100, a figure of 101 passes and 103 is reported as "+3.00 %".
        if (was <= 0 || is <= was * (1 + tolerance)) return;
        regressed(what + " " + show(is) + " against " + show(was) + " (" + percent(is / was - 1) + ")");
    };
    const double wasCharge = number(before, "charge_uc", "the baseline's energy");
    const double isCharge = number(after, "charge_uc", "the run's energy");
    compare("the run drew", wasCharge, isCharge, charge);
    v.summary = "the run drew " + charge(isCharge) + " against " + charge(wasCharge) +
                (wasCharge > 0 ? " (" + percent(isCharge / wasCharge - 1) + ")" : std::string());
    // Both value calls return copies, which these const references keep alive. Cycles are paired
    // by position, and those beyond the shorter list are not compared.
    const auto& wasCycles = before.value("cycles", json::array()), &isCycles = after.value("cycles", json::array());
    for (std::size_t i = 0; i < std::min(wasCycles.size(), isCycles.size()); ++i)
        compare("wake cycle " + std::to_string(i + 1) + " drew", number(wasCycles[i], "charge_uc", "a wake cycle"),
                number(isCycles[i], "charge_uc", "a wake cycle"), charge);
    const auto cyclesText = [](double c) { return std::to_string(static_cast<unsigned long long>(c)) + " cycles"; };
    // Stays 0 unless both reports hold core_cycles, and 0 switches off the functions' cycle test
    // below.
    double wasCoreCycles = 0;
    if (before.contains("core_cycles") && after.contains("core_cycles")) {
        wasCoreCycles = number(before, "core_cycles", "the baseline's energy");
        compare("the run took", wasCoreCycles, number(after, "core_cycles", "the run's energy"), cyclesText);
    }

    // Functions by symbol: what grew, and whether by more than the tolerance of the whole.
    std::map<std::string, std::pair<double, double>> wasFunctions;  // charge, cycles
    for (const json& f : before.value("functions", json::array()))
        wasFunctions[f.value("symbol", "")] = {number(f, "charge_uc", "a function"), number(f, "cycles", "a function")};
    struct Growth {
        std::string name;
        double wasCharge, isCharge, wasCycles, isCycles;
    };
    std::vector<Growth> grown;
    for (const json& f : after.value("functions", json::array())) {
        // Matching is by symbol, while the "function" name is only shown. A function new since the
        // baseline starts from 0, so its whole cost is growth.
        const auto it = wasFunctions.find(f.value("symbol", ""));
        const double wasC = it == wasFunctions.end() ? 0 : it->second.first;
        const double wasN = it == wasFunctions.end() ? 0 : it->second.second;
        const double isC = number(f, "charge_uc", "a function"), isN = number(f, "cycles", "a function");
        if (isC > wasC || isN > wasN) grown.push_back({f.value("function", ""), wasC, isC, wasN, isN});
    }
    std::sort(grown.begin(), grown.end(), [](const Growth& a, const Growth& b) {
        return a.isCharge - a.wasCharge != b.isCharge - b.wasCharge ? a.isCharge - a.wasCharge > b.isCharge - b.wasCharge
                                                                    : a.name < b.name;
    });
    // Each grown function is judged, not just the ten listed below. With an earlier charge of 1000
    // uC and a tolerance of 0.02 the limit is 20 uC: going from 1 to 3 uC passes the charge test,
    // going from 300 to 330 uC does not.
    for (const Growth& g : grown) {
        const bool byCharge = g.isCharge - g.wasCharge > tolerance * wasCharge;
        const bool byCycles = wasCoreCycles > 0 && g.isCycles - g.wasCycles > tolerance * wasCoreCycles;
        if (byCharge || byCycles)
            regressed("function " + g.name + " drew " + charge(g.isCharge) + " against " + charge(g.wasCharge) + " (" +
                      percent(wasCharge > 0 ? (g.isCharge - g.wasCharge) / wasCharge : 0) + " of the run)");
    }
    for (std::size_t i = 0; i < grown.size() && i < 10; ++i) {
        const Growth& g = grown[i];
        v.grown.push_back(g.name + ": " + charge(g.wasCharge) + " -> " + charge(g.isCharge) + ", " +
                          cyclesText(g.wasCycles) + " -> " + cyclesText(g.isCycles));
    }
    return v;
}

}  // namespace tdr71x::report
