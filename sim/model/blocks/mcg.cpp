/*
 * Derives S from the selected clock and the oscillator inputs; register writes only announce the
 * change.
 */
#include "mcg.h"

namespace tdr71x::model {

Mcg::Mcg(Device& device) : RegisterBlock(device, "MCG", kBase, 0x19, kRegisters) {}

void Mcg::update(bool externalClockPresent, bool oscillatorReady) {
    const std::uint32_t clks = clockSelect();
    // Starting from the present status keeps the old source when no branch applies: CLKS 2 without
    // an external clock leaves CLKST at 1.
    std::uint32_t clkst = clockStatus();
    if (clks == kHirc || clks == kLirc) {
        clkst = clks;
    } else if (clks == kExternal && externalClockPresent) {
        clkst = kExternal;
    }
    const bool oscinit = oscillatorSelected() && oscillatorReady;
    stored({S}) = S_CLKST.of(clkst) | S_OSCINIT0.of(oscinit ? 1U : 0U);
}

void Mcg::onWrite(RegisterRef, std::uint32_t, std::uint32_t) { clockChanged.emit(); }

}  // namespace tdr71x::model
