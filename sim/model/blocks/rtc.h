// RTC: seconds counter with prescaler, alarm and compensation, clocked by the 32.768 kHz crystal.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Rtc : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0x4003D000U;
    enum Reg : std::uint16_t { TSR, TPR, TAR, TCR, CR, SR, LR, IER };

    explicit Rtc(Device& device);
};

}  // namespace tdr71x::model
