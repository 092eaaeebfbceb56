// The profiler: follows the core's cycles (an emu::CycleObserver) and the
// supply current (the power model's changes), and tells where both went.
//
// Cycles: each instruction the core charges goes to the calling context it
// runs in. Calls (BL, BLX) open a context, a branch back to a caller's
// return address closes it, a branch into another function is a tail call,
// an exception handler is a root of its own, and a wait the core skips
// repeats the pass before it. The translated blocks of the block engine are
// counted as blocks and taken apart per instruction only when a stretch of
// constant current ends, so following a block costs a lookup.
//
// Charge: the current is constant between two changes of the power model;
// each such stretch's charge (current × time, exact) is shared among the
// instructions that ran in it by their cycles, in a fixed order of contexts
// and addresses, so that the shares add up to the stretch exactly and both
// engines, which charge the same instructions, get the same shares. A
// stretch in which no instruction ran (the core asleep, or off in VLLS3)
// goes to a sleep under the instruction that slept. Where in the stream of
// instructions a change falls is worked out from the device clock's own
// arithmetic (the stretch of cycles the device was last advanced by), to
// the cycle.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <span>
#include <functional>
#include <optional>
#include <vector>

#include "code_index.h"
#include "cycle_observer.h"
#include "flat_index.h"
#include "model/device.h"
#include "model/power_model.h"
#include "model/snapshot.h"
#include "profile.h"

namespace tdr71x::profile {

// A function's part of a stretch of time.
struct FunctionShare {
    std::uint32_t function = kNoFunction;  // into Profile::functions()
    std::uint64_t cycles = 0;
    Charge charge = 0;
};

// What drew the charge of a stretch of time: its functions, the most first.
struct Drawing {
    std::uint64_t fromPs = 0, toPs = 0;
    Charge charge = 0;
    std::uint64_t cycles = 0;
    std::vector<FunctionShare> functions;
};

// The device's clock as an advance by the core's cycles finds it.
struct ClockPoint {
    std::uint64_t nowPs = 0;
    std::uint64_t remainder = 0;  // VirtualClock::cycleRemainder(hz)
    std::uint32_t hz = 0;         // the core clock
};

class Profiler final : public emu::CycleObserver {
public:
    using Clock = std::function<ClockPoint()>;
    // From the core's cycle `startCycle` and the device's time `startPs` on,
    // with the supply current `current` in `mode`.
    Profiler(const CodeIndex& code, Clock clock, std::uint64_t startCycle, std::uint64_t startPs,
             model::Attoamps current, model::SmcMode mode);

    // emu::CycleObserver
    void block(std::uint32_t start, std::uint32_t count, std::uint32_t refillBefore = 0) override;
    void blockCut(std::uint32_t executed) override;
    void instruction(std::uint32_t pc, std::uint32_t cycles) override;
    void branchTaken(std::uint32_t cycles) override;
    void passesSkipped(std::uint64_t periodCycles, std::uint64_t instructions, std::uint64_t passes) override;
    void exceptionEntered(unsigned number, std::uint32_t handler, std::uint32_t cycles) override;
    void exceptionReturned(std::uint32_t cycles) override;
    void reset() override;

    // The device's clock, at the core's cycle `fromCycle`, is about to run
    // `cycles` more (a profiler told each advance; see readAdvancesOf).
    void deviceAdvancing(std::uint64_t fromCycle, std::uint64_t cycles);
    // Reads the device's last advance from `clock` itself, and the core's
    // cycle it started at from `advancedFrom`, only where a change of current
    // needs it: then nothing need tell it of each advance.
    void readAdvancesOf(const model::VirtualClock& clock, std::function<std::uint64_t()> advancedFrom) {
        advances_ = &clock;
        advancedFrom_ = std::move(advancedFrom);
        advanceSeen_ = clock.lastCycleAdvance().count;
    }

    // The supply current is `current` from `timePs` on (PowerModel::changed).
    void powerChanged(std::uint64_t timePs, model::Attoamps current, model::SmcMode mode);

    // Every figure it has counted and what it follows (the calling contexts
    // open, the stretch of current open), saved or restored (a snapshot of
    // the board, model/snapshot.h); its indexes are made again from them.
    void archiveState(model::StateArchive& a);

    // Keeps, for each of the last `stretches` stretches of constant current,
    // which functions drew it (a front end asks for a stretch of time).
    void keepTimeline(std::size_t stretches);
    // The functions that drew [fromPs, toPs), up to the device's time
    // `nowPs`: a stretch of constant current partly inside counts in
    // proportion to its time inside; before what the timeline keeps, nothing.
    Drawing drawing(std::uint64_t fromPs, std::uint64_t toPs, std::uint64_t nowPs) const;
    // The names drawing() gives its functions.
    std::span<const Function> functions() const { return functions_; }

    // Everything up to the device's time `nowPs`, the stretch still open included.
    Profile snapshot(std::uint64_t nowPs) const;
    // Cycles charged so far.
    std::uint64_t cycles() const { return position_; }
    // Passes the core skipped whose pass could not be found in what it ran
    // before (their cycles went to the last instruction): 0 unless the core
    // and the profiler disagree.
    std::uint64_t unmatchedSkips() const { return unmatchedSkips_; }

private:
    enum class Kind : std::uint8_t { Run, Single, Taken, Entry, Return };
    struct RangeKey {
        std::uint32_t node, start;
        std::uint32_t count;     // Run: instructions; others: cycles
        Kind kind;
        std::uint8_t taken = 0;  // Run, Single: the refill of its last instruction, which branched
        bool operator==(const RangeKey&) const = default;
        void archiveState(model::StateArchive& a) { a.fields(node, start, count, kind, taken); }
    };
    struct RangeHash {
        std::size_t operator()(const RangeKey& k) const {
            std::uint64_t h = (std::uint64_t{k.node} << 32 | k.start) * 0x9E3779B97F4A7C15ULL;
            h ^= (std::uint64_t{k.count} << 16 | std::uint64_t{k.taken} << 8 | static_cast<std::uint8_t>(k.kind)) *
                 0xC2B2AE3D27D4EB4FULL;
            return static_cast<std::size_t>(h ^ (h >> 29));
        }
    };
    // What ran, counted: a run of instructions in a context (a block, or one
    // instruction the step engine charged), or cycles charged to one
    // instruction without executing it (a taken branch's refill, exception
    // entry and return).
    // One cache line: a block the core runs touches its range on every pass.
    struct alignas(64) Range {
        RangeKey key;
        std::uint32_t cycles = 0;      // each time
        std::uint32_t lastPc = 0;      // its last instruction
        std::uint32_t branched = kNone;  // the same with its last instruction's branch taken
        // The block that followed it last, in the same calling context: the
        // flow into that block changes no frame, so it is the same again.
        std::uint32_t nextStart = 0, nextCount = 0, next = kNone;
        std::uint64_t epochCount = 0;  // times in the open stretch
        std::uint64_t epoch = 0;       // the stretch epochCount counts in
        std::uint64_t total = 0;       // times, counted
        void archiveState(model::StateArchive& a) { a.fields(key, cycles, lastPc, branched, epochCount, epoch, total); }
    };
    struct Frame {
        std::uint32_t node;
        std::uint32_t function;  // the node's
        std::uint32_t returnAddress;
        bool exception;
        void archiveState(model::StateArchive& a) { a.fields(node, function, returnAddress, exception); }
    };
    struct Fragment {
        std::uint32_t node, pc;
        std::int64_t cycles;
        void archiveState(model::StateArchive& a) { a.fields(node, pc, cycles); }
    };
    struct Stretch {
        std::uint64_t fromCycle = 0, cycles = 0;
        ClockPoint from;
        void archiveState(model::StateArchive& a) { a.fields(fromCycle, cycles, from.nowPs, from.remainder, from.hz); }
    };
    // The open stretch of constant current.
    struct Epoch {
        std::uint64_t id = 1;
        std::vector<std::uint32_t> touched;  // ranges
        std::vector<Fragment> fragments;
        std::uint64_t startPs = 0;
        model::Attoamps current = 0;
        model::SmcMode mode = model::SmcMode::Run;
        void archiveState(model::StateArchive& a) { a.fields(id, touched, fragments, startPs, current, mode); }
    };
    struct SiteKey {
        std::uint32_t node, pc;
        bool operator==(const SiteKey&) const = default;
    };
    struct SiteHash {
        std::size_t operator()(const SiteKey& k) const {
            return static_cast<std::size_t>((std::uint64_t{k.node} << 32 | k.pc) * 0x9E3779B97F4A7C15ULL >> 17);
        }
    };
    struct NodeKey {
        std::uint32_t parent, site, function;
        bool operator==(const NodeKey&) const = default;
    };
    struct NodeHash {
        std::size_t operator()(const NodeKey& k) const {
            return static_cast<std::size_t>(((std::uint64_t{k.parent} << 32 | k.site) ^ std::uint64_t{k.function} << 7) *
                                            0x9E3779B97F4A7C15ULL >> 13);
        }
    };
    struct Totals {
        std::vector<Site> sites;
        // A site of the image's code is found by its halfword: the sites of
        // an instruction are chained (the last made first), one per context.
        std::vector<std::uint32_t> siteAt, nextSite;
        FlatIndex<SiteKey, SiteHash> index;  // the others (code in RAM, sleeps)
        std::vector<Node> nodes;
        FlatIndex<NodeKey, NodeHash> nodeIndex;
    };
    // What enter() changed, for a block that turns out not to run at all.
    struct Undo {
        bool pushed = false;
        std::vector<Frame> popped;
        void archiveState(model::StateArchive& a) { a.fields(pushed, popped); }
    };

    void charge(const RangeKey& key);
    void charge(std::uint32_t range);
    std::uint32_t rangeIndex(const RangeKey& key);
    void commitPending();
    void touch(std::uint32_t range, std::uint64_t times);
    void fragments(std::uint32_t range, std::uint64_t from, std::uint64_t to, int sign,
                   std::vector<Fragment>& out) const;
    void enter(std::uint32_t address);
    void undoEnter();
    static std::uint32_t node(Totals& totals, std::uint32_t parent, std::uint32_t site, std::uint32_t function,
                              Entry entry);
    void push(std::uint32_t parent, std::uint32_t site, std::uint32_t function, Entry entry,
              std::uint32_t returnAddress, bool exception);
    std::uint32_t functionAt(std::uint32_t address) const;
    std::uint32_t currentNode();
    std::uint32_t sleepParent() const;
    std::uint32_t sleepFunction(model::SmcMode mode) const;
    std::uint64_t positionAt(std::uint64_t timePs) const;
    void transferPending(std::uint64_t upTo);
    const std::uint32_t* sitesOf(std::uint32_t range, Totals& totals, std::vector<std::uint32_t>& scratch) const;
    // Shares out an epoch's charge; true if no instruction ran in it and it had a charge (a sleep).
    bool close(const Epoch& epoch, std::uint64_t endPs, std::uint32_t sleepParent, std::uint32_t sleepSite,
               bool countSleep, Totals& totals) const;
    std::uint32_t site(Totals& totals, SiteKey key) const;

    const CodeIndex& code_;
    Clock clock_;
    const model::VirtualClock* advances_ = nullptr;
    std::function<std::uint64_t()> advancedFrom_;
    std::uint64_t advanceSeen_ = 0;  // the clock's advance stretch_ is (until the clock makes another)
    void catchUpAdvance();
    std::uint64_t startCycle_;
    std::vector<Function> functions_;  // the image's, then the pseudo ones

    std::vector<Range> ranges_;
    FlatIndex<RangeKey, RangeHash> rangeIndex_;
    struct CacheSlot {
        RangeKey key{kNoNode, 0, 0, Kind::Run};
        std::uint32_t range = 0;
    };
    std::vector<CacheSlot> cache_;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFU;
    std::vector<std::uint32_t> blockAt_;  // per halfword of the code: the range of a block from there last used
    // Per range, where its sites' indices start in siteIndex_ (kNone: not looked up yet).
    mutable std::vector<std::uint32_t> rangeSites_, siteIndex_;
    // Per site, its cycles in the stretch being closed.
    static constexpr std::int64_t kUnlisted = INT64_MIN;
    mutable std::vector<std::int64_t> epochCycles_;
    mutable std::vector<std::uint32_t> listed_, scratch_;
    struct NodeSlot {
        NodeKey key{kNoNode, 0xFFFFFFFFU, 0xFFFFFFFFU};
        std::uint32_t node = 0;
    };
    static constexpr std::size_t kNodeSlots = 256;
    std::vector<NodeSlot> nodeCache_;

    Totals totals_;  // the nodes, and the sites with the closed stretches
    std::vector<Frame> stack_;
    Undo undo_;

    // The last thing charged, not yet counted: a block may still be cut,
    // and a change of current inside it splits its cycles.
    bool pending_ = false;
    bool pendingBlock_ = false;  // it is a block, which blockCut may cut
    std::uint32_t pendingRange_ = 0;
    std::uint64_t pendingStart_ = 0;        // its first cycle
    std::uint64_t pendingTransferred_ = 0;  // of its cycles, those counted in stretches closed since
    std::uint64_t position_ = 0;            // cycles charged, the pending's included

    std::uint32_t lastPc_ = 0;  // the last instruction charged
    bool lastValid_ = false;
    std::uint32_t lastBefore_ = 0;  // before the pending block
    bool lastValidBefore_ = false;
    bool sleeping_ = false;  // the last stretch closed was a sleep, and nothing ran since

    // The tail of what was counted, for a skipped wait's pass: ranges, and
    // (kEntered | node) where a context was entered, so that a skipped pass
    // counts the calls it makes too.
    static constexpr std::size_t kHistory = 8192;  // more than the longest pass the core skips (4096)
    static constexpr std::uint32_t kEntered = 0x80000000U;
    std::vector<std::uint32_t> history_;
    std::size_t historyNext_ = 0, historySize_ = 0;
    void remember(std::uint32_t item);
    std::uint32_t remembered(std::size_t back) const { return history_[(historyNext_ + kHistory - 1 - back) % kHistory]; }
    // Changes of current are placed at or after this: what the history cannot take back.
    std::uint64_t noEarlierThan_ = 0;

    // A closed stretch's functions: the kTimelineFunctions that drew the most, then the rest as one.
    struct Drawn {
        std::uint64_t startPs, endPs;
        std::uint64_t cycles;
        Charge charge;
        std::vector<FunctionShare> functions;
    };
    static constexpr std::size_t kTimelineFunctions = 8;
    Drawn drawn(const Epoch& epoch, std::uint64_t endPs, bool withPending) const;
    std::deque<Drawn> timeline_;
    std::size_t timelineKept_ = 0;  // 0: none

    Stretch stretch_;
    Epoch epoch_;
    std::uint64_t unmatchedSkips_ = 0;
};

}  // namespace tdr71x::profile
