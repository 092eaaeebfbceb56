#include "clock_tree.h"

#include "device.h"

namespace tdr71x::model {

ClockFrequencies deriveClocks(const Device& device) {
    const Mcg& mcg = device.mcg();
    const Osc& osc = device.osc();
    const std::uint32_t c1 = mcg.peek({Mcg::C1});
    const std::uint32_t clkst = mcg.clockStatus();
    const std::uint32_t ircs = mcg.peek({Mcg::C2}) & Mcg::kC2Ircs;
    const std::uint32_t fcrdiv = (mcg.peek({Mcg::SC}) >> 1) & 0x7U;
    const std::uint32_t mc = mcg.peek({Mcg::MC});
    const bool hircen = (mc & Mcg::kMcHircen) != 0;
    const std::uint32_t lircDiv2 = mc & 0x7U;
    const bool irclken = (c1 & Mcg::kC1Irclken) != 0;
    const std::uint32_t lirc = (irclken || clkst == Mcg::kLirc) ? (ircs ? kLirc8MHz : kLirc2MHz) : 0U;

    ClockFrequencies f{};
    switch (clkst) {
        case Mcg::kHirc: f.mcgOut = kHircHz; break;
        case Mcg::kLirc: f.mcgOut = lirc >> fcrdiv; break;
        case Mcg::kExternal: f.mcgOut = osc.clockPresent() ? kCrystalHz : 0U; break;
        default: f.mcgOut = 0; break;
    }
    const std::uint32_t clkdiv1 = device.sim().value(Sim::CLKDIV1);
    f.core = f.mcgOut / (((clkdiv1 >> 28) & 0xFU) + 1U);
    f.bus = f.core / (((clkdiv1 >> 16) & 0x7U) + 1U);
    f.irc48m = (hircen || clkst == Mcg::kHirc) ? kHircHz : 0U;
    f.mcgIrclk = irclken ? (lirc >> fcrdiv) >> lircDiv2 : 0U;

    const bool erclken = (osc.peek({Osc::CR}) & Osc::kCrErclken) != 0;
    f.oscErclk = (erclken && osc.clockPresent()) ? kCrystalHz : 0U;
    switch ((device.sim().value(Sim::SOPT1) >> 18) & 0x3U) {
        case 0: f.er32k = osc.clockPresent() ? kCrystalHz : 0U; break;  // OSC0's 32 kHz output
        case 3: f.er32k = kLpoHz; break;
        default: f.er32k = 0; break;  // reserved, and RTC_CLKIN, which the board leaves open
    }
    return f;
}

}  // namespace tdr71x::model
