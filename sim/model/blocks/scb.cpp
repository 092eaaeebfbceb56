/*
 * Models system control registers whose writes cause actions: a keyed AIRCR write can request a
 * system reset, and ICSR writes pend or unpend SysTick and PendSV. That pending state lives in two
 * flags, not in the stored register, so peek() builds ICSR from them. Register writes and the
 * setters share the flags, and pended is emitted only when one goes from clear to set.
 */
#include "scb.h"

#include "../snapshot.h"

namespace tdr71x::model {

Scb::Scb(Device& device) : RegisterBlock(device, "SCB", kBase, 0x24, kRegisters) {}

void Scb::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    sysTickPending_ = pendSvPending_ = false;
}

std::uint32_t Scb::peek(RegisterRef ref) const {
    if (ref.index != ICSR) return stored(ref);
    return (pendSvPending_ ? ICSR_PENDSVSET.mask() : 0U) | (sysTickPending_ ? ICSR_PENDSTSET.mask() : 0U);
}

std::uint32_t Scb::onRead(RegisterRef ref, std::uint32_t) { return peek(ref); }

// The core ignores a write of AIRCR without its key, whatever else it holds.
WriteVerdict Scb::preWrite(RegisterRef ref, std::uint32_t written) {
    // 0x05FA0004 passes and requests a reset in onWrite(); 0x00000004 is refused.
    if (ref.index == AIRCR && AIRCR_VECTKEYSTAT.get(written) != kVectKey) return WriteVerdict::Refuse;
    return WriteVerdict::Store;
}

void Scb::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t written) {
    if (ref.index == AIRCR) {
        if (AIRCR_SYSRESETREQ.in(written)) systemResetRequested.emit();
        return;
    }
    if (ref.index != ICSR) return;
    // Worked out before the flags change, as it compares with their old values; a write that sets
    // both emits pended once.
    const bool newly = (ICSR_PENDSVSET.in(written) && !pendSvPending_) || (ICSR_PENDSTSET.in(written) && !sysTickPending_);
    // Set wins when a write holds both the set and the clear bit.
    if (ICSR_PENDSVSET.in(written)) pendSvPending_ = true;
    else if (ICSR_PENDSVCLR.in(written)) pendSvPending_ = false;
    if (ICSR_PENDSTSET.in(written)) sysTickPending_ = true;
    else if (ICSR_PENDSTCLR.in(written)) sysTickPending_ = false;
    if (newly) pended.emit();
}

void Scb::archiveInternalState(StateArchive& a) { a.fields(sysTickPending_, pendSvPending_); }

std::uint8_t Scb::systemHandlerPriority(unsigned exception) const {
    switch (exception) {
        case 11: return static_cast<std::uint8_t>(stored({SHPR2}) >> 24);
        // The cast drops PRI_15, which lies above this byte; a PRI_14 of 2 gives 0x80.
        case 14: return static_cast<std::uint8_t>(stored({SHPR3}) >> 16);
        case 15: return static_cast<std::uint8_t>(stored({SHPR3}) >> 24);
        default: return 0;
    }
}

void Scb::setSysTickPending(bool pending) {
    if (pending == sysTickPending_) return;
    sysTickPending_ = pending;
    changed();
    if (pending) pended.emit();
}

void Scb::setPendSvPending(bool pending) {
    if (pending == pendSvPending_) return;
    pendSvPending_ = pending;
    changed();
    if (pending) pended.emit();
}

}  // namespace tdr71x::model
