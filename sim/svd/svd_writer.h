// The device as a CMSIS-SVD description: every register block of the model
// with its base address and size, its registers (offset, width, access,
// reset value, arrays) and their fields (bit range, access, what a write of 1
// or a read does), all taken from the blocks' field declarations
// (model/register_fields.h). Debuggers' peripheral views read it.
#pragma once

#include <string>
#include <string_view>

#include "model/device.h"

namespace tdr71x::svd {

// The SVD XML document of `device`; `version` is the description's version.
// Throws std::logic_error for a block the writer has no description for.
std::string deviceSvd(const model::Device& device, std::string_view version);

}  // namespace tdr71x::svd
