// A flash image as the target build produces it: a 32-bit little-endian Arm
// executable whose loadable segments go into flash and RAM at their load
// (physical) addresses, with its vector table at flash address 0 and its
// symbol table for reports.
//
// Loading refuses anything else with an ImageError whose message is one line
// naming the file and what is wrong with it; only a regular file of at most
// kMaxImageBytes is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::emu {

// Far above any flash image, even one with all its debugging information.
inline constexpr std::uint64_t kMaxImageBytes = 64ULL << 20;

// The stack pointer as the core takes it: its two low bits read as zero.
constexpr std::uint32_t alignedStackPointer(std::uint32_t value) { return value & ~3U; }

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Segment {
    std::uint32_t address;  // load address: where the bytes sit in flash or RAM at reset
    std::vector<std::uint8_t> bytes;
};

struct Symbol {
    std::string name;
    std::uint32_t address;  // without the Thumb bit
    std::uint32_t size;
    bool function;
    bool global;
    std::string readable;  // as the source spells it: a C++ name demangled, without its parameters
};

class ElfImage {
public:
    static ElfImage load(const std::filesystem::path& path);
    // `name` stands for the file in error messages.
    static ElfImage parse(std::span<const std::uint8_t> bytes, std::string_view name);

    const std::string& name() const { return name_; }
    std::span<const Segment> segments() const { return segments_; }
    std::uint32_t entry() const { return entry_; }
    // Vector table word 0 as the core loads it at reset, the two low bits cleared.
    std::uint32_t initialStackPointer() const { return initialSp_; }
    std::uint32_t resetVector() const { return resetVector_; }

    // The word the image puts at `address`, if a segment covers all four bytes.
    std::optional<std::uint32_t> wordAt(std::uint32_t address) const;

    std::span<const Symbol> symbols() const { return symbols_; }
    // By name; a global symbol wins over a local one of the same name.
    const Symbol* symbol(std::string_view name) const;
    // The function or object that contains `address`; a function without a
    // size contains everything up to the next symbol.
    const Symbol* symbolAt(std::uint32_t address) const;
    // The function (an STT_FUNC symbol) that contains `address`, as symbolAt finds it.
    const Symbol* functionAt(std::uint32_t address) const;
    // "main+0x1e" (or "main" at its first instruction) for code, empty when no function covers it.
    std::string functionOffset(std::uint32_t address) const;
    // "0x000004a2 (main+0x1e)", or just the address when no symbol covers it.
    std::string describe(std::uint32_t address) const;

private:
    template <typename Wanted>
    const Symbol* containing(std::uint32_t address, Wanted wanted) const;

    std::string name_;
    std::vector<Segment> segments_;
    std::uint32_t entry_ = 0;
    std::uint32_t initialSp_ = 0;
    std::uint32_t resetVector_ = 0;
    std::vector<Symbol> symbols_;            // by name, globals first among equals
    std::vector<std::size_t> byAddress_;     // indices of functions and objects, by address
};

}  // namespace tdr71x::emu
