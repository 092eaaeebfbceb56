#include "osc.h"

#include "../clock_tree.h"
#include "../device.h"

namespace tdr71x::model {

Osc::Osc(Device& device) : RegisterBlock(device, "OSC0", kBase, 0x01, kRegisters) {}

void Osc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    stop();
}

bool Osc::requested() const {
    return CR_ERCLKEN.in(stored({CR})) || device().mcg().clockSelect() == Mcg::kExternal;
}

bool Osc::clockPresent() const {
    if (!requested()) return false;
    return device().mcg().oscillatorSelected() ? ready_ : true;
}

void Osc::update() {
    const bool oscillate = requested() && device().mcg().oscillatorSelected();
    if (!oscillate) {
        stop();
        return;
    }
    if (starting_ || ready_) return;
    starting_ = true;
    startup_ = device().clock().after(kCrystalStartupPs, [this] {
        starting_ = false;
        ready_ = true;
        device().clockTreeChanged();
    });
}

void Osc::stop() {
    if (starting_) device().clock().cancel(startup_);
    starting_ = false;
    ready_ = false;
}

void Osc::onWrite(RegisterRef, std::uint32_t, std::uint32_t) { device().clockTreeChanged(); }

}  // namespace tdr71x::model
