// libFuzzer on the flash image's readers: any input, read as ELF and as
// Intel HEX, is either an image whose vector table the core can start from,
// or one ImageError line naming the file, never a crash, another exception
// or a message of libelf's that says nothing ("no error").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "firmware_image.h"
#include "memory_map.h"

namespace {

using namespace tdr71x::emu;

void require(bool holds) {
    if (!holds) std::abort();
}

void readAs(std::span<const std::uint8_t> bytes, ImageFormat format, std::string_view name) {
    try {
        const FirmwareImage image = FirmwareImage::parse(bytes, name, format);
        for (const Symbol& s : image.symbols()) {
            (void)image.describe(s.address + 1U);
            (void)image.functionOffset(s.address + 2U);
        }
        // The stack pointer as the core takes it, with room below it in RAM.
        const std::uint32_t sp = image.initialStackPointer();
        require((sp & 3U) == 0 && kRam.contains(sp - 1U));
        for (const Segment& s : image.segments())
            require(kFlash.contains(s.address, s.bytes.size()) || kRam.contains(s.address, s.bytes.size()));
        require(format != ImageFormat::Elf || bytes.size() >= 52);
    } catch (const ImageError& e) {
        const std::string_view message = e.what();
        require(message.rfind(name, 0) == 0 && message.substr(name.size()).find(": ") != std::string_view::npos);
        require(message.find('\n') == std::string_view::npos);
        require(message.find("no error") == std::string_view::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    readAs(bytes, ImageFormat::Elf, "fuzz.elf");
    readAs(bytes, ImageFormat::IntelHex, "fuzz.hex");
    return 0;
}
