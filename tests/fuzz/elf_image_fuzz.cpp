// libFuzzer on the ELF image loader: any input is either an image whose
// vector table the core can start from, or one ImageError line naming the
// file, never a crash, another exception or a message of libelf's that says
// nothing ("no error").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "elf_image.h"
#include "memory_map.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tdr71x::emu;
    try {
        const ElfImage image = ElfImage::parse(std::span(data, size), "fuzz.elf");
        for (const Symbol& s : image.symbols()) {
            (void)image.describe(s.address + 1U);
            (void)image.functionOffset(s.address + 2U);
        }
        // The stack pointer as the core takes it, with room below it in RAM.
        const std::uint32_t sp = image.initialStackPointer();
        require((sp & 3U) == 0 && kRam.contains(sp - 1U));
        require(size >= 52);
    } catch (const ImageError& e) {
        const std::string_view message = e.what();
        require(message.rfind("fuzz.elf: ", 0) == 0);
        require(message.find('\n') == std::string_view::npos);
        require(message.find("no error") == std::string_view::npos);
    }
    return 0;
}
