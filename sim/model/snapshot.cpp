/*
 * Moves model state to and from plain bytes and keeps those bytes in named sections.
 * StateArchive::raw serves both directions, appending when saving and copying from at_ onwards
 * when loading, and it writes no tags, so both must visit the same fields in the same order. Input
 * that does not fit throws SnapshotError.
 */
#include "snapshot.h"

#include <algorithm>

namespace tdr71x::model {

void StateArchive::raw(void* data, std::size_t size) {
    if (!loading()) {
        put(data, size);
        return;
    }
    // malformed() throws, so at_ never passes the end and this subtraction cannot wrap.
    if (in_.size() - at_ < size) malformed("it ends early");
    if (size == 0) return;  // an empty vector's data() may be null, which memcpy must not get
    std::memcpy(data, in_.data() + at_, size);
    at_ += size;
}

void StateArchive::put(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out_->insert(out_->end(), bytes, bytes + size);
}

// Dividing avoids overflow in count * elementBytes; elementBytes must not be 0. With 10 bytes left
// and 4-byte elements, 2 passes and 3 throws.
std::size_t StateArchive::count(std::size_t count, std::size_t elementBytes) {
    // Every element takes a byte at least: a count beyond what is left is not one.
    if (count > (in_.size() - at_) / elementBytes) malformed("a count runs past its end");
    return count;
}

void StateArchive::finish() const {
    if (loading() && at_ != in_.size())
        malformed(std::to_string(in_.size() - at_) + " bytes are left over");
}

void StateArchive::malformed(std::string_view detail) const {
    throw SnapshotError(what_ + " does not fit this board: " + std::string(detail));
}

std::vector<std::uint8_t>& Snapshot::add(std::string_view name) {
    add(Section{std::string(name), {}});
    return sections_.back().bytes;
}

void Snapshot::add(Section section) {
    if (has(section.name)) throw SnapshotError("a snapshot has two sections named " + section.name);
    sections_.push_back(std::move(section));
}

bool Snapshot::has(std::string_view name) const {
    return std::any_of(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == name; });
}

std::span<const std::uint8_t> Snapshot::section(std::string_view name) const {
    for (const Section& s : sections_)
        if (s.name == name) return s.bytes;
    // Throwing keeps a missing section distinct from one that is present but empty.
    throw SnapshotError("the snapshot has no state of " + std::string(name));
}

std::size_t Snapshot::size() const {
    std::size_t n = 0;
    for (const Section& s : sections_) n += s.bytes.size();
    return n;
}

}  // namespace tdr71x::model
