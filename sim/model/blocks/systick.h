// SysTick: the core's 24-bit down counter.
//
// The counter is not stepped: VAL follows from the virtual time since it was
// last anchored (a write of CTRL, LOAD or VAL, or a change of the core clock),
// and each wrap to 0 is an event that sets COUNTFLAG, so a core polling
// COUNTFLAG can skip straight to it. It counts the core clock (CLKSOURCE 1) in
// run and sleep; it stops in the stop modes, where the core clock is off. There
// is no external reference clock (CALIB NOREF), so with CLKSOURCE 0 it stands
// still. With TICKINT each wrap also asks for the SysTick exception (`tick`,
// which the device wires to the SCB's pending state).
#pragma once

#include "../register_block.h"
#include "../signal.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class Systick : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000E010U;
    enum Reg : std::uint16_t { CTRL, LOAD, VAL, CALIB };

    static constexpr Field CTRL_ENABLE{"ENABLE", 0};
    static constexpr Field CTRL_TICKINT{"TICKINT", 1};
    static constexpr Field CTRL_CLKSOURCE{"CLKSOURCE", 2};
    static constexpr Field CTRL_COUNTFLAG{"COUNTFLAG", 16, 1, access::COR};
    static constexpr Field kCtrlFields[] = {CTRL_ENABLE, CTRL_TICKINT, CTRL_CLKSOURCE, CTRL_COUNTFLAG};
    static constexpr Field LOAD_RELOAD{"RELOAD", 0, 24};
    static constexpr Field kLoadFields[] = {LOAD_RELOAD};
    static constexpr Field VAL_CURRENT{"CURRENT", 0, 24};  // any write clears it
    static constexpr Field kValFields[] = {VAL_CURRENT};
    static constexpr Field CALIB_TENMS{"TENMS", 0, 24, access::RO};
    static constexpr Field CALIB_SKEW{"SKEW", 30, 1, access::RO};
    static constexpr Field CALIB_NOREF{"NOREF", 31, 1, access::RO, 1};  // no external reference clock
    static constexpr Field kCalibFields[] = {CALIB_TENMS, CALIB_SKEW, CALIB_NOREF};

    static constexpr RegisterSpec kRegisters[] = {{"CTRL", 0x00, 4, kCtrlFields},
                                                  {"LOAD", 0x04, 4, kLoadFields},
                                                  {"VAL", 0x08, 4, kValFields},
                                                  {"CALIB", 0x0C, 4, kCalibFields}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == CALIB + 1);

    explicit Systick(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    // Counts per second right now: 0 while the counter stands still.
    std::uint32_t rate() const;

    // Its input: the processor clock, 0 while the core's clock is stopped (the
    // stop modes). A change carries the count over to the new rate.
    void setProcessorClock(std::uint32_t hz);

    Signal<> tick;  // a wrap with TICKINT set: the SysTick exception becomes pending

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    enum Event : std::uint32_t { Wrap };
    void onEvent(std::uint32_t event);
    std::uint64_t cyclesSinceAnchor() const;
    std::uint32_t valueAfter(std::uint64_t cycles, std::uint32_t load) const;
    // Takes the current value as the new starting point, at the current rate.
    void anchor(std::uint32_t value);
    void scheduleWrap();
    void scheduleNextWrap();

    std::uint64_t anchorPs_ = 0;
    std::uint32_t processorHz_ = 0;
    std::uint32_t rate_ = 0;          // counts per second since the anchor
    std::uint64_t nextWrap_ = 0;      // cycles after the anchor at which VAL next turns 0
    VirtualClock::EventId wrapEvent_ = 0;
    EventSource events_;
};

}  // namespace tdr71x::model
