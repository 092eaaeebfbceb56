// The emulated instruction rate on a compute-bound program:
//   emu_bench [program.elf] [instructions]
// prints the instructions executed, the wall time and the rate in MIPS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "emu_core.h"

int main(int argc, char** argv) {
    using namespace tdr71x;
    const std::string path = argc > 1 ? argv[1] : TDR71X_BENCH_PROGRAM;
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50'000'000ULL;
    try {
        const emu::ElfImage image = emu::ElfImage::load(path);
        model::Device device;
        emu::EmuCore core(device);
        core.load(image);
        core.reset();

        emu::RunLimits limits;
        limits.instructions = count;
        const auto start = std::chrono::steady_clock::now();
        const emu::Halt halt = core.run(limits);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (halt.reason != emu::HaltReason::InstructionLimit) {
            std::fprintf(stderr, "emu_bench: %s\n", halt.describe().c_str());
            return 1;
        }
        std::printf("%s: %llu instructions in %.3f s: %.1f MIPS (%.1f ms of device time)\n", image.name().c_str(),
                    static_cast<unsigned long long>(core.instructions()), seconds,
                    static_cast<double>(core.instructions()) / seconds / 1e6,
                    static_cast<double>(device.nowPs()) / static_cast<double>(model::kPsPerMs));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emu_bench: %s\n", e.what());
        return 1;
    }
}
