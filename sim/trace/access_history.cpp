/*
 * Keeps the newest accesses in a ring: the device's observer overwrites the slot at next_ and
 * moves on, so a full ring loses its oldest entry first. held() unrolls the ring into order of
 * arrival, and lines() formats the tail of that only when asked.
 */
#include "access_history.h"

#include <algorithm>

namespace tdr71x::trace {

// A capacity of 0 becomes 1, as the index is taken modulo the ring's size.
AccessHistory::AccessHistory(model::Device& device, std::size_t capacity, FunctionOf functionOf)
    : device_(device), functionOf_(std::move(functionOf)), ring_(std::max<std::size_t>(capacity, 1)) {
    observer_ = device_.addAccessObserver([this](const model::ObservedAccess& seen) {
        ring_[next_] = seen;
        next_ = (next_ + 1) % ring_.size();
        held_ = std::min(held_ + 1, ring_.size());
    });
}

AccessHistory::~AccessHistory() { device_.removeAccessObserver(observer_); }

std::vector<std::string> AccessHistory::lines(std::size_t count, std::uint64_t originPs) const {
    const std::vector<model::ObservedAccess> all = held();
    std::vector<std::string> out;
    for (std::size_t i = all.size() - std::min(count, all.size()); i < all.size(); ++i) {
        model::ObservedAccess seen = all[i];
        // An access before the origin shows time 0 instead of wrapping around.
        seen.access.timePs -= std::min(seen.access.timePs, originPs);
        out.push_back(formatAccess(seen, functionOf_));
    }
    return out;
}

std::vector<model::ObservedAccess> AccessHistory::held() const {
    std::vector<model::ObservedAccess> out;
    out.reserve(held_);
    // The oldest entry lies held_ slots behind next_: with size 4, next_ 1 and held_ 4 the order
    // is 1, 2, 3, 0.
    for (std::size_t i = 0; i < held_; ++i) out.push_back(ring_[(next_ + ring_.size() - held_ + i) % ring_.size()]);
    return out;
}

void AccessHistory::replace(const std::vector<model::ObservedAccess>& accesses) {
    clear();
    for (std::size_t i = accesses.size() - std::min(accesses.size(), ring_.size()); i < accesses.size(); ++i) {
        ring_[next_] = accesses[i];
        next_ = (next_ + 1) % ring_.size();
        ++held_;
    }
}

void AccessHistory::clear() {
    next_ = 0;
    held_ = 0;
}

}  // namespace tdr71x::trace
