// Files the user names: read only when they are regular files of a sane size,
// and written completely or not at all.
//
// readRegularFile never blocks on a FIFO or a device and never reads more
// than its limit: a file that is not regular, or larger than the limit, is
// refused before anything is read. AtomicFile writes beside the target, to a
// temporary file in the same directory, and renames it over the target only
// once every byte is on the disk: a failed write (a full disk, a file size
// limit) leaves the target as it was.
//
// Every refusal is a FileError whose message is one line, "PATH: reason".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::files {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole of `path`, a regular file of at most `maxBytes` bytes.
std::vector<std::uint8_t> readRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// The first `count` bytes of `path` (fewer if it is shorter), a regular file
// of any size: enough to tell what a file is before its size matters.
std::vector<std::uint8_t> readFileStart(const std::filesystem::path& path, std::size_t count);

// "64 MiB", "1.5 KiB", "12 bytes": a size for messages.
std::string byteSize(std::uint64_t bytes);

// Throws FileError unless `path` can take a file written by AtomicFile: it is
// a regular file or does not exist yet (a symbolic link to nothing is
// refused: writing would replace the link), and its directory exists. Lets a
// run refuse a bad target before it starts rather than after.
void checkWritable(const std::filesystem::path& path);

// A file a run reads or writes, with what it is for messages ("the image",
// "--report", "--vcd's GTKWave save file").
struct NamedFile {
    std::string role;
    std::filesystem::path path;
};

// Throws FileError, naming both, if an output is the same file as an input or
// as another output, by whatever path or link either is named (hard links
// too); an output that does not exist yet is compared by where it would be
// created. Checked before a run, so that it never writes over what it reads
// nor loses one output under another.
void checkNoClash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs);

// A file that appears at its path only when commit() succeeds.
class AtomicFile {
public:
    // Creates the temporary file beside `path` (checkWritable first). A
    // symbolic link is followed: the file it points to is replaced.
    explicit AtomicFile(const std::filesystem::path& path);
    // Without a successful commit() the temporary file goes and the target stays as it was.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    std::ostream& stream() { return out_; }
    const std::filesystem::path& path() const { return path_; }

    // Flushes, syncs and closes the temporary file, then renames it over the
    // target. FileError naming the target and the reason if any step fails.
    void commit();

private:
    [[noreturn]] void fail(const std::string& what, int error);

    std::filesystem::path path_;    // as the user named it, for messages
    std::filesystem::path target_;  // where the file goes, symbolic links followed
    std::filesystem::path temp_;
    std::unique_ptr<std::streambuf> buffer_;
    std::ostream out_{nullptr};
    std::optional<unsigned> mode_;  // the permissions of the file it replaces
    bool done_ = false;
};

// `content` into `path` through an AtomicFile.
void writeFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace tdr71x::files
