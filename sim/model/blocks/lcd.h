// Segment LCD controller: general control, pin and back-plane enables, and
// one waveform byte per LCD pin. It keeps its state across the reset that ends
// a VLLS stop and drives the glass (glass.h) while LCDEN is set.
#pragma once

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Lcd : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40053000U;
    enum Reg : std::uint16_t { GCR, PEN, BPEN, WF8B };

    static constexpr std::uint32_t kGcrLcden = 1U << 7;
    static constexpr std::uint32_t kGcrLcdstp = 1U << 8;

    explicit Lcd(Device& device);

    void reset(ResetKind kind) override;

    bool enabled() const { return (gcr() & kGcrLcden) != 0; }
    bool stopsInStopModes() const { return (gcr() & kGcrLcdstp) != 0; }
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

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    void noteEnabled();

    bool reportedEnabled_ = false;

    bool bit(Reg reg, unsigned pin) const {
        return ((stored({reg, static_cast<std::uint16_t>(pin / 32)}) >> (pin % 32)) & 1U) != 0;
    }
};

}  // namespace tdr71x::model
