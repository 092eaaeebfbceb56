/*
 * Connects a Profiler to a running core and its power model, and replaces it on restart. The core
 * reports to the profiler directly as its cycle observer, while current changes arrive through a
 * slot that looks the profiler up in alive_. Both paths must therefore be switched whenever
 * profiler_ is replaced or destroyed.
 */
#include "board_profiler.h"

namespace tdr71x::profile {

BoardProfiler::BoardProfiler(emu::EmuCore& core, model::PowerModel& power, const emu::FirmwareImage& image, LineTable lines)
    : core_(core), power_(power), code_(std::make_unique<CodeIndex>(image, std::move(lines))) {
    // The slot holds its own share of this pointer, so it can still read it after this object is
    // gone; null makes it do nothing.
    alive_ = std::make_shared<Profiler*>(nullptr);
    power.changed.connect([alive = alive_](const model::PowerChange& change) {
        if (*alive) (*alive)->powerChanged(change.timePs, change.current, change.state.mode);
    });
    restart();
}

void BoardProfiler::restart() {
    model::Device& device = core_.device();
    const auto clock = [&device] {
        const std::uint32_t hz = device.clocks().core;
        return ClockPoint{device.nowPs(), device.clock().cycleRemainder(hz), hz};
    };
    // Detached first, because the assignment below destroys the profiler the core may still be
    // observing with.
    core_.setCycleObserver(nullptr);
    profiler_ = std::make_unique<Profiler>(*code_, clock, core_.cycles(), device.nowPs(), power_.current(),
                                           power_.state().mode);
    profiler_->readAdvancesOf(device.clock(), [&core = core_] { return core.deviceAdvancedFrom(); });
    profiler_->keepTimeline(timeline_);
    *alive_ = profiler_.get();
    core_.setCycleObserver(profiler_.get());
}

BoardProfiler::~BoardProfiler() {
    core_.setCycleObserver(nullptr);
    *alive_ = nullptr;
}

void BoardProfiler::keepTimeline(std::size_t stretches) {
    timeline_ = stretches;
    profiler_->keepTimeline(stretches);
}

Profile BoardProfiler::snapshot() const { return profiler_->snapshot(core_.device().nowPs()); }

}  // namespace tdr71x::profile
