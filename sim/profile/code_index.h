// What the profiler knows of the image's code, per instruction address: the
// instruction's size, cycles and what it does to the flow (a call, a
// possible return), the function of the symbol table it is in, and its
// source line from the DWARF line table. Built once when an image is loaded,
// from the same decoder and timing table the emulated core charges by.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "line_table.h"

namespace tdr71x::profile {

enum class Flow : std::uint8_t {
    Other,
    Call,    // BL, BLX: a new frame, returning after it
    Return,  // BX, POP {..., PC}, MOV or ADD to PC: may return to a caller
};

inline constexpr std::uint32_t kNoFunction = 0xFFFFFFFFU;
inline constexpr std::uint32_t kNoLine = 0xFFFFFFFFU;

struct Function {
    std::string name;      // as the symbol table has it
    std::string readable;  // a C++ name demangled, without its parameters
    std::string full;      // demangled with its parameters (the name itself for C)
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t line = kNoLine;  // the line of its first instruction, into LineTable::lines()
};

struct Instruction {
    std::uint8_t size = 2;  // bytes
    std::uint8_t cycles = 1;
    std::uint8_t branchExtra = 0;
    Flow flow = Flow::Other;
    bool conditionalBranch = false;  // B<cond>: its two edges are branches for coverage
    bool start = false;              // an instruction's first halfword, as a sweep of the code finds it
    std::uint32_t function = kNoFunction;
    std::uint32_t line = kNoLine;
};

class CodeIndex {
public:
    CodeIndex() = default;
    // `lines` may be empty (no debugging information).
    CodeIndex(const emu::FirmwareImage& image, LineTable lines);

    const LineTable& lineTable() const { return lines_; }
    std::span<const Function> functions() const { return functions_; }
    // The instruction at `address`; outside the image's code, decoded as
    // nothing is known of it (one 2-byte, 1-cycle instruction of no function).
    const Instruction& at(std::uint32_t address) const {
        const std::uint32_t i = (address - first_) / 2;
        return address >= first_ && i < table_.size() ? table_[i] : unknown_;
    }
    bool contains(std::uint32_t address) const { return address >= first_ && (address - first_) / 2 < table_.size(); }
    // The halfwords of code the table covers, and the one at `address` (contains() first).
    std::size_t halfwords() const { return table_.size(); }
    std::size_t halfword(std::uint32_t address) const { return (address - first_) / 2; }

private:
    std::uint32_t first_ = 0;
    std::vector<Instruction> table_;  // per halfword from first_
    Instruction unknown_;
    std::vector<Function> functions_;
    LineTable lines_;
};

// The flow of a 16-bit instruction (the first halfword of a 32-bit one).
Flow flowOf(std::uint16_t first, std::uint16_t second);

}  // namespace tdr71x::profile
