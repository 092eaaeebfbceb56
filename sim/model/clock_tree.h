// The clock frequencies the device derives from its MCG-Lite, SIM and OSC0
// registers. The model's virtual clock runs the core at `core` Hz.
#pragma once

#include <cstdint>

namespace tdr71x::model {

class Device;

inline constexpr std::uint32_t kHircHz = 48'000'000U;
inline constexpr std::uint32_t kLirc8MHz = 8'000'000U;
inline constexpr std::uint32_t kLirc2MHz = 2'000'000U;
inline constexpr std::uint32_t kCrystalHz = 32'768U;  // the board's crystal on OSC0

struct ClockFrequencies {
    std::uint32_t mcgOut;  // MCG-Lite output clock
    std::uint32_t core;    // core and platform clock
    std::uint32_t bus;     // bus and flash clock
    std::uint32_t irc48m;  // HIRC as offered to peripherals
};

ClockFrequencies deriveClocks(const Device& device);

}  // namespace tdr71x::model
