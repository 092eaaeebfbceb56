// A stretch of polling a core skipped. The core found, over one pass of a
// loop, the device, its registers and its memory as they were at the start
// of the pass: every further pass would repeat that one until the next
// event. It moves time on by whole passes instead, and the accesses those
// passes would have made are kept as the one pass and a count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bus.h"

namespace tdr71x::model {

struct PolledAccess {
    std::uint64_t cycle;  // core cycles after the start of the pass
    std::uint32_t address;
    std::uint8_t width;
    Dir dir;
    std::uint32_t value;
    std::optional<std::uint32_t> pc;  // the instruction that made it, when the core knows

    bool operator==(const PolledAccess&) const = default;
};

struct SkippedPolls {
    std::vector<PolledAccess> pass;  // one pass, as the core made it just before the stretch
    std::uint64_t periodCycles = 0;
    std::uint64_t passes = 0;
    std::uint64_t fromPs = 0;     // the start of the first pass skipped
    std::uint32_t hz = 0;         // the core clock, which cannot change during the stretch
    std::uint64_t remainder = 0;  // the clock's carry at fromPs, in units of 1 / hz ps
    std::size_t logPosition = 0;  // in the access log, the stretch comes before entries()[logPosition]

    // The virtual time `cycles` core cycles after fromPs, as the clock counts it.
    std::uint64_t timeAt(std::uint64_t cycles) const;
    // The most cycles after fromPs whose time is `timePs` or earlier.
    std::uint64_t cyclesBy(std::uint64_t timePs) const;
    std::uint64_t toPs() const { return timeAt(periodCycles * passes); }
    // Access `i` of pass `passIndex` of the stretch, as it would have been made.
    Access access(std::uint64_t passIndex, std::size_t i) const;
};

}  // namespace tdr71x::model
