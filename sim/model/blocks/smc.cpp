#include "smc.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"PMPROT", 0x00, 1, 0x00U, 0x2AU},
    {"PMCTRL", 0x01, 1, 0x00U, 0x67U},
    {"STOPCTRL", 0x02, 1, 0x03U, 0xE7U},
};

}  // namespace

Smc::Smc(Device& device) : RegisterBlock(device, "SMC", kBase, 0x03, kRegisters) {}

void Smc::reset(ResetKind kind) {
    RegisterBlock::reset(kind);
    pmprotWritten_ = false;
}

bool Smc::vlls3Selected() const {
    return (stored({PMCTRL}) & 0x7U) == kStopmVlls && (stored({STOPCTRL}) & 0x7U) == kVllsm3 &&
           (stored({PMPROT}) & kPmprotAvlls) != 0;
}

void Smc::setStopAborted(bool aborted) {
    std::uint32_t& pmctrl = stored({PMCTRL});
    pmctrl = aborted ? (pmctrl | kPmctrlStopa) : (pmctrl & ~kPmctrlStopa);
}

void Smc::onWrite(RegisterRef ref, std::uint32_t before, std::uint32_t) {
    if (ref.index != PMPROT) return;
    if (pmprotWritten_) stored(ref) = before;
    pmprotWritten_ = true;
}

}  // namespace tdr71x::model
