// What the readers of the flash image's formats share: the words of their
// refusals and the checks every form's bytes must pass.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware_image.h"

namespace tdr71x::emu::image_reading {

std::string hex(std::uint64_t value);  // "0x000004A2"
std::string range(std::uint64_t first, std::uint64_t length);  // "0x00000000-0x000000BF"
// "flash 0x00000000-0x0003FFFF and RAM 0x1FFFE000-0x20005FFF"
const std::string& memoryText();
// [address, address + length) lies wholly in flash or wholly in RAM.
bool inMemory(std::uint64_t address, std::uint64_t length);

[[noreturn]] void refuse(const std::string& name, const std::string& what);
// Refuses a file larger than kMaxImageBytes.
void checkSize(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace tdr71x::emu::image_reading
