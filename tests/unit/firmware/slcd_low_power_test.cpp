// The demo run natively against the device model, from main up to the VLLS3
// entry: what the terminal shows and when, what the glass shows, and when the
// alarm is armed; and the rejected characters, after which nothing happens.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TDR71X.h"
#include "device_registers.h"
#include "host_fixture.h"
#include "main.h"
#include "model/terminal.h"
#include "system_TDR71X.h"
#include "vrl_debug_console.h"

int slcd_low_power_main(void);  // the demo's main, renamed in the host build

namespace tdr71x::test {
namespace {

using model::kPsPerMs;
using model::kPsPerSecond;

constexpr std::uint32_t kLcdFirst = reg::LCD_GCR, kLcdEnd = 0x40053060U;

const std::string kBanner = "slcd low power example.\r\n";
const std::string kPrompt = "input a number to show in SLCD: \r\n";

constexpr std::uint32_t kStatRdrf = 1U << 21;

// What is typed once the prompt has arrived.
struct Keystroke {
    const char* name;
    std::uint16_t value;
    model::FrameFault fault = model::FrameFault::None;
};

void PrintTo(const Keystroke& key, std::ostream* os) { *os << key.name; }

class Demo : public HostFixture {
protected:
    model::Terminal& terminal = board.terminal();
    std::optional<std::uint64_t> bannerEnd, promptStart;

    void SetUp() override {
        // A power-on: the watchdog runs until the start-up stops it.
        device.reset(model::ResetKind::PowerOn);
        // What a reset gives the firmware's data.
        SystemCoreClock = 8000000U;
        rtc_alarm_done = false;
        g_serialHandle = nullptr;
        core.setHandler(RTC_IRQn, RTC_IRQHandler);
        core.setHandler(LLWU_IRQn, LLWU_IRQHandler);
    }

    // Runs main until it stops, typing `key` 2 ms after the prompt has arrived.
    host::Stop runDemo(const Keystroke& key, std::uint64_t limitPs) {
        terminal.byteReceived.connect([this, key](const model::TerminalByte& b) {
            const std::string text = terminal.text();
            if (!bannerEnd && text == kBanner) bannerEnd = b.endPs;
            if (!promptStart && text.size() == kBanner.size() + 1) promptStart = b.startPs;
            if (text == kBanner + kPrompt && key.fault == model::FrameFault::None)
                device.clock().after(2 * kPsPerMs, [this, key] { terminal.type(key.value, key.fault); });
        });
        if (key.fault != model::FrameFault::None) damageBetweenReads(key);
        core.options().timeLimitPs = limitPs;
        // Reset_Handler's part: SystemInit, then the run-time start calls main.
        return core.run([] {
            SystemInit();
            (void)slcd_low_power_main();
        });
    }

    // The driver looks at the error flags only while no byte is waiting. A
    // damaged byte is reported when it completes between the driver's test of
    // RDRF and its read of the flags, as it can on the device; here the core is
    // held there for one frame while the byte arrives. Once the prompt's last
    // byte is written the driver's reads of STAT alternate, the test of RDRF
    // first, then the flags.
    void damageBetweenReads(const Keystroke& key) {
        const std::size_t promptBytes = (kBanner + kPrompt).size();
        core.onAccess([this, key, promptBytes, done = false, written = std::size_t{0}, reads = 0U](
                          std::uint32_t address, model::Dir dir, std::uint32_t value) mutable {
            if (address == reg::LPUART0_DATA && dir == model::Dir::Write) ++written;
            if (done || written < promptBytes || address != reg::LPUART0_STAT || dir != model::Dir::Read ||
                (value & kStatRdrf) != 0)
                return;
            const bool rdrfTest = reads++ % 2 == 0;
            if (!rdrfTest || terminal.text() != kBanner + kPrompt) return;
            done = true;
            terminal.type(key.value, key.fault);
            device.advanceTo(device.nowPs() + 100 * model::kPsPerUs);
        });
    }

    bool lcdTouched() {
        for (const auto& a : device.accessLog().entries())
            if (a.address >= kLcdFirst && a.address < kLcdEnd) return true;
        return false;
    }
};

class DemoDigit : public Demo, public ::testing::WithParamInterface<char> {};

TEST_P(DemoDigit, ShowsTheDigitArmsTheAlarmAndEntersVlls3) {
    const char digit = GetParam();
    const unsigned n = static_cast<unsigned>(digit - '0');
    std::vector<model::PowerMode> modes;
    device.powerModeChanged.connect([&](model::PowerMode m) { modes.push_back(m); });

    const host::Stop stop = runDemo({"digit", static_cast<std::uint16_t>(digit)}, 10 * kPsPerSecond);

    ASSERT_EQ(stop.reason, host::HaltReason::LowPower) << stop.describe() << "\nterminal: " << terminal.text();
    const std::uint64_t sleptAt = device.nowPs();
    device.advanceTo(sleptAt + 5 * kPsPerMs);  // whatever was still on its way arrives
    EXPECT_EQ(terminal.text(), kBanner + kPrompt + digit + "\r\n") << "the whole echo, and nothing more";
    for (const auto& b : terminal.received()) EXPECT_TRUE(b.clean());

    // The prompt about one second after the banner: the oscillator wait.
    ASSERT_TRUE(bannerEnd && promptStart);
    const double gap = static_cast<double>(*promptStart - *bannerEnd) / kPsPerSecond;
    EXPECT_GT(gap, 0.99);
    EXPECT_LT(gap, 1.01);

    // The glass shows the digit at all four positions, no decimal point, while the core is off.
    EXPECT_EQ(board.glass().text(), std::string(4, digit));
    EXPECT_EQ(device.powerMode(), model::PowerMode::Vlls3);
    EXPECT_EQ(modes.back(), model::PowerMode::Vlls3);

    // The alarm is n seconds after the count it was armed at, and armed just before the stop.
    const auto& log = device.accessLog().entries();
    std::optional<std::uint32_t> tsrRead;
    std::optional<model::Access> tarWrite;
    for (const auto& a : log) {
        if (a.address == reg::RTC_TSR && a.dir == model::Dir::Read) tsrRead = a.value;
        if (a.address == reg::RTC_TAR && a.dir == model::Dir::Write) tarWrite = a;
    }
    ASSERT_TRUE(tsrRead && tarWrite);
    EXPECT_EQ(tarWrite->value, *tsrRead + n);
    EXPECT_LT(sleptAt - tarWrite->timePs, kPsPerMs);
    EXPECT_EQ(device.peek(reg::RTC_TAR, 4), *tsrRead + n);
}

INSTANTIATE_TEST_SUITE_P(OneToNine, DemoDigit, ::testing::Values('1', '2', '3', '4', '5', '6', '7', '8', '9'),
                         [](const auto& info) { return std::string(1, info.param); });

// When the stop is refused (PMPROT was written before low_power_init, so its
// one write cannot allow VLLS), the core stops in STOP, the alarm wakes it
// into its handler, and main reports that alarm, and every later one, once.
TEST_F(Demo, WhenVlls3IsRefusedEachAlarmIsReportedOnce) {
    poke(reg::SMC_PMPROT, 1, 0x00U);
    std::vector<model::PowerMode> modes;
    device.powerModeChanged.connect([&](model::PowerMode m) { modes.push_back(m); });
    const std::string report = "\r\nrtc_alarm_done.\r\n";
    std::vector<std::uint64_t> reported;
    terminal.byteReceived.connect([&](const model::TerminalByte& b) {
        const std::string text = terminal.text();
        if (text.size() < report.size() || text.compare(text.size() - report.size(), report.size(), report) != 0)
            return;
        reported.push_back(b.endPs);
        // A second alarm two seconds on, as a later rtc_setup_wakeup_in_seconds(2) would arm it.
        if (reported.size() == 1)
            device.write(reg::RTC_TAR, 4, *device.peek(reg::RTC_TSR, 4) + 2U);
    });

    const host::Stop stop = runDemo({"digit", '2'}, 10 * kPsPerSecond);

    ASSERT_EQ(stop.reason, host::HaltReason::TimeLimit) << stop.describe() << "\nterminal: " << terminal.text();
    EXPECT_EQ(modes, (std::vector<model::PowerMode>{model::PowerMode::Stop, model::PowerMode::Run}));
    EXPECT_EQ(terminal.text(), kBanner + kPrompt + "2\r\n" + report + report);
    ASSERT_EQ(reported.size(), 2U);
    EXPECT_NEAR(static_cast<double>(reported[1] - reported[0]) / kPsPerSecond, 2.0, 0.01);
    EXPECT_FALSE(rtc_alarm_done) << "cleared after its report";
}

class DemoRejects : public Demo, public ::testing::WithParamInterface<Keystroke> {};

TEST_P(DemoRejects, EchoesSaysUnavailableAndDoesNothingMore) {
    const Keystroke key = GetParam();
    const host::Stop stop = runDemo(key, 6 * kPsPerSecond);

    // The firmware loops; the run ends at the time limit, four seconds after the answer.
    ASSERT_EQ(stop.reason, host::HaltReason::TimeLimit) << stop.describe() << "\nterminal: " << terminal.text();
    // A receive error reads as the character 0.
    const char echoed = key.fault == model::FrameFault::None ? static_cast<char>(key.value) : '\0';
    EXPECT_EQ(terminal.text(), kBanner + kPrompt + echoed + "\r\nunavailable option.\r\n");
    EXPECT_GT(device.nowPs() - terminal.received().back().endPs, 3 * kPsPerSecond) << "nothing more in that time";

    EXPECT_EQ(device.peek(reg::SIM_SCGC5, 4).value() & (1U << 19), 0U) << "the LCD gate stays closed";
    EXPECT_FALSE(lcdTouched()) << "the LCD is never initialised";
    EXPECT_TRUE(board.glass().dark());
    EXPECT_EQ(device.powerMode(), model::PowerMode::Run);
}

INSTANTIATE_TEST_SUITE_P(
    OtherCharacters, DemoRejects,
    ::testing::Values(Keystroke{"zero", '0'}, Keystroke{"colon", ':'}, Keystroke{"carriage_return", '\r'},
                      Keystroke{"line_feed", '\n'}, Keystroke{"letter", 'a'}, Keystroke{"nul", 0x00},
                      Keystroke{"byte_ff", 0xFF}, Keystroke{"framing_error", '5', model::FrameFault::Framing},
                      Keystroke{"noise", '7', model::FrameFault::Noise}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tdr71x::test
