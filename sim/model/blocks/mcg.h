// MCG-Lite: selects the core clock among HIRC (48 MHz), LIRC (2 or 8 MHz) and the
// external reference. Out of reset the core runs from LIRC at 8 MHz.
//
// S CLKST follows C1 CLKS as soon as the selected source runs: HIRC and LIRC at
// once, the external path once OSC0 delivers its clock. The reserved CLKS value
// 3 never completes a switch. S OSCINIT0 shows OSC0's oscillator as ready.
#pragma once

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Mcg : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40064000U;
    enum Reg : std::uint16_t { C1, C2, S, SC, MC };

    // Values of C1 CLKS and S CLKST.
    static constexpr std::uint32_t kHirc = 0;
    static constexpr std::uint32_t kLirc = 1;
    static constexpr std::uint32_t kExternal = 2;

    static constexpr Field C1_IREFSTEN{"IREFSTEN", 0};
    static constexpr Field C1_IRCLKEN{"IRCLKEN", 1};
    static constexpr Field C1_CLKS{"CLKS", 6, 2, access::RW, kLirc};
    static constexpr Field kC1Fields[] = {C1_IREFSTEN, C1_IRCLKEN, C1_CLKS};

    static constexpr Field C2_IRCS{"IRCS", 0, 1, access::RW, 1};  // LIRC at 8 MHz, not 2
    static constexpr Field C2_EREFS0{"EREFS0", 2};
    static constexpr Field C2_HGO0 = Field{"HGO0", 3}.storedOnly("the oscillator's gain is not modelled");
    static constexpr Field C2_RANGE0 =
        Field{"RANGE0", 4, 2}.storedOnly("the crystal is the board's 32.768 kHz one whatever the range says");
    static constexpr Field kC2Fields[] = {C2_IRCS, C2_EREFS0, C2_HGO0, C2_RANGE0};

    static constexpr Field S_OSCINIT0{"OSCINIT0", 1, 1, access::RO};
    static constexpr Field S_CLKST{"CLKST", 2, 2, access::RO, kLirc};
    static constexpr Field kSFields[] = {S_OSCINIT0, S_CLKST};

    static constexpr Field SC_FCRDIV{"FCRDIV", 1, 3};
    static constexpr Field kScFields[] = {SC_FCRDIV};

    static constexpr Field MC_LIRC_DIV2{"LIRC_DIV2", 0, 3};
    static constexpr Field MC_HIRCEN{"HIRCEN", 7};
    static constexpr Field kMcFields[] = {MC_LIRC_DIV2, MC_HIRCEN};

    static constexpr RegisterSpec kRegisters[] = {
        {"C1", 0x00, 1, kC1Fields}, {"C2", 0x01, 1, kC2Fields}, {"S", 0x06, 1, kSFields},
        {"SC", 0x08, 1, kScFields}, {"MC", 0x18, 1, kMcFields},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == MC + 1);

    explicit Mcg(Device& device);

    std::uint32_t clockSelect() const { return C1_CLKS.get(stored({C1})); }
    std::uint32_t clockStatus() const { return S_CLKST.get(stored({S})); }
    // C2 EREFS0: the external reference comes from OSC0's oscillator, not a clock input.
    bool oscillatorSelected() const { return C2_EREFS0.in(stored({C2})); }

    // Brings S up to date with C1 and its input from OSC0: whether the
    // external reference carries a clock, and whether the oscillator has
    // started (Device::clockTreeChanged calls it).
    void update(bool externalClockPresent, bool oscillatorReady);

    // A register that feeds the clock tree was written.
    Signal<> clockChanged;

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
};

}  // namespace tdr71x::model
