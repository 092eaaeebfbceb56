#include "lcd.h"

#include "../device.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"GCR", 0x00, 4, 0x00000000U, 0x8FB7FFFFU},
    {"PEN", 0x10, 4, 0x00000000U, 0xFFFFFFFFU, 0, 2},
    {"BPEN", 0x18, 4, 0x00000000U, 0xFFFFFFFFU, 0, 2},
    {"WF8B", 0x20, 1, 0x00U, 0xFFU, 0, 64},
};

}  // namespace

Lcd::Lcd(Device& device)
    : RegisterBlock(device, "LCD", kBase, 0x60, kRegisters, ClockGate{0x40048038U, 19}) {}

void Lcd::reset(ResetKind kind) {
    // The controller is in the low-leakage domain: a wake-up from VLLS keeps it running.
    if (kind == ResetKind::VllsWakeup) return;
    RegisterBlock::reset(kind);
    noteEnabled();
}

std::uint8_t Lcd::phaseMask() const {
    const unsigned duty = gcr() & 0x7U;
    return static_cast<std::uint8_t>((1U << (duty + 1)) - 1U);
}

void Lcd::onWrite(RegisterRef ref, std::uint32_t, std::uint32_t) {
    noteEnabled();
    if (ref.index == GCR) device().activityChanged.emit();  // on, off, or another frame rate
    device().updateGlass();
}

void Lcd::noteEnabled() {
    if (enabled() == reportedEnabled_) return;
    reportedEnabled_ = enabled();
    enabledChanged.emit(reportedEnabled_);
}

}  // namespace tdr71x::model
