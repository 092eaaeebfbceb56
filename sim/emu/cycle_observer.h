// Where the emulated core's cycles go, for a profiler: every cycle the core
// charges is reported once, with the instruction it is charged to, in the
// order the core charges them. Both engines report the same instructions
// with the same cycles; a block engine reports a translated block as it
// commits it (before it runs) and cuts it short if it stops inside.
//
// Unset (the default), each place in the core that would call it costs one
// test of a pointer.
#pragma once

#include <cstdint>

namespace tdr71x::emu {

class CycleObserver {
public:
    virtual ~CycleObserver() = default;

    // The first `count` instructions of the code from `start` are charged,
    // each its cycles falling through (thumb_timing.h); before them, if not
    // 0, the refill of the last instruction charged, which branched (as
    // branchTaken, in one call: the block engine's usual case).
    virtual void block(std::uint32_t start, std::uint32_t count, std::uint32_t refillBefore) = 0;
    // The block charged last ran only its first `executed` instructions.
    virtual void blockCut(std::uint32_t executed) = 0;
    // One instruction charged `cycles` (the step engine).
    virtual void instruction(std::uint32_t pc, std::uint32_t cycles) = 0;
    // The last instruction charged changed the flow: its refill.
    virtual void branchTaken(std::uint32_t cycles) = 0;
    // A wait skipped: the last `periodCycles` cycles charged, `instructions`
    // instructions, are charged `passes` times more.
    virtual void passesSkipped(std::uint64_t periodCycles, std::uint64_t instructions, std::uint64_t passes) = 0;
    // Exception `number` entered (its stacking, `cycles`); its handler at `handler` runs next.
    virtual void exceptionEntered(unsigned number, std::uint32_t handler, std::uint32_t cycles) = 0;
    // The handler running returned (its unstacking, `cycles`).
    virtual void exceptionReturned(std::uint32_t cycles) = 0;
    // The core restarts from its vector table.
    virtual void reset() = 0;
};

}  // namespace tdr71x::emu
