// A device model with a host core in front of it, for tests that run
// natively compiled firmware.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device_registers.h"
#include "host/host_core.h"
#include "model/board.h"

namespace tdr71x::test {

class HostFixture : public ::testing::Test {
protected:
    model::Board board;
    model::Device& device = board.device();
    host::HostCore core{device};

    // The COP watchdog runs out of reset; the firmware's start-up stops it
    // (SystemInit) before any of the code under test runs.
    HostFixture() { device.write(reg::SIM_COPC, 4, 0U); }

    // Runs firmware code and expects it to come back.
    void runFirmware(const std::function<void()>& code) {
        const host::Stop stop = core.run(code);
        ASSERT_EQ(stop.reason, host::HaltReason::Returned) << stop.describe();
    }

    // Writes a register through the bus, as a core would, and expects it to be accepted.
    void poke(std::uint32_t address, unsigned width, std::uint32_t value) {
        ASSERT_TRUE(device.write(address, width, value).ok()) << std::hex << address;
    }

    // The accesses `code` makes, as the bus saw them; without their times
    // unless asked, so they compare with a list of expected accesses.
    std::vector<model::Access> accessesOf(const std::function<void()>& code, bool keepTimes = false) {
        const std::size_t mark = device.accessLog().size();
        runFirmware(code);
        std::vector<model::Access> seen = device.accessLog().since(mark);
        if (!keepTimes)
            for (model::Access& a : seen) a.timePs = 0;
        return seen;
    }

    std::uint32_t peek(std::uint32_t address, unsigned width) {
        const auto v = device.peek(address, width);
        EXPECT_TRUE(v.has_value()) << std::hex << address;
        return v.value_or(0xDEADBEEFU);
    }
};

}  // namespace tdr71x::test
