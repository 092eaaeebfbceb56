/*
 * Carries on a loop of two blocks by arithmetic: P polls a device register until its value
 * changes, then C counts and branches back to P. clearPass keeps the registers a waiting pass of P
 * leaves, follow recognises C right after P and then C's return to P, and passOn works out the
 * passes after that from the device's next event. They share learnt_, whose state has to move
 * through Waiting, FlagRead and Counting in that order; a block that does not fit drops it. The
 * engine's registers are brought up to date when passOn stops.
 */
#include "counted_wait.h"

#include <stdexcept>

#include "memory_map.h"
#include "run_loop.h"

namespace tdr71x::emu {

namespace {

constexpr std::uint32_t kN = 1U << 31, kZ = 1U << 30, kC = 1U << 29, kV = 1U << 28;
// The same four flags as data-flow bits; kN to kV are xPSR bits, and xpsrFlags goes from the one
// kind to the other.
constexpr std::uint32_t kDataflowFlags = kFlagN | kFlagZ | kFlagC | kFlagV;

// x + y + carry, with the flags an ADDS, SUBS or CMP sets.
std::pair<std::uint32_t, std::uint32_t> addWithCarry(std::uint32_t x, std::uint32_t y, std::uint32_t carry) {
    // Carry is what the 64-bit sum has above bit 31; overflow is a signed sum that the 32-bit
    // result cannot hold. A subtraction comes in as x + ~y + 1: 1 - 1 is 1 + 0xFFFFFFFE + 1, which
    // gives 0 with Z and C set, C meaning no borrow.
    const std::uint64_t unsignedSum = std::uint64_t{x} + y + carry;
    const auto result = static_cast<std::uint32_t>(unsignedSum);
    const std::int64_t signedSum = std::int64_t{static_cast<std::int32_t>(x)} + static_cast<std::int32_t>(y) + carry;
    std::uint32_t flags = 0;
    if (result & kN) flags |= kN;
    if (result == 0) flags |= kZ;
    if (unsignedSum >> 32) flags |= kC;
    if (signedSum != static_cast<std::int32_t>(result)) flags |= kV;
    return {result, flags};
}

// The upper three bits of a condition choose a test and bit 0 inverts it: NE is 1, so test 0 (Z)
// inverted. 14 and 15 hold whatever the flags, before any inversion.
bool conditionHolds(unsigned condition, std::uint32_t flags) {
    const bool n = flags & kN, z = flags & kZ, c = flags & kC, v = flags & kV;
    bool holds = false;
    switch (condition >> 1) {
        case 0: holds = z; break;
        case 1: holds = c; break;
        case 2: holds = n; break;
        case 3: holds = v; break;
        case 4: holds = c && !z; break;
        case 5: holds = n == v; break;
        case 6: holds = n == v && !z; break;
        default: return true;
    }
    return (condition & 1U) ? !holds : holds;
}

// The register flags in the data flow's bits (see pollDataflow), as xPSR bits.
std::uint32_t xpsrFlags(std::uint32_t dataflow) {
    return ((dataflow & kFlagN) ? kN : 0) | ((dataflow & kFlagZ) ? kZ : 0) | ((dataflow & kFlagC) ? kC : 0) |
           ((dataflow & kFlagV) ? kV : 0);
}

// What the load leaves in its register: a byte 0x80 becomes 0xFFFFFF80 sign-extended, 0x80
// otherwise.
std::uint32_t extendLoaded(const MemoryAccess& m, std::uint32_t value) {
    switch (m.size) {
        case 1: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int8_t>(value)) : value & 0xFFU;
        case 2: return m.signExtend ? static_cast<std::uint32_t>(static_cast<std::int16_t>(value)) : value & 0xFFFFU;
        default: return value;
    }
}

}  // namespace

// Works out one run of C. Each step sets all four flags anew, so the branch sees the last step's
// alone; a compare subtracts for the flags but keeps the value. With SUBS #1 and BNE, a counter of
// 2 becomes 1 and goes on, and 1 becomes 0 and does not.
CounterLoop::Pass CounterLoop::pass(std::uint32_t value) const {
    std::uint32_t flags = 0;
    for (std::size_t i = 0; i < stepCount; ++i) {
        const Step& s = steps[i];
        const auto [result, f] = s.op == Op::Add ? addWithCarry(value, s.immediate, 0) : addWithCarry(value, ~s.immediate, 1);
        if (s.op != Op::Compare) value = result;
        flags = f;
    }
    return Pass{value, flags, conditionHolds(condition, flags)};
}

// Accepts a block only if its last halfword is a conditional branch and each one before it adds
// to, subtracts from or compares one and the same low register with an immediate. Anything else
// gives nothing, as pass could not stand for it.
std::optional<CounterLoop> counterLoop(std::span<const std::uint16_t> halfwords) {
    if (halfwords.size() < 2) return std::nullopt;
    CounterLoop loop;
    std::optional<unsigned> counter;
    const auto same = [&counter](unsigned reg) {
        if (!counter) counter = reg;
        return *counter == reg;
    };
    for (std::size_t i = 0; i + 1 < halfwords.size(); ++i) {
        const std::uint16_t op = halfwords[i];
        if (loop.stepCount == loop.steps.size()) return std::nullopt;
        CounterLoop::Step& step = loop.steps[loop.stepCount++];
        if ((op & 0xFC00U) == 0x1C00U) {  // ADDS/SUBS Rd, Rn, #imm3
            const unsigned rd = op & 7U, rn = (op >> 3) & 7U;
            if (rd != rn || !same(rd)) return std::nullopt;
            // 0x1E40, for one, is SUBS r0, r0, #1: bit 9 set, 1 in bits 6 to 8.
            step = {(op & 0x0200U) ? CounterLoop::Op::Subtract : CounterLoop::Op::Add, (op >> 6) & 7U};
        } else if ((op & 0xE000U) == 0x2000U && (op & 0x1800U) != 0) {  // CMP, ADDS, SUBS Rdn, #imm8
            if (!same((op >> 8) & 7U)) return std::nullopt;
            // Kind 0, a MOVS, was ruled out by the condition above, so what is left after 1 and 2
            // is 3, SUBS: 0x3801 takes 1 from r0.
            const unsigned kind = (op >> 11) & 3U;
            step = {kind == 1 ? CounterLoop::Op::Compare : kind == 2 ? CounterLoop::Op::Add : CounterLoop::Op::Subtract,
                    op & 0xFFU};
        } else {
            return std::nullopt;
        }
    }
    const std::uint16_t branch = halfwords.back();
    loop.condition = (branch >> 8) & 0xFU;
    // In this encoding group 0xE and 0xF are not conditional branches but UDF and SVC.
    if ((branch & 0xF000U) != 0xD000U || loop.condition >= 0xE || !counter) return std::nullopt;
    loop.counter = *counter;
    return loop;
}

// Learns P from the registers as they stand, so it must be called when they are what a waiting
// pass leaves. Whatever was learnt before goes first, and an early return leaves nothing learnt.
// The read needs an instruction after it because passOn may have to stop between the two.
void CountedWait::clearPass(const CodeMap::Block& p, const model::PolledAccess& read) {
    learnt_ = Learnt{};
    // P: in flash; reading the flags or writing before its read, it would
    // carry something from C or from a pass before into the next pass.
    if (!kFlash.contains(p.start) || !p.pollsOnItself || (p.flowReads & kDataflowFlags) != 0 || p.poll == CodeMap::Block::kNoRead ||
        p.poll + 1U >= p.count() || read.width != p.instructions[p.poll].decoded.memory.size)
        return;
    // With nothing written ahead of the read, the registers right after it are those at the pass's
    // start plus the value loaded, which is how passOn builds them when it stops there.
    for (std::size_t i = 0; i < p.poll; ++i) {
        const std::optional<std::uint16_t> op = core_.halfwordAt(p.instructions[i].address);
        const std::optional<Dataflow> flow = op ? pollDataflow(*op) : std::nullopt;
        if (!flow || flow->writes != 0) return;
    }
    // What the passes skipped read is what the device would give a read now.
    if (core_.device().peek(read.address, read.width) != read.value) return;
    const UnicornEngine& engine = core_.engines().active();
    learnt_.p = &p;
    learnt_.read = read;
    learnt_.written = static_cast<std::uint16_t>(p.flowWrites & 0x1FFFU);
    learnt_.writtenFlags = xpsrFlags(p.flowWrites);
    for (unsigned r = 0; r < 13; ++r)
        if ((unsigned{learnt_.written} >> r) & 1U) learnt_.waiting[r] = engine.reg(static_cast<Reg>(r));
    learnt_.waitingFlags = engine.read(UC_ARM_REG_XPSR) & learnt_.writtenFlags;
    learnt_.state = State::Waiting;
}

// Takes the block being entered and the start of the one run before it. The state is dropped
// before C is checked, so that a check that fails leaves nothing half learnt.
CountedWait::Outcome CountedWait::follow(const CodeMap::Block& b, std::uint32_t previous) {
    const CodeMap::Block& p = *learnt_.p;
    if (learnt_.state == State::FlagRead) {
        // C: right after P, which ran whole and fell through.
        learnt_.state = State::None;
        // Without memory accesses, hints, PRIMASK or stack pointer writes, the counter and the
        // flags are all that C can change. The limit of 9 is the size of `ops`.
        if (previous != p.start || b.start != p.end || !kFlash.contains(b.start) || !b.memory.empty() || b.hasHint ||
            b.changesPrimask || b.setsStackPointer || b.count() < 2 || b.count() > 9)
            return {};
        const CodeMap::Instruction& branch = b.instructions.back();
        // A Thumb branch counts from its own address plus 4: at 0x10A with offset -14 it goes to
        // 0x100.
        if (!branch.decoded.directBranch || branch.address + 4U + branch.decoded.branchOffset != p.start) return {};
        std::array<std::uint16_t, 9> ops{};
        for (std::size_t i = 0; i < b.count(); ++i) {
            const std::optional<std::uint16_t> op = core_.halfwordAt(b.instructions[i].address);
            if (!op || b.instructions[i].decoded.size != 2) return {};
            ops[i] = *op;
        }
        const std::optional<CounterLoop> loop = counterLoop(std::span(ops.data(), b.count()));
        // P may neither read nor write the counter; otherwise its passes would differ with the
        // count, or the count with the number of passes.
        if (!loop || ((p.flowReads | p.flowWrites) >> loop->counter & 1U)) return {};
        learnt_.loop = *loop;
        learnt_.c = &b;
        learnt_.state = State::Counting;
        return {};
    }
    if (learnt_.state == State::Counting && &b == &p && previous == learnt_.c->start) return passOn();
    // Waiting outlives only P entered again; any other block, or a return to P that did not come
    // from C, means learning from the start.
    if (learnt_.state != State::Waiting || &b != &p) learnt_.state = State::None;
    return {};
}

// At the start of P after C's branch back: the passes that follow, each the
// one learnt again (see the header).
CountedWait::Outcome CountedWait::passOn() {
    learnt_.state = State::None;  // learnt again after whatever comes next
    const CodeMap::Block& p = *learnt_.p;
    const CodeMap::Block& c = *learnt_.c;
    RunLoop& core = core_;
    // C begins where P ends, so the one range covers both blocks for the hooks.
    if (core.options().pacing == Pacing::RealTime || core.hooks().within(p.start, c.end) || core.waits().followingPath())
        return {};
    model::Device& device = core.device();
    CycleAccount& account = core.account();
    UnicornEngine& engine = core.engines().active();
    CycleObserver* const observer = core.observer();
    PeripheralBridge& bridge = core.bridge();
    const model::PolledAccess& read = learnt_.read;
    // Suppose P takes 4 cycles plus 2 for its branch, its read is done after 2, and C takes 2 plus
    // 2: period is 6, toRead 2 and toNext 8. The last P falls through and so pays no branch.
    const std::uint64_t period = p.cycles + p.branchExtra;         // a pass of P that waits
    const std::uint64_t toRead = p.cyclesAt(p.poll + 1);            // from P's start to its read
    const std::uint64_t toNext = p.cycles + c.cycles + c.branchExtra;  // from the last P's start to the next
    const std::uint64_t pInstructions = p.count(), cInstructions = c.count();
    core.letSkippedWaitPaceItself();

    // From here the counter and the flags live in these locals; the engine keeps its old ones
    // until standAtStart.
    std::uint32_t counter = engine.reg(static_cast<Reg>(learnt_.loop.counter));
    std::uint32_t flags = engine.read(UC_ARM_REG_XPSR) & kFlagsNzcv;
    // Whether P's register reads the waiting value, known at the device's
    // version `known`; and whether it does right after a read of the flag.
    std::uint64_t known = ~std::uint64_t{0}, afterFlag = ~std::uint64_t{0};
    bool waiting = false;
    std::optional<bool> waitingAfterFlag;
    Outcome outcome;
    for (;;) {
        // C can be worked out ahead of P because P does not touch the counter. When C would leave
        // the loop, the stop is at P's start and that last round is left to the engine.
        const CounterLoop::Pass next = learnt_.loop.pass(counter);
        if (!next.goesOn || core.control().needsAttention()) break;
        const std::uint64_t start = account.cycles;
        // The device has to stand at this cycle before it is peeked and asked for its next event;
        // eventCycle below counts from account.flushed.
        core.flushTo(start);
        if (device.stateVersion() != known) {
            waiting = device.peek(read.address, read.width) == read.value;
            // The version has not moved since the flag was read, so this answer is kept for the
            // later reads of the flag and spares them a peek.
            if (!waitingAfterFlag && device.stateVersion() == afterFlag) waitingAfterFlag = waiting;
            known = device.stateVersion();
        }
        // The passes of P before the first read at or after the next event
        // read what the device gives now (nothing else changes it).
        std::uint64_t waits = 0;
        if (waiting) {
            const std::optional<std::uint64_t> event = device.clock().nextEventTime();
            // With no event to come, nothing bounds the number of waiting passes.
            if (!event) break;
            const std::uint64_t eventCycle = account.flushed + core.cyclesUntil(*event);
            // Rounded up, so that the first pass not counted reads at the event or after it. With
            // the numbers above, start 100 and an event at 120: (18 + 5) / 6 is 3, for the reads
            // at 102, 108 and 114; the fourth is at 120.
            waits = eventCycle <= start + toRead ? 0 : (eventCycle - start - toRead + period - 1) / period;
        }
        const std::uint64_t end = start + waits * period + toNext;
        // A round is made only if it ends short of both stops; one that would just reach a stop is
        // left to the engine as well.
        if (end >= account.stopCycle || account.instructions + (waits + 1) * pInstructions + cInstructions >= account.stopInstruction)
            break;
        if (waits > 0) {
            if (observer) {
                // One waiting pass is told in full and the others as repeats of it: 3 waits are
                // one block and 2 passes skipped.
                observer->block(p.start, static_cast<std::uint32_t>(pInstructions), 0);
                observer->branchTaken(p.branchExtra);
                if (waits > 1) observer->passesSkipped(period, pInstructions, waits - 1);
            }
            if (device.skippedPollsWatched()) {
                model::SkippedPolls stretch;
                stretch.pass = {read};
                stretch.periodCycles = period;
                stretch.passes = waits;
                stretch.fromPs = device.nowPs();
                stretch.hz = device.clocks().core;
                stretch.remainder = device.clock().cycleRemainder(stretch.hz);
                device.recordSkippedPolls(std::move(stretch));
            }
        }
        // The pass of P that reads the flag, as the block engine charges it.
        const std::uint64_t passStart = start + waits * period;
        // P is charged whole before its read is made, so a stop right after the read has to take
        // the rest back.
        account.cycles = passStart + p.cycles;
        account.instructions += waits * pInstructions + pInstructions;
        account.skipped += waits * pInstructions + pInstructions;
        if (observer) observer->block(p.start, static_cast<std::uint32_t>(pInstructions), 0);
        const std::uint64_t readCycle = passStart + toRead;
        const PeripheralBridge::ReadMade made =
            bridge.readFor(read.pc.value_or(kNoInstruction), read.address, read.width, readCycle);
        // Another value could send P's branch the other way. `end` was below stopCycle when
        // checked above, so the last test catches a stop that the read itself has brought nearer.
        if (made.value != learnt_.flag || made.why != SliceStop::None || end >= account.stopCycle) {
            // Right after the read, the rest of P to run: its registers as at
            // the pass's start, the value loaded.
            const std::size_t after = p.poll + 1U;
            // After waiting passes P's registers hold what such a pass leaves. With none, they are
            // still as the last pass that read the flag left them, which is what the engine has.
            standAtStart(waits > 0, counter, flags);
            engine.setReg(static_cast<Reg>(p.instructions[p.poll].decoded.memory.rt),
                          extendLoaded(p.instructions[p.poll].decoded.memory, made.value));
            account.cycles = readCycle;
            // Takes back the instructions after the read: with P of 3 and the read first, 2 of
            // them.
            account.instructions -= pInstructions - after;
            account.skipped -= pInstructions - after;
            if (observer) observer->blockCut(static_cast<std::uint32_t>(after));
            account.lastInstruction = p.instructions[p.poll].address;
            account.fallthrough = p.instructions[after].address;
            account.pendingExtra = 0;
            core.putPcAfterStop(p.instructions[after].address);
            outcome = {Passed::AfterRead, made.why == SliceStop::None ? SliceStop::Retry : made.why};
            return outcome;
        }
        // C, its branch back taken.
        if (observer) {
            observer->block(c.start, static_cast<std::uint32_t>(cInstructions), 0);
            observer->branchTaken(c.branchExtra);
        }
        // The flag's read leaves the register as it left it the first time.
        afterFlag = device.stateVersion();
        // Once the peek after a flag read is known, it answers for the new version too, and the
        // next turn need not ask the device.
        if (waitingAfterFlag) {
            known = afterFlag;
            waiting = *waitingAfterFlag;
        }
        account.cycles = end;
        account.instructions += cInstructions;
        account.skipped += cInstructions;
        counter = next.counter;
        flags = next.flags;
        outcome = {Passed::AtStart, SliceStop::Retry};
    }
    // No round was completed, so registers and account are still those of P's start and the engine
    // can simply run P.
    if (outcome.passed == Passed::Nothing) return outcome;
    // The last pass of P read the flag, so the engine's copy of P's registers is right and only
    // the counter and the flags are behind.
    standAtStart(false, counter, flags);
    account.lastInstruction = kNoInstruction;
    account.fallthrough = p.start;
    account.pendingExtra = 0;
    core.putPcAfterStop(p.start);
    return outcome;
}

// Puts the engine's registers at P's start; `clear` says that the pass before was a waiting one.
// P's flags then replace C's where P writes them: with N and Z written, Z left set by the waiting
// pass and only C set by the counting block, the result is Z and C.
void CountedWait::standAtStart(bool clear, std::uint32_t counter, std::uint32_t flags) {
    UnicornEngine& engine = core_.engines().active();
    std::uint32_t nzcv = flags;
    if (clear) {
        for (unsigned r = 0; r < 13; ++r)
            if ((unsigned{learnt_.written} >> r) & 1U) engine.setReg(static_cast<Reg>(r), learnt_.waiting[r]);
        nzcv = (flags & ~learnt_.writtenFlags) | learnt_.waitingFlags;
    }
    engine.setReg(static_cast<Reg>(learnt_.loop.counter), counter);
    // Only the four flags are replaced; the other xPSR bits stay as the engine has them.
    engine.write(UC_ARM_REG_XPSR, (engine.read(UC_ARM_REG_XPSR) & ~kFlagsNzcv) | nzcv);
}

}  // namespace tdr71x::emu
