// A device model with a host core in front of it, for tests that run
// natively compiled firmware.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "host/host_core.h"
#include "model/device.h"

namespace tdr71x::test {

class HostFixture : public ::testing::Test {
protected:
    model::Device device;
    host::HostCore core{device};

    // Runs firmware code and expects it to come back.
    void runFirmware(const std::function<void()>& code) {
        const host::Stop stop = core.run(code);
        ASSERT_EQ(stop.reason, host::StopReason::Returned) << stop.describe();
    }

    // Writes a register through the bus, as a core would, and expects it to be accepted.
    void poke(std::uint32_t address, unsigned width, std::uint32_t value) {
        ASSERT_TRUE(device.write(address, width, value).ok()) << std::hex << address;
    }

    std::uint32_t peek(std::uint32_t address, unsigned width) {
        const auto v = device.peek(address, width);
        EXPECT_TRUE(v.has_value()) << std::hex << address;
        return v.value_or(0xDEADBEEFU);
    }
};

}  // namespace tdr71x::test
