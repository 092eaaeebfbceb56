/*
 * Names the core's registers and prints them all as hexadecimal text in two rows.
 */
#include "registers.h"

#include <cstdio>

namespace tdr71x::core {

std::string_view toString(Reg reg) {
    // Indexed by the value of Reg, so the order must match the enum.
    static constexpr std::string_view names[kRegCount] = {"r0",  "r1",  "r2", "r3", "r4",   "r5",      "r6",
                                                          "r7",  "r8",  "r9", "r10", "r11", "r12",     "sp",
                                                          "lr",  "pc",  "xpsr", "msp", "psp", "primask", "control"};
    return names[static_cast<std::size_t>(reg)];
}

std::string Registers::describe() const {
    std::string text;
    for (std::size_t i = 0; i < kRegCount; ++i) {
        char item[24];
        std::snprintf(item, sizeof item, "%s=%08X", toString(static_cast<Reg>(i)).data(), values[i]);
        text += item;
        // Breaks the row after r7.
        text += i == 7 ? '\n' : ' ';
    }
    // Drops the separator after the last register.
    text.pop_back();
    return text;
}

}  // namespace tdr71x::core
