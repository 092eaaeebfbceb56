// The list of the fields the model only stores, for the docs' "What is not
// modelled": generated from the blocks' field declarations
// (model/register_fields.h), the same declarations the SVD description comes
// from, so that what the docs say the model leaves out is what it leaves out.
#pragma once

#include <string>
#include <string_view>

#include "model/device.h"

namespace tdr71x::svd {

// The lines that open and close the generated list in a Markdown document.
inline constexpr std::string_view kStoredOnlyBegin =
    "<!-- The list of stored-only fields: generated from the model's field declarations by "
    "`tdr71x-svd --docs FILE`; do not edit it by hand. -->";
inline constexpr std::string_view kStoredOnlyEnd = "<!-- The end of the generated list. -->";

// One Markdown bullet per block (blocks with the same declarations together,
// "LPUART0, LPUART1"), under it one per reason: "  - BAUD MATCFG, MAEN2;
// CTRL MA2IE: address matching is not modelled".
std::string storedOnlyList(const model::Device& device);

// `document` with the lines between kStoredOnlyBegin and kStoredOnlyEnd
// replaced by storedOnlyList(device). Throws std::invalid_argument when the
// document lacks either line, or has them out of order.
std::string withStoredOnlyList(std::string_view document, const model::Device& device);

}  // namespace tdr71x::svd
