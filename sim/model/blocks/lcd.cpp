#include "lcd.h"

#include "../snapshot.h"

namespace tdr71x::model {

Lcd::Lcd(Device& device)
    : RegisterBlock(device, "LCD", kBase, 0x60, kRegisters) {}

void Lcd::reset(ResetKind kind) {
    // The controller is in the low-leakage domain: a wake-up from VLLS keeps it running.
    if (kind == ResetKind::VllsWakeup) return;
    RegisterBlock::reset(kind);
    noteEnabled();
    outputChanged.emit();
}

std::uint8_t Lcd::phaseMask() const {
    const unsigned duty = GCR_DUTY.get(gcr());
    return static_cast<std::uint8_t>((1U << (duty + 1)) - 1U);
}

void Lcd::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t) {
    noteEnabled();
    if (ref.index == GCR) noteActivity();  // on, off, or another frame rate
    outputChanged.emit();
}

void Lcd::archiveInternalState(StateArchive& a) { a.fields(reportedEnabled_); }

void Lcd::noteEnabled() {
    if (enabled() == reportedEnabled_) return;
    reportedEnabled_ = enabled();
    enabledChanged.emit(reportedEnabled_);
}

}  // namespace tdr71x::model
