#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tdr71x::files {

namespace fs = std::filesystem;

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now, so that the caller sees the error close() may report.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    // -1 once close() has taken it, so that the destructor does not close the same number twice.
    int fd_;
};

std::string reason(int error) { return std::strerror(error); }

// What a file that is not regular is, for "PATH: a FIFO, not a regular file".
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

std::string notRegular(const std::string& name, mode_t mode) { return name + ": " + kindOf(mode) + ", not a regular file"; }

std::string tooLarge(const std::string& name, std::uint64_t size, std::uint64_t maxBytes) {
    return name + ": " + byteSize(size) + ", more than the " + byteSize(maxBytes) + " such a file may have";
}

// A stream buffer over a file descriptor that keeps the first write error
// with its errno, so that the reason reaches the message.
class FdBuffer final : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
    // Closes without writing what is still buffered: an abandoned file is deleted anyway, and
    // commit() drains first.
    ~FdBuffer() override {
        if (fd_ >= 0) ::close(fd_);
    }

    int error() const { return error_; }
    int fd() const { return fd_; }
    bool drain() { return sync() == 0; }
    // Closes the descriptor; false (with error() set) if that fails.
    bool close() {
        // fd_ is cleared before the call, so the destructor skips it whatever close() returns. An
        // earlier write error is kept in preference to the one from close().
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0 && error_ == 0) error_ = errno;
        return error_ == 0;
    }

protected:
    // Called when the buffer is full. sync() empties it, after which there is room for `c` at its
    // start; with eof as `c` there is nothing to store and the call is just a flush.
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    // write() may take only part of the data, so the loop goes on with the rest. The first error
    // sticks: later calls write nothing, drop what was buffered and return -1, so a gap cannot be
    // followed by more data.
    int sync() override {
        const char* data = pbase();
        std::size_t left = static_cast<std::size_t>(pptr() - pbase());
        while (left > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error_ = errno;
                break;
            }
            // A result of 0 sets no errno and would repeat forever, so it counts as an I/O error.
            if (n == 0) {
                error_ = EIO;
                break;
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        setp(buffer_, buffer_ + sizeof buffer_);
        return error_ == 0 ? 0 : -1;
    }

private:
    int fd_;
    int error_ = 0;
    char buffer_[64 * 1024];
};

}  // namespace

// 1536 gives "1536 bytes", 2048 gives "2 KiB" and 10752 gives "10.5 KiB".
std::string byteSize(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Exact below 10 KiB unless it is a whole number of KiB.
    if (bytes < 1024 || (bytes < 10 * 1024 && bytes % 1024 != 0))
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    // Whole values are printed without a decimal, others with one.
    if (value == static_cast<double>(static_cast<std::uint64_t>(value)))
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

namespace {

// `path` opened for reading once it is known to be a regular file, with its status.
Fd openRegular(const std::string& name, struct stat& st) {
    if (name.empty()) throw FileError("an empty file name");
    // Looked at before it is opened: opening a device or a FIFO can block or act.
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw FileError(name + ": no such file");
        throw FileError(name + ": " + reason(errno));
    }
    if (!S_ISREG(st.st_mode)) throw FileError(notRegular(name, st.st_mode));
    // Non-blocking all the same: the path may have been replaced since.
    Fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) throw FileError(name + ": cannot open: " + reason(errno));
    if (::fstat(fd.get(), &st) != 0) throw FileError(name + ": " + reason(errno));
    if (!S_ISREG(st.st_mode)) throw FileError(notRegular(name, st.st_mode));
    return fd;
}

}  // namespace

std::vector<std::uint8_t> readFileStart(const fs::path& path, std::size_t count) {
    const std::string name = path.string();
    struct stat st{};
    Fd fd = openRegular(name, st);
    std::vector<std::uint8_t> bytes(count);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, count - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(name + ": cannot read: " + reason(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

std::vector<std::uint8_t> readRegularFile(const fs::path& path, std::uint64_t maxBytes) {
    const std::string name = path.string();
    struct stat st{};
    Fd fd = openRegular(name, st);
    // A regular file's size is never negative.
    if (const auto size = static_cast<std::uint64_t>(st.st_size); size > maxBytes) throw FileError(tooLarge(name, size, maxBytes));

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(name + ": cannot read: " + reason(errno));
        if (n == 0) break;
        // A file that says it is small (as those of /proc do) is still held to the limit.
        if (bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            throw FileError(name + ": more than the " + byteSize(maxBytes) + " such a file may have");
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return bytes;
}

void checkWritable(const fs::path& path) {
    const std::string name = path.string();
    if (path.empty()) throw FileError("an empty file name");
    struct stat st{};
    if (::stat(name.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw FileError(notRegular(name, st.st_mode));
        if (::access(name.c_str(), W_OK) != 0) throw FileError(name + ": " + reason(errno));
    } else if (errno != ENOENT) {
        throw FileError(name + ": " + reason(errno));
    } else if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        throw FileError(name + ": a symbolic link to " + fs::read_symlink(path, ec).string() + ", which does not exist");
    }
    std::error_code ec;
    const fs::path target = fs::exists(path, ec) ? fs::canonical(path, ec) : path;
    fs::path dir = (ec ? path : target).parent_path();
    if (dir.empty()) dir = ".";
    if (::stat(dir.c_str(), &st) != 0) throw FileError(name + ": no directory " + dir.string());
    if (!S_ISDIR(st.st_mode)) throw FileError(name + ": " + dir.string() + " is not a directory");
    if (::access(dir.c_str(), W_OK | X_OK) != 0) throw FileError(name + ": cannot write in " + dir.string() + ": " + reason(errno));
}

namespace {

// Where a file is: its device and inode once it exists, else the place it
// would be created at, its directory's links resolved.
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    fs::path place;

    bool operator==(const Identity& o) const {
        return exists == o.exists && (exists ? device == o.device && inode == o.inode : place == o.place);
    }
};

Identity identityOf(const fs::path& path) {
    Identity id;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    fs::path place = fs::weakly_canonical(absolute, ec);
    id.place = ec ? absolute.lexically_normal() : place;
    return id;
}

std::string named(const NamedFile& f) { return f.role + " " + f.path.string(); }

}  // namespace

void checkNoClash(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs) {
    std::vector<Identity> in, out;
    for (const NamedFile& f : inputs) in.push_back(identityOf(f.path));
    for (const NamedFile& f : outputs) out.push_back(identityOf(f.path));
    for (std::size_t o = 0; o < outputs.size(); ++o) {
        for (std::size_t i = 0; i < inputs.size(); ++i)
            if (out[o] == in[i])
                throw FileError(named(outputs[o]) + ": the same file as " + named(inputs[i]) +
                                ", which the run reads: writing it would replace it");
        for (std::size_t p = 0; p < o; ++p)
            if (out[o] == out[p])
                throw FileError(named(outputs[o]) + ": the same file as " + named(outputs[p]) +
                                ": one would replace the other");
    }
}

AtomicFile::AtomicFile(const fs::path& path) : path_(path) {
    checkWritable(path);
    std::error_code ec;
    // Following links here makes commit() replace the file behind a link and leave the link itself
    // in place.
    target_ = path;
    if (fs::exists(path, ec)) {
        const fs::path real = fs::canonical(path, ec);
        if (!ec) target_ = real;
        struct stat st{};
        // The mask keeps the permission bits and drops the file type. mode_ stays unset for a new
        // file.
        if (::stat(target_.c_str(), &st) == 0) mode_ = st.st_mode & 07777U;
    }
    fs::path dir = target_.parent_path();
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // Beside the target, because rename() works only within one file system. For out.bin,
        // process 42 and counter 0 the name is .out.bin.42.0.tmp; O_EXCL refuses a name in use,
        // and the next round takes the next number.
        temp_ = dir / ("." + target_.filename().string() + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter++) + ".tmp");
        // 0666 and the umask, as the file would get if it were created directly.
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100))
            throw FileError(path_.string() + ": cannot create a temporary file beside it: " + reason(errno));
    }
    // fchmod() is not subject to the umask, so the replacement gets the old file's bits exactly.
    if (mode_) ::fchmod(fd, *mode_);
    auto buffer = std::make_unique<FdBuffer>(fd);
    out_.rdbuf(buffer.get());
    // Moving the pointer leaves the buffer at the same address, so the stream's pointer to it
    // stays valid.
    buffer_ = std::move(buffer);
}

AtomicFile::~AtomicFile() {
    if (done_) return;
    // The stream is detached before its buffer is freed, here as in fail() and commit().
    out_.rdbuf(nullptr);
    buffer_.reset();
    ::unlink(temp_.c_str());
}

// `error` arrives by value, so the clean-up calls cannot overwrite the errno being reported. done_
// keeps the destructor from cleaning up again.
void AtomicFile::fail(const std::string& what, int error) {
    out_.rdbuf(nullptr);
    buffer_.reset();
    ::unlink(temp_.c_str());
    done_ = true;
    throw FileError(path_.string() + ": " + what + (error != 0 ? ": " + reason(error) : std::string()));
}

void AtomicFile::commit() {
    if (done_) throw FileError(path_.string() + ": written already");
    auto& buffer = static_cast<FdBuffer&>(*buffer_);
    out_.flush();
    // A stream already in a failed state skips its flush, so the buffer is drained directly and
    // the stream's state is tested as well.
    if (!buffer.drain() || !out_) fail("cannot write", buffer.error());
    // The data must be on disk before the rename; otherwise a crash could leave the target's name
    // on incomplete content.
    if (::fsync(buffer.fd()) != 0) fail("cannot write", errno);
    if (!buffer.close()) fail("cannot write", buffer.error());
    if (::rename(temp_.c_str(), target_.c_str()) != 0) fail("cannot replace", errno);
    // The temporary name is gone after the rename, so the destructor has nothing to remove.
    done_ = true;
    out_.rdbuf(nullptr);
    buffer_.reset();
    // The rename itself reaches the disk with the directory.
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    // Best effort: the new content is already in place, so a failure here is not reported.
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
}

void writeFileAtomically(const fs::path& path, std::string_view content) {
    AtomicFile file(path);
    // A write error only marks the stream; commit() turns it into a FileError.
    file.stream().write(content.data(), static_cast<std::streamsize>(content.size()));
    file.commit();
}

}  // namespace tdr71x::files
