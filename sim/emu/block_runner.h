// The block engine's side of the core: a hook before each translated block
// charges the whole block's cycles (the code map has them per instruction)
// and settles the previous block's branch (taken, it costs the refill). A
// block the slice's stop falls inside is not run past it: a code hook for
// the slice at the boundary there stops it, or the step engine takes the
// block. A peripheral access in a block is charged at its own instruction:
// the block's memory instructions are tried in order, from the last one that
// made an access, for the one whose address, worked out from the registers
// at the access, is the address accessed (see CodeMap::classify for why that
// is sound, and for the blocks where a code hook gives the exact PC). Loops
// that cannot change anything until an event are skipped here with the wait
// skipper (see wait_skipper.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "code_map.h"
#include "core_state.h"
#include "cycle_account.h"
#include "slice_stop.h"
#include "peripheral_bridge.h"
#include "unicorn_engine.h"
#include "wait_skipper.h"

namespace tdr71x::emu {

class RunLoop;

class BlockRunner {
public:
    explicit BlockRunner(RunLoop& core) : core_(core) {}

    // A new image: the exact-PC hooks and the hints' hooks for its code, in the block engine.
    void load(const CodeMap& code);
    // Code changed where the core may have run it.
    void codeChanged() { recent_.fill(nullptr); }
    // The flow moved elsewhere than a block's end (an exception, a reset, a debugger).
    void flowMoved() {
        running_ = nullptr;
        previousStart_ = kNoInstruction;
    }
    // An engine run starts, or the slice ends.
    void engineStarts() { running_ = nullptr; }
    void sliceEnds();

    // Its share of the core's state (core_state.h); a restore drops what it keeps of the code.
    void saveTo(CoreState& state) const;
    void restoreFrom(const CoreState& state);

    // From the engine's hooks.
    void onBlock(std::uint32_t address, std::uint32_t size);
    void onCodeHook(std::uint32_t address);

    // The block charged and running, if any.
    const CodeMap::Block* running() const { return running_; }
    // The block running stops after instruction `executed` - 1: the account
    // comes back from the whole block to that boundary.
    void settleInBlock(std::size_t executed);
    // The engine stopped at the instruction at `address` of the block running,
    // having executed it (an SVC, say): the account stands after it.
    void settleAt(std::uint32_t address);
    // The block running is left as charged (whatever was left of it ran).
    void leave() { running_ = nullptr; }
    // The core stands at boundary `index` of `b`, the block settled last,
    // its instructions up to there having changed nothing (see PeripheralBridge::finish).
    void standAt(const CodeMap::Block& b, std::size_t index) {
        running_ = &b;
        settleInBlock(index);
    }

    // The instruction of the block running that made an access.
    AccessAt locate(bool load, std::uint32_t address, unsigned size);
    // After a peripheral access in the block engine, `why` the core must stop
    // (SliceStop::None: it need not): whether Unicorn completes the access
    // or the core finishes the instruction and stops right after it.
    AccessVerdict afterAccess(const AccessAt& at, std::uint32_t address, std::uint32_t value, SliceStop why,
                              bool unchanged);

    // The step engine takes over here, for `instructions` instructions (0:
    // until the slice ends or it hands back).
    void handOver(std::uint32_t instructions);

private:
    enum class Hooked : std::uint8_t { Already, New };  // New: the block, translated without it, must run again
    enum class StopHook : std::uint8_t { Ready, Retry, Unavailable };
    enum class Entry : std::uint8_t { Runs, NotNow };

    Entry stopsInsideBlock(CodeMap::Block& b, std::optional<WaitSkipper::PollRepeat> fixedPoint);
    std::size_t boundaryAtStop(const CodeMap::Block& b, std::uint64_t cycles, std::uint64_t instructions,
                               std::size_t from) const;
    StopHook stopHookAt(std::uint32_t address);
    template <typename Stops>
    Boundary stopsBefore(std::uint32_t address, Stops stops);
    Hooked hookExactPc(CodeMap::Block& b);
    bool exactPcHooked(std::uint32_t address) const;
    Hooked hookHints(CodeMap::Block& b);
    std::pair<std::size_t, unsigned> attribute(const CodeMap::Block& b, bool load, std::uint32_t address, unsigned size);

    RunLoop& core_;
    const CodeMap::Block* running_ = nullptr;  // the block charged, which Unicorn runs
    // The blocks in flash run last, by start: a loop runs a few blocks again and again.
    std::array<CodeMap::Block*, 64> recent_{};
    std::uint32_t previousStart_ = kNoInstruction;  // the start of the block run before, if it ran whole
    std::uint64_t startCycle_ = 0;        // the account when the block running began
    std::uint64_t startInstructions_ = 0;
    std::size_t attributed_ = kNoIndex;   // the instruction of the block's last access
    unsigned attributedAccess_ = 0;       // and which of its accesses
    std::uint32_t exactPc_ = kNoInstruction;        // the last memory instruction of the block its code hook saw
    std::uint32_t hookedAddress_ = kNoInstruction;  // the instruction the last code hook was for
    // One a marker (see CodeMap), by its address: a range over several would
    // call the core at every instruction between them. Unicorn looks through
    // all of its code hooks at every instruction it translates and at every
    // hook it calls, so the markers are as few as the code allows.
    std::map<std::uint32_t, uc_hook> markerHooks_;
    std::map<std::uint32_t, uc_hook> hintHooks_;         // by the hint's address
    // Where the block engine stops inside the block run from instruction
    // count stopRun_ (its startInstructions_), and the poll read of that
    // run if it is a poll block's pass at a fixed point; of no other run.
    std::uint64_t stopRun_ = kNever;
    std::size_t stopInBlock_ = kNoIndex;
    std::optional<WaitSkipper::PollRepeat> pollAtStop_;
    struct SliceHook {
        std::uint32_t address;
        uc_hook hook;  // 0: a hook of another purpose serves
    };
    std::optional<SliceHook> sliceHook_;  // for this slice
    unsigned sliceHooksSet_ = 0;
};

}  // namespace tdr71x::emu
