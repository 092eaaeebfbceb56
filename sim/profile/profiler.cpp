/*
 * Turns the core's reports of blocks, single instructions, branches and exceptions into counted
 * ranges, each tied to a calling context, and shares the charge drawn among them. The last range
 * stays pending, because a cut may still shorten it or a branch refill may join it; the next one
 * commits it to the open epoch, a stretch of constant current and mode. powerChanged() closes that
 * epoch, splitting its charge over its instructions by cycles. The core's cycles can run ahead of
 * the device's clock, so signed fragments move cycles between epochs when a change turns out to
 * fall inside ranges already counted. snapshot() does the same closing on copies, so a profile can
 * be taken in the middle of a run.
 */
#include "profiler.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "model/virtual_clock.h"

namespace tdr71x::profile {

namespace {

constexpr std::uint32_t kNoReturn = 0xFFFFFFFFU;  // odd: never an instruction address
constexpr std::size_t kCacheSlots = 1024;
constexpr std::size_t kRoomFor = 16384;  // instructions

}  // namespace

Profiler::Profiler(const CodeIndex& code, Clock clock, std::uint64_t startCycle, std::uint64_t startPs,
                   model::Attoamps current, model::SmcMode mode)
    : code_(code), clock_(std::move(clock)), startCycle_(startCycle), cache_(kCacheSlots),
      blockAt_(code.halfwords(), kNone), nodeCache_(kNodeSlots), history_(kHistory) {
    functions_.assign(code.functions().begin(), code.functions().end());
    // The layout of functions_ is fixed here: the image's functions, this one, then one for each
    // power mode. With 100 functions in the image, code without a symbol is number 100 and mode m
    // is 101 + m. functionAt() and sleepFunction() compute these numbers, so the order must not
    // change.
    Function unknown;
    unknown.name = unknown.readable = unknown.full = "(no function)";
    functions_.push_back(unknown);
    for (std::size_t m = 0; m < model::kSmcModes; ++m) {
        Function sleep;
        const std::string named(model::toString(static_cast<model::SmcMode>(m)));
        // A mode in which the core is clocked, other than Wait and Vlpw, is not called asleep: the
        // charge was drawn there while no instruction was counted.
        sleep.name = sleep.readable = sleep.full =
            model::clocked(static_cast<model::SmcMode>(m)) && m != static_cast<std::size_t>(model::SmcMode::Wait) &&
                    m != static_cast<std::size_t>(model::SmcMode::Vlpw)
                ? "(no instruction, " + named + ")"
                : "(asleep in " + named + ")";
        sleep.address = kSleepPc;
        functions_.push_back(sleep);
    }
    // Room for a range a block and a site an instruction of the code, up to
    // a bound: the indexes then seldom grow while the core runs.
    const std::size_t instructions = std::min<std::size_t>(code.halfwords(), kRoomFor);
    ranges_.reserve(instructions / 2);
    rangeIndex_.reserve(instructions / 2);
    totals_.sites.reserve(instructions);
    totals_.nextSite.reserve(instructions);
    // The head of a chain of sites for each halfword of code, one site per context that ran it;
    // site() follows it through nextSite.
    totals_.siteAt.assign(code.halfwords(), kNone);
    siteIndex_.reserve(instructions);
    stretch_.fromCycle = startCycle;
    epoch_.startPs = startPs;
    epoch_.current = current;
    epoch_.mode = mode;
}

[[gnu::always_inline]] inline std::uint32_t Profiler::functionAt(std::uint32_t address) const {
    // Code without a symbol is given the function placed right after the image's own, so a node
    // always has a valid index into functions_.
    const std::uint32_t f = code_.at(address).function;
    return f == kNoFunction ? static_cast<std::uint32_t>(code_.functions().size()) : f;
}

std::uint32_t Profiler::sleepFunction(model::SmcMode mode) const {
    return static_cast<std::uint32_t>(code_.functions().size() + 1 + static_cast<std::size_t>(mode));
}

// ---- Contexts.

std::uint32_t Profiler::node(Totals& totals, std::uint32_t parent, std::uint32_t site, std::uint32_t function,
                             Entry entry) {
    const auto [at, added] =
        totals.nodeIndex.insert(NodeKey{parent, site, function}, static_cast<std::uint32_t>(totals.nodes.size()));
    // The index was offered the next free position, so the node must be appended at once to keep
    // the two in step. As a parent exists before its child is made, parents come first in the
    // list, which Profile's sums need. `entry` is not part of the key: a context keeps the kind it
    // was first entered by.
    if (added) totals.nodes.push_back(Node{parent, function, site, entry, 0});
    return at;
}

void Profiler::push(std::uint32_t parent, std::uint32_t site, std::uint32_t function, Entry entry,
                    std::uint32_t returnAddress, bool exception) {
    // A direct-mapped cache in front of the node index. A collision only costs a lookup, since
    // nodes are not removed and their numbers stay valid.
    NodeSlot& slot = nodeCache_[NodeHash{}(NodeKey{parent, site, function}) % kNodeSlots];
    if (!(slot.key == NodeKey{parent, site, function})) slot = NodeSlot{{parent, site, function}, node(totals_, parent, site, function, entry)};
    const std::uint32_t n = slot.node;
    ++totals_.nodes[n].entries;
    // The entry goes into the history beside the ranges, told apart by the kEntered bit, so that
    // passesSkipped() can repeat it and undoEnter() can take it back.
    remember(kEntered | n);
    stack_.push_back(Frame{n, function, returnAddress, exception});
}

std::uint32_t Profiler::currentNode() {
    // Cycles can arrive before any instruction has run; they get a root context in the function
    // for code without a symbol.
    if (stack_.empty()) push(kNoNode, 0, static_cast<std::uint32_t>(code_.functions().size()), Entry::Reset, kNoReturn,
                             false);
    return stack_.back().node;
}

// The flow from the last instruction to `address`, which runs next.
void Profiler::enter(std::uint32_t address) {
    undo_.pushed = false;
    undo_.popped.clear();
    // The undo state was emptied first so that it describes this one step only; blockCut() may
    // take the step back if the block turns out not to have run.
    const std::uint32_t function = functionAt(address);
    // The usual case: no call, no return, the same function.
    if (lastValid_ && !stack_.empty() && code_.at(lastPc_).flow == Flow::Other && stack_.back().function == function)
        return;
    if (stack_.empty()) {
        push(kNoNode, 0, function, Entry::Reset, kNoReturn, false);
        undo_.pushed = true;
        return;
    }
    if (lastValid_) {
        const Instruction& last = code_.at(lastPc_);
        if (last.flow == Flow::Call) {
            // The frame remembers where the call comes back to: a 4-byte BL at 0x1000 gives
            // 0x1004. A later return is recognised by reaching that address.
            push(stack_.back().node, lastPc_, function, Entry::Call, lastPc_ + last.size, false);
            undo_.pushed = true;
            return;
        }
        // Code outside the image's (in RAM, say) has no known flow: a branch
        // from it to a caller's return address returns there too.
        if (last.flow == Flow::Return || !code_.contains(lastPc_)) {
            // The innermost frame with this return address is closed together with those above it,
            // so a return that skips several levels unwinds them at once. The search stops at an
            // exception frame: a handler's branches cannot close frames of the code it
            // interrupted. If nothing matches, the branch is treated like any other, as with a
            // jump through a register inside one function.
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].exception) break;
                if (stack_[i].returnAddress != address) continue;
                undo_.popped.assign(stack_.begin() + static_cast<std::ptrdiff_t>(i), stack_.end());
                stack_.resize(i);
                break;
            }
        }
    }
    if (stack_.empty() || stack_.back().function != function) {
        // A branch into another function: it takes the place of the one branched from.
        Frame old = stack_.empty() ? Frame{kNoNode, kNoFunction, kNoReturn, false} : stack_.back();
        if (!stack_.empty()) {
            stack_.pop_back();
            undo_.popped.push_back(old);
        }
        // The new context hangs from the old one's caller and keeps its call site. If main calls A
        // at 0x100 and A branches to B, then B becomes a child of main at 0x100 with A's return
        // address, so B's return leads back to main. The exception mark is inherited too, or
        // exceptionReturned() would not find the handler's frame.
        const std::uint32_t parent = old.node == kNoNode ? kNoNode : totals_.nodes[old.node].parent;
        const std::uint32_t site = old.node == kNoNode ? 0 : totals_.nodes[old.node].site;
        push(parent, site, function, old.node == kNoNode ? Entry::Reset : Entry::Jump, old.returnAddress, old.exception);
        undo_.pushed = true;
    }
}

void Profiler::undoEnter() {
    // Valid only straight after enter(), before anything else is counted: the frame to remove must
    // be the top one.
    if (undo_.pushed) {
        --totals_.nodes[stack_.back().node].entries;
        // Nothing was counted since the entry: it is the history's last item.
        if (historySize_ != 0 && remembered(0) == (kEntered | stack_.back().node)) {
            // Adding kHistory before the subtraction keeps the unsigned index from wrapping below
            // zero when it stands at 0.
            historyNext_ = (historyNext_ + kHistory - 1) % kHistory;
            --historySize_;
        }
        stack_.pop_back();
    }
    stack_.insert(stack_.end(), undo_.popped.begin(), undo_.popped.end());
    undo_.pushed = false;
    undo_.popped.clear();
}

// ---- What ran.

std::uint32_t Profiler::rangeIndex(const RangeKey& key) {
    // Ranges are only appended, so a number given out once stays good for the caches, the links
    // between ranges and the history. A slot lost to another key is found again through the index.
    CacheSlot& slot = cache_[RangeHash{}(key) % kCacheSlots];
    if (slot.key == key) return slot.range;
    const auto [at, added] = rangeIndex_.insert(key, static_cast<std::uint32_t>(ranges_.size()));
    if (added) {
        Range r;
        r.key = key;
        // `count` has two meanings: the number of instructions in a Run, and the number of cycles
        // in the other kinds. Three 1-cycle, 2-byte instructions from 0x100 with a refill of 2
        // make a range of 5 cycles whose last pc is 0x104.
        if (key.kind == Kind::Run) {
            std::uint32_t pc = key.start;
            for (std::uint32_t i = 0; i < key.count; ++i) {
                const Instruction& insn = code_.at(pc);
                r.cycles += insn.cycles;
                r.lastPc = pc;
                pc += insn.size;
            }
        } else {
            r.cycles = key.count;
            r.lastPc = key.start;
        }
        r.cycles += key.taken;
        ranges_.push_back(r);
    }
    slot = CacheSlot{key, at};
    return at;
}

[[gnu::always_inline]] inline void Profiler::touch(std::uint32_t range, std::uint64_t times) {
    Range& r = ranges_[range];
    // A count left from an earlier epoch is recognised by its id and restarted here, so opening an
    // epoch does not have to visit every range. It also puts the range in `touched` just once an
    // epoch.
    if (r.epoch != epoch_.id) {
        r.epoch = epoch_.id;
        r.epochCount = 0;
        epoch_.touched.push_back(range);
    }
    r.epochCount += times;
    r.total += times;
}

void Profiler::charge(const RangeKey& key) { charge(rangeIndex(key)); }

[[gnu::always_inline]] inline void Profiler::charge(std::uint32_t range) {
    // The range before can no longer change once another follows. position_ moves on by the new
    // range's full cycles at once, even though the device's clock may not have reached them yet.
    if (pending_) commitPending();
    pendingRange_ = range;
    pending_ = true;
    pendingStart_ = position_;
    pendingTransferred_ = 0;
    position_ += ranges_[pendingRange_].cycles;
    // A range of no cycles does not end a sleep.
    if (ranges_[pendingRange_].cycles != 0) sleeping_ = false;
}

[[gnu::always_inline]] inline void Profiler::commitPending() {
    if (!pending_) return;
    pending_ = false;
    // The range is counted whole, then the cycles already given to earlier epochs are taken off
    // again. If 4 of its 10 cycles were transferred before a change of current, this epoch gets 10
    // - 4 = 6.
    touch(pendingRange_, 1);
    if (pendingTransferred_ != 0) fragments(pendingRange_, 0, pendingTransferred_, -1, epoch_.fragments);
    remember(pendingRange_);
}

void Profiler::remember(std::uint32_t item) {
    // A ring: once full, the oldest item is overwritten. remembered(0) is the newest.
    history_[historyNext_] = item;
    historyNext_ = (historyNext_ + 1) % kHistory;
    historySize_ = std::min(historySize_ + 1, kHistory);
}

// The cycles [from, to) of range `range`'s one execution, per instruction, times `sign`.
void Profiler::fragments(std::uint32_t range, std::uint64_t from, std::uint64_t to, int sign,
                         std::vector<Fragment>& out) const {
    const Range& r = ranges_[range];
    // In these kinds all the cycles belong to one address.
    if (r.key.kind != Kind::Run) {
        out.push_back(Fragment{r.key.node, r.key.start, sign * static_cast<std::int64_t>(to - from)});
        return;
    }
    // Walks the instructions and keeps the overlap of each with the window. For instructions of 1,
    // 2 and 1 cycles and the window [1, 3), the first gets nothing, the second 2, and the walk
    // ends before the third.
    std::uint32_t pc = r.key.start;
    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < r.key.count && at < to; ++i) {
        const Instruction& insn = code_.at(pc);
        // The last instruction's refill, if it branched, comes after its own cycles.
        const std::uint64_t cycles = insn.cycles + (i + 1 == r.key.count ? r.key.taken : 0U);
        const std::uint64_t a = std::max(at, from), b = std::min(at + cycles, to);
        if (b > a) out.push_back(Fragment{r.key.node, pc, sign * static_cast<std::int64_t>(b - a)});
        at += cycles;
        pc += insn.size;
    }
}

void Profiler::block(std::uint32_t start, std::uint32_t count, std::uint32_t refillBefore) {
    // The refill belongs to the branch that ended the block before, so it must be joined to that
    // range before `before` is read. The taken and the untaken variant are then different ranges,
    // each with its own link to what follows.
    if (refillBefore != 0) branchTaken(refillBefore);
    if (count == 0) return;
    const std::uint32_t before = pending_ ? pendingRange_ : kNone;
    // Committed before enter(), so that in the history an entry comes after the range that led to
    // it, and is the last item when undoEnter() looks for it.
    if (pending_) commitPending();
    // Kept for a cut at 0 instructions, which must restore the place the flow came from.
    const std::uint32_t lastBefore = lastPc_;
    const bool validBefore = lastValid_;
    std::uint32_t range = kNone;
    if (before != kNone && ranges_[before].next != kNone && ranges_[before].nextStart == start &&
        ranges_[before].nextCount == count) {
        range = ranges_[before].next;  // the flow from `before` to here as the last time: no frame changes
        // Without this, a cut of this block would undo the frame changes of some earlier one.
        undo_.pushed = false;
        undo_.popped.clear();
    } else {
        enter(start);
        const RangeKey key{stack_.back().node, start, count, Kind::Run};
        if (code_.contains(start)) {
            // Remembers the range last started at this halfword. The key is still compared, as the
            // same address can run in another context or with another length.
            std::uint32_t& slot = blockAt_[code_.halfword(start)];
            if (slot == kNone || !(ranges_[slot].key == key)) slot = rangeIndex(key);
            range = slot;
        } else {
            range = rangeIndex(key);
        }
        // After a run of instructions the stack stands as that run left it: the same flow gives the same context.
        const bool stayed = !undo_.pushed && undo_.popped.empty();
        if (stayed && before != kNone &&
            (ranges_[before].key.kind == Kind::Run || ranges_[before].key.kind == Kind::Single)) {
            // The reference is taken only now because rangeIndex() may have grown ranges_ and
            // moved its elements.
            Range& b = ranges_[before];
            b.nextStart = start;
            b.nextCount = count;
            b.next = range;
        }
    }
    charge(range);
    // Marks the pending range as one that blockCut() may shorten. Later events clear it.
    pendingBlock_ = true;
    lastBefore_ = lastBefore;
    lastValidBefore_ = validBefore;
    lastPc_ = ranges_[pendingRange_].lastPc;
    lastValid_ = true;
}

void Profiler::blockCut(std::uint32_t executed) {
    if (!pending_ || !pendingBlock_) throw std::logic_error("a block cut with no block charged");
    const RangeKey key = ranges_[pendingRange_].key;
    if (executed == key.count) return;
    // Rewinds as if the block had not been charged; with pending_ cleared, charge() will not
    // commit the long range. A block of eight 1-cycle instructions cut to 3 ends with position_ at
    // its start plus 3.
    position_ = pendingStart_;
    pending_ = false;
    if (executed == 0) {
        // Nothing of it ran: the flow into it did not happen either.
        if (pendingTransferred_ != 0) throw std::logic_error("a block cut before cycles it has run");
        // Takes back the entry count, the history item and the frames, so that the next block is
        // judged from the instruction that really ran last.
        undoEnter();
        lastPc_ = lastBefore_;
        lastValid_ = lastValidBefore_;
        pendingBlock_ = false;
        return;
    }
    const std::uint64_t transferred = pendingTransferred_;
    charge(RangeKey{key.node, key.start, executed, Kind::Run});
    // charge() has set this to zero. The cycles already transferred are carried over, but no more
    // than the shorter range has, or commitPending() would take off more than it counts.
    pendingTransferred_ = std::min<std::uint64_t>(transferred, ranges_[pendingRange_].cycles);
    pendingBlock_ = true;
    lastPc_ = ranges_[pendingRange_].lastPc;
}

void Profiler::instruction(std::uint32_t pc, std::uint32_t cycles) {
    commitPending();
    enter(pc);
    // For a Single range the third value is the cycles the instruction took, so one address with
    // differing timings has several ranges.
    charge(RangeKey{stack_.back().node, pc, cycles, Kind::Single});
    pendingBlock_ = false;
    lastPc_ = pc;
    lastValid_ = true;
}

void Profiler::branchTaken(std::uint32_t cycles) {
    if (cycles == 0) return;
    // The refill can join only the range whose last instruction branched, and only once; the key
    // holds it in 8 bits, hence the limit of 0xFF. Other refills become a range of their own.
    if (pending_ && ranges_[pendingRange_].key.taken == 0 && ranges_[pendingRange_].lastPc == lastPc_ &&
        (ranges_[pendingRange_].key.kind == Kind::Run || ranges_[pendingRange_].key.kind == Kind::Single) &&
        cycles <= 0xFFU) {
        // The refill goes with the instructions it ends: one range for both.
        std::uint32_t branched = ranges_[pendingRange_].branched;
        // The variant with the refill is remembered in the plain range, so a loop's branch costs
        // no lookup as long as the refill stays the same.
        if (branched == kNone || ranges_[branched].key.taken != cycles) {
            RangeKey key = ranges_[pendingRange_].key;
            key.taken = static_cast<std::uint8_t>(cycles);
            branched = rangeIndex(key);
            ranges_[pendingRange_].branched = branched;
        }
        // The pending range is exchanged rather than committed. Its start and its transferred
        // cycles still hold, because the refill comes after the range's own cycles.
        pendingRange_ = branched;
        position_ += cycles;
        // A block that has ended in its branch cannot be cut any more.
        pendingBlock_ = false;
        return;
    }
    charge(RangeKey{currentNode(), lastPc_, cycles, Kind::Taken});
    pendingBlock_ = false;
}

void Profiler::passesSkipped(std::uint64_t periodCycles, std::uint64_t instructions, std::uint64_t passes) {
    commitPending();
    pendingBlock_ = false;
    if (passes == 0 || periodCycles == 0) return;
    std::uint64_t cycles = 0, count = 0;
    std::size_t taken = 0;
    // Walks back through the history until one period's cycles are gathered. For a loop of two
    // ranges with 6 and 4 cycles and a period of 10, it stops after both. Entries cost no cycles,
    // but they are included in `taken` so that they are repeated too.
    while (taken < historySize_ && cycles < periodCycles) {
        const std::uint32_t item = remembered(taken++);
        if (item & kEntered) continue;
        const Range& r = ranges_[item];
        cycles += r.cycles;
        count += r.key.kind == Kind::Run ? r.key.count : r.key.kind == Kind::Single ? 1 : 0;
    }
    // An entry between the pass before and this one's first range is the flow
    // from its last range into its first, which each pass repeats.
    if (taken + 1 < historySize_ && (remembered(taken) & kEntered) && remembered(taken + 1) == remembered(0)) ++taken;
    // Both the cycles and the instructions must agree. An overshoot, or a history too short to
    // hold the period, fails here and takes the other branch.
    if (cycles == periodCycles && count == instructions) {
        for (std::size_t i = 0; i < taken; ++i) {
            const std::uint32_t item = remembered(i);
            if (item & kEntered) totals_.nodes[item & ~kEntered].entries += passes;
            else touch(item, passes);
        }
    } else {
        // Not what the core says it repeats: the cycles go to the last instruction.
        ++unmatchedSkips_;
        // The run's cycle total stays exact even then, although the executions are not repeated.
        epoch_.fragments.push_back(
            Fragment{currentNode(), lastPc_, static_cast<std::int64_t>(periodCycles * passes)});
    }
    position_ += periodCycles * passes;
    noEarlierThan_ = position_;  // no change of current falls inside a skipped stretch
    sleeping_ = false;
}

void Profiler::exceptionEntered(unsigned number, std::uint32_t handler, std::uint32_t cycles) {
    commitPending();
    // A handler is a root whose site is the exception number, so its cost does not depend on what
    // it interrupted. kNoReturn matches no address; the frame ends through exceptionReturned().
    push(kNoNode, number, functionAt(handler), Entry::Exception, kNoReturn, true);
    charge(RangeKey{stack_.back().node, handler, cycles, Kind::Entry});
    pendingBlock_ = false;
    // The handler's first instruction does not follow from the interrupted one; otherwise enter()
    // could take a call or a return there for the way into it.
    lastValid_ = false;
}

void Profiler::exceptionReturned(std::uint32_t cycles) {
    // Charged before the frames are dropped, so that the cycles of the return belong to the
    // handler.
    charge(RangeKey{currentNode(), lastPc_, cycles, Kind::Return});
    pendingBlock_ = false;
    // Drops the innermost exception frame with whatever the handler still had open above it. The
    // interrupted code's frames below become current again.
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (!stack_[i].exception) continue;
        stack_.resize(i);
        break;
    }
    lastValid_ = false;
}

void Profiler::reset() {
    // What ran before the reset is counted while its context still exists. The totals stay; only
    // the open frames and the history go, so that nothing from before the reset is repeated or
    // moved to another epoch.
    commitPending();
    pendingBlock_ = false;
    stack_.clear();
    lastValid_ = false;
    historySize_ = 0;
    noEarlierThan_ = position_;
}

// ---- Charge.

void Profiler::deviceAdvancing(std::uint64_t fromCycle, std::uint64_t cycles) {
    stretch_.fromCycle = fromCycle;
    stretch_.cycles = cycles;
    // The clock is read before it advances: positionAt() needs the time at which the stretch's
    // first cycle began.
    stretch_.from = clock_();
}

// The stretch the device's clock last advanced by, if it made one since.
void Profiler::catchUpAdvance() {
    if (!advances_) return;
    const model::VirtualClock::CycleAdvance& a = advances_->lastCycleAdvance();
    // The count tells whether the clock has advanced since the last look; if not, the stretch
    // already held is still the right one.
    if (a.count == advanceSeen_) return;
    advanceSeen_ = a.count;
    stretch_.fromCycle = advancedFrom_();
    stretch_.cycles = a.cycles;
    stretch_.from = ClockPoint{a.startPs, a.remainder, a.hz};
}

std::uint64_t Profiler::positionAt(std::uint64_t timePs) const {
    const ClockPoint& p = stretch_.from;
    // With no frequency a time cannot be turned into cycles, and the whole stretch is taken as
    // passed.
    std::uint64_t k = stretch_.cycles;
    if (p.hz != 0 && timePs <= p.nowPs) {
        k = 0;
    } else if (p.hz != 0) {
        // The first cycle whose end the clock puts at timePs or later (VirtualClock::advanceCycles).
        const unsigned __int128 need = static_cast<unsigned __int128>(timePs - p.nowPs) * p.hz;
        const unsigned __int128 ps = model::kPsPerSecond;
        k = need <= p.remainder ? 0
                                : static_cast<std::uint64_t>(
                                      std::min<unsigned __int128>((need - p.remainder + ps - 1) / ps, stretch_.cycles));
    }
    const std::uint64_t absolute = stretch_.fromCycle + k;
    // Positions count from the start of the profile; a time before it gives 0 instead of wrapping.
    return absolute > startCycle_ ? absolute - startCycle_ : 0;
}

void Profiler::transferPending(std::uint64_t upTo) {
    if (!pending_) return;
    const std::uint64_t from = pendingStart_ + pendingTransferred_;
    const std::uint64_t to = std::min(upTo, position_);
    // Nothing is left to move if the change falls before the range or before what was already
    // transferred.
    if (to <= from) return;
    // For a range from position 100 to 110 and a change at 104, cycles [0, 4) go into the closing
    // epoch. commitPending() takes the same 4 off when it counts the whole range later.
    fragments(pendingRange_, pendingTransferred_, to - pendingStart_, 1, epoch_.fragments);
    pendingTransferred_ = to - pendingStart_;
}

void Profiler::powerChanged(std::uint64_t timePs, model::Attoamps current, model::SmcMode mode) {
    if (current == epoch_.current && mode == epoch_.mode) return;
    catchUpAdvance();
    // A change cannot be placed before a reset or inside skipped passes, since the history does
    // not describe the cycles there.
    const std::uint64_t at = std::max(positionAt(timePs), noEarlierThan_);
    transferPending(at);
    // What was counted after the change (charged before the device's clock
    // got there) belongs to the next stretch.
    std::vector<Fragment> later;
    // From here the committed ranges are laid out backwards, each ending where the one after it
    // began.
    std::uint64_t end = pending_ ? pendingStart_ : position_;
    for (std::size_t i = 0; i < historySize_ && end > at; ++i) {
        const std::uint32_t range = remembered(i);
        if (range & kEntered) continue;
        const std::uint64_t cycles = ranges_[range].cycles;
        const std::uint64_t start = end > cycles ? end - cycles : 0;
        const std::uint64_t from = start >= at ? 0 : at - start;
        // The same cycles leave this epoch and enter the next, so the total does not change. For a
        // range from 96 to 106 and a change at 100, `from` is 4 and 6 cycles move.
        fragments(range, from, cycles, -1, epoch_.fragments);
        fragments(range, from, cycles, 1, later);
        end = start;
    }
    if (timelineKept_ != 0) {
        if (timeline_.size() == timelineKept_) timeline_.pop_front();
        timeline_.push_back(drawn(epoch_, timePs, false));
    }
    // Once a sleep has been counted, sleeping_ stops later epochs of the same sleep from counting
    // it again; the next range with cycles clears it.
    if (close(epoch_, timePs, sleepParent(), lastValid_ ? lastPc_ : 0, !sleeping_, totals_)) sleeping_ = true;
    // The new id makes the per-epoch counts in ranges_ stale without touching them; touch()
    // restarts them.
    epoch_.id += 1;
    epoch_.touched.clear();
    epoch_.fragments = std::move(later);
    epoch_.startPs = timePs;
    epoch_.current = current;
    epoch_.mode = mode;
}

std::uint32_t Profiler::sleepParent() const { return stack_.empty() ? kNoNode : stack_.back().node; }

std::uint32_t Profiler::site(Totals& totals, SiteKey key) const {
    const auto made = static_cast<std::uint32_t>(totals.sites.size());
    // Code addresses use the chain of their halfword, which is as long as the number of contexts
    // that ran it. Others, such as kSleepPc or code outside the image, go through the hash index.
    if (code_.contains(key.pc)) {
        std::uint32_t& first = totals.siteAt[code_.halfword(key.pc)];
        for (std::uint32_t s = first; s != kNone; s = totals.nextSite[s])
            if (totals.sites[s].node == key.node) return s;
        // The new site becomes the head of its chain. nextSite gets one element per site, in the
        // same order as `sites`, in both branches.
        totals.nextSite.push_back(first);
        first = made;
    } else {
        const auto [at, added] = totals.index.insert(key, made);
        if (!added) return at;
        totals.nextSite.push_back(kNone);
    }
    Site s;
    s.node = key.node;
    s.pc = key.pc;
    totals.sites.push_back(s);
    return made;
}

// The sites of a range's instructions, in order (one for a range of one instruction).
const std::uint32_t* Profiler::sitesOf(std::uint32_t range, Totals& totals, std::vector<std::uint32_t>& scratch) const {
    const Range& r = ranges_[range];
    const bool own = &totals == &totals_;
    // The profiler's own totals keep their answer per range, since sites are only appended. A
    // snapshot's copy may gain sites these numbers do not describe, so it is looked up afresh. The
    // pointer returned is good only until the next call.
    if (own && range < rangeSites_.size() && rangeSites_[range] != kNone) return &siteIndex_[rangeSites_[range]];
    scratch.clear();
    if (r.key.kind == Kind::Run) {
        std::uint32_t pc = r.key.start;
        for (std::uint32_t i = 0; i < r.key.count; ++i) {
            scratch.push_back(site(totals, SiteKey{r.key.node, pc}));
            pc += code_.at(pc).size;
        }
    } else {
        scratch.push_back(site(totals, SiteKey{r.key.node, r.key.start}));
    }
    if (!own) return scratch.data();
    if (rangeSites_.size() <= range) rangeSites_.resize(ranges_.size(), kNone);
    rangeSites_[range] = static_cast<std::uint32_t>(siteIndex_.size());
    siteIndex_.insert(siteIndex_.end(), scratch.begin(), scratch.end());
    return &siteIndex_[rangeSites_[range]];
}

bool Profiler::close(const Epoch& epoch, std::uint64_t endPs, std::uint32_t sleepParent, std::uint32_t sleepSite,
                     bool countSleep, Totals& totals) const {
    // The units multiply directly: 1 mA is 1e15 attoamperes, and over 1 us, 1e6 ps, that makes
    // 1e21, one nanocoulomb. An epoch without duration draws nothing.
    const Charge q = endPs > epoch.startPs ? static_cast<Charge>(epoch.current) * (endPs - epoch.startPs) : 0;
    // The stretch's cycles per site, and what ran in it.
    std::vector<std::uint32_t>& listed = listed_;
    listed.clear();
    const auto add = [&](std::uint32_t at, std::int64_t cycles) {
        // epochCycles_ is kept between calls with kUnlisted meaning unused, so a close costs time
        // by the sites it touches, not by the sites there are.
        if (epochCycles_.size() <= at) epochCycles_.resize(totals.sites.size() + 64, kUnlisted);
        if (epochCycles_[at] == kUnlisted) {
            epochCycles_[at] = 0;
            listed.push_back(at);
        }
        epochCycles_[at] += cycles;
    };
    std::vector<std::uint32_t>& scratch = scratch_;
    // Executions are counted from the ranges' totals when a profile is made.
    const auto ran = [&](std::uint32_t index, std::uint64_t times) {
        const Range& r = ranges_[index];
        const std::uint32_t* sites = sitesOf(index, totals, scratch);
        if (r.key.kind != Kind::Run) {
            add(sites[0], static_cast<std::int64_t>(times * r.cycles));
            return;
        }
        std::uint32_t pc = r.key.start;
        for (std::uint32_t i = 0; i < r.key.count; ++i) {
            const Instruction& insn = code_.at(pc);
            // A range's refill is charged to its last instruction, the one that branched, as
            // fragments() does; the two must agree for moved cycles to cancel out.
            add(sites[i], static_cast<std::int64_t>(times * (insn.cycles + (i + 1 == r.key.count ? r.key.taken : 0U))));
            pc += insn.size;
        }
    };
    for (const std::uint32_t index : epoch.touched) ran(index, ranges_[index].epochCount);
    for (const Fragment& f : epoch.fragments) add(site(totals, SiteKey{f.node, f.pc}), f.cycles);

    std::uint64_t total = 0;
    for (const std::uint32_t at : listed) {
        // Fragments may be negative, but only together with a range counted in the same epoch, so
        // a site's final sum cannot be.
        if (epochCycles_[at] < 0) throw std::logic_error("a stretch of constant current with negative cycles");
        total += static_cast<std::uint64_t>(epochCycles_[at]);
    }
    const bool slept = total == 0 && q != 0;
    if (total == 0) {
        if (q != 0) {
            // Charge without cycles is a sleep. It gets a context of its own under the code that
            // went to sleep, so it counts in that caller's inclusive cost but not in its exclusive
            // one.
            const std::uint32_t n = node(totals, sleepParent, sleepSite, sleepFunction(epoch.mode), Entry::Sleep);
            if (countSleep) ++totals.nodes[n].entries;
            totals.sites[site(totals, SiteKey{n, kSleepPc})].cost.charge += q;
        }
    } else {
        // Shares by cycles, each rounded down; what that leaves (less than one
        // unit a site) goes to the last site by context and address, which
        // both engines agree on whatever order they listed the sites in.
        const Charge each = q / total, rest = q % total;
        // For a charge of 100 over 7 cycles in sites of 3 and 4, `each` is 14 and `rest` 2: the
        // shares are 42 + 0 and 56 + 1, together 99, and the last unit is added after the loop.
        Charge shared = 0;
        std::uint32_t last = kNone;
        for (const std::uint32_t at : listed) {
            const std::uint64_t n = static_cast<std::uint64_t>(epochCycles_[at]);
            // Both below 2^32: the product fits in 64 bits, as it mostly does.
            const Charge share = each * n + (total >> 32 == 0 ? static_cast<Charge>(static_cast<std::uint64_t>(rest) * n / total)
                                                               : rest * n / total);
            Site& s = totals.sites[at];
            s.cost.cycles += n;
            s.cost.charge += share;
            shared += share;
            // A site whose fragments cancelled to zero must not receive the remainder. As the
            // total is above zero, some site always qualifies.
            if (n == 0) continue;
            if (last == kNone || s.node > totals.sites[last].node ||
                (s.node == totals.sites[last].node && s.pc > totals.sites[last].pc))
                last = at;
        }
        totals.sites[last].cost.charge += q - shared;
    }
    // Restores the state the next call expects, and only for the entries used.
    for (const std::uint32_t at : listed) epochCycles_[at] = kUnlisted;
    return slept;
}

void Profiler::keepTimeline(std::size_t stretches) {
    // Zero turns the timeline off; a smaller number drops the oldest stretches.
    timelineKept_ = stretches;
    while (timeline_.size() > stretches) timeline_.pop_front();
}

// By function, from the ranges and fragments: the epoch's charge shared by cycles.
Profiler::Drawn Profiler::drawn(const Epoch& epoch, std::uint64_t endPs, bool withPending) const {
    Drawn d{epoch.startPs, endPs, 0, endPs > epoch.startPs ? static_cast<Charge>(epoch.current) * (endPs - epoch.startPs) : 0,
            {}};
    std::vector<std::uint64_t> byFunction(functions_.size(), 0);
    const auto add = [&](std::uint32_t node, std::int64_t cycles) {
        // Negative cycles wrap in the unsigned sums and come out right once the positive ones they
        // correct are added.
        byFunction[totals_.nodes[node].function] += static_cast<std::uint64_t>(cycles);
        d.cycles += static_cast<std::uint64_t>(cycles);
    };
    for (const std::uint32_t r : epoch.touched)
        add(ranges_[r].key.node, static_cast<std::int64_t>(ranges_[r].epochCount * ranges_[r].cycles));
    for (const Fragment& f : epoch.fragments) add(f.node, f.cycles);
    // powerChanged() leaves the pending range out, since its part was already moved into the
    // fragments; a drawing of the open epoch adds what is still to come.
    if (withPending && pending_)
        add(ranges_[pendingRange_].key.node, static_cast<std::int64_t>(ranges_[pendingRange_].cycles - pendingTransferred_));
    if (d.cycles == 0) {
        // A sleep: under the function that slept, if any.
        if (d.charge != 0) d.functions.push_back(FunctionShare{sleepFunction(epoch.mode), 0, d.charge});
        return d;
    }
    for (std::uint32_t f = 0; f < byFunction.size(); ++f)
        if (byFunction[f] != 0)
            d.functions.push_back(FunctionShare{f, byFunction[f], d.charge / d.cycles * byFunction[f] +
                                                                      d.charge % d.cycles * byFunction[f] / d.cycles});
    std::sort(d.functions.begin(), d.functions.end(), [](const auto& a, const auto& b) { return a.cycles > b.cycles; });
    // Only the functions with the most cycles are kept by name; the others are merged under
    // kNoFunction, which bounds the size of a stretch.
    if (d.functions.size() > kTimelineFunctions) {
        FunctionShare rest{kNoFunction, 0, 0};
        for (std::size_t i = kTimelineFunctions; i < d.functions.size(); ++i) {
            rest.cycles += d.functions[i].cycles;
            rest.charge += d.functions[i].charge;
        }
        d.functions.resize(kTimelineFunctions);
        d.functions.push_back(rest);
    }
    return d;
}

Drawing Profiler::drawing(std::uint64_t fromPs, std::uint64_t toPs, std::uint64_t nowPs) const {
    Drawing out{fromPs, std::min(toPs, nowPs), 0, 0, {}};
    std::vector<FunctionShare> sum(functions_.size() + 1);  // the last: the rest
    const auto take = [&](const Drawn& d) {
        // A stretch is cut to the window and its share taken by time, as if spread evenly: 40
        // cycles over 100 ps, seen through a window of 50 ps, give 20.
        const std::uint64_t a = std::max(d.startPs, fromPs), b = std::min(d.endPs, out.toPs);
        if (b <= a || d.endPs <= d.startPs) return;
        const std::uint64_t inside = b - a, length = d.endPs - d.startPs;
        for (const FunctionShare& f : d.functions) {
            FunctionShare& s = sum[f.function == kNoFunction ? functions_.size() : f.function];
            s.function = f.function;
            s.charge += f.charge / length * inside + f.charge % length * inside / length;
            s.cycles += static_cast<std::uint64_t>(static_cast<unsigned __int128>(f.cycles) * inside / length);
        }
    };
    // Stretches are kept in time order, so those that ended by fromPs are skipped by a binary
    // search.
    const auto first = std::lower_bound(timeline_.begin(), timeline_.end(), fromPs,
                                        [](const Drawn& d, std::uint64_t t) { return d.endPs <= t; });
    for (auto it = first; it != timeline_.end() && it->startPs < out.toPs; ++it) take(*it);
    // The open epoch is not in the timeline yet and is drawn as if it ended now.
    if (epoch_.startPs < out.toPs) take(drawn(epoch_, nowPs, true));
    for (const FunctionShare& s : sum) {
        if (s.charge == 0 && s.cycles == 0) continue;
        out.charge += s.charge;
        out.cycles += s.cycles;
        out.functions.push_back(s);
    }
    // Equal charges are ordered by function number, so that the order does not vary between calls.
    std::sort(out.functions.begin(), out.functions.end(), [](const auto& a, const auto& b) {
        return a.charge != b.charge ? a.charge > b.charge : a.function < b.function;
    });
    return out;
}

void Profiler::archiveState(model::StateArchive& a) {
    // The clock's last advance must be in stretch_ before it is saved, as only stretch_ is stored.
    if (!a.loading()) catchUpAdvance();
    // One list serves both saving and loading, so its order is the format.
    a.fields(startCycle_, ranges_, totals_.sites, totals_.nodes, stack_, undo_, pending_, pendingBlock_, pendingRange_,
             pendingStart_, pendingTransferred_, position_, lastPc_, lastValid_, lastBefore_, lastValidBefore_,
             sleeping_, history_, historyNext_, historySize_, noEarlierThan_, stretch_, epoch_, unmatchedSkips_);
    // The indexes and caches are not stored. They follow from the tables loaded, and are checked
    // and rebuilt below.
    if (!a.loading()) return;
    // The stretch loaded stands until the clock makes another.
    if (advances_) advanceSeen_ = advances_->lastCycleAdvance().count;
    // What refers to a range, a node or a site must find it.
    const auto check = [&](bool ok, const char* what) {
        if (!ok) a.malformed(what);
    };
    check(history_.size() == kHistory && historyNext_ < kHistory && historySize_ <= kHistory, "the history of passes");
    for (std::size_t i = 0; i < historySize_; ++i) {
        const std::uint32_t item = remembered(i);
        check(item & kEntered ? (item & ~kEntered) < totals_.nodes.size() : item < ranges_.size(), "an item of the history");
    }
    for (const std::uint32_t r : epoch_.touched) check(r < ranges_.size(), "a range of the open stretch");
    check(!pending_ || pendingRange_ < ranges_.size(), "the range charged last");
    for (const Frame& f : stack_) check(f.node < totals_.nodes.size(), "a calling context open");
    for (const Site& s : totals_.sites) check(s.node < totals_.nodes.size(), "a site's calling context");
    for (const Node& n : totals_.nodes) check(n.parent == kNoNode || n.parent < totals_.nodes.size(), "a context's caller");
    for (const Range& r : ranges_)
        check(r.key.node < totals_.nodes.size() && (r.branched == kNone || r.branched < ranges_.size()), "a range");
    // The links to the block that followed are not saved: those a range kept
    // from before the restore may name a range this table does not hold.
    for (Range& r : ranges_) {
        r.nextStart = r.nextCount = 0;
        r.next = kNone;
    }
    // Inserting in table order gives each key the number its range had, which the history, the
    // stack and the epoch refer to.
    rangeIndex_.clear();
    for (std::uint32_t i = 0; i < ranges_.size(); ++i) rangeIndex_.insert(ranges_[i].key, i);
    totals_.index.clear();
    totals_.siteAt.assign(code_.halfwords(), kNone);
    totals_.nextSite.assign(totals_.sites.size(), kNone);
    for (std::uint32_t i = 0; i < totals_.sites.size(); ++i) {
        const Site& s = totals_.sites[i];
        if (!code_.contains(s.pc)) {
            totals_.index.insert(SiteKey{s.node, s.pc}, i);
            continue;
        }
        // The chains are rebuilt by putting each site in front, in the order site() made them.
        std::uint32_t& first = totals_.siteAt[code_.halfword(s.pc)];
        totals_.nextSite[i] = first;
        first = i;
    }
    totals_.nodeIndex.clear();
    for (std::uint32_t i = 0; i < totals_.nodes.size(); ++i) {
        const Node& n = totals_.nodes[i];
        totals_.nodeIndex.insert(NodeKey{n.parent, n.site, n.function}, i);
    }
    // These still hold numbers from the state before the load, which may name other ranges, nodes
    // or sites now.
    cache_.assign(kCacheSlots, CacheSlot{});
    nodeCache_.assign(kNodeSlots, NodeSlot{});
    blockAt_.assign(code_.halfwords(), kNone);
    rangeSites_.clear();
    siteIndex_.clear();
    epochCycles_.clear();
}

Profile Profiler::snapshot(std::uint64_t nowPs) const {
    // Works on copies, so the run's totals and its open epoch are left as they are.
    Totals totals = totals_;
    Epoch open = epoch_;
    std::optional<std::uint32_t> extra;
    if (pending_) {
        // The part of the pending range not yet in an epoch is added as fragments, and `extra`
        // makes its executions count once more below.
        fragments(pendingRange_, pendingTransferred_, ranges_[pendingRange_].cycles, 1, open.fragments);
        extra = pendingRange_;
    }
    close(open, nowPs, sleepParent(), lastValid_ ? lastPc_ : 0, !sleeping_, totals);
    // What ran, from the ranges' totals (the pending one's once more).
    std::vector<std::uint32_t> scratch;
    for (std::uint32_t index = 0; index < ranges_.size(); ++index) {
        const Range& r = ranges_[index];
        const std::uint64_t times = r.total + (extra && *extra == index ? 1U : 0U);
        // Exception entry and return cost cycles but execute no instruction.
        if (times == 0 || r.key.kind == Kind::Entry || r.key.kind == Kind::Return) continue;
        const std::uint32_t* sites = sitesOf(index, totals, scratch);
        if (r.key.kind == Kind::Taken) {
            totals.sites[sites[0]].taken += times;
            continue;
        }
        const std::uint32_t count = r.key.kind == Kind::Run ? r.key.count : 1;
        // A range of 3 instructions that ran 5 times and ended in a branch gives each of them 5
        // executions, and the last one 5 taken.
        for (std::uint32_t i = 0; i < count; ++i) totals.sites[sites[i]].executions += times;
        if (r.key.taken != 0) totals.sites[sites[count - 1]].taken += times;
    }
    std::vector<std::uint32_t> order(totals.sites.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sites are numbered in the order they were met; sorting gives the order by node and pc that
    // Profile::sites() promises. The nodes are not reordered, so the sites' node numbers still
    // hold.
    std::sort(order.begin(), order.end(), [&](auto a, auto b) {
        const Site &x = totals.sites[a], &y = totals.sites[b];
        return x.node != y.node ? x.node < y.node : x.pc < y.pc;
    });
    std::vector<Site> sites;
    sites.reserve(order.size());
    for (const std::uint32_t i : order) sites.push_back(totals.sites[i]);
    return Profile(&code_, functions_, std::move(totals.nodes), std::move(sites));
}

}  // namespace tdr71x::profile
