// The clock frequencies the device derives from its MCG-Lite, SIM and OSC0
// registers. The model's virtual clock runs the core at `core` Hz.
#pragma once

#include <array>
#include <cstdint>

#include "virtual_clock.h"

namespace tdr71x::model {

class Device;

inline constexpr std::uint32_t kHircHz = 48'000'000U;
inline constexpr std::uint32_t kLirc8MHz = 8'000'000U;
inline constexpr std::uint32_t kLirc2MHz = 2'000'000U;
inline constexpr std::uint32_t kCrystalHz = 32'768U;  // the board's crystal on OSC0
inline constexpr std::uint32_t kLpoHz = 1'000U;       // the low-power oscillator

// From enabling an oscillator on the 32.768 kHz crystal (OSC0, or the RTC's
// OSCE) to a usable clock. Real crystals take a few hundred milliseconds; the
// firmware waits a whole second before it relies on the RTC's.
inline constexpr std::uint64_t kCrystalStartupPs = 500 * kPsPerMs;

struct ClockFrequencies {
    std::uint32_t mcgOut;  // MCG-Lite output clock
    std::uint32_t core;    // core and platform clock
    std::uint32_t bus;     // bus and flash clock
    std::uint32_t irc48m;  // HIRC as offered to peripherals
    std::uint32_t mcgIrclk;  // LIRC after both dividers, while C1 IRCLKEN is set
    std::uint32_t oscErclk;  // OSC0 external reference clock, while CR ERCLKEN is set
    std::uint32_t er32k;     // the 32 kHz clock SIM SOPT1 OSC32KSEL selects
    std::array<std::uint32_t, 2> lpuart;  // the clock SIM SOPT2 LPUARTnSRC selects for LPUART0 and LPUART1

    bool operator==(const ClockFrequencies&) const = default;
};

ClockFrequencies deriveClocks(const Device& device);

}  // namespace tdr71x::model
