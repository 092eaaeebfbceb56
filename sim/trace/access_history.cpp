#include "access_history.h"

#include <algorithm>

namespace tdr71x::trace {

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
    const std::size_t n = std::min(count, held_);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = (next_ + ring_.size() - n + i) % ring_.size();
        model::ObservedAccess seen = ring_[at];
        seen.access.timePs -= std::min(seen.access.timePs, originPs);
        out.push_back(formatAccess(seen, functionOf_));
    }
    return out;
}

void AccessHistory::clear() {
    next_ = 0;
    held_ = 0;
}

}  // namespace tdr71x::trace
