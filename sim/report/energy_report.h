// What the power model counted, for the user: the energy table (standard
// error at the end of a scripted run, a key in interactive mode) and the
// `energy` section of the JSON report. Both give, per power mode and per
// phase of the wake cycle, the time, its share, the average current and the
// charge; the charge of every complete wake cycle; the run's average current;
// the life of a coin cell if the last complete cycle repeats; and what the
// phases' RUN time would have cost in WAIT or VLPR.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "model/power_model.h"

namespace tdr71x::report {

inline constexpr double kCr2032Mah = 225.0;

struct EnergyOptions {
    double batteryMah = kCr2032Mah;
    std::string profileSource;  // the profile's file, or the default's source path
    bool profileBuiltIn = true;
    // Times are given from here: the run's start on a board that ran before.
    std::uint64_t originPs = 0;
};

// A cell of `mah` feeding the last complete cycle over and over.
struct BatteryLife {
    std::size_t cycle;  // index into PowerModel::cycles()
    double averageAmps;
    double seconds;
};
std::optional<BatteryLife> batteryLife(const model::PowerModel& power, double mah);

// The widest line of the energy table, as a terminal shows it.
inline constexpr std::size_t kTableColumns = 100;

std::string energyTable(const model::PowerModel& power, const EnergyOptions& options);
nlohmann::json energyJson(const model::PowerModel& power, const EnergyOptions& options);
// The same in parts, for a report written piece by piece: the section
// without its two lists ("cycles", "state_changes"), and one element of each.
nlohmann::json energySummaryJson(const model::PowerModel& power, const EnergyOptions& options);
nlohmann::json wakeCycleJson(const model::PowerModel& power, const model::WakeCycle& cycle, std::uint64_t originPs = 0);
nlohmann::json stateChangeJson(const model::PowerModel& power, const model::PowerChange& change,
                               std::uint64_t originPs = 0);

// The current in effect just after `timePs` (after every change at that time).
model::Attoamps currentAt(const model::PowerModel& power, std::uint64_t timePs);

// "5.531 mA", "2.28 µA", "1.008 s", "25.6 ms": four significant digits and an SI prefix.
std::string withPrefix(double value, const char* unit);
// "16.7 days", "2.35 years", "5.2 hours".
std::string lifetime(double seconds);

}  // namespace tdr71x::report
