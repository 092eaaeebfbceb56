/*
 * Hands SIM register writes on to what depends on them: clock selections and gates go out as
 * signals, COPC and SRVCOP go straight to the COP. The LPUART routes are decoded from SOPT5 on
 * each call, so a SOPT5 write needs no action here.
 */
#include "sim.h"

#include "../snapshot.h"

namespace tdr71x::model {

Sim::Sim(Device& device) : RegisterBlock(device, "SIM", kBase, 0x1108, kRegisters), cop_(clock()) {
    cop_.reset(value(COPC));
}

void Sim::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    // Must follow the base reset, so that the COP starts from the COPC value that reset leaves.
    cop_.reset(value(COPC));
}

Sim::LpuartTxRoute Sim::lpuartTxRoute(unsigned index) const {
    const Field& txsrc = index == 0 ? SOPT5_LPUART0TXSRC : SOPT5_LPUART1TXSRC;
    return txsrc.get(stored({SOPT5})) == 0 ? LpuartTxRoute::Pin : LpuartTxRoute::ModulatedByTpm;
}

Sim::LpuartRxRoute Sim::lpuartRxRoute(unsigned index) const {
    const Field& rxsrc = index == 0 ? SOPT5_LPUART0RXSRC : SOPT5_LPUART1RXSRC;
    return rxsrc.in(stored({SOPT5})) ? LpuartRxRoute::Comparator : LpuartRxRoute::Pin;
}

void Sim::archiveInternalState(StateArchive& a) { a.fields(cop_); }

void Sim::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t written) {
    switch (ref.index) {
        case SOPT1:
        case SOPT2:
        case CLKDIV1: clockChanged.emit(); break;
        case SCGC4:
        case SCGC5:
        case SCGC6:
        case SCGC7: gatesChanged.emit(); break;
        // Passes the stored word, not the written one: a write that COPC ignores must not reach
        // the COP.
        case COPC: cop_.setControl(value(COPC)); break;
        case SRVCOP: cop_.service(SRVCOP_SRVCOP.get(written)); break;
        default: break;
    }
}

}  // namespace tdr71x::model
