// The host window behind the register block pointers. Each decoded device
// address range has its place in one static array; a cell's offset in the
// array gives back its device address. The array is never read or written.
#include <cstdio>
#include <cstdlib>

#include "host_core.h"
#include "tdr71x_backend.h"

namespace tdr71x::host {

namespace {

struct Range {
    std::uint32_t device;
    std::uint32_t size;
};

// Peripheral bridge and the core's private peripheral range.
constexpr Range kRanges[] = {{0x40000000U, 0x00080000U}, {0xE000E000U, 0x00001000U}};
constexpr std::uint32_t kWindowSize = 0x00080000U + 0x00001000U;

alignas(64) unsigned char g_window[kWindowSize];

[[noreturn]] void outside(const char* what, std::uintptr_t where) {
    std::fprintf(stderr, "register window: %s 0x%lx lies outside every decoded range\n", what,
                 static_cast<unsigned long>(where));
    std::abort();
}

std::uint32_t deviceAddressOf(const void* cell) {
    const auto offset = reinterpret_cast<std::uintptr_t>(cell) - reinterpret_cast<std::uintptr_t>(g_window);
    std::uintptr_t start = 0;
    for (const Range& r : kRanges) {
        if (offset - start < r.size) return r.device + static_cast<std::uint32_t>(offset - start);
        start += r.size;
    }
    outside("host address", reinterpret_cast<std::uintptr_t>(cell));
}

}  // namespace

void* blockAddress(std::uint32_t deviceAddress) {
    std::uint32_t start = 0;
    for (const Range& r : kRanges) {
        if (deviceAddress - r.device < r.size) return g_window + start + (deviceAddress - r.device);
        start += r.size;
    }
    outside("device address", deviceAddress);
}

// Not inlined: the return address is the firmware's read, which the wait rule tells apart.
__attribute__((noinline)) std::uint32_t readRegister(const void* cell, unsigned width) {
    return HostCore::current().read(deviceAddressOf(cell), width,
                                    reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

void writeRegister(const void* cell, unsigned width, std::uint32_t value) {
    HostCore::current().write(deviceAddressOf(cell), width, value);
}

}  // namespace tdr71x::host
