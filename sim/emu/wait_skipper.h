// The fast engine's skipping of waits: a loop that nothing but time (an
// event) can end is jumped over by whole passes to just before the next
// stop, to the cycle, the reads those passes would have made handed to the
// device as one pass and a count (model::SkippedPolls). Such a loop is found
// in one of four ways:
// - a block that polls on itself, once a pass has read without changing the
//   device (the block runner asks, see CodeMap::Block::pollsOnItself);
// - a loop of several pollable blocks, followed block by block from a read
//   that left the device unchanged back to its first block (a poll path);
// - a block that spins on itself reading flash and RAM only, once a pass
//   has touched no peripheral;
// - anywhere else, a read that repeats the one before at its site (see
//   core/wait_detector.h), checked by the step engine over one whole pass:
//   the same registers, no store that changes RAM, the device unchanged.
// A skipped wait paces itself: in real time, and once idle for a while
// (EmuCore::Options::idleInRealTime), at the wall clock's pace.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "code_map.h"
#include "counted_wait.h"
#include "core_state.h"
#include "core/registers.h"
#include "core/wait_detector.h"
#include "cycle_account.h"
#include "model/skipped_polls.h"
#include "slice_stop.h"

namespace tdr71x::emu {

class RunLoop;

class WaitSkipper {
public:
    explicit WaitSkipper(RunLoop& core) : core_(core), counted_(core) {}

    // Something outside the firmware changed its state (a debugger, a reset, a load).
    void forget();

    // Its share of the core's state (core_state.h); a restore drops the waits in progress.
    void saveTo(CoreState& state) const;
    void restoreFrom(const CoreState& state);

    // ---- Candidates, and the step engine's check of one over a pass.
    bool candidate(const core::PollRead& read) { return detector_.repeats(read); }
    bool checking() const { return check_.active; }
    bool recording() const { return check_.recorded; }
    void startCheck(std::uint32_t site, std::uint32_t address);
    enum class CheckEnd : std::uint8_t { Quietly, BackingOff };
    void endCheck(CheckEnd how);
    // The check starts once the step engine has taken over (after the handover).
    void checkOnceStepping(std::uint32_t site, std::uint32_t address) { pendingCheck_ = {site, address}; }
    void startPendingCheck();
    // Before each instruction the step engine runs while a check goes on.
    Boundary checkAt(std::uint32_t address);
    // The instruction about to run writes these registers (bit n: rn) and may change PRIMASK.
    void beforeWrites(std::uint16_t writes, bool changesPrimask);
    void noteRamChanged() { check_.ramChanged = true; }
    void notePeripheralAccess(std::uint64_t cycle, std::uint32_t address, unsigned size, bool load, std::uint32_t value,
                              std::uint32_t pc);

    // ---- Skipping.
    // Jumps over whole passes of `period` cycles and `count` instructions,
    // each making the accesses of `pass`, from the boundary the core is at
    // to just before its next stop. Stops: a wait that nothing will end and
    // nothing can interrupt (the run halts as Idle), or one the idle hook
    // brought something to.
    Boundary skipPasses(std::uint64_t period, std::uint64_t count, std::vector<model::PolledAccess> pass);
    enum class PollSkip : std::uint8_t { Stopped, FixedPoint, NotSame };
    // The pass that ended here read without changing the device, which reads
    // as it did after its last read (`version`): this pass and every later
    // one are the same (see CodeMap), no engine needs to check them. `reads`:
    // the pass's, for whoever watches skipped polls.
    PollSkip skipSamePasses(std::uint64_t version, std::uint64_t period, std::uint64_t count,
                            std::vector<model::PolledAccess> reads);
    // Whether the slice before ended in a skipped wait (the loop usually goes on waiting); cleared.
    bool takeSkippedLastSlice();

    // ---- A block that polls on itself: the read of the pass that ends at
    // the next block, which left the device unchanged.
    struct PollRepeat {
        const CodeMap::Block* block;
        std::uint32_t end;
        std::uint64_t version;       // the device's, after the read
        model::PolledAccess access;  // from the start of the pass
    };
    void notePollRepeat(const PollRepeat& repeat) { repeat_ = repeat; }
    // The read of the pass that ended at the block starting now, if one was noted; it is then forgotten.
    std::optional<PollRepeat> takePollRepeat() {
        if (!repeat_) [[likely]] return std::nullopt;
        return std::exchange(repeat_, std::nullopt);
    }
    void forgetPollRepeat() { repeat_.reset(); }

    // ---- A loop of several pollable blocks.
    bool followingPath() const { return path_.armed; }
    void dropPath() { path_.armed = false; }
    // Block `b` begins at the account's `cycles` and `instructions`.
    Boundary followPath(CodeMap::Block& b, std::uint64_t cycles, std::uint64_t instructions);
    // A read of the block engine: it starts a path, goes on with it, or ends
    // it. `index`: the reading instruction's in block `b`, which began at
    // `blockCycle` and `blockInstructions`; `cycle`: the read's.
    void pathRead(const CodeMap::Block& b, std::size_t index, std::uint32_t pc, std::uint64_t cycle, std::uint64_t blockCycle,
                  std::uint64_t blockInstructions, std::uint32_t address, std::uint32_t value, bool unchanged);

    // ---- A loop that counts the times a flag comes (see counted_wait.h).
    CountedWait& counted() { return counted_; }
    // The firmware's registers were changed from outside (a debugger).
    void forgetCounted() { counted_.forget(); }

    // ---- A block that spins on itself: whether the pass that ended at its
    // start touched no peripheral (it began at the last noteSpin).
    bool spinUnchanged(const CodeMap::Block& b) const;
    void noteSpin(const CodeMap::Block& b);
    void forgetSpin() { spin_ = {}; }

private:
    void recordPass(std::uint32_t address);
    void giveUpCheck();

    RunLoop& core_;
    core::WaitDetector detector_;
    CountedWait counted_;

    // A wait being checked: the state at an instruction of the loop (the
    // anchor), compared when the loop comes back there.
    struct Check {
        bool active = false;
        bool recorded = false;
        std::uint32_t pc = kNoInstruction;
        // The registers at the anchor: xPSR, each other one the pass writes
        // (read just before its first write), and the special ones once a
        // pass has run an MSR or a CPS. What no instruction writes cannot change.
        std::uint32_t xpsr = 0;
        std::array<std::uint32_t, 15> before{};
        std::uint16_t saved = 0;
        core::Registers special;
        bool withSpecial = false;
        bool specialChanged = false;
        std::uint64_t version = 0;
        std::uint64_t cycles = 0;
        std::uint64_t instructions = 0;
        std::vector<model::PolledAccess> pass;
        bool ramChanged = false;
        unsigned attempts = 0;
        std::uint32_t site = 0, address = 0;  // the read that made the loop a candidate
    };
    Check check_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pendingCheck_;

    std::uint64_t lastSkipEnd_ = 0;  // instructions at the end of the last skipped stretch
    std::uint64_t waitSincePs_ = 0;  // the start of the first stretch of those just before it
    bool skippedLastSlice_ = false;

    std::optional<PollRepeat> repeat_;

    struct PollPath {
        bool armed = false;
        std::vector<const CodeMap::Block*> blocks;
        std::uint64_t startCycle = 0, startInstructions = 0;
        std::uint64_t version = 0;               // the device's after the last read
        std::vector<model::PolledAccess> reads;  // from the start of the pass
    };
    PollPath path_;

    struct Spin {
        const CodeMap::Block* block = nullptr;
        std::uint32_t end = 0;
        std::uint64_t accesses = 0;  // the bridge's count when the pass began
    };
    Spin spin_;
};

}  // namespace tdr71x::emu
