// The record of every bus access, in order, for tests and traces.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "bus.h"
#include "skipped_polls.h"

namespace tdr71x::model {

class AccessLog {
public:
    void setEnabled(bool on) { enabled_ = on; }
    bool enabled() const { return enabled_; }

    void record(const Access& access) {
        if (enabled_) entries_.push_back(access);
    }
    void recordSkipped(SkippedPolls stretch) {
        if (!enabled_) return;
        stretch.logPosition = entries_.size();
        skipped_.push_back(std::move(stretch));
    }
    // The accesses made, and the stretches of polling a core skipped between them.
    const std::vector<Access>& entries() const { return entries_; }
    const std::vector<SkippedPolls>& skipped() const { return skipped_; }
    std::size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        skipped_.clear();
    }

    // Every access in order, the skipped ones as they would have been made.
    class Reader {
    public:
        explicit Reader(const AccessLog& log) : log_(log) {}
        std::optional<Access> next();

    private:
        const AccessLog& log_;
        std::size_t entry_ = 0, stretch_ = 0, inPass_ = 0;
        std::uint64_t pass_ = 0;
    };

    // The accesses recorded since `mark` (an earlier size()).
    std::vector<Access> since(std::size_t mark) const {
        return {entries_.begin() + static_cast<std::ptrdiff_t>(mark), entries_.end()};
    }

private:
    bool enabled_ = true;
    std::vector<Access> entries_;
    std::vector<SkippedPolls> skipped_;
};

inline std::optional<Access> AccessLog::Reader::next() {
    while (stretch_ < log_.skipped_.size() && log_.skipped_[stretch_].logPosition == entry_) {
        const SkippedPolls& s = log_.skipped_[stretch_];
        if (pass_ < s.passes && !s.pass.empty()) {
            const Access a = s.access(pass_, inPass_);
            if (++inPass_ == s.pass.size()) {
                inPass_ = 0;
                ++pass_;
            }
            return a;
        }
        ++stretch_;
        pass_ = 0;
        inPass_ = 0;
    }
    if (entry_ < log_.entries_.size()) return log_.entries_[entry_++];
    return std::nullopt;
}

}  // namespace tdr71x::model
