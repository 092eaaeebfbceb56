/*
 * Turns the bytes of an image file into one checked and indexed form. The format follows from the
 * file name in load, which reads the file and hands it to parse; parse calls that format's reader,
 * then sorts the segments, checks the vector table and builds two symbol orders. Later lookups
 * rely on those orders: by name in symbols_, by address through byAddress_. A refusal is thrown as
 * an ImageError, so no half-built image is returned.
 */
#include "firmware_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "files.h"
#include "firmware_image_reading.h"
#include "memory_map.h"

namespace tdr71x::emu {

namespace {

constexpr std::size_t kElfHeaderBytes = 52;  // a 32-bit ELF header, which holds what checkElfKind reads

}  // namespace

namespace image_reading {

std::string hex(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
    return text;
}

// The end shown is the last address inside: first 0 and length 0x100 give 0x00000000-0x000000FF.
// The length must be at least 1.
std::string range(std::uint64_t first, std::uint64_t length) { return hex(first) + "-" + hex(first + length - 1U); }

const std::string& memoryText() {
    static const std::string text = "flash " + range(kFlash.base, kFlash.size) + " and RAM " + range(kRam.base, kRam.size);
    return text;
}

bool inMemory(std::uint64_t address, std::uint64_t length) {
    return kFlash.contains(address, length) || kRam.contains(address, length);
}

void refuse(const std::string& name, const std::string& what) { throw ImageError(name + ": " + what); }

void checkSize(std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.size() > kMaxImageBytes)
        refuse(name, files::byteSize(bytes.size()) + ", more than the " + files::byteSize(kMaxImageBytes) +
                         " an image may have");
}

}  // namespace image_reading

using namespace image_reading;

std::string_view toString(ImageFormat format) {
    switch (format) {
        case ImageFormat::Elf: return "ELF";
        case ImageFormat::IntelHex: return "Intel HEX";
        case ImageFormat::RawBinary: return "raw binary";
    }
    return "?";
}

ImageFormat formatOf(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // tolower is defined for unsigned char values and EOF only, and a plain char may be negative;
    // hence the lambda's parameter type.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".hex" || extension == ".ihex" || extension == ".ihx") return ImageFormat::IntelHex;
    if (extension == ".bin") return ImageFormat::RawBinary;
    return ImageFormat::Elf;
}

FirmwareImage FirmwareImage::load(const std::filesystem::path& path) {
    const ImageFormat format = formatOf(path);
    std::vector<std::uint8_t> bytes;
    try {
        // A host's program given by mistake is named for what it is, not refused for its size.
        if (format == ImageFormat::Elf) checkElfKind(files::readFileStart(path, kElfHeaderBytes), path.string());
        bytes = files::readRegularFile(path, kMaxImageBytes);
    } catch (const files::FileError& e) {
        // Rethrown under the loader's own type, so a caller catches unreadable files and bad
        // images alike.
        throw ImageError(e.what());
    }
    return parse(bytes, path.string(), format);
}

FirmwareImage FirmwareImage::parse(std::span<const std::uint8_t> bytes, std::string_view name, ImageFormat format) {
    FirmwareImage image;
    image.name_ = name;
    image.format_ = format;
    // Repeated here because parse can be called without load. It precedes the size check so that
    // an oversized program for another machine is still named for what it is.
    if (format == ImageFormat::Elf) checkElfKind(bytes, image.name_);
    checkSize(bytes, image.name_);
    Contents contents;
    switch (format) {
        case ImageFormat::Elf: contents = readElf(bytes, image.name_); break;
        case ImageFormat::IntelHex: contents = readIntelHex(bytes, image.name_); break;
        case ImageFormat::RawBinary: contents = readRawBinary(bytes, image.name_); break;
    }

    image.segments_ = std::move(contents.segments);
    if (image.segments_.empty()) refuse(image.name_, "nothing to load: no loadable segment with contents");
    // The readers give segments in any order; once sorted, comparing neighbours is enough to find
    // an overlap.
    std::sort(image.segments_.begin(), image.segments_.end(),
              [](const Segment& a, const Segment& b) { return a.address < b.address; });
    for (std::size_t i = 1; i < image.segments_.size(); ++i) {
        const Segment& before = image.segments_[i - 1];
        // Added in 64 bits, since a segment reaching the top of the address space would wrap to 0
        // in 32. Touching segments pass: 0x400 bytes at 0 end at 0x400, where the next may start.
        if (std::uint64_t{before.address} + before.bytes.size() > image.segments_[i].address)
            refuse(image.name_, "segments overlap at " + hex(image.segments_[i].address));
    }

    // The stack pointer may be one past the last RAM byte, as the first push goes below it; the
    // first RAM address is refused for the same reason.
    const auto sp = image.wordAt(0);
    const auto reset = image.wordAt(4);
    if (!sp || !reset) refuse(image.name_, "no vector table at flash address 0");
    // The core ignores the two low bits of the stack pointer: the stack grows down from below it.
    if (!kRam.contains(alignedStackPointer(*sp) - 1U))
        refuse(image.name_, "initial stack pointer " + hex(*sp) + " (vector table word 0) is not in RAM " +
                                range(kRam.base, kRam.size));
    // Armv6-M executes Thumb code only, and bit 0 of a vector says so. The bit is no part of the
    // address, so the flash check below masks it off.
    if ((*reset & 1U) == 0)
        refuse(image.name_, "reset vector " + hex(*reset) + " (vector table word 1) has the Thumb bit clear");
    if (!kFlash.contains(*reset & ~1U))
        refuse(image.name_, "reset vector " + hex(*reset) + " (vector table word 1) is not in flash");
    image.initialSp_ = alignedStackPointer(*sp);
    image.resetVector_ = *reset;
    image.entry_ = contents.entry.value_or(*reset);

    image.symbols_ = std::move(contents.symbols);
    // Globals sort before locals of the same name because symbol() takes the first match.
    std::stable_sort(image.symbols_.begin(), image.symbols_.end(), [](const Symbol& a, const Symbol& b) {
        return a.name != b.name ? a.name < b.name : (a.global && !b.global);
    });
    // Runs after the sort by name, as the indices refer to the final order. Sizeless labels that
    // are not functions are left out: they cover nothing and would use up the steps containing()
    // allows itself.
    for (std::size_t i = 0; i < image.symbols_.size(); ++i)
        if (image.symbols_[i].function || image.symbols_[i].size != 0) image.byAddress_.push_back(i);
    std::stable_sort(image.byAddress_.begin(), image.byAddress_.end(), [&](std::size_t a, std::size_t b) {
        return image.symbols_[a].address < image.symbols_[b].address;
    });
    return image;
}

FirmwareImage::Contents FirmwareImage::readRawBinary(std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.empty()) refuse(name, "an empty file: a raw binary holds flash from address 0");
    if (bytes.size() > kFlash.size)
        refuse(name, "a raw binary of " + files::byteSize(bytes.size()) + ", more than the " +
                         files::byteSize(kFlash.size) + " of flash it is loaded into from address 0");
    // A raw binary carries no entry point, so parse falls back to the reset vector.
    return Contents{{Segment{kFlash.base, {bytes.begin(), bytes.end()}}}, std::nullopt, {}};
}

std::optional<std::string> FirmwareImage::withoutSymbols() const {
    if (!symbols_.empty()) return std::nullopt;
    const std::string what = format_ == ImageFormat::Elf ? "an ELF image without a symbol table"
                                                         : std::string(toString(format_));
    return name_ + " is " + what +
           ": no symbols, so faults, traces, the debugger and the energy report name no function and a failed "
           "check is not told apart from another breakpoint (the firmware's own report still reaches the console); "
           "the ELF image has them";
}

std::optional<std::uint32_t> FirmwareImage::wordAt(std::uint32_t address) const {
    for (const Segment& s : segments_) {
        // The word must lie whole in one segment: 6 bytes at address 0 cover the word at 0, but
        // not the one at 4, which would need 8.
        if (address < s.address || std::uint64_t{address} + 4U > std::uint64_t{s.address} + s.bytes.size()) continue;
        const std::uint8_t* p = s.bytes.data() + (address - s.address);
        // Put together bytewise, low byte first, so neither the host's byte order nor the
        // alignment of the data matters.
        return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
    }
    return std::nullopt;
}

// The pointer leads into symbols_, so it is good only as long as this image is.
const Symbol* FirmwareImage::symbol(std::string_view name) const {
    const auto it = std::lower_bound(symbols_.begin(), symbols_.end(), name,
                                     [](const Symbol& s, std::string_view n) { return s.name < n; });
    return it != symbols_.end() && it->name == name ? &*it : nullptr;
}

// upper_bound finds the first symbol starting above the address; the walk goes back from there,
// nearest start first. It gives up after 8 symbols, counting those `wanted` rejects, so a lookup
// far from any match stays short.
template <typename Wanted>
const Symbol* FirmwareImage::containing(std::uint32_t address, Wanted wanted) const {
    auto it = std::upper_bound(byAddress_.begin(), byAddress_.end(), address,
                               [&](std::uint32_t a, std::size_t i) { return a < symbols_[i].address; });
    // Walk back over the few symbols that start at or below the address. A
    // function without a size (hand-written assembly) reaches to the next symbol.
    bool nearest = true;
    for (int steps = 0; it != byAddress_.begin() && steps < 8; ++steps) {
        const Symbol& s = symbols_[*--it];
        // A rejected symbol leaves `nearest` as it is, so for functionAt an object in between does
        // not end a sizeless function.
        if (!wanted(s)) continue;
        // The difference cannot wrap, since the walk visits only symbols starting at or below the
        // address. A function at 0x400 of size 0x20 matches 0x41F (0x1F < 0x20) but not 0x420. The
        // equality lets a sizeless symbol match its own address.
        if (address - s.address < s.size || address == s.address) return &s;
        if (nearest && s.size == 0 && s.function) return &s;
        nearest = false;
    }
    return nullptr;
}

const Symbol* FirmwareImage::symbolAt(std::uint32_t address) const {
    return containing(address, [](const Symbol&) { return true; });
}

const Symbol* FirmwareImage::functionAt(std::uint32_t address) const {
    return containing(address, [](const Symbol& s) { return s.function; });
}

namespace {

std::string offsetInto(const Symbol& s, std::uint32_t address) {
    std::string text = s.readable;
    if (address != s.address) {
        // Room enough: "+0x", at most eight digits and the terminator take 12 characters.
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%x", address - s.address);
        text += offset;
    }
    return text;
}

}  // namespace

std::string FirmwareImage::functionOffset(std::uint32_t address) const {
    const Symbol* s = functionAt(address);
    return s ? offsetInto(*s, address) : std::string();
}

std::string FirmwareImage::describe(std::uint32_t address) const {
    std::string text = hex(address);
    if (const Symbol* s = symbolAt(address)) text += " (" + offsetInto(*s, address) + ")";
    return text;
}

}  // namespace tdr71x::emu
