/*
 * Packs a board's state into one checked run of bytes and unpacks it again. Encoding and decoding
 * go through the same body type, so both keep one field order. Decoding checks the magic, the
 * length, the checksum, the version, the body and the image in that order, and throws at the first
 * that fails, so a caller gets a complete result or none.
 */
#include "snapshot_file.h"

#include <algorithm>
#include <cstring>

#include "files.h"

namespace tdr71x::model {
// A section in a file: its name and its bytes.
static void archiveState(StateArchive& a, Snapshot::Section& s) { a.fields(s.name, s.bytes); }
}  // namespace tdr71x::model

namespace tdr71x::snapshot {

namespace {

using model::SnapshotError;
using model::StateArchive;

constexpr std::string_view kMagic = "TDR71X snapshot\n";
constexpr std::size_t kChecksumBytes = 8;

// What follows the magic and the version: the same in every format that has
// this magic only up to the version, which is why the version comes first.
struct Body {
    std::string imageName;
    std::uint64_t imageDigest = 0;
    std::uint64_t timePs = 0;
    std::vector<model::Snapshot::Section> sections;

    void archiveState(StateArchive& a) { a.fields(imageName, imageDigest, timePs, sections); }
};

}  // namespace

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    // The product wraps at 64 bits, as unsigned arithmetic defines. Hashing one part and passing
    // the result as `hash` for the next equals hashing both joined; empty input gives `hash` back.
    for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ULL;
    return hash;
}

void checkImage(const ImageIdentity& saved, const ImageIdentity& image, std::string_view name) {
    // The digest alone decides: a renamed image with the same digest passes, and the names just
    // pick the message.
    if (saved.digest == image.digest) return;
    const std::string file(name);
    if (saved.name == image.name) throw SnapshotError(file + ": saved from another build of " + saved.name);
    throw SnapshotError(file + ": saved from another image (" + saved.name + "); this run's is " + image.name);
}

std::vector<std::uint8_t> encode(const SnapshotFile& file) {
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    Body body{file.image.name, file.image.digest, file.timePs, file.state.sections()};
    StateArchive a(out);
    std::uint32_t version = kFormatVersion;
    a.fields(version, body);
    // Taken before it is appended, so it covers the magic, the version and the body but not
    // itself.
    std::uint64_t checksum = fnv1a(out);
    a.fields(checksum);
    return out;
}

SnapshotFile decode(std::span<const std::uint8_t> bytes, std::string_view name, const ImageIdentity& image) {
    const std::string file(name);
    const auto refuse = [&](const std::string& why) { throw SnapshotError(file + ": " + why); };
    if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()))
        refuse("not a snapshot of the virtual board");
    // 16 bytes of magic, 4 of version and 8 of checksum make 28 the least; with fewer, reading the
    // version would run into the checksum or past the end.
    if (bytes.size() < kMagic.size() + sizeof(std::uint32_t) + kChecksumBytes)
        refuse("the snapshot is damaged (it ends early)");
    const auto contents = bytes.first(bytes.size() - kChecksumBytes);
    std::uint64_t checksum = 0;
    std::memcpy(&checksum, bytes.data() + contents.size(), kChecksumBytes);
    // Checked before the version, so a flipped bit in the version is told as damage and not as
    // another format.
    if (fnv1a(contents) != checksum) refuse("the snapshot is damaged (its checksum does not match its contents)");

    std::uint32_t version = 0;
    std::memcpy(&version, contents.data() + kMagic.size(), sizeof version);
    if (version != kFormatVersion)
        refuse("a snapshot of format " + std::to_string(version) + "; this tdr71x-sim reads format " +
               std::to_string(kFormatVersion));

    Body body;
    StateArchive a(contents.subspan(kMagic.size() + sizeof version), file);
    try {
        a.fields(body);
        a.finish();
    } catch (const SnapshotError&) {
        refuse("the snapshot is damaged (its sections do not add up)");
    }
    checkImage({body.imageName, body.imageDigest}, image, name);
    SnapshotFile out;
    out.image = {body.imageName, body.imageDigest};
    out.timePs = body.timePs;
    for (model::Snapshot::Section& s : body.sections) {
        try {
            // The state can refuse a section; its message is passed on with the file's name in
            // front.
            out.state.add(std::move(s));
        } catch (const SnapshotError& e) {
            refuse(e.what());
        }
    }
    return out;
}

void writeSnapshotFile(const std::filesystem::path& path, const SnapshotFile& file) {
    // Encoded before the file is opened, so a failure here leaves the path untouched.
    const std::vector<std::uint8_t> bytes = encode(file);
    files::AtomicFile out(path);
    out.stream().write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.commit();
}

SnapshotFile readSnapshotFile(const std::filesystem::path& path, const ImageIdentity& image) {
    const std::vector<std::uint8_t> bytes = files::readRegularFile(path, kMaxFileBytes);
    return decode(bytes, path.string(), image);
}

}  // namespace tdr71x::snapshot
