// The profiler attached to a board: it follows the emulated core's cycles
// and the power model's current from its construction on, and detaches
// itself when it goes.
#pragma once

#include <memory>

#include "code_index.h"
#include "emu_core.h"
#include "model/power_model.h"
#include "profile.h"
#include "profiler.h"

namespace tdr71x::profile {

class BoardProfiler {
public:
    // `image` is the one loaded into `core`; `lines` its line table.
    BoardProfiler(emu::EmuCore& core, model::PowerModel& power, const emu::FirmwareImage& image, LineTable lines);
    ~BoardProfiler();
    BoardProfiler(const BoardProfiler&) = delete;
    BoardProfiler& operator=(const BoardProfiler&) = delete;

    // Everything up to the device's present time.
    Profile snapshot() const;
    // Counts afresh from the device's present time, as one made now would
    // (a board's next run); the image's index is kept.
    void restart();
    // The profiler's state in a snapshot of the board (Profiler::archiveState).
    void archiveState(model::StateArchive& a) { profiler_->archiveState(a); }
    const CodeIndex& code() const { return *code_; }
    const Profiler& profiler() const { return *profiler_; }
    // Keeps which functions drew each of the last `stretches` stretches of current, restart or not.
    void keepTimeline(std::size_t stretches);

private:
    emu::EmuCore& core_;
    model::PowerModel& power_;
    std::unique_ptr<CodeIndex> code_;
    std::unique_ptr<Profiler> profiler_;
    std::shared_ptr<Profiler*> alive_;  // the power model's slot outlives this
    std::size_t timeline_ = 0;
};

}  // namespace tdr71x::profile
