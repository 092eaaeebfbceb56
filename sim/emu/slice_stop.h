// The vocabulary the core's parts share about stopping: why a slice of
// execution ends (or, within a slice, why the core changes engine), and a
// hook's answer on whether the core stops at the boundary it looks at.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tdr71x::emu {

enum class SliceStop : std::uint8_t {
    None,
    Budget,        // the slice's end (an event, the grid, a limit)
    Request,
    Posted,
    Breakpoint,
    Watchpoint,
    PendingCheck,  // an exception may be due
    Reset,
    Idle,
    WaitForEvent,  // a WFE found the event register clear
    // Within a slice: the core changes engine, or starts the same one again, and goes on.
    Handover,      // to the step engine
    Handback,      // to the block engine
    Retry,         // the block engine again: a block now has its hook
    Hint,          // a SEV, YIELD or WFE the core carried out: on after it
};

inline bool withinSlice(SliceStop stop) {
    return stop == SliceStop::Handover || stop == SliceStop::Handback || stop == SliceStop::Retry ||
           stop == SliceStop::Hint;
}

enum class Boundary : std::uint8_t { GoesOn, Stops };

inline constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

}  // namespace tdr71x::emu
