// The COP watchdog, the counter behind SIM COPC and SRVCOP.
//
// Out of reset it runs with COPC's reset value: COPT 3 on the 1 kHz LPO,
// 2^10 cycles, a timeout of 1.024 s. COPT selects 2^5, 2^8 or 2^10 cycles
// (COPCLKS 0) or 2^13, 2^16 or 2^18 (COPCLKS 1) of the clock COPCLKSEL
// selects (the LPO, MCGIRCLK, OSCERCLK, the bus clock); COPT 0 is off. The
// service sequence, 0x55 then 0xAA written to SRVCOP, starts the count again;
// any other value written there resets the device, and so does a service in
// the first three quarters of the timeout when COPW asks for a window. In
// STOP it counts only with COPSTPEN (and a clock that runs there); otherwise
// its count starts again from 0 when the core runs again. VLLS3 powers it
// off (the device gives it no clock there) until its wake-up reset.
#pragma once

#include <cstdint>
#include <optional>

#include "../signal.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class StateArchive;

class CopWatchdog {
public:
    // The clocks COPCLKSEL chooses from, as the clock tree gives them.
    struct Clocks {
        std::uint32_t lpo = 0;
        std::uint32_t mcgIrclk = 0;
        std::uint32_t oscErclk = 0;
        std::uint32_t bus = 0;
        bool operator==(const Clocks&) const = default;
    };

    explicit CopWatchdog(VirtualClock& clock);
    ~CopWatchdog();
    CopWatchdog(const CopWatchdog&) = delete;
    CopWatchdog& operator=(const CopWatchdog&) = delete;

    // A reset: COPC's reset value, the count from 0.
    void reset(std::uint32_t copc);
    void setControl(std::uint32_t copc);
    void setClocks(const Clocks& clocks);
    void setInStop(bool inStop);
    // A byte written to SRVCOP.
    void service(std::uint32_t value);

    bool enabled() const;
    // The cycles of its clock to the timeout, and that clock (0 while it does not count).
    std::uint64_t timeoutCycles() const;
    std::uint32_t clockHz() const;

    // The count ran out, or the service sequence was broken: the device resets.
    Signal<> bite;

    void archiveState(StateArchive& a);

private:
    // The count so far, at the rate it ran at until now.
    void carry();
    void restart();
    void schedule();
    void cancel();

    VirtualClock& clock_;
    std::uint32_t copc_ = 0;
    Clocks clocks_;
    bool inStop_ = false;
    std::uint64_t anchorPs_ = 0;
    std::uint64_t counted_ = 0;        // cycles counted up to the anchor
    std::uint32_t rate_ = 0;           // cycles per second since the anchor
    bool armed_ = false;               // 0x55 written, waiting for 0xAA
    std::optional<VirtualClock::EventId> timeout_;
    EventSource events_;
};

void archiveState(StateArchive& a, CopWatchdog::Clocks& clocks);

}  // namespace tdr71x::model
