// MCG-Lite: selects the core clock among HIRC (48 MHz), LIRC (2 or 8 MHz) and the
// external reference. Out of reset the core runs from LIRC at 8 MHz.
//
// S CLKST follows C1 CLKS as soon as the selected source runs: HIRC and LIRC at
// once, the external path once OSC0 delivers its clock. The reserved CLKS value
// 3 never completes a switch. S OSCINIT0 shows OSC0's oscillator as ready.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Mcg : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40064000U;
    enum Reg : std::uint16_t { C1, C2, S, SC, MC };

    // Values of C1 CLKS and S CLKST.
    static constexpr std::uint32_t kHirc = 0;
    static constexpr std::uint32_t kLirc = 1;
    static constexpr std::uint32_t kExternal = 2;

    static constexpr std::uint32_t kC1Irclken = 1U << 1;
    static constexpr std::uint32_t kC2Ircs = 1U << 0;
    static constexpr std::uint32_t kC2Erefs0 = 1U << 2;
    static constexpr std::uint32_t kSOscinit0 = 1U << 1;
    static constexpr std::uint32_t kMcHircen = 1U << 7;

    explicit Mcg(Device& device);

    std::uint32_t clockSelect() const { return (stored({C1}) >> 6) & 0x3U; }
    std::uint32_t clockStatus() const { return (stored({S}) >> 2) & 0x3U; }
    // C2 EREFS0: the external reference comes from OSC0's oscillator, not a clock input.
    bool oscillatorSelected() const { return (stored({C2}) & kC2Erefs0) != 0; }

    // Brings S up to date with C1 and OSC0 (Device::clockTreeChanged calls it).
    void update();

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
};

}  // namespace tdr71x::model
