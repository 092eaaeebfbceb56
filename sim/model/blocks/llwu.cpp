#include "llwu.h"

#include "../device.h"

namespace tdr71x::model {

Llwu::Llwu(Device& device) : RegisterBlock(device, "LLWU", kBase, 0x05, kRegisters) {}

void Llwu::reset(ResetKind kind) {
    if (kind == ResetKind::VllsWakeup) return;
    RegisterBlock::reset(kind);
}

bool Llwu::wakeupRequested() const { return moduleEnabled(kRtcAlarmModule) && device().rtc().alarmRequest(); }

void Llwu::moduleWakeup(unsigned module) {
    if (device().powerMode() != PowerMode::Vlls3 || !moduleEnabled(module)) return;
    device().reset(ResetKind::VllsWakeup);
}

}  // namespace tdr71x::model
