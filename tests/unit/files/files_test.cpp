// Files the user names: what reading refuses without blocking or filling the
// memory (devices, FIFOs, directories, /proc, a huge sparse file), and
// writing that replaces a file only when every byte is written.
#include "files.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "refusal.h"

namespace tdr71x::files {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("tdr71x-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path put(const std::string& name, const std::string& content) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The names in the directory besides `keep`: leftovers of a failed write.
    std::vector<std::string> othersThan(const fs::path& keep) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path() != keep) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

template <class F>
std::string refusal(F&& f) {
    return test::refusal<FileError>(f);
}

TEST_F(Files, ReadingRefusesWhatIsNotASmallRegularFileWithoutBlocking) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: 20 GiB on paper, nothing on the disk.
    const fs::path huge = dir_ / "huge.elf";
    { std::ofstream(huge) << ""; }
    fs::resize_file(huge, 20ULL << 30);
    const fs::path over = put("over.elf", std::string(1025, 'x'));

    const struct {
        fs::path path;
        std::string says;
    } cases[] = {
        {"/dev/zero", "/dev/zero: a character device, not a regular file"},
        {fifo, fifo.string() + ": a FIFO, not a regular file"},
        {dir_, dir_.string() + ": a directory, not a regular file"},
        {"/proc/self/mem", "/proc/self/mem: cannot read: Input/output error"},
        {huge, huge.string() + ": 20 GiB, more than the 1 KiB such a file may have"},
        {over, over.string() + ": 1025 bytes, more than the 1 KiB such a file may have"},
        {dir_ / "missing", (dir_ / "missing").string() + ": no such file"},
        {dir_ / "missing" / "deeper", (dir_ / "missing" / "deeper").string() + ": no such file"},
        {"", "an empty file name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { readRegularFile(c.path, 1024); }), c.says) << c.path;

    // /proc files say they are empty: the limit holds all the same.
    EXPECT_EQ(refusal([] { readRegularFile("/proc/self/maps", 16); }),
              "/proc/self/maps: more than the 16 bytes such a file may have");
    const fs::path exact = put("exact", std::string(1024, 'y'));
    EXPECT_EQ(readRegularFile(exact, 1024).size(), 1024U);
    EXPECT_TRUE(readRegularFile(put("empty", ""), 1024).empty());
}

// The first bytes of a file of any size, to tell what it is before its size
// matters; what is not a regular file is refused as a whole read refuses it.
TEST_F(Files, TheStartOfAFileOfAnySize) {
    const fs::path huge = dir_ / "huge.elf";
    std::ofstream(huge) << "\x7f" "ELF";
    fs::resize_file(huge, 20ULL << 30);
    EXPECT_EQ(readFileStart(huge, 6), (std::vector<std::uint8_t>{0x7F, 'E', 'L', 'F', 0, 0}));
    EXPECT_EQ(readFileStart(put("short", "ab"), 52), (std::vector<std::uint8_t>{'a', 'b'}));
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { readFileStart(fifo, 52); }), fifo.string() + ": a FIFO, not a regular file");
    EXPECT_EQ(refusal([&] { readFileStart(dir_ / "missing", 52); }), (dir_ / "missing").string() + ": no such file");
}

TEST_F(Files, SizesForMessages) {
    EXPECT_EQ(byteSize(0), "0 bytes");
    EXPECT_EQ(byteSize(1), "1 byte");
    EXPECT_EQ(byteSize(1023), "1023 bytes");
    EXPECT_EQ(byteSize(1536), "1536 bytes");
    EXPECT_EQ(byteSize(2048), "2 KiB");
    EXPECT_EQ(byteSize(3584ULL << 10), "3.5 MiB");
    EXPECT_EQ(byteSize(64ULL << 20), "64 MiB");
    EXPECT_EQ(byteSize(~0ULL), "16 EiB");
}

TEST_F(Files, AnAtomicWriteReplacesTheFileWholeAndKeepsItsPermissions) {
    const fs::path report = put("report.json", "old");
    ASSERT_EQ(::chmod(report.c_str(), 0640), 0);
    writeFileAtomically(report, "new and longer");
    EXPECT_EQ(slurp(report), "new and longer");
    EXPECT_EQ(fs::status(report).permissions(), fs::perms(0640));
    EXPECT_TRUE(othersThan(report).empty());

    // Through a symbolic link: the file it points to is replaced, the link stays.
    const fs::path link = dir_ / "link.json";
    fs::create_symlink(report, link);
    writeFileAtomically(link, "via the link");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(slurp(report), "via the link");

    const fs::path fresh = dir_ / "fresh.json";
    {
        AtomicFile file(fresh);
        file.stream() << "not yet";
        EXPECT_FALSE(fs::exists(fresh)) << "nothing appears before commit";
        file.commit();
    }
    EXPECT_EQ(slurp(fresh), "not yet");

    // Without a commit nothing changes and nothing is left behind.
    {
        AtomicFile abandoned(report);
        abandoned.stream() << "half";
    }
    EXPECT_EQ(slurp(report), "via the link");
    EXPECT_EQ(othersThan(report), (std::vector<std::string>{"fresh.json", "link.json"}));
}

TEST_F(Files, TargetsThatCannotTakeAFileAreRefusedBeforeAnythingIsWritten) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path readOnly = put("read-only.json", "keep");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const fs::path dangling = dir_ / "dangling.json";
    fs::create_symlink(dir_ / "gone.json", dangling);
    const struct {
        fs::path path;
        std::string says;
    } cases[] = {
        {"/dev/full", "/dev/full: a character device, not a regular file"},
        {"/dev/null", "/dev/null: a character device, not a regular file"},
        {fifo, fifo.string() + ": a FIFO, not a regular file"},
        {dir_, dir_.string() + ": a directory, not a regular file"},
        {dir_ / "no" / "report.json", (dir_ / "no" / "report.json").string() + ": no directory " + (dir_ / "no").string()},
        {"", "an empty file name"},
        // Written through, the link would be replaced by a file.
        {dangling, dangling.string() + ": a symbolic link to " + (dir_ / "gone.json").string() + ", which does not exist"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal([&] { checkWritable(c.path); }), c.says) << c.path;
        EXPECT_EQ(refusal([&] { writeFileAtomically(c.path, "x"); }), c.says) << c.path;
    }
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling))) << "the dangling link stays a link";
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_EQ(refusal([&] { writeFileAtomically(readOnly, "x"); }), readOnly.string() + ": Permission denied");
        EXPECT_EQ(slurp(readOnly), "keep");
    }
}

// The run's inputs and outputs, each named as the user may name it: the
// same file by another path, through a link, a hard link or a relative name.
TEST_F(Files, AnOutputThatIsAnInputOrAnotherOutputIsRefusedByName) {
    const fs::path image = put("slcd.elf", "ELF");
    const fs::path scenario = put("run.yaml", "steps:");
    const fs::path link = dir_ / "link.elf";
    fs::create_symlink(image, link);
    const fs::path hard = dir_ / "hard.elf";
    fs::create_hard_link(image, hard);
    fs::create_directories(dir_ / "sub");
    const fs::path dirLink = dir_ / "here";
    fs::create_directory_symlink(dir_, dirLink);
    const std::vector<NamedFile> inputs = {{"the image", image}, {"--scenario", scenario}};
    const std::string imageName = "the image " + image.string();

    const struct {
        std::vector<NamedFile> outputs;
        std::string says;
    } cases[] = {
        {{{"--report", image}}, "--report " + image.string() + ": the same file as " + imageName +
                                    ", which the run reads: writing it would replace it"},
        {{{"--junit", link}}, "--junit " + link.string() + ": the same file as " + imageName +
                                  ", which the run reads: writing it would replace it"},
        {{{"--vcd", hard}}, "--vcd " + hard.string() + ": the same file as " + imageName +
                                ", which the run reads: writing it would replace it"},
        {{{"--power-plot", dir_ / "sub" / ".." / "run.yaml"}},
         "--power-plot " + (dir_ / "sub" / ".." / "run.yaml").string() + ": the same file as --scenario " +
             scenario.string() + ", which the run reads: writing it would replace it"},
        // Neither exists yet: they would be created at one place.
        {{{"--vcd", dir_ / "x.gtkw"}, {"--vcd's GTKWave save file", dirLink / "x.gtkw"}},
         "--vcd's GTKWave save file " + (dirLink / "x.gtkw").string() + ": the same file as --vcd " +
             (dir_ / "x.gtkw").string() + ": one would replace the other"},
        {{{"--report", dir_ / "r.json"}, {"--junit", dir_ / "sub" / ".." / "r.json"}},
         "--junit " + (dir_ / "sub" / ".." / "r.json").string() + ": the same file as --report " +
             (dir_ / "r.json").string() + ": one would replace the other"},
        {{{"--report", dir_ / "r.json"}, {"--junit", dir_ / "r.xml"}, {"--vcd", dir_ / "sub" / "r.json"}}, "(accepted)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { checkNoClash(inputs, c.outputs); }), c.says);
    EXPECT_EQ(slurp(image), "ELF");
}

// A full disk, as a file size limit makes it: the write fails with its
// reason, the good file stays, and the temporary file goes.
TEST_F(Files, AWriteThatFailsHalfwayLeavesTheOldFileAsItWas) {
    const fs::path report = put("report.json", "the good one");
    ::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of killing the process
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string says = refusal([&] { writeFileAtomically(report, std::string(200'000, 'z')); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(says, report.string() + ": cannot write: File too large");
    EXPECT_EQ(slurp(report), "the good one");
    EXPECT_TRUE(othersThan(report).empty());
}

}  // namespace
}  // namespace tdr71x::files
