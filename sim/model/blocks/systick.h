// SysTick: the core's 24-bit down counter.
//
// The counter is not stepped: VAL follows from the virtual time since it was
// last anchored (a write of CTRL, LOAD or VAL, or a change of the core clock),
// and each wrap to 0 is an event that sets COUNTFLAG, so a core polling
// COUNTFLAG can skip straight to it. It counts the core clock (CLKSOURCE 1) in
// run and sleep; it stops in the stop modes, where the core clock is off. There
// is no external reference clock (CALIB NOREF), so with CLKSOURCE 0 it stands
// still. TICKINT is stored only: the model does not raise the SysTick exception.
#pragma once

#include "../register_block.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class Systick : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000E010U;
    enum Reg : std::uint16_t { CTRL, LOAD, VAL, CALIB };

    static constexpr std::uint32_t kCtrlEnable = 1U << 0;
    static constexpr std::uint32_t kCtrlClkSource = 1U << 2;
    static constexpr std::uint32_t kCtrlCountFlag = 1U << 16;

    explicit Systick(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    // Counts per second right now: 0 while the counter stands still.
    std::uint32_t rate() const;

    // The core clock or the power mode changed: carries the count over to the new rate.
    void clockChanged();

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    std::uint64_t cyclesSinceAnchor() const;
    std::uint32_t valueAfter(std::uint64_t cycles, std::uint32_t load) const;
    // Takes the current value as the new starting point, at the current rate.
    void anchor(std::uint32_t value);
    void scheduleWrap();
    void scheduleNextWrap();

    std::uint64_t anchorPs_ = 0;
    std::uint32_t rate_ = 0;          // counts per second since the anchor
    std::uint64_t nextWrap_ = 0;      // cycles after the anchor at which VAL next turns 0
    VirtualClock::EventId wrapEvent_ = 0;
};

}  // namespace tdr71x::model
