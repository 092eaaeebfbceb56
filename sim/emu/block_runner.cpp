#include "block_runner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "memory_map.h"
#include "run_loop.h"

namespace tdr71x::emu {

namespace {

// Stops inside a block the block engine makes with a code hook of their own
// (two translations each) before the step engine takes them over.
constexpr unsigned kSliceHooksBeforeStepping = 32;

}  // namespace

void BlockRunner::load(const CodeMap& code) {
    UnicornEngine* engine = core_.engines().blockEngine();
    if (engine) {
        for (const auto& [at, hook] : markerHooks_) engine->removeCodeHook(hook, at, at);
        for (const auto& [at, hook] : hintHooks_) engine->removeCodeHook(hook, at, at);
    }
    markerHooks_.clear();
    hintHooks_.clear();
    recent_.fill(nullptr);
    if (!engine) return;
    for (const std::uint32_t at : code.exactPcMarkers())
        if (!markerHooks_.contains(at)) markerHooks_.emplace(at, engine->addCodeHook(at, at));
    for (const std::uint32_t at : code.hints()) hintHooks_.emplace(at, engine->addCodeHook(at, at));
}

void BlockRunner::saveTo(CoreState& state) const {
    state.previousBlock = previousStart_;
    state.sliceHooksSet = sliceHooksSet_;
}

void BlockRunner::restoreFrom(const CoreState& state) {
    previousStart_ = state.previousBlock;
    sliceHooksSet_ = state.sliceHooksSet;
    running_ = nullptr;
    recent_.fill(nullptr);
    stopRun_ = kNever;
    stopInBlock_ = kNoIndex;
    pollAtStop_.reset();
}

void BlockRunner::sliceEnds() {
    if (!sliceHook_) return;
    if (sliceHook_->hook != 0) core_.engines().blockEngine()->removeCodeHook(sliceHook_->hook, sliceHook_->address, sliceHook_->address);
    sliceHook_.reset();
}

void BlockRunner::onBlock(std::uint32_t address, std::uint32_t size) {
    CycleAccount& account = core_.account();
    WaitSkipper& waits = core_.waits();
    // The refill of the block before goes with this block's charge, or
    // before whatever else the observer is told first.
    std::uint8_t refill = account.settleBranch(address);
    if (!core_.observer()) refill = 0;
    const auto tellRefill = [&] {
        if (refill != 0) core_.observer()->branchTaken(refill);
        refill = 0;
    };
    core_.engines().alignStackPointersIfDue();  // the block before ended with an MSR MSP or PSP
    running_ = nullptr;
    // A stop here leaves the block unexecuted, and the PC where an earlier
    // hook left it: the core puts it right.
    core_.putPcAfterStop(address);
    if (core_.stopAtBoundary() == Boundary::Stops) {
        tellRefill();
        return;
    }
    CodeMap::Block*& recent = recent_[(address >> 1) % recent_.size()];
    CodeMap::Block& b = recent && address == recent->start && size == recent->end - address && core_.code().current(*recent)
                            ? *recent
                            : core_.code().block(address, size);
    if (waits.followingPath()) [[unlikely]] {
        tellRefill();
        if (waits.followPath(b, account.cycles, account.instructions) == Boundary::Stops) return;
    }
    // A loop counting the times a flag comes, learnt: its passes go by without running.
    if (waits.counted().learning()) [[unlikely]] tellRefill();
    if (const CountedWait::Outcome passed = waits.counted().enter(b, previousStart_);
        passed.passed != CountedWait::Passed::Nothing) [[unlikely]] {
        previousStart_ = waits.counted().previousAfter(passed.passed);
        waits.forgetPollRepeat();
        waits.forgetSpin();
        core_.stopHere(passed.why);
        return;
    }
    // Only the pass that ended at this block's start may have read without changing the device.
    const std::optional<WaitSkipper::PollRepeat> repeat = waits.takePollRepeat();
    std::optional<WaitSkipper::PollRepeat> fixedPoint;  // this pass of a block that polls on itself is the one before again
    if (b.checkedOnEntry) {
        tellRefill();
        const bool again = previousStart_ == address;  // the block ran whole just before
        // Code in RAM: the other engine may have translated it before it changed.
        if (!kFlash.contains(address)) core_.engines().noteCodeInRam();
        if ((b.needsExactPc && !b.exactPcHooked && hookExactPc(b) == Hooked::New) ||
            (b.hasHint && !b.hintsHooked && hookHints(b) == Hooked::New)) {
            core_.stopHere(SliceStop::Retry);
            return;
        }
        if (b.loopsOnItself && again) {
            // Nothing in it can change anything: whole turns until the next stop.
            if (waits.skipPasses(b.cycles + b.branchExtra, b.count(), {}) == Boundary::Stops) return;
        }
        if (b.pollsOnItself && repeat && repeat->block == &b && repeat->end == b.end && again) {
            switch (waits.skipSamePasses(repeat->version, b.cycles + b.branchExtra, b.count(),
                                         core_.device().skippedPollsWatched() ? std::vector{repeat->access}
                                                                              : std::vector<model::PolledAccess>{})) {
                case WaitSkipper::PollSkip::Stopped: return;
                case WaitSkipper::PollSkip::FixedPoint:
                    fixedPoint = repeat;
                    waits.counted().clearPass(b, repeat->access);
                    break;
                case WaitSkipper::PollSkip::NotSame: break;
            }
        }
        if (b.spinsOnItself && !b.loopsOnItself && again && waits.spinUnchanged(b) &&
            !core_.hooks().within(b.start, b.end)) {
            // The pass that ended here read flash and RAM only, which only
            // the core writes: every later pass reads the same and ends in
            // the same state, until an exception comes.
            if (waits.skipPasses(b.cycles + b.branchExtra, b.count(), {}) == Boundary::Stops) return;
        }
        if (b.spinsOnItself) waits.noteSpin(b);
        if (b.instructions.empty() || (b.setsStackPointer && !b.stackPointerSetAtEnd) ||
            (core_.exceptions().watchingPrimask() && b.changesPrimask)) {
            handOver(static_cast<std::uint32_t>(std::max<std::size_t>(1, b.count())));
            return;
        }
        // Its MSR MSP or PSP comes last: the core clears the low bits at the next block.
        if (b.setsStackPointer) core_.engines().alignStackPointersNext();
    }
    if (account.cycles + b.lastStart >= account.stopCycle || account.instructions + b.count() > account.stopInstruction)
        [[unlikely]] {
        tellRefill();
        if (stopsInsideBlock(b, fixedPoint) == Entry::NotNow) return;
    }
    recent = &b;
    startCycle_ = account.cycles;
    startInstructions_ = account.instructions;
    running_ = &b;
    attributed_ = kNoIndex;
    attributedAccess_ = 0;
    exactPc_ = kNoInstruction;
    account.charge(b.cycles, b.count(), b.branchExtra, b.end);
    if (core_.observer()) core_.observer()->block(address, static_cast<std::uint32_t>(b.count()), refill);
    previousStart_ = address;
    core_.putPcAfterStop(kNoInstruction);  // committed: it runs
    hookedAddress_ = kNoInstruction;
}

// The core stops inside block `b`, about to run, at the first boundary at
// its stop; `fixedPoint`: this pass of a poll block is the one before again,
// with that read. NotNow: the core stopped, the block runs again with a
// hook, or the step engine takes it.
[[gnu::noinline]] BlockRunner::Entry BlockRunner::stopsInsideBlock(CodeMap::Block& b,
                                                                   std::optional<WaitSkipper::PollRepeat> fixedPoint) {
    CycleAccount& account = core_.account();
    const std::size_t at = std::min(boundaryAtStop(b, account.cycles, account.instructions, 1), b.count() - 1);
    const bool standsStill = fixedPoint && b.pollWritesOnce;
    if (standsStill && b.poll >= at) {
        // Every register stands at boundary `at` as it stands now (see CodeMap): no instruction needs to run.
        startCycle_ = account.cycles;
        startInstructions_ = account.instructions;
        running_ = &b;
        if (core_.observer()) core_.observer()->block(b.start, static_cast<std::uint32_t>(at), 0);
        settleInBlock(at);
        core_.putPcAfterStop(b.instructions[at].address);
        core_.stopAtBoundary();
        return Entry::NotNow;
    }
    stopRun_ = account.instructions;  // the block's run these are for (startInstructions_ once it runs)
    pollAtStop_ = standsStill ? fixedPoint : std::nullopt;
    if (!pollAtStop_) {  // with one, its read comes first, then the same as before (see afterAccess)
        switch (stopHookAt(b.instructions[at].address)) {
            case StopHook::Ready: break;
            case StopHook::Retry: return Entry::NotNow;
            case StopHook::Unavailable: handOver(static_cast<std::uint32_t>(b.count())); return Entry::NotNow;
        }
    }
    stopInBlock_ = at;
    return Entry::Runs;
}

// The first boundary of block `b`, begun at `cycles` and `instructions`,
// from boundary `from` on, at or after the slice's stop; its end if none.
std::size_t BlockRunner::boundaryAtStop(const CodeMap::Block& b, std::uint64_t cycles, std::uint64_t instructions,
                                        std::size_t from) const {
    const CycleAccount& account = core_.account();
    for (std::size_t i = from; i < b.count(); ++i)
        if (cycles + b.cyclesAt(i) >= account.stopCycle || instructions + i >= account.stopInstruction) return i;
    return b.count();
}

// A code hook on the instruction at `address` for this slice only, so that
// the block engine stops there itself; the block runs again with it (a
// Retry). Unavailable once the step engine serves better: stops inside
// blocks have come often enough to pay for the second engine's start.
BlockRunner::StopHook BlockRunner::stopHookAt(std::uint32_t address) {
    if (sliceHook_ && sliceHook_->address == address) return StopHook::Ready;
    if (sliceHook_ || sliceHooksSet_ >= kSliceHooksBeforeStepping) return StopHook::Unavailable;
    ++sliceHooksSet_;
    // A hook already there serves: a second one would run its code hook twice.
    const bool hooked = exactPcHooked(address) || core_.hooks().at(address) || hintHooks_.contains(address);
    sliceHook_ = SliceHook{address, hooked ? uc_hook{0} : core_.engines().blockEngine()->addCodeHook(address, address)};
    if (hooked) return StopHook::Ready;
    core_.stopHere(SliceStop::Retry);
    return StopHook::Retry;
}

// A code hook in the block engine: an exact PC, a breakpoint, a code hook, a
// slice's stop, a hint.
void BlockRunner::onCodeHook(std::uint32_t address) {
    if (!running_) return;
    // Each hook on the instruction calls: a breakpoint on one with its exact-PC hook is seen twice.
    if (address == hookedAddress_) return;
    hookedAddress_ = address;
    DecodedInstruction outside;
    const DecodedInstruction* tabled = core_.code().tabled(address);
    if (!tabled) tabled = &(outside = core_.code().decode(address));
    const DecodedInstruction& d = *tabled;
    // The last memory instruction reached bounds the accesses from here on
    // (a breakpoint, a code hook or a hook left from code since overwritten
    // is no memory instruction's).
    if (running_->exactPcHooked && d.memory.any()) exactPc_ = address;
    if (sliceHook_ && address == sliceHook_->address && stopRun_ == startInstructions_ &&
        stopsBefore(address, [this] { return core_.stopAtBoundary(); }) == Boundary::Stops)
        return;
    if (core_.hooks().anyAtAddresses() && core_.hooks().at(address) &&
        // The hook sees the core at this instruction.
        stopsBefore(address, [this, address] {
            core_.flushTo(core_.account().cycles);
            switch (core_.hooks().before(address, core_.control())) {
                case DebugHooks::Verdict::GoesOn: return Boundary::GoesOn;
                case DebugHooks::Verdict::Breakpoint: core_.stopHere(SliceStop::Breakpoint); break;
                case DebugHooks::Verdict::StopRequested: core_.stopHere(SliceStop::Request); break;
            }
            return Boundary::Stops;
        }) == Boundary::Stops)
        return;
    if (d.hint != Hint::None) [[unlikely]] {
        settleInBlock(running_->indexOf(address));
        core_.exceptions().carryOutHint(address, d);
    }
}

// Asks `stops` with the core as it stands before the instruction at
// `address` of the block running; settles the core there if it stops.
template <typename Stops>
Boundary BlockRunner::stopsBefore(std::uint32_t address, Stops stops) {
    CycleAccount& account = core_.account();
    const CodeMap::Block& b = *running_;
    const std::size_t index = b.indexOf(address);
    const std::uint64_t committedCycles = account.cycles, committedInstructions = account.instructions;
    account.cycles = startCycle_ + b.cyclesAt(index);
    account.instructions = startInstructions_ + index;
    if (stops() == Boundary::Stops) {
        settleInBlock(index);
        return Boundary::Stops;
    }
    account.cycles = committedCycles;
    account.instructions = committedInstructions;
    return Boundary::GoesOn;
}

// A code hook on each of the block's markers (see CodeMap). Most are put on
// at load; code written since needs its own.
BlockRunner::Hooked BlockRunner::hookExactPc(CodeMap::Block& b) {
    b.exactPcHooked = true;
    Hooked result = Hooked::Already;
    for (const std::uint16_t m : b.markers) {
        const std::uint32_t at = b.instructions[m].address;
        if (markerHooks_.contains(at)) continue;
        markerHooks_.emplace(at, core_.engines().blockEngine()->addCodeHook(at, at));
        result = Hooked::New;
    }
    return result;
}

bool BlockRunner::exactPcHooked(std::uint32_t address) const { return markerHooks_.contains(address); }

// A code hook on each hint of the block (most are put on at load), so that
// the core carries it out.
BlockRunner::Hooked BlockRunner::hookHints(CodeMap::Block& b) {
    b.hintsHooked = true;
    Hooked result = Hooked::Already;
    for (const CodeMap::Instruction& insn : b.instructions) {
        if (insn.decoded.hint == Hint::None || hintHooks_.contains(insn.address)) continue;
        hintHooks_.emplace(insn.address, core_.engines().blockEngine()->addCodeHook(insn.address, insn.address));
        result = Hooked::New;
    }
    return result;
}

void BlockRunner::handOver(std::uint32_t instructions) {
    core_.steps().takeOver(instructions);
    previousStart_ = kNoInstruction;
    core_.stopHere(SliceStop::Handover);
}

void BlockRunner::settleInBlock(std::size_t executed) {
    CycleAccount& account = core_.account();
    const CodeMap::Block& b = *running_;
    account.cycles = startCycle_ + b.cyclesAt(executed);
    if (core_.observer()) core_.observer()->blockCut(static_cast<std::uint32_t>(executed));
    account.instructions = startInstructions_ + executed;
    account.lastInstruction = executed > 0 ? b.instructions[executed - 1].address : kNoInstruction;
    account.pendingExtra = executed == b.count() ? b.branchExtra : 0;
    account.fallthrough = executed == b.count() ? b.end : b.instructions[executed].address;
    running_ = nullptr;
    previousStart_ = kNoInstruction;
    core_.flushTo(account.cycles);
}

void BlockRunner::settleAt(std::uint32_t address) {
    const CodeMap::Block& b = *running_;
    if (address < b.start || address >= b.end) return;
    settleInBlock(b.indexOf(address) + 1);
}

AccessAt BlockRunner::locate(bool load, std::uint32_t address, unsigned size) {
    if (!running_) throw std::logic_error("a memory access outside a known block at " + hex(address));
    const CodeMap::Block& b = *running_;
    const auto [index, access] = attribute(b, load, address, size);
    attributed_ = index;
    attributedAccess_ = access;
    return AccessAt{b.instructions[index].address, startCycle_ + b.cyclesAt(index + 1), index, access};
}

// Which of the block's memory instructions made this access (see CodeMap::classify).
std::pair<std::size_t, unsigned> BlockRunner::attribute(const CodeMap::Block& b, bool load, std::uint32_t address,
                                                        unsigned size) {
    // A block's one memory instruction, making one access, made it: nothing else in the block touches memory.
    if (b.memory.size() == 1 && attributed_ == kNoIndex) {
        const MemoryAccess& m = b.instructions[b.memory[0]].decoded.memory;
        if (m.accesses() == 1 && m.load == load && m.size == size) return {b.memory[0], 0};
    }
    RegisterCache regs(core_.engines().active());
    const auto accessOf = [&](std::size_t index, unsigned after) -> std::optional<unsigned> {
        const CodeMap::Instruction& insn = b.instructions[index];
        const MemoryAccess& m = insn.decoded.memory;
        if (m.load != load || m.size != size) return std::nullopt;
        for (unsigned k = after; k < m.accesses(); ++k)
            if (accessAddress(m, insn.address, regs, k) == address) return k;
        return std::nullopt;
    };
    // The instructions it can be: from the last one that made an access and
    // the last marker reached, up to the next marker, which is not.
    std::size_t from = attributed_ == kNoIndex ? 0 : attributed_;
    std::size_t to = b.count();
    if (b.exactPcHooked) {
        const std::size_t reached = exactPc_ >= b.start && exactPc_ < b.end ? b.indexOf(exactPc_) : 0;
        from = std::max(from, reached);
        for (const std::uint16_t m : b.markers) {
            if (m <= reached) continue;
            to = m;
            break;
        }
    }
    std::size_t found[2];
    unsigned foundAccess[2] = {0, 0};
    std::size_t matches = 0;
    for (const std::uint16_t index : b.memory) {
        if (index < from) continue;
        if (index >= to) break;
        unsigned after = 0;
        if (index == attributed_) {
            if (b.instructions[index].decoded.memory.accesses() <= attributedAccess_ + 1) continue;
            after = attributedAccess_ + 1;
        }
        if (const auto k = accessOf(index, after)) {
            found[matches] = index;
            foundAccess[matches] = *k;
            if (++matches == 2) break;
        }
    }
    if (matches == 1) return {found[0], foundAccess[0]};
    if (matches == 2) {
        std::uint16_t written = 0;
        for (std::size_t k = found[0]; k < found[1]; ++k) written |= b.instructions[k].decoded.writes;
        if ((written & b.instructions[found[0]].decoded.memory.addressRegisters()) == 0) return {found[0], foundAccess[0]};
    }
    // Only where SP stands within 1 KiB of RAM's edge (CodeMap::classify).
    throw std::logic_error("cannot tell which instruction of the block at " + hex(b.start) + " made the " +
                           std::to_string(size * 8) + "-bit access at " + hex(address) + " (sp " +
                           hex(core_.engines().active().reg(Reg::Sp)) + ")");
}

AccessVerdict BlockRunner::afterAccess(const AccessAt& at, std::uint32_t address, std::uint32_t value, SliceStop why,
                                       bool unchanged) {
    const CodeMap::Block& b = *running_;
    const CycleAccount& account = core_.account();
    WaitSkipper& waits = core_.waits();
    const bool last = at.index + 1 == b.count();
    // The read of the pass the slice stops in (see onBlock) as the one before: the device the same since.
    const bool stopsHere = stopRun_ == startInstructions_;  // the block engine stops in this run itself
    const bool passAsBefore = stopsHere && pollAtStop_ && at.index == b.poll && value == pollAtStop_->access.value &&
                              core_.device().stateVersion() == pollAtStop_->version;
    if (waits.followingPath() || (unchanged && b.pollable)) {
        waits.pathRead(*running_, at.index, at.pc, at.cycle, startCycle_, startInstructions_, address, value, unchanged);
        if (waits.followingPath() && why == SliceStop::Handover) why = SliceStop::None;  // the path decides
    }
    if (b.pollsOnItself && !unchanged && at.index == b.poll) waits.counted().flagRead(b, value);
    if (b.pollsOnItself && unchanged && at.index == b.poll && (why == SliceStop::None || why == SliceStop::Handover)) {
        // The next pass is the same as this one: skipped from its start (see onBlock).
        waits.notePollRepeat(WaitSkipper::PollRepeat{
            &b, b.end, core_.device().stateVersion(),
            model::PolledAccess{b.cyclesAt(at.index + 1), address, b.instructions[at.index].decoded.memory.size,
                                model::Dir::Read, value, at.pc}});
        why = SliceStop::None;
    }
    bool stepRest = false;
    if (!last) {
        // Where the block engine stops itself (see onBlock), it still does
        // unless the access moved the stop.
        const bool stopsItself = stopsHere && stopInBlock_ > at.index &&
                                 boundaryAtStop(b, startCycle_, startInstructions_, at.index + 1) == stopInBlock_;
        stepRest = !stopsItself && startCycle_ + b.lastStart >= account.stopCycle;
        if (stopsItself && passAsBefore && why == SliceStop::None) {
            core_.bridge().finishAfter(Completion{at, value, SliceStop::Budget, stopInBlock_});
            return AccessVerdict::Refuse;
        }
        if (stopsItself && pollAtStop_ && !passAsBefore) stepRest = true;  // not the same after all: stepped
        if (core_.exceptions().watchingPrimask())
            for (std::size_t i = at.index + 1; i < b.count(); ++i) stepRest = stepRest || b.instructions[i].decoded.changesPrimask;
    }
    if (why == SliceStop::None && !stepRest) return AccessVerdict::Complete;
    if (why == SliceStop::Handover) {
        core_.steps().takeOver(0);
        waits.checkOnceStepping(at.pc, address);
    }
    if (last) {
        core_.stopBeforeNext(why);  // the next block's hook stops
        return AccessVerdict::Complete;
    }
    // Abandoned by Unicorn, finished by the core, which stops right after it.
    core_.bridge().finishAfter(Completion{at, value, why});
    return AccessVerdict::Refuse;
}

}  // namespace tdr71x::emu
