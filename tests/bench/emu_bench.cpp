// The emulated instruction rate on a compute-bound program, and the host CPU
// the emulator uses while the core sleeps under real-time pacing:
//   emu_bench [compute.elf [instructions [sleep.elf [seconds]]]]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "emu_core.h"

namespace {

using namespace tdr71x;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool instructionRate(const std::string& path, std::uint64_t count) {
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
        return false;
    }
    std::printf("%s: %llu instructions in %.3f s: %.1f MIPS (%.1f ms of device time)\n", image.name().c_str(),
                static_cast<unsigned long long>(core.instructions()), seconds,
                static_cast<double>(core.instructions()) / seconds / 1e6,
                static_cast<double>(device.nowPs()) / static_cast<double>(model::kPsPerMs));
    return true;
}

bool sleepCost(const std::string& path, double seconds) {
    const emu::ElfImage image = emu::ElfImage::load(path);
    model::Device device;
    emu::EmuCore::Options options;
    options.pacing = emu::Pacing::RealTime;
    emu::EmuCore core(device, options);
    core.load(image);
    core.reset();

    const double cpuBefore = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const emu::Halt halt = core.runUntil(static_cast<std::uint64_t>(seconds * static_cast<double>(model::kPsPerSecond)));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    if (halt.reason != emu::HaltReason::TimeLimit || !core.asleep()) {
        std::fprintf(stderr, "emu_bench: %s\n", halt.describe().c_str());
        return false;
    }
    std::printf("%s: asleep for %.3f s of device time in real time: %.3f s wall, %.2f ms host CPU (%.3f %%)\n",
                image.name().c_str(), seconds, wall, cpu * 1e3, 100.0 * cpu / wall);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string compute = argc > 1 ? argv[1] : TDR71X_BENCH_PROGRAMS "/compute.elf";
    const std::uint64_t count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50'000'000ULL;
    const std::string sleep = argc > 3 ? argv[3] : TDR71X_BENCH_PROGRAMS "/sleep.elf";
    const double seconds = argc > 4 ? std::strtod(argv[4], nullptr) : 2.0;
    try {
        return instructionRate(compute, count) && sleepCost(sleep, seconds) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "emu_bench: %s\n", e.what());
        return 1;
    }
}
