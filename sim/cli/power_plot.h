// The power plot: the supply current against virtual time as an SVG picture
// (tdr71x-sim --power-plot FILE.svg), the current on a logarithmic axis, the
// power modes as coloured bands, the phases of the wake cycle as a strip below,
// and each wake-up marked with the charge of the cycle it ends.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "model/power_model.h"

namespace tdr71x::cli {

// Draws what `power` counted up to the device's present time.
void writePowerPlot(const model::PowerModel& power, std::ostream& out, const std::string& subtitle);
// The same into `path`; std::runtime_error naming the file if it cannot be written.
void writePowerPlot(const model::PowerModel& power, const std::filesystem::path& path, const std::string& subtitle);

}  // namespace tdr71x::cli
