// Segment LCD controller: general control, pin and back-plane enables, and
// one waveform byte per LCD pin. It keeps its state across the reset that ends
// a VLLS stop and drives the glass (glass.h) while LCDEN is set.
#pragma once

#include <string_view>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Lcd : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40053000U;
    enum Reg : std::uint16_t { GCR, PEN, BPEN, WF8B };

    static constexpr std::string_view kNoVoltages = "the glass is decoded from the waveforms, not from voltages";

    static constexpr Field GCR_DUTY{"DUTY", 0, 3};
    static constexpr Field GCR_LCLK{"LCLK", 3, 3};
    static constexpr Field GCR_SOURCE{"SOURCE", 6};
    static constexpr Field GCR_LCDEN{"LCDEN", 7};
    static constexpr Field GCR_LCDSTP{"LCDSTP", 8};
    static constexpr Field GCR_LCDDOZE = Field{"LCDDOZE", 9}.storedOnly("the LCD runs on in SLEEP");
    static constexpr Field GCR_FFR{"FFR", 10};
    static constexpr Field GCR_ALTSOURCE{"ALTSOURCE", 11};
    static constexpr Field GCR_ALTDIV{"ALTDIV", 12, 2};
    static constexpr Field GCR_FDCIEN = Field{"FDCIEN", 14}.storedOnly("fault detection is not modelled");
    static constexpr Field GCR_PADSAFE = Field{"PADSAFE", 15}.storedOnly("the pads' safe state is not modelled");
    static constexpr Field GCR_VSUPPLY = Field{"VSUPPLY", 17}.storedOnly(kNoVoltages);
    static constexpr Field GCR_LADJ = Field{"LADJ", 20, 2}.storedOnly(kNoVoltages);
    static constexpr Field GCR_CPSEL = Field{"CPSEL", 23}.storedOnly(kNoVoltages);
    static constexpr Field GCR_RVTRIM = Field{"RVTRIM", 24, 4}.storedOnly(kNoVoltages);
    static constexpr Field GCR_RVEN = Field{"RVEN", 31}.storedOnly(kNoVoltages);
    static constexpr Field kGcrFields[] = {GCR_DUTY,   GCR_LCLK,   GCR_SOURCE,  GCR_LCDEN,   GCR_LCDSTP,  GCR_LCDDOZE,
                                     GCR_FFR,    GCR_ALTSOURCE, GCR_ALTDIV, GCR_FDCIEN, GCR_PADSAFE, GCR_VSUPPLY,
                                     GCR_LADJ,   GCR_CPSEL,  GCR_RVTRIM,  GCR_RVEN};

    // One bit per LCD pin, pins 0-31 in the first word and 32-63 in the second.
    static constexpr Field kPenFields[] = {{"PEN", 0, 32}};
    static constexpr Field kBpenFields[] = {{"BPEN", 0, 32}};
    // One waveform byte per pin: a bit per phase, A to H.
    static constexpr Field kWf8bFields[] = {{"A", 0}, {"B", 1}, {"C", 2}, {"D", 3},
                                            {"E", 4}, {"F", 5}, {"G", 6}, {"H", 7}};

    static constexpr RegisterSpec kRegisters[] = {
        {"GCR", 0x00, 4, kGcrFields},
        {"PEN", 0x10, 4, kPenFields, 2},
        {"BPEN", 0x18, 4, kBpenFields, 2},
        {"WF8B", 0x20, 1, kWf8bFields, 64},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == WF8B + 1);

    explicit Lcd(Device& device);

    void reset(ResetKind kind) override;

    bool enabled() const { return GCR_LCDEN.in(gcr()); }
    bool stopsInStopModes() const { return GCR_LCDSTP.in(gcr()); }
    // Phases in use: DUTY + 1 of them, A = bit 0.
    std::uint8_t phaseMask() const;
    bool pinEnabled(unsigned pin) const { return bit(PEN, pin); }
    bool backPlane(unsigned pin) const { return bit(BPEN, pin); }
    std::uint8_t waveform(unsigned pin) const {
        return static_cast<std::uint8_t>(stored({WF8B, static_cast<std::uint16_t>(pin)}));
    }
    std::uint32_t gcr() const { return stored({GCR}); }

    // GCR LCDEN changed, by a write or a reset.
    Signal<bool> enabledChanged;
    // What the controller drives onto the glass may have changed (a write or a reset).
    Signal<> outputChanged;

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    void noteEnabled();

    bool reportedEnabled_ = false;

    bool bit(Reg reg, unsigned pin) const {
        return ((stored({reg, static_cast<std::uint16_t>(pin / 32)}) >> (pin % 32)) & 1U) != 0;
    }
};

}  // namespace tdr71x::model
