// The host core and device model with LPUART0 wired as the board has it:
// PTA1/PTA2 in their LPUART alternative, LPUART0 clocked from IRC48M with
// HIRC running, the terminal at the other end. The console starts not ready.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "device_registers.h"
#include "host_fixture.h"
#include "model/terminal.h"
#include "vrl_debug_console.h"

namespace tdr71x::test {


class ConsoleFixture : public HostFixture {
protected:
    model::Terminal& terminal = board.terminal();

    void SetUp() override {
        poke(reg::SIM_SCGC5, 4, 0x00000382U);      // PORTA gate
        poke(reg::PORTA_PCR(1), 4, 0x00000200U);    // PTA1: LPUART0 receive
        poke(reg::PORTA_PCR(2), 4, 0x00000200U);    // PTA2: LPUART0 transmit
        poke(reg::MCG_MC, 1, 0x80U);          // MCG MC HIRCEN: IRC48M runs
        poke(reg::SIM_SOPT2, 4, 0x04000000U);      // LPUART0SRC = IRC48M
        g_serialHandle = nullptr;             // the console of an earlier test is gone with its device
    }

    // Lets virtual time run on, so frames still on the line arrive.
    void settle(double seconds = 2e-3) {
        device.advanceTo(device.nowPs() + static_cast<std::uint64_t>(seconds * 1e12));
    }

    // Types at the terminal `delay` after now, while the firmware waits.
    void typeLater(std::string text, double delay = 1e-3) {
        device.clock().after(static_cast<std::uint64_t>(delay * 1e12),
                             [this, text] { terminal.type(text); });
    }
    void typeLater(std::uint16_t value, model::FrameFault fault, double delay = 1e-3) {
        device.clock().after(static_cast<std::uint64_t>(delay * 1e12),
                             [this, value, fault] { terminal.type(value, fault); });
    }

    // Runs `code` and expects it to stop at the breakpoint of the failed check `expression`.
    void expectCheck(const std::function<void()>& code, std::string_view expression) {
        bool wentOn = false;
        const host::Stop stop = core.run([&] {
            code();
            wentOn = true;
        });
        ASSERT_EQ(stop.reason, host::HaltReason::Breakpoint) << stop.describe();
        ASSERT_TRUE(core.failedCheck().has_value());
        EXPECT_EQ(core.failedCheck()->expression, expression);
        EXPECT_FALSE(wentOn);
    }
};

}  // namespace tdr71x::test
