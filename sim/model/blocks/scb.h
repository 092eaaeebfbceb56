// SCB: the core's system control block (vector table offset, sleep control,
// exception priorities). VTOR and SCR are stored for the core and for
// Device::sleep, which reads SLEEPDEEP; ICSR holds the pending state of
// SysTick and PendSV.
#pragma once

#include "../register_block.h"

namespace tdr71x::model {

class Scb : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000ED00U;
    enum Reg : std::uint16_t { CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR2, SHPR3 };

    static constexpr std::uint32_t kScrSleepDeep = 1U << 2;
    static constexpr std::uint32_t kIcsrPendSvSet = 1U << 28;
    static constexpr std::uint32_t kIcsrPendSvClr = 1U << 27;
    static constexpr std::uint32_t kIcsrPendStSet = 1U << 26;
    static constexpr std::uint32_t kIcsrPendStClr = 1U << 25;

    explicit Scb(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    std::uint32_t vectorTable() const { return stored({VTOR}); }

    // The priority SHPR2 and SHPR3 give a system handler (SVCall 11, PendSV
    // 14, SysTick 15), in the NVIC's scale (0, 0x40, 0x80, 0xC0); 0 for any
    // other exception number, which has no priority field.
    std::uint8_t systemHandlerPriority(unsigned exception) const;
    bool sleepDeep() const { return (stored({SCR}) & kScrSleepDeep) != 0; }

    // SysTick and PendSV are pended here (by the SysTick block, or by software
    // through ICSR) and taken by the core, which clears them on entry.
    bool sysTickPending() const { return sysTickPending_; }
    void setSysTickPending(bool pending);
    bool pendSvPending() const { return pendSvPending_; }
    void setPendSvPending(bool pending);

protected:
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;

private:
    bool sysTickPending_ = false;
    bool pendSvPending_ = false;
};

}  // namespace tdr71x::model
