// The Armv6-M core registers as a core exposes them to debuggers and to the
// exception model, in the order GDB's M-profile description numbers them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tdr71x::core {

enum class Reg : std::uint8_t {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    Sp, Lr, Pc, Xpsr, Msp, Psp, Primask, Control,
};
inline constexpr std::size_t kRegCount = static_cast<std::size_t>(Reg::Control) + 1;
std::string_view toString(Reg reg);

struct Registers {
    std::array<std::uint32_t, kRegCount> values{};

    std::uint32_t operator[](Reg reg) const { return values[static_cast<std::size_t>(reg)]; }
    std::uint32_t& operator[](Reg reg) { return values[static_cast<std::size_t>(reg)]; }
    bool operator==(const Registers&) const = default;
    // Every register, "r0=00000000 r1=..." on two lines.
    std::string describe() const;
};

inline constexpr std::uint32_t kXpsrThumb = 1U << 24;
inline constexpr std::uint32_t kXpsrAlign = 1U << 9;  // the stacked xPSR: the frame was realigned to 8 bytes
inline constexpr std::uint32_t kXpsrException = 0x3FU;
inline constexpr std::uint32_t kControlSpsel = 1U << 1;

}  // namespace tdr71x::core
