// The history of register writes: what it keeps of each register, what it
// leaves out, and that it goes back with a snapshot.
#include "run/write_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "device_registers.h"
#include "model/device.h"

namespace tdr71x::run {
namespace {

namespace reg = tdr71x::test::reg;

// A device whose accesses come from instruction `pc`, counting how often the
// core is asked which instruction made one.
struct Bench {
    model::Device device;
    std::optional<std::uint32_t> pc = 0x100;
    unsigned asked = 0;
    WriteHistory history{device};

    Bench() {
        device.setAccessPc([this] {
            ++asked;
            return pc;
        });
    }
    void write(std::uint32_t address, unsigned width, std::uint32_t value, std::optional<std::uint32_t> at) {
        pc = at;
        device.write(address, width, value);
    }
};

TEST(WriteHistory, KeepsEachRegistersLatestWritesWithTheirInstructionAndTime) {
    Bench b;
    b.write(reg::RTC_TAR, 4, 7, 0x200);  // the RTC's clock gate is closed: refused, nothing stored
    b.device.write(reg::SIM_SCGC6, 4, 1U << 29);
    b.device.advanceTo(5 * model::kPsPerMs);
    b.write(reg::RTC_TAR, 4, 9, 0x204);
    b.write(reg::RTC_TAR, 4, 10, std::nullopt);  // a debugger's
    b.device.read(reg::RTC_TAR, 4);
    for (std::uint32_t i = 0; i < 40; ++i) b.write(reg::SCB_VTOR, 4, i << 8, 0x300 + 2 * i);

    const RegisterHistory& tar = b.history.of(reg::RTC_TAR);
    EXPECT_EQ(tar.writes, 2U) << "the refused write and the read are not writes of the register";
    ASSERT_EQ(tar.last.size(), 2U);
    EXPECT_EQ(tar.last[0], (RegisterWrite{5 * model::kPsPerMs, 9, 0x204}));
    EXPECT_EQ(tar.last[1], (RegisterWrite{5 * model::kPsPerMs, 10, std::nullopt}));

    const RegisterHistory& vtor = b.history.of(reg::SCB_VTOR);
    EXPECT_EQ(vtor.writes, 40U);
    ASSERT_EQ(vtor.last.size(), WriteHistory::kKeptPerRegister);
    EXPECT_EQ(vtor.last.front().value, (40U - WriteHistory::kKeptPerRegister) << 8) << "the oldest dropped";
    EXPECT_EQ(vtor.last.back().pc, 0x300U + 2U * 39U);

    EXPECT_EQ(b.history.of(reg::RTC_TSR).writes, 0U);
    EXPECT_EQ(b.history.of(reg::RTC_TAR + 2).writes, 0U) << "an address inside a register starts none";
    EXPECT_EQ(b.asked, 44U) << "only writes ask the core for their instruction";
}

TEST(WriteHistory, GoesBackWithASnapshot) {
    Bench b;
    b.write(reg::SCB_VTOR, 4, 0x100, 0x10);
    model::Snapshot then;
    then.save("writes", b.history);
    b.write(reg::SCB_VTOR, 4, 0x200, 0x12);
    b.write(reg::SCB_SCR, 4, 0x4, 0x14);

    then.restore("writes", b.history);
    EXPECT_EQ(b.history.of(reg::SCB_VTOR).writes, 1U);
    EXPECT_EQ(b.history.of(reg::SCB_VTOR).last.back().value, 0x100U);
    EXPECT_EQ(b.history.of(reg::SCB_SCR).writes, 0U) << "a register first written after the snapshot";
}

}  // namespace
}  // namespace tdr71x::run
