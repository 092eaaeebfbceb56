// The source lines of a flash image, from its DWARF line table (elfutils'
// libdw): which file and line each instruction address was compiled from,
// and every line that has code. An image without debugging information has
// an empty table; a release image has the lines link-time optimisation kept.
//
// File names are as the compiler recorded them, relative to the repository
// root for the project's images (their builds map the source directory
// away), with a leading "./" dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::profile {

struct SourceLine {
    std::uint32_t file;  // index into LineTable::files()
    std::uint32_t line;
    bool operator==(const SourceLine&) const = default;
    auto operator<=>(const SourceLine&) const = default;
};

class LineTable {
public:
    LineTable() = default;
    // `bytes`: the ELF file; `name` stands for it in errors. An image with
    // no line table gives an empty table; a malformed one, a std::runtime_error.
    static LineTable read(std::span<const std::uint8_t> bytes, std::string_view name);
    // The image file at `path` (a files::FileError if it cannot be read).
    static LineTable load(const std::string& path);

    // Where the code has data among its instructions (literal pools), from
    // the Arm mapping symbols ($d to the next $t): [start, end) each.
    std::span<const std::pair<std::uint32_t, std::uint32_t>> dataInCode() const { return data_; }

    std::span<const std::string> files() const { return files_; }
    // Every line with code, by file then line.
    std::span<const SourceLine> lines() const { return lines_; }
    // The line index (into lines()) of the instruction at `address`.
    std::optional<std::uint32_t> lineAt(std::uint32_t address) const;
    bool empty() const { return ranges_.empty(); }
    // Every (address, line index) the table names, those of lines with no
    // instruction of their own included (a call of an inlined function: the
    // inlined code has its own lines, the call's line only a row at its
    // first address). By address.
    std::span<const std::pair<std::uint32_t, std::uint32_t>> anchors() const { return anchors_; }

    struct Range {
        std::uint32_t start, end;  // [start, end)
        std::uint32_t line;        // into lines()
    };
    // The addresses of each line's code, by address, not overlapping.
    std::span<const Range> ranges() const { return ranges_; }

private:
    std::vector<std::string> files_;
    std::vector<SourceLine> lines_;
    std::vector<Range> ranges_;  // by start, not overlapping
    std::vector<std::pair<std::uint32_t, std::uint32_t>> data_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> anchors_;
};

}  // namespace tdr71x::profile
