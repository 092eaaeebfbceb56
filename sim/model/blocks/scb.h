// SCB: the core's system control block (vector table offset, sleep control,
// exception priorities, the software reset). VTOR and SCR are stored for the
// core and for Device::sleep, which reads SLEEPDEEP (the core reads
// SEVONPEND); ICSR holds the pending state of SysTick and PendSV; AIRCR's
// SYSRESETREQ asks the device for a system reset.
#pragma once

#include <string_view>

#include "../register_block.h"
#include "../signal.h"

namespace tdr71x::model {

class Scb : public RegisterBlock {
public:
    static constexpr std::uint32_t kBase = 0xE000ED00U;
    enum Reg : std::uint16_t { CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR2, SHPR3 };

    static constexpr Field kCpuidFields[] = {{"REVISION", 0, 4, access::RO, 0x1},
                                       {"PARTNO", 4, 12, access::RO, 0xC60},
                                       {"ARCHITECTURE", 16, 4, access::RO, 0xC},
                                       {"VARIANT", 20, 4, access::RO, 0x0},
                                       {"IMPLEMENTER", 24, 8, access::RO, 0x41}};
    static constexpr std::string_view kNoExceptionState =
        "the model shows no exception numbers or pending interrupts here: they read 0";
    // The pending state of SysTick and PendSV: set and cleared by the block's behaviour.
    static constexpr Field ICSR_VECTACTIVE = Field{"VECTACTIVE", 0, 9, access::RO}.storedOnly(kNoExceptionState);
    static constexpr Field ICSR_VECTPENDING = Field{"VECTPENDING", 12, 9, access::RO}.storedOnly(kNoExceptionState);
    static constexpr Field ICSR_ISRPENDING = Field{"ISRPENDING", 22, 1, access::RO}.storedOnly(kNoExceptionState);
    static constexpr Field ICSR_PENDSTCLR{"PENDSTCLR", 25, 1, access::WO};
    static constexpr Field ICSR_PENDSTSET{"PENDSTSET", 26};
    static constexpr Field ICSR_PENDSVCLR{"PENDSVCLR", 27, 1, access::WO};
    static constexpr Field ICSR_PENDSVSET{"PENDSVSET", 28};
    static constexpr Field ICSR_NMIPENDSET =
        Field{"NMIPENDSET", 31, 1, access::WO}.storedOnly("the model raises no NMI");
    static constexpr Field kIcsrFields[] = {ICSR_VECTACTIVE, ICSR_VECTPENDING, ICSR_ISRPENDING, ICSR_PENDSTCLR,
                                            ICSR_PENDSTSET,  ICSR_PENDSVCLR,   ICSR_PENDSVSET,  ICSR_NMIPENDSET};
    static constexpr Field kVtorFields[] = {{"TBLOFF", 7, 25}};
    // A write counts only with VECTKEY 0x05FA in the bits that read VECTKEYSTAT.
    static constexpr Field AIRCR_SYSRESETREQ{"SYSRESETREQ", 2, 1, access::WO};
    static constexpr Field AIRCR_VECTKEYSTAT{"VECTKEYSTAT", 16, 16, access::RO, 0xFA05};
    static constexpr std::uint32_t kVectKey = 0x05FA;
    static constexpr Field kAircrFields[] = {
        Field{"VECTCLRACTIVE", 1, 1, access::WO}.storedOnly("the debugger's clear of the active state is not modelled"),
        AIRCR_SYSRESETREQ,
        {"ENDIANNESS", 15, 1, access::RO},
        AIRCR_VECTKEYSTAT};
    static constexpr Field SCR_SLEEPONEXIT =
        Field{"SLEEPONEXIT", 1}.storedOnly("the core does not sleep on the return from an interrupt");
    static constexpr Field SCR_SLEEPDEEP{"SLEEPDEEP", 2};
    static constexpr Field SCR_SEVONPEND{"SEVONPEND", 4};
    static constexpr Field kScrFields[] = {SCR_SLEEPONEXIT, SCR_SLEEPDEEP, SCR_SEVONPEND};
    static constexpr Field kCcrFields[] = {{"UNALIGN_TRP", 3, 1, access::RO, 1}, {"STKALIGN", 9, 1, access::RO, 1}};
    static constexpr Field kShpr2Fields[] = {{"PRI_11", 30, 2}};
    static constexpr Field kShpr3Fields[] = {{"PRI_14", 22, 2}, {"PRI_15", 30, 2}};

    static constexpr RegisterSpec kRegisters[] = {
        {"CPUID", 0x00, 4, kCpuidFields}, {"ICSR", 0x04, 4, kIcsrFields},   {"VTOR", 0x08, 4, kVtorFields},
        {"AIRCR", 0x0C, 4, kAircrFields}, {"SCR", 0x10, 4, kScrFields},     {"CCR", 0x14, 4, kCcrFields},
        {"SHPR2", 0x1C, 4, kShpr2Fields}, {"SHPR3", 0x20, 4, kShpr3Fields},
    };
    static_assert(wellFormed(kRegisters) && std::size(kRegisters) == SHPR3 + 1);

    explicit Scb(Device& device);

    void reset(ResetKind kind) override;
    std::uint32_t peek(RegisterRef ref) const override;

    std::uint32_t vectorTable() const { return stored({VTOR}); }

    // The priority SHPR2 and SHPR3 give a system handler (SVCall 11, PendSV
    // 14, SysTick 15), in the NVIC's scale (0, 0x40, 0x80, 0xC0); 0 for any
    // other exception number, which has no priority field.
    std::uint8_t systemHandlerPriority(unsigned exception) const;
    bool sleepDeep() const { return SCR_SLEEPDEEP.in(stored({SCR})); }
    // An exception becoming pending is a WFE wake-up event.
    bool sevOnPend() const { return SCR_SEVONPEND.in(stored({SCR})); }

    // SysTick and PendSV are pended here (by the SysTick block, or by software
    // through ICSR) and taken by the core, which clears them on entry.
    bool sysTickPending() const { return sysTickPending_; }
    void setSysTickPending(bool pending);
    bool pendSvPending() const { return pendSvPending_; }
    void setPendSvPending(bool pending);
    Signal<> pended;  // SysTick or PendSV became pending
    // AIRCR written with its key and SYSRESETREQ: the device resets once the write is made.
    Signal<> systemResetRequested;


protected:
    WriteVerdict preWrite(RegisterRef ref, std::uint32_t written) override;
    std::uint32_t onRead(RegisterRef ref, std::uint32_t value) override;
    void onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t written) override;
    void archiveInternalState(StateArchive& a) override;

private:
    bool sysTickPending_ = false;
    bool pendSvPending_ = false;
};

}  // namespace tdr71x::model
