// SIM: system options, clock gates, clock dividers and the COP watchdog control.
//
// COPC takes one write after each reset; later writes are ignored, so a
// watchdog switched off stays off. The watchdog itself never bites in the model.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Sim : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x40047000U;
    enum Reg : std::uint16_t { SOPT1, SOPT2, SOPT5, SCGC4, SCGC5, SCGC6, SCGC7, CLKDIV1, COPC };

    explicit Sim(Device& device);

    void reset(ResetKind kind) override;

    bool gateOpen(const ClockGate& gate) const;
    std::uint32_t value(Reg reg) const { return stored({reg}); }

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    bool copcWritten_ = false;
};

}  // namespace tdr71x::model
