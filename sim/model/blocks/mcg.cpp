#include "mcg.h"

#include "../device.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"C1", 0x00, 1, 0x40U, 0xC3U},
    {"C2", 0x01, 1, 0x01U, 0x3DU},
    {"S", 0x06, 1, 0x04U, 0x00U},
    {"SC", 0x08, 1, 0x00U, 0x0EU},
    {"MC", 0x18, 1, 0x00U, 0x87U},
};

}  // namespace

Mcg::Mcg(Device& device) : RegisterBlock(device, "MCG", kBase, 0x19, kRegisters) {}

void Mcg::update() {
    const std::uint32_t clks = clockSelect();
    std::uint32_t clkst = clockStatus();
    if (clks == kHirc || clks == kLirc) {
        clkst = clks;
    } else if (clks == kExternal && device().osc().clockPresent()) {
        clkst = kExternal;
    }
    const bool oscinit = oscillatorSelected() && device().osc().ready();
    stored({S}) = (clkst << 2) | (oscinit ? kSOscinit0 : 0U);
}

void Mcg::onWrite(RegisterRef, std::uint32_t, std::uint32_t) { device().clockTreeChanged(); }

}  // namespace tdr71x::model
