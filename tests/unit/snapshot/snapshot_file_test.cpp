// The snapshot file: what it holds comes back, and every file this run
// cannot put back is refused by name in one line, before anything is read
// into a board.
#include "snapshot_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "files.h"

namespace tdr71x::snapshot {
namespace {

using model::SnapshotError;

// Makes one good file in memory, spoils copies of it in chosen places and compares the whole text
// of decode's refusal with the expected line. A spoiled copy keeps its old checksum when the
// checksum is what should catch it, and goes through resealed() when a later check should. The
// last test takes the same sample through the disk, where trouble with the file itself arrives as
// files::FileError and trouble with its contents as SnapshotError.
const ImageIdentity kImage{"slcd_low_power.elf", 0x1234'5678'9ABC'DEF0ULL};

SnapshotFile sample() {
    SnapshotFile f;
    f.image = kImage;
    f.timePs = 7'000'000'000'123ULL;
    f.state.add("core") = {1, 2, 3, 4};
    f.state.add("RTC") = std::vector<std::uint8_t>(1000, 0xAB);
    // Added without contents: a section of length zero has to survive the round trip too.
    f.state.add("empty");
    return f;
}

// The bytes again with a valid checksum, as a file of another kind would have.
std::vector<std::uint8_t> resealed(std::vector<std::uint8_t> bytes) {
    // The checksum is FNV-1a over all but the last eight bytes, where it is stored. The input must
    // be at least eight bytes long, or the subtraction wraps round.
    const std::uint64_t sum = fnv1a(std::span(bytes).first(bytes.size() - 8));
    std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
    return bytes;
}

// Only SnapshotError is turned into text; any other exception escapes and fails the test.
// "accepted" matches none of the expected lines, so a file wrongly taken shows up as a mismatch.
std::string refusal(const std::vector<std::uint8_t>& bytes, const ImageIdentity& image = kImage) {
    try {
        decode(bytes, "run.snap", image);
    } catch (const SnapshotError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(SnapshotFile, HoldsTheStateTheTimeAndTheImage) {
    const SnapshotFile f = sample();
    const SnapshotFile back = decode(encode(f), "run.snap", kImage);
    EXPECT_EQ(back.state, f.state);
    EXPECT_EQ(back.timePs, f.timePs);
    EXPECT_EQ(back.image, kImage);
}

TEST(SnapshotFile, RefusesWhatItCannotPutBackByNameInOneLine) {
    const std::vector<std::uint8_t> good = encode(sample());
    const std::size_t versionAt = 16;

    std::vector<std::uint8_t> flipped = good;
    // The middle lies beyond the magic and the version, so neither of those checks can answer in
    // place of the checksum.
    flipped[good.size() / 2] ^= 0x01;
    std::vector<std::uint8_t> newer = good;
    // Changes the low byte of the version only, which is enough while the format number stays
    // below 255.
    newer[versionAt] = static_cast<std::uint8_t>(kFormatVersion + 1);
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 100);
    // A count of sections that runs past the end, sealed as if it were written so.
    std::vector<std::uint8_t> counted = good;
    // Adds up the fields before the count: 16 + 4 + 8 + 18 for the name + 8 + 8 = 62. A change to
    // the file's header has to be followed here.
    const std::size_t sectionsAt = versionAt + 4 + 8 + kImage.name.size() + 8 + 8;
    counted[sectionsAt + 6] = 0x01;
    std::string text = "hello, this is not a snapshot";

    // The last two cases use the unspoiled bytes and change what the run expects. In the first of
    // them name and digest both differ and the message speaks of another image, so the name takes
    // precedence; "another build" needs the same name with another digest.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ImageIdentity image;
        std::string expected;
    } cases[] = {
        {"another file", {text.begin(), text.end()}, kImage, "run.snap: not a snapshot of the virtual board"},
        {"an empty file", {}, kImage, "run.snap: not a snapshot of the virtual board"},
        {"only the magic", {good.begin(), good.begin() + 16}, kImage, "run.snap: the snapshot is damaged (it ends early)"},
        {"a bit flipped", flipped, kImage,
         "run.snap: the snapshot is damaged (its checksum does not match its contents)"},
        {"cut short", cut, kImage, "run.snap: the snapshot is damaged (its checksum does not match its contents)"},
        {"another format", resealed(newer), kImage,
         "run.snap: a snapshot of format " + std::to_string(kFormatVersion + 1) + "; this tdr71x-sim reads format " +
             std::to_string(kFormatVersion)},
        {"sections that do not add up", resealed(counted), kImage,
         "run.snap: the snapshot is damaged (its sections do not add up)"},
        {"another image", good, {"hello_world.elf", 1},
         "run.snap: saved from another image (slcd_low_power.elf); this run's is hello_world.elf"},
        {"another build", good, {kImage.name, kImage.digest + 1},
         "run.snap: saved from another build of slcd_low_power.elf"},
    };
    for (const auto& c : cases) {
        const std::string got = refusal(c.bytes, c.image);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(got.find('\n'), std::string::npos) << c.what;
    }
}

TEST(SnapshotFile, IsWrittenWholeAndReadBackFromDisk) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("snapshot_file_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "run.snap";
    writeSnapshotFile(path, sample());
    EXPECT_EQ(readSnapshotFile(path, kImage).state, sample().state);

    // The directory "missing" is never made, so the write has nowhere to go and must throw.
    EXPECT_THROW(writeSnapshotFile(dir / "missing" / "run.snap", sample()), files::FileError);
    EXPECT_THROW(readSnapshotFile(dir / "none.snap", kImage), files::FileError);
    // Caught by hand because the text matters: it must begin with the full path given to the
    // reader. ADD_FAILURE does not leave the test, so the directory is still removed.
    try {
        readSnapshotFile(path, {"other.elf", 9});
        ADD_FAILURE() << "read for another image";
    } catch (const SnapshotError& e) {
        EXPECT_EQ(std::string(e.what()), path.string() + ": saved from another image (slcd_low_power.elf); this run's is other.elf");
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tdr71x::snapshot
