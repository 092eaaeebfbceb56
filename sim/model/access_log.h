// The record of every bus access, in order, for tests and traces.
#pragma once

#include <cstddef>
#include <vector>

#include "bus.h"

namespace tdr71x::model {

class AccessLog {
public:
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    void record(const Access& access) {
        if (enabled_) entries_.push_back(access);
    }
    const std::vector<Access>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

    // The accesses recorded since `mark` (an earlier size()).
    std::vector<Access> since(std::size_t mark) const {
        return {entries_.begin() + static_cast<std::ptrdiff_t>(mark), entries_.end()};
    }

private:
    bool enabled_ = true;
    std::vector<Access> entries_;
};

}  // namespace tdr71x::model
