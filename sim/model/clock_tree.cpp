#include "clock_tree.h"

#include "device.h"

namespace tdr71x::model {

ClockFrequencies deriveClocks(const Device& device) {
    const Mcg& mcg = device.mcg();
    const std::uint32_t clkst = (mcg.peek({Mcg::S}) >> 2) & 0x3U;
    const std::uint32_t ircs = mcg.peek({Mcg::C2}) & 0x1U;
    const std::uint32_t fcrdiv = (mcg.peek({Mcg::SC}) >> 1) & 0x7U;
    const bool hircen = (mcg.peek({Mcg::MC}) & 0x80U) != 0;

    ClockFrequencies f{};
    switch (clkst) {
        case 0: f.mcgOut = kHircHz; break;
        case 1: f.mcgOut = (ircs ? kLirc8MHz : kLirc2MHz) >> fcrdiv; break;
        case 2: f.mcgOut = kCrystalHz; break;
        default: f.mcgOut = 0; break;
    }
    const std::uint32_t clkdiv1 = device.sim().value(Sim::CLKDIV1);
    f.core = f.mcgOut / (((clkdiv1 >> 28) & 0xFU) + 1U);
    f.bus = f.core / (((clkdiv1 >> 16) & 0x7U) + 1U);
    f.irc48m = (hircen || clkst == 0) ? kHircHz : 0U;
    return f;
}

}  // namespace tdr71x::model
