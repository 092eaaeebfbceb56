// Where the build put the emulator's test programs, and how to read them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::test {

inline std::string programPath(std::string_view name) {
    return std::string(TDR71X_EMU_PROGRAMS) + "/" + std::string(name) + ".elf";
}

inline std::vector<std::uint8_t> programBytes(std::string_view name) {
    std::ifstream in(programPath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tdr71x::test
