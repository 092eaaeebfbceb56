// What crosses the bus between a core and the device model: accesses, their
// results and the faults the model reports instead of accepting an access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tdr71x::model {

enum class Dir : std::uint8_t { Read, Write };

enum class FaultKind : std::uint8_t {
    Unmapped,          // no block decodes the address, or the block has no register there
    ClockGated,        // the block's SIM clock gate is closed
    UnsupportedWidth,  // the register exists but not at this access width
    PoweredDown,       // the core is off (VLLS) and cannot access anything
};

struct BusFault {
    FaultKind kind;
    std::uint32_t address;
    std::uint8_t width;  // bytes
    Dir dir;
    std::string block;   // empty when nothing decodes the address
    std::string reg;     // register name, when one is known

    // One line: what happened and where.
    std::string describe() const;
};

struct BusResult {
    std::uint32_t value = 0;  // the value read (reads only)
    std::optional<BusFault> fault;

    bool ok() const { return !fault.has_value(); }
};

// One access as the bus saw it, with the virtual time it happened at.
struct Access {
    std::uint64_t timePs;
    std::uint32_t address;
    std::uint8_t width;
    Dir dir;
    std::uint32_t value;
    bool faulted;

    bool operator==(const Access&) const = default;
};

}  // namespace tdr71x::model
