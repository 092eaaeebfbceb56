/*
 * Decides whether the external reference carries a clock. update() takes the MCG's inputs and
 * starts or stops the crystal, emitting nothing itself; the start-up event later sets ready_ and
 * emits clockChanged, as a register write does.
 */
#include "osc.h"

#include "../clock_tree.h"
#include "../snapshot.h"

namespace tdr71x::model {

Osc::Osc(Device& device)
    : RegisterBlock(device, "OSC0", kBase, 0x01, kRegisters),
      events_(clock(), "OSC0", [this](std::uint32_t event) { onEvent(event); }) {}

void Osc::archiveInternalState(StateArchive& a) {
    a.fields(selectedByMcg_, oscillatorMode_, starting_, ready_, startup_);
}

void Osc::onEvent(std::uint32_t event) {
    if (event != StartedUp) return;
    starting_ = false;
    ready_ = true;
    clockChanged.emit();
}

void Osc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    stop();
}

bool Osc::requested() const {
    return CR_ERCLKEN.in(stored({CR})) || selectedByMcg_;
}

bool Osc::clockPresent() const {
    if (!requested()) return false;
    return oscillatorMode_ ? ready_ : true;
}

void Osc::update(bool selectedByMcg, bool oscillatorMode) {
    selectedByMcg_ = selectedByMcg;
    oscillatorMode_ = oscillatorMode;
    const bool oscillate = requested() && oscillatorMode_;
    if (!oscillate) {
        stop();
        return;
    }
    // A repeated call must not queue a second event or restart the delay.
    if (starting_ || ready_) return;
    starting_ = true;
    startup_ = events_.after(kCrystalStartupPs, StartedUp);
}

void Osc::stop() {
    // startup_ is a queued event only while starting_ holds; left queued, it would set ready_ on a
    // stopped oscillator.
    if (starting_) clock().cancel(startup_);
    starting_ = false;
    ready_ = false;
}

void Osc::onWrite(RegisterRef, std::uint32_t, std::uint32_t) { clockChanged.emit(); }

}  // namespace tdr71x::model
