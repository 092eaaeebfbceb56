// The power plot: the supply current against virtual time as an SVG picture
// (tdr71x-sim --power-plot FILE.svg), the current on a logarithmic axis, the
// power modes as coloured bands, the phases of the wake cycle as a strip below,
// and each wake-up marked with the charge of the cycle it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "files.h"
#include "model/power_model.h"

namespace tdr71x::report {

// Draws what `power` counted up to the device's present time.
void writePowerPlot(const model::PowerModel& power, std::ostream& out, const std::string& subtitle);

// The plot's file, prepared when the run starts (so a path that cannot be
// written is refused before anything runs) and written, whole or not at all,
// when it ends.
class PowerPlotFile {
public:
    // std::runtime_error naming the file if it cannot be created.
    explicit PowerPlotFile(std::filesystem::path path);
    // std::runtime_error naming the file if it cannot be written.
    void write(const model::PowerModel& power, const std::string& subtitle);

private:
    std::filesystem::path path_;
    std::unique_ptr<files::AtomicFile> file_;
};

}  // namespace tdr71x::report
