// The last accesses of a run: a ring of a fixed size, oldest first, as the
// register trace prints them, times from a run's start; beside another
// observer of the same device.
#include "access_history.h"
#include "device_registers.h"
#include "register_trace.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/device.h"

namespace tdr71x::trace {
namespace {

namespace reg = tdr71x::test::reg;

TEST(AccessHistory, KeepsTheLastAccessesOldestFirst) {
    model::Device device;
    AccessHistory history(device, 3);
    std::ostringstream traced;
    RegisterTrace trace(device, traced);  // another observer at the same time
    EXPECT_TRUE(history.lines(5).empty());
    device.write(reg::SIM_SCGC5, 4, 0x00000382U);  // PORTA's clock on
    for (std::uint32_t i = 0; i < 5; ++i) {
        device.advanceTo((i + 1) * model::kPsPerUs);
        device.write(reg::PORTA_PCR(2), 4, 0x100U * i);
    }
    const std::vector<std::string> all = history.lines(10);
    ASSERT_EQ(all.size(), 3U) << "at most its capacity";
    EXPECT_EQ(all[0], "    0.000003000 0x40049008 PORTA PCR[2]    32 W 0x00000200");
    EXPECT_EQ(all[2], "    0.000005000 0x40049008 PORTA PCR[2]    32 W 0x00000400");
    EXPECT_EQ(history.lines(1), std::vector<std::string>{all[2]}) << "the newest";
    EXPECT_EQ(history.lines(2, 2 * model::kPsPerUs).front(), "    0.000002000 0x40049008 PORTA PCR[2]    32 W 0x00000300")
        << "times from a run's start";
    EXPECT_NE(traced.str().find("0.000001000 0x40049008 PORTA PCR[2]"), std::string::npos)
        << "the trace sees every access too";
    history.clear();
    EXPECT_TRUE(history.lines(3).empty());
    device.write(reg::PORTA_PCR(2), 4, 0x700U);
    EXPECT_EQ(history.lines(3).size(), 1U);
}

// What a snapshot keeps of it and puts back: the same lines, the newest
// that fit in a smaller ring, and the ring going on from there.
TEST(AccessHistory, HoldsWhatWasPutBack) {
    model::Device device;
    device.write(reg::SIM_SCGC5, 4, 0x00000382U);
    AccessHistory history(device, 4);
    for (std::uint32_t i = 0; i < 6; ++i) device.write(reg::PORTA_PCR(i), 4, 0x100U);
    const std::vector<model::ObservedAccess> held = history.held();
    ASSERT_EQ(held.size(), 4U);
    EXPECT_EQ(held.front().access.address, reg::PORTA_PCR(2)) << "oldest first, past a wrap of the ring";
    const std::vector<std::string> lines = history.lines(4);

    device.write(reg::PORTA_PCR(7), 4, 0x100U);
    history.replace(held);
    EXPECT_EQ(history.lines(4), lines);

    AccessHistory smaller(device, 2);
    smaller.replace(held);
    EXPECT_EQ(smaller.lines(4), std::vector<std::string>(lines.end() - 2, lines.end())) << "the newest that fit";
    device.write(reg::PORTA_PCR(8), 4, 0x100U);
    ASSERT_EQ(smaller.held().size(), 2U);
    EXPECT_EQ(smaller.held()[0].access.address, reg::PORTA_PCR(5));
    EXPECT_EQ(smaller.held()[1].access.address, reg::PORTA_PCR(8));
    smaller.replace({});
    EXPECT_TRUE(smaller.lines(2).empty());
}

}  // namespace
}  // namespace tdr71x::trace
