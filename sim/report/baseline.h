// A run compared with an earlier one's JSON report: its charge, each
// complete wake cycle's charge, its cycles, and each function's charge and
// cycles. The run regresses when one of them grew by more than the
// tolerance: the run's figures relative to the earlier ones, a function's
// relative to the earlier run's whole (a function of 0.1 % of the charge
// that doubles is 0.1 % more). Every function that grew is listed, the most
// grown first.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tdr71x::report {

struct BaselineVerdict {
    enum class Result : std::uint8_t { Within, Regressed } result = Result::Within;
    std::string summary;                   // the run's charge against the earlier one's
    std::vector<std::string> regressions;  // each figure that grew past the tolerance
    std::vector<std::string> grown;        // the functions that grew at all, the most first (ten at most)
};

// `earlier` and `now`: reports (their "energy" sections are read); `tolerance` a fraction (0.02 for 2 %).
// A report without the figures is a std::runtime_error naming what is missing.
BaselineVerdict compareWithBaseline(const nlohmann::json& earlier, const nlohmann::json& now, double tolerance);

}  // namespace tdr71x::report
