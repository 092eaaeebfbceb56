// How the programs link Unicorn (sim/emu/CMakeLists.txt): its Arm emulator
// alone, and its table of translated blocks started small, which must grow
// without losing a block when a program has many.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include "device_registers.h"
#include "emu_core.h"
#include "programs.h"

namespace tdr71x::emu {
namespace {

namespace reg = tdr71x::test::reg;

constexpr std::uint32_t kBlocks = 4000;  // many_blocks.S's

struct Outcome {
    Halt halt;
    std::uint64_t cycles;
};

Outcome runManyBlocks(Engine engine) {
    model::Device device;
    const FirmwareImage image = FirmwareImage::load(test::programPath("many_blocks"));
    EmuCore::Options options;
    options.engine = engine;
    EmuCore core(device, options);
    core.load(image);
    core.reset();
    device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off
    const Halt halt = core.runUntil(100 * model::kPsPerMs);
    return {halt, core.cycles()};
}

TEST(UnicornLink, AnEngineRunsMoreBlocksThanItsTableFirstHolds) {
    const Outcome fast = runManyBlocks(Engine::Fast);
    const Outcome reference = runManyBlocks(Engine::Reference);
    for (const Outcome* run : {&fast, &reference}) {
        ASSERT_EQ(run->halt.reason, HaltReason::Breakpoint) << run->halt.describe();
        EXPECT_EQ(run->halt.breakpoint, 1U);
        EXPECT_EQ(run->halt.registers[Reg::R0], 2 * kBlocks) << "a block run twice, or not at all";
    }
    EXPECT_EQ(fast.cycles, reference.cycles);
}

#ifdef TDR71X_UNICORN_ARM_ONLY
TEST(UnicornLinkDeathTest, AnEngineOfAnotherArchitectureSaysItIsNotLinked) {
    EXPECT_DEATH(
        {
            uc_engine* uc = nullptr;
            if (uc_open(UC_ARCH_X86, UC_MODE_64, &uc) == UC_ERR_OK) uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
        },
        "unicorn: the x86 emulator is not linked into this program, only the Arm one");
}
#endif

}  // namespace
}  // namespace tdr71x::emu
