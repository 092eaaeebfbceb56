#include "step_runner.h"

#include "memory_map.h"
#include "run_loop.h"

namespace tdr71x::emu {

namespace {

constexpr std::uint32_t kLoopSpan = 8;          // the longest no-effect loop taken for idle, in bytes
constexpr std::uint32_t kStepsAfterSkip = 64;   // stepped at the start of the slice after a skipped wait

}  // namespace

void StepRunner::sliceStarts(bool afterSkip) {
    stepping_ = afterSkip;
    budget_ = afterSkip ? kStepsAfterSkip : 0;
    handbackDue_ = false;
}

void StepRunner::saveTo(CoreState& state) const { state.loopCheck = loopCheck_; }

// What else it holds is of a slice, set again as each begins.
void StepRunner::restoreFrom(const CoreState& state) { loopCheck_ = state.loopCheck; }

void StepRunner::handBackSoon() {
    handbackDue_ = true;
    updateChecks();
}

void StepRunner::updateChecks() {
    checks_ = core_.exceptions().watchingPrimask() || core_.waits().checking() || handbackDue_;
}

void StepRunner::onStep(std::uint32_t address) {
    CycleAccount& account = core_.account();
    WaitSkipper& waits = core_.waits();
    core_.engines().alignStackPointersIfDue();
    if (const std::uint8_t extra = account.settleBranch(address); extra != 0 && core_.observer())
        core_.observer()->branchTaken(extra);
    if (checks_ || account.atStop() || core_.control().needsAttention() || core_.hooks().anyAtAddresses()) {
        if (stopsBefore(address) == Boundary::Stops) return;
    }
    if (!kFlash.contains(address)) core_.engines().noteCodeInRam();
    const DecodedInstruction d = core_.code().decode(address);
    if (d.memory.any() && core_.hooks().watching() && watchesHit(address, d) == Boundary::Stops) return;
    if (waits.checking() && waits.checkAt(address) == Boundary::Stops) return;
    if (loopCheck_ && core_.options().engine == Engine::Fast && loopAt(address) == Boundary::Stops) return;
    account.lastInstruction = address;
    account.charge(d.timing.cycles, 1, d.timing.branchExtra, address + d.size);
    if (core_.observer() && d.hint == Hint::None) core_.observer()->instruction(address, d.timing.cycles);
    loopCheck_ = d.unconditionalB && address + 4U + d.branchOffset < address + 4U &&
                 address - (address + 4U + d.branchOffset) <= kLoopSpan;
    if (waits.recording()) waits.beforeWrites(d.writes, d.changesPrimask);
    if (d.memory.any() && waits.recording()) inspectMemory(address, d);
    if (d.setsStackPointer) core_.engines().alignStackPointersNext();
    if (budget_ != 0 && --budget_ == 0) handBackSoon();
    if (d.hint != Hint::None) [[unlikely]] {
        // Counted above; carried out by the core, the engine stopped before it.
        account.cycles -= d.timing.cycles;
        --account.instructions;
        core_.exceptions().carryOutHint(address, d);
    }
}

Boundary StepRunner::stopsBefore(std::uint32_t address) {
    if (core_.stopAtBoundary() == Boundary::Stops) return Boundary::Stops;
    switch (core_.hooks().before(address, core_.control())) {
        case DebugHooks::Verdict::GoesOn: break;
        case DebugHooks::Verdict::Breakpoint: core_.stopHere(SliceStop::Breakpoint); return Boundary::Stops;
        case DebugHooks::Verdict::StopRequested: core_.stopHere(SliceStop::Request); return Boundary::Stops;
    }
    const std::uint32_t last = core_.account().lastInstruction;
    if (core_.exceptions().watchingPrimask() && last != kNoInstruction && core_.code().decode(last).changesPrimask) {
        core_.stopHere(SliceStop::PendingCheck);
        return Boundary::Stops;
    }
    // Last: handing back to the block engine is no stop of the slice.
    if (handbackDue_) {
        handbackDue_ = false;
        updateChecks();
        core_.stopHere(SliceStop::Handback);
        return Boundary::Stops;
    }
    return Boundary::GoesOn;
}

// A B that closes a loop of no-effect instructions (`for (;;) __NOP();`):
// nothing changes until something outside the core does.
Boundary StepRunner::loopAt(std::uint32_t address) {
    loopCheck_ = false;
    const std::uint32_t last = core_.account().lastInstruction;
    std::uint64_t cycles = 0, count = 0;
    for (std::uint32_t at = address; at <= last;) {
        const DecodedInstruction d = core_.code().decode(at);
        if (at < last && !d.noEffect) return Boundary::GoesOn;
        cycles += d.timing.cycles + (at == last ? d.timing.branchExtra : 0U);
        ++count;
        at += d.size;
    }
    return core_.waits().skipPasses(cycles, count, {});
}

// The loads and stores an instruction is about to make, against the
// watchpoints: a hit stops the core at the instruction, before its access
// (GDB on Arm steps over it itself and then shows the values).
Boundary StepRunner::watchesHit(std::uint32_t address, const DecodedInstruction& d) {
    const MemoryAccess& m = d.memory;
    RegisterCache reg(core_.engines().active());
    DebugHooks& hooks = core_.hooks();
    for (unsigned k = 0; k < m.accesses(); ++k) {
        const std::uint32_t at = accessAddress(m, address, reg, k);
        std::uint32_t value = 0;
        if (m.load) {
            // What the load will read: RAM as it is, a register as the debugger reads it.
            std::uint8_t bytes[4] = {};
            if (core_.readMemory(at, std::span(bytes, m.size)))
                for (unsigned i = 0; i < m.size; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
        } else {
            value = reg(m.multiple() ? transferRegister(m, k) : m.rt) & widthMask(m.size);
        }
        if (hooks.check(address, at, m.size, !m.load, value) == DebugHooks::Watch::Hit) {
            core_.stopHere(SliceStop::Watchpoint);
            return Boundary::Stops;
        }
    }
    hooks.passed(address);
    return Boundary::GoesOn;
}

// Stores to RAM, before they are made: whether a pass of a wait being checked writes anything new.
void StepRunner::inspectMemory(std::uint32_t address, const DecodedInstruction& d) {
    const MemoryAccess& m = d.memory;
    RegisterCache reg(core_.engines().active());
    const Memory& memory = core_.engines().memory();
    for (unsigned k = 0; k < m.accesses(); ++k) {
        if (m.load) continue;
        const std::uint32_t at = accessAddress(m, address, reg, k);
        if (!kRam.contains(at, m.size)) continue;
        const std::uint8_t* bytes = &memory.ram[at - kRam.base];
        std::uint32_t now = 0;
        for (unsigned i = 0; i < m.size; ++i) now |= std::uint32_t{bytes[i]} << (8 * i);
        const std::uint32_t stored = reg(m.multiple() ? transferRegister(m, k) : m.rt) & widthMask(m.size);
        if (stored != now) core_.waits().noteRamChanged();
    }
}

AccessVerdict StepRunner::afterAccess(const AccessAt& at, std::uint32_t address, SliceStop why) {
    // A block that polls on itself needs no check of its passes: the block engine skips it.
    if (why == SliceStop::Handover && core_.code().pollSite(at.pc) && core_.blockEngineAllowed()) handBackSoon();
    else if (why == SliceStop::Handover) core_.waits().startCheck(at.pc, address);
    else if (why != SliceStop::None) core_.stopBeforeNext(why);
    return AccessVerdict::Complete;
}

}  // namespace tdr71x::emu
