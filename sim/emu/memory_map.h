// The TDR71X address map as the emulated core sees it. Flash and RAM are
// memory of the emulator; the two peripheral ranges are decoded by the device
// model; everything else is unmapped, and an access there is a bus fault.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tdr71x::emu {

struct Region {
    std::uint32_t base;
    std::uint32_t size;

    constexpr std::uint32_t last() const { return base + (size - 1U); }
    constexpr bool contains(std::uint32_t address) const { return address - base < size; }
    // [address, address + length) lies wholly inside; safe against wrap-around.
    constexpr bool contains(std::uint64_t address, std::uint64_t length) const {
        return address >= base && length <= size && address - base <= size - length;
    }
};

inline constexpr Region kFlash{0x00000000U, 256U * 1024U};
inline constexpr Region kRam{0x1FFFE000U, 32U * 1024U};
inline constexpr Region kPeripherals{0x40000000U, 0x00080000U};
inline constexpr Region kPrivatePeripherals{0xE000E000U, 0x00001000U};

// Decoded by the device model.
constexpr bool inPeripherals(std::uint32_t address) {
    return kPeripherals.contains(address) || kPrivatePeripherals.contains(address);
}

// "0x0000ABCD": an address or a word as the core's messages write it.
inline std::string hex(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace tdr71x::emu
