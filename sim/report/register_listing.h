// A peripheral block's registers as a debugger's user reads them: each by
// name and address with its value, decoded into its fields, read through the
// model's peek so that the listing changes nothing on the device.
#pragma once

#include <string>
#include <string_view>

#include "model/device.h"

namespace tdr71x::report {

// The block named `name` (as the model names it, any case), or null.
const model::RegisterBlock* findBlock(const model::Device& device, std::string_view name);

// "RTC at 0x4003D000 (clock gate open)\n  TSR  0x4003D000  0x00000005  TSR=5\n..."
std::string listRegisters(const model::RegisterBlock& block);

// Every block with its address range, one a line.
std::string listBlocks(const model::Device& device);

}  // namespace tdr71x::report
