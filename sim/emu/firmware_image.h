// A flash image as the target build produces it, in any of its three forms:
// the ELF executable (its loadable segments at their load addresses, its
// symbol table), Intel HEX (records of bytes at addresses), or the raw binary
// of flash from address 0. Whatever the form, the vector table sits at flash
// address 0. Only an ELF image has symbols: the others (and a stripped ELF
// file) run the same, but faults, traces and the debugger's lines name no
// function, and a failed check is not recognised by its report function.
//
// Loading refuses anything else with an ImageError whose message is one line
// naming the file and what is wrong with it (a line of an Intel HEX file: its
// number); only a regular file of at most kMaxImageBytes is read.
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

enum class ImageFormat : std::uint8_t {
    Elf,
    IntelHex,
    RawBinary,  // flash from address 0
};
std::string_view toString(ImageFormat format);  // "ELF", "Intel HEX", "raw binary"
// By the file's name: .hex, .ihex or .ihx is Intel HEX, .bin a raw binary, anything else ELF.
ImageFormat formatOf(const std::filesystem::path& path);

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

class FirmwareImage {
public:
    // In the format its name says (formatOf).
    static FirmwareImage load(const std::filesystem::path& path);
    // `name` stands for the file in error messages.
    static FirmwareImage parse(std::span<const std::uint8_t> bytes, std::string_view name, ImageFormat format);

    const std::string& name() const { return name_; }
    ImageFormat format() const { return format_; }
    std::span<const Segment> segments() const { return segments_; }
    // ELF's entry point or Intel HEX's start address; the reset vector otherwise.
    std::uint32_t entry() const { return entry_; }
    // Vector table word 0 as the core loads it at reset, the two low bits cleared.
    std::uint32_t initialStackPointer() const { return initialSp_; }
    std::uint32_t resetVector() const { return resetVector_; }

    // The word the image puts at `address`, if a segment covers all four bytes.
    std::optional<std::uint32_t> wordAt(std::uint32_t address) const;

    std::span<const Symbol> symbols() const { return symbols_; }
    // For an image without symbols, one line on what a run of it does without
    // them ("slcd.hex is Intel HEX: no symbols, so ..."); none for one with them.
    std::optional<std::string> withoutSymbols() const;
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
    // What each format's reader gives; checked and indexed here the same way for all.
    struct Contents {
        std::vector<Segment> segments;  // in any order
        std::optional<std::uint32_t> entry;
        std::vector<Symbol> symbols;
    };
    // What the start of an ELF file tells whatever its size: ELF, and for Arm.
    static void checkElfKind(std::span<const std::uint8_t> start, const std::string& name);
    static Contents readElf(std::span<const std::uint8_t> bytes, const std::string& name);
    static Contents readIntelHex(std::span<const std::uint8_t> bytes, const std::string& name);
    static Contents readRawBinary(std::span<const std::uint8_t> bytes, const std::string& name);

    template <typename Wanted>
    const Symbol* containing(std::uint32_t address, Wanted wanted) const;

    std::string name_;
    ImageFormat format_ = ImageFormat::Elf;
    std::vector<Segment> segments_;
    std::uint32_t entry_ = 0;
    std::uint32_t initialSp_ = 0;
    std::uint32_t resetVector_ = 0;
    std::vector<Symbol> symbols_;            // by name, globals first among equals
    std::vector<std::size_t> byAddress_;     // indices of functions and objects, by address
};

}  // namespace tdr71x::emu
