// OSC0: the system oscillator, with the board's 32.768 kHz crystal.
//
// The oscillator is requested by CR ERCLKEN or by the MCG selecting the
// external clock. As an oscillator (MCG C2 EREFS0 set) it delivers the clock
// kCrystalStartupPs after it was requested, and MCG S OSCINIT0 says so; as a
// clock input (EREFS0 clear) the clock is there at once. EREFSTEN (keep running
// in stop modes) is stored only: nothing the model clocks from OSC0 runs in a stop.
#pragma once

#include "../register_block.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class Osc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40065000U;
    enum Reg : std::uint16_t { CR };

    static constexpr std::uint32_t kCrErclken = 1U << 7;
    static constexpr std::uint32_t kCrErefsten = 1U << 5;

    explicit Osc(Device& device);

    void reset(ResetKind kind) override;

    // The external reference path carries the crystal's clock.
    bool clockPresent() const;
    // The oscillator has finished its start-up (oscillator mode only).
    bool ready() const { return ready_; }
    // The oscillator is powered: starting up or running (oscillator mode only).
    bool running() const { return starting_ || ready_; }

    // Starts or stops the oscillator after a change of its requests (Device::clockTreeChanged calls it).
    void update();

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    bool requested() const;
    void stop();

    bool starting_ = false;
    bool ready_ = false;
    VirtualClock::EventId startup_ = 0;
};

}  // namespace tdr71x::model
