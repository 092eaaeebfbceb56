#include "profiler.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "model/virtual_clock.h"

namespace tdr71x::profile {

namespace {

constexpr std::uint32_t kNoReturn = 0xFFFFFFFFU;  // odd: never an instruction address
constexpr std::size_t kCacheSlots = 4096;

}  // namespace

Profiler::Profiler(const CodeIndex& code, Clock clock, std::uint64_t startCycle, std::uint64_t startPs,
                   model::Attoamps current, model::SmcMode mode)
    : code_(code), clock_(std::move(clock)), startCycle_(startCycle), cache_(kCacheSlots), history_(kHistory) {
    functions_.assign(code.functions().begin(), code.functions().end());
    Function unknown;
    unknown.name = unknown.readable = unknown.full = "(no function)";
    functions_.push_back(unknown);
    for (std::size_t m = 0; m < model::kSmcModes; ++m) {
        Function sleep;
        const std::string named(model::toString(static_cast<model::SmcMode>(m)));
        sleep.name = sleep.readable = sleep.full =
            model::clocked(static_cast<model::SmcMode>(m)) && m != static_cast<std::size_t>(model::SmcMode::Wait) &&
                    m != static_cast<std::size_t>(model::SmcMode::Vlpw)
                ? "(no instruction, " + named + ")"
                : "(asleep in " + named + ")";
        sleep.address = kSleepPc;
        functions_.push_back(sleep);
    }
    stretch_.fromCycle = startCycle;
    epoch_.startPs = startPs;
    epoch_.current = current;
    epoch_.mode = mode;
}

std::uint32_t Profiler::functionAt(std::uint32_t address) const {
    const std::uint32_t f = code_.at(address).function;
    return f == kNoFunction ? static_cast<std::uint32_t>(code_.functions().size()) : f;
}

std::uint32_t Profiler::sleepFunction(model::SmcMode mode) const {
    return static_cast<std::uint32_t>(code_.functions().size() + 1 + static_cast<std::size_t>(mode));
}

// ---- Contexts.

std::uint32_t Profiler::node(Totals& totals, std::uint32_t parent, std::uint32_t site, std::uint32_t function,
                             Entry entry) {
    const auto [it, added] =
        totals.nodeIndex.try_emplace(NodeKey{parent, site, function}, static_cast<std::uint32_t>(totals.nodes.size()));
    if (added) totals.nodes.push_back(Node{parent, function, site, entry, 0});
    return it->second;
}

void Profiler::push(std::uint32_t parent, std::uint32_t site, std::uint32_t function, Entry entry,
                    std::uint32_t returnAddress, bool exception) {
    const std::uint32_t n = node(totals_, parent, site, function, entry);
    ++totals_.nodes[n].entries;
    stack_.push_back(Frame{n, returnAddress, exception});
}

std::uint32_t Profiler::currentNode() {
    if (stack_.empty()) push(kNoNode, 0, static_cast<std::uint32_t>(code_.functions().size()), Entry::Reset, kNoReturn,
                             false);
    return stack_.back().node;
}

// The flow from the last instruction to `address`, which runs next.
void Profiler::enter(std::uint32_t address) {
    undo_ = Undo{};
    const std::uint32_t function = functionAt(address);
    if (stack_.empty()) {
        push(kNoNode, 0, function, Entry::Reset, kNoReturn, false);
        undo_.pushed = true;
        return;
    }
    if (lastValid_) {
        const Instruction& last = code_.at(lastPc_);
        if (last.flow == Flow::Call) {
            push(stack_.back().node, lastPc_, function, Entry::Call, lastPc_ + last.size, false);
            undo_.pushed = true;
            return;
        }
        if (last.flow == Flow::Return) {
            for (std::size_t i = stack_.size(); i-- > 0;) {
                if (stack_[i].exception) break;
                if (stack_[i].returnAddress != address) continue;
                undo_.popped.assign(stack_.begin() + static_cast<std::ptrdiff_t>(i), stack_.end());
                stack_.resize(i);
                break;
            }
        }
    }
    if (stack_.empty() || totals_.nodes[stack_.back().node].function != function) {
        // A branch into another function: it takes the place of the one branched from.
        Frame old = stack_.empty() ? Frame{kNoNode, kNoReturn, false} : stack_.back();
        if (!stack_.empty()) {
            stack_.pop_back();
            undo_.popped.push_back(old);
        }
        const std::uint32_t parent = old.node == kNoNode ? kNoNode : totals_.nodes[old.node].parent;
        const std::uint32_t site = old.node == kNoNode ? 0 : totals_.nodes[old.node].site;
        push(parent, site, function, old.node == kNoNode ? Entry::Reset : Entry::Jump, old.returnAddress, old.exception);
        undo_.pushed = true;
    }
}

void Profiler::undoEnter() {
    if (undo_.pushed) {
        --totals_.nodes[stack_.back().node].entries;
        stack_.pop_back();
    }
    stack_.insert(stack_.end(), undo_.popped.begin(), undo_.popped.end());
    undo_ = Undo{};
}

// ---- What ran.

std::uint32_t Profiler::rangeIndex(const RangeKey& key) {
    CacheSlot& slot = cache_[RangeHash{}(key) % kCacheSlots];
    if (slot.key == key) return slot.range;
    auto [it, added] = rangeIndex_.try_emplace(key, static_cast<std::uint32_t>(ranges_.size()));
    if (added) {
        Range r;
        r.key = key;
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
        ranges_.push_back(r);
    }
    slot = CacheSlot{key, it->second};
    return it->second;
}

void Profiler::touch(std::uint32_t range, std::uint64_t times) {
    Range& r = ranges_[range];
    if (r.epoch != epoch_.id) {
        r.epoch = epoch_.id;
        r.epochCount = 0;
        epoch_.touched.push_back(range);
    }
    r.epochCount += times;
}

void Profiler::charge(const RangeKey& key) {
    commitPending();
    pendingRange_ = rangeIndex(key);
    pending_ = true;
    pendingStart_ = position_;
    pendingTransferred_ = 0;
    position_ += ranges_[pendingRange_].cycles;
    if (ranges_[pendingRange_].cycles != 0) sleeping_ = false;
}

void Profiler::commitPending() {
    if (!pending_) return;
    pending_ = false;
    touch(pendingRange_, 1);
    if (pendingTransferred_ != 0) fragments(pendingRange_, 0, pendingTransferred_, -1, epoch_.fragments);
    history_[historyNext_] = pendingRange_;
    historyNext_ = (historyNext_ + 1) % kHistory;
    historySize_ = std::min(historySize_ + 1, kHistory);
}

// The cycles [from, to) of range `range`'s one execution, per instruction, times `sign`.
void Profiler::fragments(std::uint32_t range, std::uint64_t from, std::uint64_t to, int sign,
                         std::vector<Fragment>& out) const {
    const Range& r = ranges_[range];
    if (r.key.kind != Kind::Run) {
        out.push_back(Fragment{r.key.node, r.key.start, sign * static_cast<std::int64_t>(to - from)});
        return;
    }
    std::uint32_t pc = r.key.start;
    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < r.key.count && at < to; ++i) {
        const Instruction& insn = code_.at(pc);
        const std::uint64_t a = std::max(at, from), b = std::min(at + insn.cycles, to);
        if (b > a) out.push_back(Fragment{r.key.node, pc, sign * static_cast<std::int64_t>(b - a)});
        at += insn.cycles;
        pc += insn.size;
    }
}

void Profiler::block(std::uint32_t start, std::uint32_t count) {
    if (count == 0) return;
    commitPending();
    const std::uint32_t lastBefore = lastPc_;
    const bool validBefore = lastValid_;
    enter(start);
    charge(RangeKey{stack_.back().node, start, count, Kind::Run});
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
    position_ = pendingStart_;
    pending_ = false;
    if (executed == 0) {
        // Nothing of it ran: the flow into it did not happen either.
        if (pendingTransferred_ != 0) throw std::logic_error("a block cut before cycles it has run");
        undoEnter();
        lastPc_ = lastBefore_;
        lastValid_ = lastValidBefore_;
        pendingBlock_ = false;
        return;
    }
    const std::uint64_t transferred = pendingTransferred_;
    charge(RangeKey{key.node, key.start, executed, Kind::Run});
    pendingTransferred_ = std::min(transferred, ranges_[pendingRange_].cycles);
    pendingBlock_ = true;
    lastPc_ = ranges_[pendingRange_].lastPc;
}

void Profiler::instruction(std::uint32_t pc, std::uint32_t cycles) {
    commitPending();
    enter(pc);
    charge(RangeKey{stack_.back().node, pc, cycles, Kind::Single});
    pendingBlock_ = false;
    lastPc_ = pc;
    lastValid_ = true;
}

void Profiler::branchTaken(std::uint32_t cycles) {
    if (cycles == 0) return;
    charge(RangeKey{currentNode(), lastPc_, cycles, Kind::Taken});
    pendingBlock_ = false;
}

void Profiler::passesSkipped(std::uint64_t periodCycles, std::uint64_t instructions, std::uint64_t passes) {
    commitPending();
    pendingBlock_ = false;
    if (passes == 0 || periodCycles == 0) return;
    std::uint64_t cycles = 0, count = 0;
    std::size_t taken = 0;
    while (taken < historySize_ && cycles < periodCycles) {
        const Range& r = ranges_[history_[(historyNext_ + kHistory - 1 - taken) % kHistory]];
        cycles += r.cycles;
        count += r.key.kind == Kind::Run ? r.key.count : r.key.kind == Kind::Single ? 1 : 0;
        ++taken;
    }
    if (cycles == periodCycles && count == instructions) {
        for (std::size_t i = 0; i < taken; ++i) touch(history_[(historyNext_ + kHistory - 1 - i) % kHistory], passes);
    } else {
        // Not what the core says it repeats: the cycles go to the last instruction.
        ++unmatchedSkips_;
        epoch_.fragments.push_back(
            Fragment{currentNode(), lastPc_, static_cast<std::int64_t>(periodCycles * passes)});
    }
    position_ += periodCycles * passes;
    sleeping_ = false;
}

void Profiler::exceptionEntered(unsigned number, std::uint32_t handler, std::uint32_t cycles) {
    commitPending();
    push(kNoNode, number, functionAt(handler), Entry::Exception, kNoReturn, true);
    charge(RangeKey{stack_.back().node, handler, cycles, Kind::Entry});
    pendingBlock_ = false;
    lastValid_ = false;
}

void Profiler::exceptionReturned(std::uint32_t cycles) {
    charge(RangeKey{currentNode(), lastPc_, cycles, Kind::Return});
    pendingBlock_ = false;
    for (std::size_t i = stack_.size(); i-- > 0;) {
        if (!stack_[i].exception) continue;
        stack_.resize(i);
        break;
    }
    lastValid_ = false;
}

void Profiler::reset() {
    commitPending();
    pendingBlock_ = false;
    stack_.clear();
    lastValid_ = false;
    historySize_ = 0;
}

// ---- Charge.

void Profiler::deviceAdvancing(std::uint64_t fromCycle, std::uint64_t cycles) {
    stretch_.fromCycle = fromCycle;
    stretch_.cycles = cycles;
    stretch_.from = clock_();
}

std::uint64_t Profiler::positionAt(std::uint64_t timePs) const {
    const ClockPoint& p = stretch_.from;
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
    return absolute > startCycle_ ? absolute - startCycle_ : 0;
}

void Profiler::transferPending(std::uint64_t upTo) {
    if (!pending_) return;
    const std::uint64_t from = pendingStart_ + pendingTransferred_;
    const std::uint64_t to = std::min(upTo, position_);
    if (to <= from) return;
    fragments(pendingRange_, pendingTransferred_, to - pendingStart_, 1, epoch_.fragments);
    pendingTransferred_ = to - pendingStart_;
}

void Profiler::powerChanged(std::uint64_t timePs, model::Attoamps current, model::SmcMode mode) {
    if (current == epoch_.current && mode == epoch_.mode) return;
    transferPending(positionAt(timePs));
    if (close(epoch_, timePs, sleepParent(), lastValid_ ? lastPc_ : 0, !sleeping_, totals_, {})) sleeping_ = true;
    epoch_.id += 1;
    epoch_.touched.clear();
    epoch_.fragments.clear();
    epoch_.startPs = timePs;
    epoch_.current = current;
    epoch_.mode = mode;
}

std::uint32_t Profiler::sleepParent() const { return stack_.empty() ? kNoNode : stack_.back().node; }

std::vector<std::pair<Profiler::SiteKey, std::int64_t>> Profiler::epochCycles(const Epoch& epoch) const {
    std::vector<std::pair<SiteKey, std::int64_t>> out;
    for (const std::uint32_t index : epoch.touched) {
        const Range& r = ranges_[index];
        if (r.key.kind != Kind::Run) {
            out.emplace_back(SiteKey{r.key.node, r.key.start}, static_cast<std::int64_t>(r.epochCount * r.cycles));
            continue;
        }
        std::uint32_t pc = r.key.start;
        for (std::uint32_t i = 0; i < r.key.count; ++i) {
            const Instruction& insn = code_.at(pc);
            out.emplace_back(SiteKey{r.key.node, pc}, static_cast<std::int64_t>(r.epochCount * insn.cycles));
            pc += insn.size;
        }
    }
    for (const Fragment& f : epoch.fragments) out.emplace_back(SiteKey{f.node, f.pc}, f.cycles);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.first.node != b.first.node ? a.first.node < b.first.node : a.first.pc < b.first.pc;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kept > 0 && out[kept - 1].first == out[i].first) out[kept - 1].second += out[i].second;
        else out[kept++] = out[i];
    }
    out.resize(kept);
    return out;
}

std::uint32_t Profiler::site(Totals& totals, SiteKey key) {
    const auto [it, added] = totals.index.try_emplace(key, static_cast<std::uint32_t>(totals.sites.size()));
    if (added) {
        Site s;
        s.node = key.node;
        s.pc = key.pc;
        totals.sites.push_back(s);
    }
    return it->second;
}

bool Profiler::close(const Epoch& epoch, std::uint64_t endPs, std::uint32_t sleepParent, std::uint32_t sleepSite,
                     bool countSleep, Totals& totals, std::optional<std::uint32_t> extraRun) const {
    const Charge q = endPs > epoch.startPs ? static_cast<Charge>(epoch.current) * (endPs - epoch.startPs) : 0;
    const std::vector<std::pair<SiteKey, std::int64_t>> cycles = epochCycles(epoch);
    std::uint64_t total = 0;
    for (const auto& [key, c] : cycles) {
        if (c < 0) throw std::logic_error("a stretch of constant current with negative cycles");
        total += static_cast<std::uint64_t>(c);
    }
    const bool slept = total == 0 && q != 0;
    if (total == 0) {
        if (q != 0) {
            const std::uint32_t n = node(totals, sleepParent, sleepSite, sleepFunction(epoch.mode), Entry::Sleep);
            if (countSleep) ++totals.nodes[n].entries;
            totals.sites[site(totals, SiteKey{n, kSleepPc})].cost.charge += q;
        }
    } else {
        const Charge each = q / total, rest = q % total;
        Charge sum = 0, before = 0;
        for (const auto& [key, c] : cycles) {
            const std::uint64_t n = static_cast<std::uint64_t>(c);
            sum += n;
            const Charge upTo = rest * sum / total;
            Site& s = totals.sites[site(totals, key)];
            s.cost.cycles += n;
            s.cost.charge += each * n + (upTo - before);
            before = upTo;
        }
    }
    const auto count = [&](std::uint32_t index, std::uint64_t times) {
        const Range& r = ranges_[index];
        switch (r.key.kind) {
            case Kind::Run: {
                std::uint32_t pc = r.key.start;
                for (std::uint32_t i = 0; i < r.key.count; ++i) {
                    totals.sites[site(totals, SiteKey{r.key.node, pc})].executions += times;
                    pc += code_.at(pc).size;
                }
                break;
            }
            case Kind::Single: totals.sites[site(totals, SiteKey{r.key.node, r.key.start})].executions += times; break;
            case Kind::Taken: totals.sites[site(totals, SiteKey{r.key.node, r.key.start})].taken += times; break;
            case Kind::Entry:
            case Kind::Return: break;
        }
    };
    for (const std::uint32_t index : epoch.touched) count(index, ranges_[index].epochCount);
    if (extraRun) count(*extraRun, 1);
    return slept;
}

Profile Profiler::snapshot(std::uint64_t nowPs) const {
    Totals totals = totals_;
    Epoch open = epoch_;
    std::optional<std::uint32_t> extra;
    if (pending_) {
        fragments(pendingRange_, pendingTransferred_, ranges_[pendingRange_].cycles, 1, open.fragments);
        extra = pendingRange_;
    }
    close(open, nowPs, sleepParent(), lastValid_ ? lastPc_ : 0, !sleeping_, totals, extra);
    std::vector<std::uint32_t> order(totals.sites.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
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
