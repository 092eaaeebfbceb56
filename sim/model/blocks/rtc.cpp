#include "rtc.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"TSR", 0x00, 4},
    {"TPR", 0x04, 4, 0x00000000U, 0x0000FFFFU},
    {"TAR", 0x08, 4},
    {"TCR", 0x0C, 4, 0x00000000U, 0x0000FFFFU},
    {"CR", 0x10, 4, 0x00000000U, 0x0000391DU},
    {"SR", 0x14, 4, 0x00000001U, 0x00000010U},
    {"LR", 0x18, 4, 0x000000FFU, 0x00000078U},
    {"IER", 0x1C, 4, 0x00000007U, 0x00000017U},
};

}  // namespace

Rtc::Rtc(Device& device) : RegisterBlock(device, "RTC", kBase, 0x20, kRegisters, ClockGate{0x4004803CU, 29}) {}

}  // namespace tdr71x::model
