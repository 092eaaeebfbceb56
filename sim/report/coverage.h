// Coverage as LCOV tracefiles, which genhtml and lcov read: per source file
// the lines with code and how often each ran, the functions and how often
// each was entered, and each conditional branch's two edges, taken or not.
// A tracefile read back (one of ours, or lcov's merge of several) adds to
// this run's, so several runs make one file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "profile.h"

namespace tdr71x::report {

// Far above any tracefile of an image.
inline constexpr std::uint64_t kMaxCoverageBytes = 256ULL << 20;

struct FileCoverage {
    std::map<std::uint32_t, std::uint64_t> lines;  // line: executions
    struct Function {
        std::uint32_t line = 0;
        std::uint64_t entries = 0;
    };
    std::map<std::string, Function> functions;  // by symbol name
    struct BranchKey {
        std::uint32_t line, block, branch;
        auto operator<=>(const BranchKey&) const = default;
    };
    std::map<BranchKey, std::optional<std::uint64_t>> branches;  // nullopt: its line never ran
};

class Coverage {
public:
    Coverage() = default;
    // What `profile` ran of its image's lines, functions and branches.
    static Coverage of(const profile::Profile& profile);
    // A tracefile; a line it cannot read is a std::runtime_error "NAME:LINE: what".
    static Coverage parse(std::string_view text, std::string_view name);
    // The tracefile `file` holds (read bounded, a regular file only); refused as parse does.
    static Coverage load(const std::filesystem::path& file);

    // Counts added, file by file.
    void add(const Coverage& other);
    std::string lcov(std::string_view testName) const;
    const std::map<std::string, FileCoverage>& files() const { return files_; }

private:
    std::map<std::string, FileCoverage> files_;
};

}  // namespace tdr71x::report
