#include "wait_skipper.h"

#include <bit>

#include "run_loop.h"

namespace tdr71x::emu {

namespace {

constexpr unsigned kCheckAttempts = 2;        // passes that may differ before a candidate wait is given up
constexpr std::uint64_t kLongestPass = 4096;  // instructions; a longer loop is not checked
constexpr std::size_t kLongestPassAccesses = 256;
constexpr std::size_t kLongestPollPath = 16;  // blocks in a pass of a loop that only polls
// Options::idleInRealTime: a firmware whose skipped stretches have come with
// at most kBetweenStretches instructions between them (the rest of the pass
// a stop came in, the passes that find the wait again and the one that checks
// it) for kIdleAfterPs of virtual time is idle (the oscillator wait of a
// start-up, its thousand SysTick wraps in one second, is not).
constexpr std::uint64_t kBetweenStretches = 4 * kLongestPass;
constexpr std::uint64_t kIdleAfterPs = 2 * model::kPsPerSecond;

}  // namespace

void WaitSkipper::forget() {
    detector_.forget();
    spin_ = {};
    counted_.forget();
}

void WaitSkipper::saveTo(CoreState& state) const {
    state.detector = detector_;
    state.lastSkipEnd = lastSkipEnd_;
    state.waitSincePs = waitSincePs_;
    state.skippedLastSlice = skippedLastSlice_;
}

void WaitSkipper::restoreFrom(const CoreState& state) {
    detector_ = state.detector;
    lastSkipEnd_ = state.lastSkipEnd;
    waitSincePs_ = state.waitSincePs;
    skippedLastSlice_ = state.skippedLastSlice;
    check_ = Check{};
    pendingCheck_.reset();
    repeat_.reset();
    path_ = PollPath{};
    spin_ = {};
    counted_.forget();
}

void WaitSkipper::startCheck(std::uint32_t site, std::uint32_t address) {
    check_ = Check{};
    check_.active = true;
    check_.site = site;
    check_.address = address;
    core_.steps().updateChecks();
}

void WaitSkipper::endCheck(CheckEnd how) {
    if (how == CheckEnd::BackingOff) detector_.backOff(check_.site, check_.address);
    check_ = Check{};
    core_.steps().updateChecks();
}

void WaitSkipper::startPendingCheck() {
    if (!pendingCheck_) return;
    startCheck(pendingCheck_->first, pendingCheck_->second);
    pendingCheck_.reset();
}

Boundary WaitSkipper::checkAt(std::uint32_t address) {
    if (!check_.recorded) {
        recordPass(address);
        return Boundary::GoesOn;
    }
    const CycleAccount& account = core_.account();
    if (address != check_.pc) {
        if (account.instructions - check_.instructions > kLongestPass) giveUpCheck();
        return Boundary::GoesOn;
    }
    const UnicornEngine& engine = core_.engines().active();
    bool same = engine.read(UC_ARM_REG_XPSR) == check_.xpsr;
    for (unsigned r = 0; same && r < 15; ++r)
        if ((unsigned{check_.saved} >> r) & 1U) same = engine.reg(static_cast<Reg>(r)) == check_.before[r];
    const bool fixed = core_.device().stateVersion() == check_.version && same && !check_.ramChanged &&
                       (!check_.specialChanged || (check_.withSpecial && engine.registers() == check_.special)) &&
                       !check_.pass.empty() && check_.pass.size() <= kLongestPassAccesses;
    if (!fixed) {
        if (++check_.attempts >= kCheckAttempts) {
            giveUpCheck();
            return Boundary::GoesOn;
        }
        check_.withSpecial = check_.withSpecial || check_.specialChanged;
        recordPass(address);
        return Boundary::GoesOn;
    }
    const std::uint64_t period = account.cycles - check_.cycles;
    const std::uint64_t count = account.instructions - check_.instructions;
    std::vector<model::PolledAccess> pass = std::move(check_.pass);
    endCheck(CheckEnd::Quietly);
    return skipPasses(period, count, std::move(pass));
}

void WaitSkipper::recordPass(std::uint32_t address) {
    const UnicornEngine& engine = core_.engines().active();
    check_.recorded = true;
    check_.pc = address;
    check_.xpsr = engine.read(UC_ARM_REG_XPSR);
    check_.saved = 0;
    if (check_.withSpecial) check_.special = engine.registers();
    check_.specialChanged = false;
    check_.version = core_.device().stateVersion();
    check_.cycles = core_.account().cycles;
    check_.instructions = core_.account().instructions;
    check_.pass.clear();
    check_.ramChanged = false;
}

void WaitSkipper::giveUpCheck() {
    endCheck(CheckEnd::BackingOff);
    if (core_.blockEngineAllowed()) core_.steps().handBackSoon();
}

void WaitSkipper::beforeWrites(std::uint16_t writes, bool changesPrimask) {
    // Before the instruction writes them: the registers it changes, as they were at the anchor.
    const UnicornEngine& engine = core_.engines().active();
    for (std::uint16_t fresh = static_cast<std::uint16_t>(writes & ~check_.saved & 0x7FFFU); fresh != 0;
         fresh = static_cast<std::uint16_t>(fresh & (fresh - 1U))) {
        const unsigned r = static_cast<unsigned>(std::countr_zero(fresh));
        check_.before[r] = engine.reg(static_cast<Reg>(r));
        check_.saved = static_cast<std::uint16_t>(check_.saved | (1U << r));
    }
    if (changesPrimask) check_.specialChanged = true;
}

void WaitSkipper::notePeripheralAccess(std::uint64_t cycle, std::uint32_t address, unsigned size, bool load,
                                       std::uint32_t value, std::uint32_t pc) {
    if (!check_.recorded || check_.pass.size() > kLongestPassAccesses) return;
    check_.pass.push_back(model::PolledAccess{cycle - check_.cycles, address, static_cast<std::uint8_t>(size),
                                              load ? model::Dir::Read : model::Dir::Write, value, pc});
}

bool WaitSkipper::takeSkippedLastSlice() { return std::exchange(skippedLastSlice_, false); }

Boundary WaitSkipper::skipPasses(std::uint64_t period, std::uint64_t count, std::vector<model::PolledAccess> pass) {
    if (period == 0 || count == 0) return Boundary::GoesOn;
    model::Device& device = core_.device();
    CycleAccount& account = core_.account();
    // A quiet event the core ran into since its last access changes what the wait reads.
    const std::uint64_t version = device.stateVersion();
    core_.flushTo(account.cycles);
    if (device.stateVersion() != version) return Boundary::GoesOn;
    core_.letSkippedWaitPaceItself();
    const std::uint64_t deadline = core_.skipDeadline();
    const bool endless = deadline >= kNever / 2 && account.stopInstruction == kNever;
    if (endless) {
        // The idle hook may bring something (a typed byte); the slice ends
        // here so that the core looks at what it brought.
        core_.stopHere(core_.idleHookBrings() ? SliceStop::PendingCheck : SliceStop::Idle);
        return Boundary::Stops;
    }
    std::uint64_t passes = core::wholePassesBefore(account.cycles, period, deadline);
    if (account.stopInstruction != kNever)
        passes = std::min(passes, account.stopInstruction > account.instructions
                                      ? (account.stopInstruction - account.instructions - 1) / count
                                      : 0);
    if (passes == 0) return Boundary::GoesOn;

    const EmuCore::Options& options = core_.options();
    model::SkippedPolls stretch;
    stretch.periodCycles = period;
    stretch.passes = passes;
    stretch.fromPs = device.nowPs();
    stretch.hz = device.clocks().core;
    stretch.remainder = device.clock().cycleRemainder(stretch.hz);
    // Waiting since the first of the stretches that came with no more than a
    // few passes between them; idle once that has lasted kIdleAfterPs.
    if (account.instructions - lastSkipEnd_ > kBetweenStretches || lastSkipEnd_ == 0) waitSincePs_ = stretch.fromPs;
    const bool idle = stretch.fromPs - waitSincePs_ >= kIdleAfterPs;
    const bool paced = options.pacing == Pacing::RealTime || (options.idleInRealTime && idle);
    if (paced && options.pacing != Pacing::RealTime) core_.pacer().anchor(stretch.fromPs);
    if (paced) {
        const std::uint64_t target = stretch.timeAt(passes * period);
        const std::uint64_t reached = core_.pacer().waitUntil(target);
        if (reached < target) {  // woken: as many passes as the wall clock has covered
            passes = std::min(passes, stretch.cyclesBy(reached) / period);
            if (passes == 0) return Boundary::GoesOn;
            stretch.passes = passes;
        }
    }
    if (!pass.empty()) {
        stretch.pass = std::move(pass);
        device.recordSkippedPolls(std::move(stretch));
    }
    skippedLastSlice_ = true;
    account.cycles += passes * period;
    if (core_.observer()) core_.observer()->passesSkipped(period, count, passes);
    account.instructions += passes * count;
    account.skipped += passes * count;
    lastSkipEnd_ = account.instructions;
    core_.flushTo(account.cycles);
    return Boundary::GoesOn;
}

[[gnu::noinline]] WaitSkipper::PollSkip WaitSkipper::skipSamePasses(std::uint64_t version, std::uint64_t period,
                                                                    std::uint64_t count,
                                                                    std::vector<model::PolledAccess> reads) {
    core_.flushTo(core_.account().cycles);
    if (core_.device().stateVersion() != version) return PollSkip::NotSame;
    if (!core_.device().skippedPollsWatched()) reads.clear();
    if (skipPasses(period, count, std::move(reads)) == Boundary::Stops) return PollSkip::Stopped;
    skippedLastSlice_ = false;
    return PollSkip::FixedPoint;
}

// A loop of several blocks that only polls: from a block whose first read
// left the device unchanged, each block run after it, every one pollable
// (CodeMap::Block) with every read unchanged, up to that block again. If no
// instruction of the pass reads what it writes later in it, the pass ends in
// a state that depends on its reads alone, and the next pass and every later
// one are the same until the device changes (see pollsOnItself).
[[gnu::noinline]] Boundary WaitSkipper::followPath(CodeMap::Block& b, std::uint64_t cycles, std::uint64_t instructions) {
    if (!b.pollable) {
        path_.armed = false;
        return Boundary::GoesOn;
    }
    if (&b != path_.blocks.front()) {
        if (path_.blocks.size() >= kLongestPollPath) path_.armed = false;
        else path_.blocks.push_back(&b);
        return Boundary::GoesOn;
    }
    path_.armed = false;
    if (!readsOnlyEarlierWrites(path_.blocks)) {
        b.noPollPath = true;  // its candidates go to the step engine's check from now on
        return Boundary::GoesOn;
    }
    return skipSamePasses(path_.version, cycles - path_.startCycle, instructions - path_.startInstructions,
                          std::move(path_.reads)) == PollSkip::Stopped
               ? Boundary::Stops
               : Boundary::GoesOn;
}

void WaitSkipper::pathRead(const CodeMap::Block& b, std::size_t index, std::uint32_t pc, std::uint64_t cycle,
                           std::uint64_t blockCycle, std::uint64_t blockInstructions, std::uint32_t address,
                           std::uint32_t value, bool unchanged) {
    if (!b.pollable || !unchanged) {
        path_.armed = false;
        return;
    }
    const model::PolledAccess read{0, address, b.instructions[index].decoded.memory.size, model::Dir::Read, value, pc};
    if (!path_.armed) {
        // From the block's start: its first read that can be a peripheral's only.
        if (b.noPollPath || b.pollsOnItself || index != b.poll) return;
        path_.armed = true;
        path_.blocks.assign(1, &b);
        path_.startCycle = blockCycle;
        path_.startInstructions = blockInstructions;
        path_.reads.clear();
    }
    if (path_.reads.size() >= kLongestPassAccesses) {
        path_.armed = false;
        return;
    }
    path_.reads.push_back(read);
    path_.reads.back().cycle = cycle - path_.startCycle;
    path_.version = core_.device().stateVersion();
}

bool WaitSkipper::spinUnchanged(const CodeMap::Block& b) const {
    return spin_.block == &b && spin_.end == b.end && spin_.accesses == core_.bridge().accesses();
}

void WaitSkipper::noteSpin(const CodeMap::Block& b) { spin_ = Spin{&b, b.end, core_.bridge().accesses()}; }

}  // namespace tdr71x::emu
