// The firmware's software reset on the emulated core (SCB AIRCR SYSRESETREQ,
// as NVIC_SystemReset writes it), on both engines: the store that asks for it
// is the last thing the core does before its reset vector, from thread mode,
// from a handler and in the middle of an STM; RAM keeps its contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "device_registers.h"
#include "emu_core.h"
#include "firmware_image.h"
#include "model/device.h"
#include "programs.h"

namespace tdr71x::emu {
namespace {

namespace reg = tdr71x::test::reg;

using model::ResetKind;

struct Reset {
    ResetKind kind;
    std::uint64_t timePs;
    std::uint64_t cycles;

    bool operator==(const Reset&) const = default;
};

struct Booted {
    Halt halt;
    std::vector<Reset> resets;
    std::uint64_t cycles = 0;
    std::uint64_t timePs = 0;
    std::vector<std::uint32_t> words;  // boots, went_on, then each boot's record
};

Booted runOn(Engine engine) {
    model::Device device;
    const FirmwareImage image = FirmwareImage::load(test::programPath("software_reset"));
    EmuCore::Options options;
    options.engine = engine;
    EmuCore core(device, options);
    core.load(image);
    core.reset();
    device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as a start-up leaves it
    Booted run;
    core.resetDone.connect([&](ResetKind kind) { run.resets.push_back({kind, device.nowPs(), core.cycles()}); });
    run.halt = core.runUntil(model::kPsPerSecond / 10);
    run.cycles = core.cycles();
    run.timePs = device.nowPs();
    const auto at = [&](std::string_view name) { return image.symbol(name)->address; };
    run.words = {core.readWord(at("boots")).value(), core.readWord(at("went_on")).value()};
    for (std::uint32_t i = 0; i < 4 * 6; ++i) run.words.push_back(core.readWord(at("record") + 4 * i).value());
    return run;
}

TEST(SoftwareReset, TheStoreThatAsksForItIsTheLastInstructionBeforeTheResetVectorOnBothEngines) {
    const Booted reference = runOn(Engine::Reference);
    const Booted fast = runOn(Engine::Fast);
    for (const Booted* run : {&reference, &fast}) {
        SCOPED_TRACE(run == &reference ? "reference engine" : "fast engine");
        ASSERT_EQ(run->halt.reason, HaltReason::Breakpoint) << run->halt.describe();
        EXPECT_EQ(run->halt.breakpoint, 1U) << "the fourth boot; bkpt #2 to #5 follow a request that did not reset";
        const std::vector<ResetKind> kinds(3, ResetKind::Software);
        std::vector<ResetKind> seen;
        for (const Reset& r : run->resets) seen.push_back(r.kind);
        EXPECT_EQ(seen, kinds) << "from thread mode, from the SVCall handler, from an STM";
        EXPECT_EQ(run->words[0], 4U) << "RAM keeps the count of boots";
        EXPECT_EQ(run->words[1], 1U) << "the write without the key changed nothing, the one with it ended the boot";
        for (std::uint32_t boot = 2; boot <= 4; ++boot) {
            SCOPED_TRACE(boot);
            const std::uint32_t* record = &run->words[2 + 4 * boot];
            EXPECT_EQ(record[0], 0x20006000U) << "the stack pointer from the vector table";
            EXPECT_EQ(record[1], 0U) << "thread mode, also after a reset from inside a handler";
            EXPECT_EQ(record[2], 0U) << "SCR as reset left it: the STM's second word to it was not made";
        }
        for (std::size_t i = 1; i < run->resets.size(); ++i)
            EXPECT_GT(run->resets[i].timePs, run->resets[i - 1].timePs) << "each boot ran before its reset";
    }
    EXPECT_EQ(fast.resets, reference.resets) << "the same cycle and time for each reset";
    EXPECT_EQ(fast.cycles, reference.cycles);
    EXPECT_EQ(fast.timePs, reference.timePs);
    EXPECT_EQ(fast.words, reference.words);
    EXPECT_EQ(fast.halt.registers.describe(), reference.halt.registers.describe());
}

}  // namespace
}  // namespace tdr71x::emu
