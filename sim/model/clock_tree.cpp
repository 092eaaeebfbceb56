/*
 * Derives every frequency afresh from the current state of the device, which it only reads, so it
 * can run again after each change. The slow internal clock is settled first, then the MCG output
 * with its core and bus dividers, and last the peripheral clocks, which choose among those
 * results. A frequency of 0 means the clock is off.
 */
#include "clock_tree.h"

#include "device.h"

namespace tdr71x::model {

ClockFrequencies deriveClocks(const Device& device) {
    const Mcg& mcg = device.mcg();
    const Osc& osc = device.osc();
    const std::uint32_t c1 = mcg.peek({Mcg::C1});
    const std::uint32_t clkst = mcg.clockStatus();
    const bool ircs = Mcg::C2_IRCS.in(mcg.peek({Mcg::C2}));
    const std::uint32_t fcrdiv = Mcg::SC_FCRDIV.get(mcg.peek({Mcg::SC}));
    const std::uint32_t mc = mcg.peek({Mcg::MC});
    const bool hircen = Mcg::MC_HIRCEN.in(mc);
    const std::uint32_t lircDiv2 = Mcg::MC_LIRC_DIV2.get(mc);
    const bool irclken = Mcg::C1_IRCLKEN.in(c1);
    // LIRC runs when C1 enables it or when the MCG itself runs from it; otherwise 0 carries
    // through to what is derived from it.
    const std::uint32_t lirc = (irclken || clkst == Mcg::kLirc) ? (ircs ? kLirc8MHz : kLirc2MHz) : 0U;

    ClockFrequencies f{};
    switch (clkst) {
        case Mcg::kHirc: f.mcgOut = kHircHz; break;
        case Mcg::kLirc: f.mcgOut = lirc >> fcrdiv; break;
        case Mcg::kExternal: f.mcgOut = osc.clockPresent() ? kCrystalHz : 0U; break;
        default: f.mcgOut = 0; break;
    }
    const std::uint32_t clkdiv1 = device.sim().value(Sim::CLKDIV1);
    // Each divider field holds the divisor minus one, and the bus divides the core clock: 48 MHz
    // with OUTDIV1 = 1 and OUTDIV4 = 1 gives 24 MHz, then 12 MHz.
    f.core = f.mcgOut / (Sim::CLKDIV1_OUTDIV1.get(clkdiv1) + 1U);
    f.bus = f.core / (Sim::CLKDIV1_OUTDIV4.get(clkdiv1) + 1U);
    f.irc48m = (hircen || clkst == Mcg::kHirc) ? kHircHz : 0U;
    // The shifts divide by powers of two: 8 MHz with FCRDIV = 1 and LIRC_DIV2 = 2 gives 1 MHz.
    f.mcgIrclk = irclken ? (lirc >> fcrdiv) >> lircDiv2 : 0U;

    const bool erclken = Osc::CR_ERCLKEN.in(osc.peek({Osc::CR}));
    f.oscErclk = (erclken && osc.clockPresent()) ? kCrystalHz : 0U;
    switch (Sim::SOPT1_OSC32KSEL.get(device.sim().value(Sim::SOPT1))) {
        case 0: f.er32k = osc.clockPresent() ? kCrystalHz : 0U; break;  // OSC0's 32 kHz output
        case 3: f.er32k = kLpoHz; break;
        default: f.er32k = 0; break;  // reserved, and RTC_CLKIN, which the board leaves open
    }
    const std::uint32_t sopt2 = device.sim().value(Sim::SOPT2);
    const Field* const sources[] = {&Sim::SOPT2_LPUART0SRC, &Sim::SOPT2_LPUART1SRC};
    for (std::size_t i = 0; i < f.lpuart.size(); ++i) {
        switch (sources[i]->get(sopt2)) {
            case 1: f.lpuart[i] = f.irc48m; break;
            case 2: f.lpuart[i] = f.oscErclk; break;
            case 3: f.lpuart[i] = f.mcgIrclk; break;
            default: f.lpuart[i] = 0; break;  // no clock
        }
    }
    return f;
}

}  // namespace tdr71x::model
