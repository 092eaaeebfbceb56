// Where the charge goes, for the user: the functions that drew the most in
// the energy table, and every function and line with its figures in the
// JSON report's energy section (`functions`, `lines`).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "profile.h"

namespace tdr71x::report {

// The `top` functions by their own charge, with their cycles and what they
// draw with their callees; for the energy table.
std::string chargeTable(const profile::Profile& profile, std::size_t top = 8);

// Every function with a cost or an entry: name, file, line, calls, cycles,
// charge_uc, their shares, and the same with callees (inclusive_…).
nlohmann::json functionsJson(const profile::Profile& profile);
// Every source line that ran: file, line, executions, cycles, charge_uc, and inclusive_….
nlohmann::json linesJson(const profile::Profile& profile);

}  // namespace tdr71x::report
