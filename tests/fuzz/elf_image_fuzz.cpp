// libFuzzer on the ELF image loader: any input is either an image or an
// ImageError, never a crash or another exception.
#include <cstddef>
#include <cstdint>
#include <span>

#include "elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const tdr71x::emu::ElfImage image = tdr71x::emu::ElfImage::parse(std::span(data, size), "fuzz.elf");
        for (const tdr71x::emu::Symbol& s : image.symbols()) (void)image.describe(s.address + 1U);
    } catch (const tdr71x::emu::ImageError&) {
    }
    return 0;
}
