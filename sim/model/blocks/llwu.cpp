/*
 * Keeps the last level each module drove and signals when an enabled one goes active; reset()
 * leaves these levels alone.
 */
#include "llwu.h"

#include "../snapshot.h"

namespace tdr71x::model {

Llwu::Llwu(Device& device) : RegisterBlock(device, "LLWU", kBase, 0x05, kRegisters) {}

void Llwu::reset(ResetKind kind) {
    if (kind == ResetKind::VllsWakeup) return;
    RegisterBlock::reset(kind);
}

void Llwu::archiveInternalState(StateArchive& a) { a.fields(requests_); }

bool Llwu::wakeupRequested() const {
    for (unsigned module = 0; module < requests_.size(); ++module)
        if (requests_[module] && moduleEnabled(module)) return true;
    return false;
}

void Llwu::setModuleRequest(unsigned module, bool active) {
    requests_.at(module) = active;
    // Setting an ME bit under an already active request emits nothing here; wakeupRequested()
    // reports that case.
    if (active && moduleEnabled(module)) wakeup.emit();
}

}  // namespace tdr71x::model
