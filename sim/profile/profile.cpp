/*
 * Adds up the cost of each instruction in each calling context into costs per context, per
 * function and per source line. The constructor computes the exclusive and inclusive cost of the
 * nodes once, and byFunction() and byLine() derive their tables from those at each call. It relies
 * on a parent standing before its children in the node list.
 */
#include "profile.h"

#include <algorithm>
#include <map>

namespace tdr71x::profile {

Profile::Profile(const CodeIndex* code, std::vector<Function> functions, std::vector<Node> nodes, std::vector<Site> sites)
    : code_(code), functions_(std::move(functions)), nodes_(std::move(nodes)), sites_(std::move(sites)) {
    exclusive_.assign(nodes_.size(), Cost{});
    for (const Site& s : sites_) {
        exclusive_[s.node] += s.cost;
        total_ += s.cost;
    }
    // Starts from a node's own cost; the backward pass then finds a node's sum complete before
    // adding it to its parent.
    inclusive_ = exclusive_;
    // A node comes after its parent: children first, from the last.
    for (std::size_t i = nodes_.size(); i-- > 0;)
        if (nodes_[i].parent != kNoNode) inclusive_[nodes_[i].parent] += inclusive_[i];
}

std::uint32_t Profile::lineOf(std::uint32_t pc) const {
    // A sleep has no instruction and so no line.
    if (pc == kSleepPc || !code_) return kNoLine;
    return code_->at(pc).line;
}

std::vector<FunctionCost> Profile::byFunction() const {
    std::vector<FunctionCost> out(functions_.size());
    std::vector<bool> used(functions_.size(), false);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        FunctionCost& f = out[n.function];
        f.function = n.function;
        used[n.function] = true;
        f.exclusive += exclusive_[i];
        f.calls += n.entries;
        // Recursion: only the outermost context of a function adds to its inclusive cost.
        bool outermost = true;
        // For A calling B calling A, the inner A finds the outer one among its callers and is left
        // out: the outer node's inclusive cost already holds it.
        for (std::uint32_t p = n.parent; p != kNoNode && outermost; p = nodes_[p].parent)
            outermost = nodes_[p].function != n.function;
        if (outermost) f.inclusive += inclusive_[i];
    }
    std::vector<FunctionCost> kept;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (used[i]) kept.push_back(out[i]);
    // Equal charge falls back to cycles, then to the name.
    std::sort(kept.begin(), kept.end(), [&](const FunctionCost& a, const FunctionCost& b) {
        if (a.exclusive.charge != b.exclusive.charge) return a.exclusive.charge > b.exclusive.charge;
        if (a.exclusive.cycles != b.exclusive.cycles) return a.exclusive.cycles > b.exclusive.cycles;
        return functions_[a.function].readable < functions_[b.function].readable;
    });
    return kept;
}

std::vector<LineCost> Profile::byLine() const {
    std::map<std::uint32_t, LineCost> lines;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> executions;  // (line, pc)
    for (const Site& s : sites_) {
        const std::uint32_t line = lineOf(s.pc);
        if (line == kNoLine) continue;
        LineCost& l = lines[line];
        l.line = line;
        l.exclusive += s.cost;
        l.inclusive += s.cost;
        executions[{line, s.pc}] += s.executions;
    }
    // A line's count is that of its busiest instruction, with contexts summed first: instructions
    // run 10 and 30 times give 30, not 40.
    for (const auto& [key, count] : executions) lines[key.first].executions = std::max(lines[key.first].executions, count);
    // What a call from a line costs belongs to the line.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Node& n = nodes_[i];
        // A handler's site is an exception number, not an address, so it has no calling line.
        if (n.parent == kNoNode || n.entry == Entry::Exception) continue;
        const std::uint32_t line = lineOf(n.site);
        if (line == kNoLine) continue;
        LineCost& l = lines[line];
        l.line = line;
        l.inclusive += inclusive_[i];
    }
    std::vector<LineCost> out;
    out.reserve(lines.size());
    for (auto& [line, cost] : lines) out.push_back(cost);
    return out;
}

}  // namespace tdr71x::profile
