#include "llwu.h"

namespace tdr71x::model {

namespace {

constexpr RegisterSpec kRegisters[] = {
    {"ME", 0x04, 1, 0x00U, 0xFFU},
};

}  // namespace

Llwu::Llwu(Device& device) : RegisterBlock(device, "LLWU", kBase, 0x05, kRegisters) {}

}  // namespace tdr71x::model
