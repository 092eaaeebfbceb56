// An index from keys to the positions of their records, in one array with
// open addressing: no allocation per key, and copied as one block. The
// profiler looks keys up on every block the core runs.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace tdr71x::profile {

template <class Key, class Hash>
class FlatIndex {
public:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFU;

    // The position of `key`, or kAbsent.
    std::uint32_t find(const Key& key) const {
        if (slots_.empty()) return kAbsent;
        for (std::size_t at = Hash{}(key) & mask();; at = (at + 1) & mask()) {
            const Slot& s = slots_[at];
            if (s.position == kAbsent) return kAbsent;
            if (s.key == key) return s.position;
        }
    }
    // The position of `key`, given `position` if it was not there; and whether it was added.
    std::pair<std::uint32_t, bool> insert(const Key& key, std::uint32_t position) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        for (std::size_t at = Hash{}(key) & mask();; at = (at + 1) & mask()) {
            Slot& s = slots_[at];
            if (s.position == kAbsent) {
                s = Slot{key, position};
                ++size_;
                return {position, true};
            }
            if (s.key == key) return {s.position, false};
        }
    }
    void reserve(std::size_t keys) {
        while (slots_.size() < 2 * keys) grow();
    }
    std::size_t size() const { return size_; }
    void clear() {
        slots_.clear();
        size_ = 0;
    }

private:
    struct Slot {
        Key key{};
        std::uint32_t position = kAbsent;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
        size_ = 0;
        for (const Slot& s : old)
            if (s.position != kAbsent) insert(s.key, s.position);
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace tdr71x::profile
