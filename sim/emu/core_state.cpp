/*
 * Hands the state to an archive by reference, field by field, so that one list serves writing and
 * reading back alike. The order of the fields has to be the same both ways.
 */
#include "core_state.h"

namespace tdr71x::emu {

void archiveState(model::StateArchive& a, CycleAccount& c) {
    a.fields(c.cycles, c.instructions, c.skipped, c.flushed, c.stopCycle, c.stopInstruction, c.lastInstruction,
             c.fallthrough, c.pendingExtra);
}

void archiveState(model::StateArchive& a, Fault& f) {
    a.fields(f.kind, f.pc, f.address, f.what);
    // Whether there is a bus fault goes first; `bus` may come back changed, and the optional is
    // then emptied or given a value to fill.
    bool bus = f.bus.has_value();
    a.fields(bus);
    if (!bus) {
        f.bus.reset();
        return;
    }
    if (!f.bus) f.bus.emplace();
    model::BusFault& b = *f.bus;
    a.fields(b.kind, b.address, b.width, b.dir, b.block, b.reg);
}

void archiveState(model::StateArchive& a, CoreState& s) {
    a.fields(s.registers.values, s.ipsr, s.codeFirst, s.codeEnd, s.account, s.exceptions, s.asleep, s.waitingForEvent,
             s.primaskWatched, s.lockupFault, s.caughtFault, s.resetPending, s.detector, s.lastSkipEnd, s.waitSincePs,
             s.skippedLastSlice, s.previousBlock, s.sliceHooksSet, s.loopCheck,
             s.resumeOverBreakpoint, s.resumeOverWatchpoint);
}

}  // namespace tdr71x::emu
