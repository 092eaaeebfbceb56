// A wait that counts the times a flag comes, as a firmware's delay of N
// SysTick wraps does: a block P that polls one register (a wait the wait
// skipper skips to the flag), and a block C after it that only steps a
// counter register and branches back to P while the count goes on:
//
//     P:  ldr r1, [r3]      (COUNTFLAG, cleared by the read that sees it)
//         tst r1, r2
//         beq P
//     C:  subs r7, #1
//         cmp r7, #0
//         bne P
//
// Each pass of the whole loop (P waiting, the read that sees the flag, C)
// is the one before again but for the counter and the time: P computes
// from the values it reads alone, C from the counter alone. Once the block
// engine has run one whole pass (the wait skipped as a fixed point, the flag
// read, C), the core passes on without running an instruction: for each
// pass, time goes to the read that sees the flag (the reads before it handed
// to the device as skipped polls), that read is made in the device as the
// firmware makes it, and the counter steps as C steps it. It stands at the
// start of P once the count would end the loop or the slice's stop would
// fall inside the pass, and right after the read when the device answers
// otherwise than in the pass learnt (or an exception or a reset came with
// it): every register then as the instructions would have left it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "code_map.h"
#include "cycle_account.h"
#include "model/skipped_polls.h"
#include "slice_stop.h"

namespace tdr71x::emu {

class RunLoop;

// What C does to its counter: the counter's steps and compares with
// immediates, then a conditional branch back.
struct CounterLoop {
    enum class Op : std::uint8_t { Add, Subtract, Compare };
    struct Step {
        Op op;
        std::uint32_t immediate;
    };
    unsigned counter = 0;  // the register
    std::array<Step, 8> steps{};
    std::size_t stepCount = 0;
    unsigned condition = 0;  // of the branch back (0 EQ ... 13 LE)

    // The counter after one pass, the flags NZCV (xPSR bits 31-28) as the
    // last step leaves them, and whether the branch goes back.
    struct Pass {
        std::uint32_t counter;
        std::uint32_t flags;
        bool goesOn;
    };
    Pass pass(std::uint32_t counter) const;
};

inline constexpr std::uint32_t kFlagsNzcv = 0xF0000000U;

// C's halfwords, its branch last, as a counter loop; nothing if an
// instruction is not one of those forms, they step more than one register,
// or the branch is not conditional.
std::optional<CounterLoop> counterLoop(std::span<const std::uint16_t> halfwords);

class CountedWait {
public:
    explicit CountedWait(RunLoop& core) : core_(core) {}

    void forget() { learnt_ = Learnt{}; }

    // ---- Learning, from the block engine's run of a pass.
    // P's wait was skipped as a fixed point: the core stands at a start of
    // P between two reads of `read`'s value.
    void clearPass(const CodeMap::Block& p, const model::PolledAccess& read);
    // A read of P's poll changed the device (the flag, cleared).
    void flagRead(const CodeMap::Block& p, std::uint32_t value) {
        if (learnt_.state == State::Waiting && learnt_.p == &p) {
            learnt_.flag = value;
            learnt_.state = State::FlagRead;
        }
    }

    // ---- Passing on. Block `b` starts (its branch settled); the block
    // that ran whole before it started at `previous`.
    enum class Passed : std::uint8_t {
        Nothing,    // the block runs
        AtStart,    // the core stands at the start of P, after the last C
        AfterRead,  // the core stands right after P's read
    };
    struct Outcome {
        Passed passed = Passed::Nothing;
        SliceStop why = SliceStop::None;  // the slice stops: Retry, Reset or PendingCheck
    };
    // Whether enter() does more than return nothing.
    bool learning() const { return learnt_.state != State::None; }
    Outcome enter(const CodeMap::Block& b, std::uint32_t previous) {
        if (learnt_.state == State::None) [[likely]] return {};
        return follow(b, previous);
    }
    // The block that ran whole before P started: C (after AtStart) or none.
    std::uint32_t previousAfter(Passed passed) const {
        return passed == Passed::AtStart ? learnt_.c->start : kNoInstruction;
    }

private:
    enum class State : std::uint8_t { None, Waiting, FlagRead, Counting };
    Outcome follow(const CodeMap::Block& b, std::uint32_t previous);
    Outcome passOn();
    // P's registers at a start of P: `clear` after a read of the waiting
    // value, otherwise after the flag; with the counter and the flags of C.
    void standAtStart(bool clear, std::uint32_t counter, std::uint32_t flags);

    RunLoop& core_;
    struct Learnt {
        State state = State::None;
        const CodeMap::Block* p = nullptr;
        const CodeMap::Block* c = nullptr;
        model::PolledAccess read{};  // P's read while it waits (its cycle: from P's start)
        std::uint32_t flag = 0;      // what the read that ended the wait read
        CounterLoop loop;
        // P's registers (bit n: rn) and flags, as they stand while P waits.
        std::uint16_t written = 0;
        std::uint32_t writtenFlags = 0;
        std::array<std::uint32_t, 13> waiting{};
        std::uint32_t waitingFlags = 0;
    };
    Learnt learnt_;
};

}  // namespace tdr71x::emu
