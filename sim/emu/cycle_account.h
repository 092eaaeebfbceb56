// The emulated core's account of time: the cycles and instructions charged
// since construction, how far the device's clock has been brought, where the
// slice running stops, and the refill a branch costs once the next
// instruction shows whether it was taken. A small value the core's parts pass
// by reference; copied whole with the core's state.
#pragma once

#include <cstdint>
#include <limits>

namespace tdr71x::emu {

inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint32_t kNoInstruction = 0xFFFFFFFFU;  // odd: never an instruction address

struct CycleAccount {
    std::uint64_t cycles = 0;        // core cycles charged
    std::uint64_t instructions = 0;  // executed, a skipped wait's as well
    std::uint64_t skipped = 0;       // of instructions, those of waits skipped rather than run
    std::uint64_t flushed = 0;       // of cycles, those the device's clock has run
    std::uint64_t stopCycle = kNever;        // the slice stops at the first boundary at or after it
    std::uint64_t stopInstruction = kNever;  // or once this many instructions have run
    std::uint32_t lastInstruction = kNoInstruction;  // the one charged last, while the step engine runs
    std::uint32_t fallthrough = 0;   // where the flow goes on if that one does not branch
    std::uint8_t pendingExtra = 0;   // its refill, charged if it branches

    bool operator==(const CycleAccount&) const = default;

    // An instruction (or a block's worth) charged: `extra` more if the flow
    // does not go on at `next`.
    void charge(std::uint64_t cycleCount, std::uint64_t instructionCount, std::uint8_t extra, std::uint32_t next) {
        cycles += cycleCount;
        instructions += instructionCount;
        pendingExtra = extra;
        fallthrough = next;
    }
    // The next instruction starts at `address`: a taken branch costs its
    // refill. The cycles charged for it (0: none).
    std::uint8_t settleBranch(std::uint32_t address) {
        const std::uint8_t extra = address != fallthrough ? pendingExtra : 0;
        cycles += extra;
        pendingExtra = 0;
        return extra;
    }
    // The instruction charged last did not complete (a fault, an exception it raised).
    void abandon() {
        if (lastInstruction != kNoInstruction && instructions > 0) --instructions;
        lastInstruction = kNoInstruction;
        pendingExtra = 0;
    }
    // The flow was moved (a reset, an exception, a debugger's PC): no branch to settle.
    void jumped() {
        lastInstruction = kNoInstruction;
        pendingExtra = 0;
    }
    bool atStop() const { return cycles >= stopCycle || instructions >= stopInstruction; }
    // The cycles up to `cycle` the device's clock has not run yet, now counted as run.
    std::uint64_t unflushedUpTo(std::uint64_t cycle) {
        if (cycle <= flushed) return 0;
        const std::uint64_t n = cycle - flushed;
        flushed = cycle;
        return n;
    }
};

}  // namespace tdr71x::emu
