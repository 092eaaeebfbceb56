// OSC0: the system oscillator, with the board's 32.768 kHz crystal.
//
// The oscillator is requested by CR ERCLKEN or by the MCG selecting the
// external clock. As an oscillator (MCG C2 EREFS0 set) it delivers the clock
// kCrystalStartupPs after it was requested, and MCG S OSCINIT0 says so; as a
// clock input (EREFS0 clear) the clock is there at once. EREFSTEN keeps it
// running in the stop modes: the power model counts its current there.
#pragma once

#include <string_view>

#include "../register_block.h"
#include "../signal.h"
#include "../virtual_clock.h"

namespace tdr71x::model {

class Osc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40065000U;
    enum Reg : std::uint16_t { CR };

    static constexpr std::string_view kNoLoadCapacitance = "the crystal's load capacitance is not modelled";

    static constexpr Field CR_SC16P = Field{"SC16P", 0}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC8P = Field{"SC8P", 1}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC4P = Field{"SC4P", 2}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_SC2P = Field{"SC2P", 3}.storedOnly(kNoLoadCapacitance);
    static constexpr Field CR_EREFSTEN{"EREFSTEN", 5};
    static constexpr Field CR_ERCLKEN{"ERCLKEN", 7};
    static constexpr Field kCrFields[] = {CR_SC16P, CR_SC8P, CR_SC4P, CR_SC2P, CR_EREFSTEN, CR_ERCLKEN};

    static constexpr RegisterSpec kRegisters[] = {{"CR", 0x00, 1, kCrFields}};
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == CR + 1);

    explicit Osc(Device& device);

    void reset(ResetKind kind) override;

    // The external reference path carries the crystal's clock.
    bool clockPresent() const;
    // The oscillator has finished its start-up (oscillator mode only).
    bool ready() const { return ready_; }
    // The oscillator is powered: starting up or running (oscillator mode only).
    bool running() const { return starting_ || ready_; }

    // Starts or stops the oscillator after a change of its requests; its
    // inputs from the MCG: the MCG selects the external clock, and MCG C2
    // EREFS0 makes the path an oscillator (Device::clockTreeChanged calls it).
    void update(bool selectedByMcg, bool oscillatorMode);

    // A register was written, or the oscillator finished its start-up.
    Signal<> clockChanged;

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    enum Event : std::uint32_t { StartedUp };
    void onEvent(std::uint32_t event);
    bool requested() const;
    void stop();

    bool selectedByMcg_ = false;
    bool oscillatorMode_ = false;
    bool starting_ = false;
    bool ready_ = false;
    VirtualClock::EventId startup_ = 0;
    EventSource events_;
};

}  // namespace tdr71x::model
