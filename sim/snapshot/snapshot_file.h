// The snapshot file: one board's state (a model::Snapshot: the core, the
// device, the board, the run) in one versioned file that is checked when it
// is read. A file that is not a snapshot, a damaged one, one of another
// format version or one saved from another image is refused by name, in one
// line, before anything is put back.
//
// Layout, little-endian: the magic "TDR71X snapshot\n"; the format version
// (u32); the image it was saved from (its name, the digest of its loadable
// segments); the virtual time it was saved at (u64, ps); the sections, each
// a name and its bytes; last, a 64-bit FNV-1a checksum of everything before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/snapshot.h"

namespace tdr71x::snapshot {

// The version of the layout and of every section's contents: bumped when
// either changes, so that a file of another version is refused by name.
inline constexpr std::uint32_t kFormatVersion = 2;  // 2: the LPUART's empty polls

// Far above any board's state (flash and RAM are 288 KiB).
inline constexpr std::uint64_t kMaxFileBytes = 256ULL << 20;

// 64-bit FNV-1a, continued from `hash`.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash = 14695981039346656037ULL);

// Which image a snapshot belongs to: its file name for messages, the digest
// of what it loads for the check.
struct ImageIdentity {
    std::string name;
    std::uint64_t digest = 0;

    bool operator==(const ImageIdentity&) const = default;
};

struct SnapshotFile {
    ImageIdentity image;
    std::uint64_t timePs = 0;
    model::Snapshot state;
};

// A model::SnapshotError of one line, "NAME: why", unless `saved` (the
// image a snapshot named `name` was saved from) is `image`.
void checkImage(const ImageIdentity& saved, const ImageIdentity& image, std::string_view name);

std::vector<std::uint8_t> encode(const SnapshotFile& file);
// The file's contents checked and decoded; a model::SnapshotError of one
// line, "NAME: why", if they are not a snapshot of this format saved from `image`.
SnapshotFile decode(std::span<const std::uint8_t> bytes, std::string_view name, const ImageIdentity& image);

// Written whole or not at all (files::AtomicFile); files::FileError if it cannot be.
void writeSnapshotFile(const std::filesystem::path& path, const SnapshotFile& file);
// files::FileError if it cannot be read, model::SnapshotError if it is not
// one this run can put back.
SnapshotFile readSnapshotFile(const std::filesystem::path& path, const ImageIdentity& image);

}  // namespace tdr71x::snapshot
