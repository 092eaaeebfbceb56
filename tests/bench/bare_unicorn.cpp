// The ceiling of the emulator's compute rate: an ELF image run on Unicorn
// 2.0.1 as the emulated core maps it (flash and RAM over host buffers, the
// Cortex-M0 model in Thumb mode), with no hook but the one that stops it at
// a BKPT, which costs nothing while the code runs:
//   bare_unicorn IMAGE
// Prints the run's wall time.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "firmware_image.h"
#include "memory_map.h"

namespace {

using namespace tdr71x::emu;

void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: cannot ") + what + ": " + uc_strerror(err));
}

struct Memory {
    alignas(4096) std::array<std::uint8_t, kFlash.size> flash;
    alignas(4096) std::array<std::uint8_t, kRam.size> ram;
};

void stopAtBreakpoint(uc_engine* uc, std::uint32_t, void*) { uc_emu_stop(uc); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_unicorn IMAGE\n");
        return 2;
    }
    try {
        const FirmwareImage image = FirmwareImage::load(argv[1]);
        auto memory = std::make_unique<Memory>();
        memory->flash.fill(0xFF);
        for (const Segment& s : image.segments()) {
            std::uint8_t* to = kFlash.contains(s.address) ? &memory->flash[s.address - kFlash.base]
                                                          : &memory->ram[s.address - kRam.base];
            std::copy(s.bytes.begin(), s.bytes.end(), to);
        }
        uc_engine* uc = nullptr;
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "open an Arm engine");
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M0), "select the Cortex-M0 model");
        check(uc_mem_map_ptr(uc, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC, memory->flash.data()), "map flash");
        check(uc_mem_map_ptr(uc, kRam.base, kRam.size, UC_PROT_ALL, memory->ram.data()), "map RAM");
        // The page of SIM COPC, which the program writes once to stop the watchdog.
        check(uc_mem_map(uc, 0x40048000U, 0x1000U, UC_PROT_READ | UC_PROT_WRITE), "map the SIM page");
        uc_hook hook;
        check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&stopAtBreakpoint), nullptr, 1, 0), "hook BKPT");
        std::uint32_t sp = 0, pc = 0;
        std::copy_n(memory->flash.begin(), 4, reinterpret_cast<std::uint8_t*>(&sp));
        std::copy_n(memory->flash.begin() + 4, 4, reinterpret_cast<std::uint8_t*>(&pc));
        check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "set SP");
        const auto start = std::chrono::steady_clock::now();
        check(uc_emu_start(uc, pc | 1U, ~0ULL, 0, 0), "run");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        uc_close(uc);
        std::printf("%s: %.3f s on bare Unicorn\n", image.name().c_str(), seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bare_unicorn: %s\n", e.what());
        return 1;
    }
}
