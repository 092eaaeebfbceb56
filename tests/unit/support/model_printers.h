// Readable test failures for the model's value types.
#pragma once

#include <cstdio>
#include <ostream>

#include "model/bus.h"
#include "model/device.h"

namespace tdr71x::model {

// Gives GoogleTest, which finds PrintTo by argument-dependent lookup, readable text for a bus
// access and a power mode in failed comparisons.
inline void PrintTo(const Access& a, std::ostream* os) {
    char text[96];
    // The width is in bytes: 4 prints as "32-bit".
    std::snprintf(text, sizeof text, "{%s%s %u-bit 0x%08X = 0x%X at %llu ps}", a.faulted ? "faulted " : "",
                  a.dir == Dir::Read ? "read" : "write", unsigned{a.width} * 8U, a.address, a.value,
                  static_cast<unsigned long long>(a.timePs));
    *os << text;
}

inline void PrintTo(PowerMode mode, std::ostream* os) { *os << toString(mode); }

}  // namespace tdr71x::model
