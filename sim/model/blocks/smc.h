// SMC: system mode controller, power mode protection and stop mode selection.
//
// PMPROT takes one write after each reset; later writes are ignored. WFI with
// SLEEPDEEP enters VLLS3 when PMCTRL STOPM selects VLLSx, STOPCTRL VLLSM selects
// VLLS3 and PMPROT AVLLS allows it (see Device::sleep). A stop entry that an
// already pending interrupt aborts sets PMCTRL STOPA.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Smc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4007E000U;
    enum Reg : std::uint16_t { PMPROT, PMCTRL, STOPCTRL };

    static constexpr std::uint32_t kPmprotAvlls = 1U << 1;
    static constexpr std::uint32_t kPmctrlStopa = 1U << 3;
    static constexpr std::uint32_t kStopmVlls = 4;
    static constexpr std::uint32_t kVllsm3 = 3;

    explicit Smc(Device& device);

    void reset(ResetKind kind) override;

    // STOPM = VLLSx, VLLSM = 3, and PMPROT allows VLLS modes.
    bool vlls3Selected() const;
    // The last stop entry was aborted (true) or went ahead (false).
    void setStopAborted(bool aborted);

protected:
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    bool pmprotWritten_ = false;
};

}  // namespace tdr71x::model
