// Where a run's cycles and charge went: per calling context (a node of the
// calling context tree), per instruction in it, and what follows from that
// per function and per source line, exclusive and inclusive.
//
// Charges are exact: attoampere-picoseconds (1e-30 C) as the power model
// counts them, so that the functions' charges add up to the run's charge to
// the last unit, as their cycles add up to the core's cycles.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "code_index.h"
#include "model/power_model.h"
#include "model/snapshot.h"

namespace tdr71x::profile {

using model::Charge;

struct Cost {
    std::uint64_t cycles = 0;
    Charge charge = 0;

    Cost& operator+=(const Cost& o) {
        cycles += o.cycles;
        charge += o.charge;
        return *this;
    }
    bool operator==(const Cost&) const = default;
    void archiveState(model::StateArchive& a) { a.fields(cycles, charge); }
};

inline constexpr std::uint32_t kNoNode = 0xFFFFFFFFU;
// Not an instruction address: where a sleep's charge is kept in its node.
inline constexpr std::uint32_t kSleepPc = 0xFFFFFFF0U;

enum class Entry : std::uint8_t {
    Reset,      // the core started from its vector table
    Call,       // BL or BLX
    Jump,       // a branch into another function (a tail call)
    Exception,  // an exception handler: a root of its own
    Sleep,      // the core asleep or off, from the instruction that slept
};

// A calling context: a function as entered from a place in its caller.
struct Node {
    std::uint32_t parent = kNoNode;  // kNoNode: a root (reset, an exception handler)
    std::uint32_t function = kNoFunction;  // into Profile::functions()
    std::uint32_t site = 0;          // the calling instruction in the parent, or the exception number
    Entry entry = Entry::Reset;
    std::uint64_t entries = 0;       // times entered
    void archiveState(model::StateArchive& a) { a.fields(parent, function, site, entry, entries); }
};

// One instruction in one calling context.
struct Site {
    std::uint32_t node = 0;
    std::uint32_t pc = 0;  // kSleepPc in a Sleep node
    Cost cost;
    std::uint64_t executions = 0;
    std::uint64_t taken = 0;  // times it changed the flow (a branch taken)
    void archiveState(model::StateArchive& a) { a.fields(node, pc, cost, executions, taken); }
};

struct FunctionCost {
    std::uint32_t function = kNoFunction;
    Cost exclusive, inclusive;
    std::uint64_t calls = 0;
};

struct LineCost {
    std::uint32_t line = kNoLine;  // into LineTable::lines()
    Cost exclusive, inclusive;
    std::uint64_t executions = 0;  // of its most executed instruction
};

class Profile {
public:
    Profile() = default;
    Profile(const CodeIndex* code, std::vector<Function> functions, std::vector<Node> nodes, std::vector<Site> sites);

    const CodeIndex& code() const { return *code_; }
    // The image's functions, then the profiler's own: code no symbol covers,
    // and a sleep in each power mode.
    std::span<const Function> functions() const { return functions_; }
    std::span<const Node> nodes() const { return nodes_; }
    // By node, then by pc.
    std::span<const Site> sites() const { return sites_; }

    Cost total() const { return total_; }
    // Each node's cost with everything called from it.
    std::span<const Cost> nodeInclusive() const { return inclusive_; }
    std::span<const Cost> nodeExclusive() const { return exclusive_; }

    // Every function with a cost or an entry, the most charge first (then cycles, then name).
    std::vector<FunctionCost> byFunction() const;
    // Every line with a cost, in the line table's order.
    std::vector<LineCost> byLine() const;
    // The line of the instruction at `pc`, kNoLine if none.
    std::uint32_t lineOf(std::uint32_t pc) const;
    // "main", or "LPUART_WriteBlocking" as a table shows a function.
    const std::string& name(std::uint32_t function) const { return functions_[function].readable; }

private:
    const CodeIndex* code_ = nullptr;
    std::vector<Function> functions_;
    std::vector<Node> nodes_;
    std::vector<Site> sites_;
    std::vector<Cost> exclusive_, inclusive_;
    Cost total_;
};

// Rounds a run of exact charges to whole units so that the rounded ones add
// up to the rounded total: each is the difference of the rounded running sums.
class ChargeRounder {
public:
    explicit ChargeRounder(Charge unit) : unit_(unit) {}
    std::uint64_t next(Charge charge) {
        sum_ += charge;
        const Charge rounded = sum_ / unit_;
        const Charge step = rounded - emitted_;
        emitted_ = rounded;
        return static_cast<std::uint64_t>(step);
    }

private:
    Charge unit_, sum_ = 0, emitted_ = 0;
};

// Charge units: a femtocoulomb is 1e15 attoampere-picoseconds.
inline constexpr Charge kChargePerFemtocoulomb = 1'000'000'000'000'000ULL;
inline constexpr Charge kChargePerNanocoulomb = kChargePerFemtocoulomb * 1'000'000ULL;

}  // namespace tdr71x::profile
