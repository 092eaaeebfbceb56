// The power model's test bench: a device driven through its bus, the
// register addresses the timelines use, and a power profile of round figures
// so that every expected charge can be worked out by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "device_registers.h"
#include "model/board.h"
#include "model/power_model.h"
#include "model/power_profile.h"

namespace tdr71x::test {

using namespace model;


constexpr std::uint32_t kGateLpuart0 = 1U << 20;
constexpr std::uint32_t kGateLcd = 1U << 19;
constexpr std::uint32_t kGateRtc = 1U << 29;

constexpr Attoamps uA(std::uint64_t microamps) { return microamps * kAttoampsPerMicroamp; }
constexpr Attoamps nA(std::uint64_t nanoamps) { return nanoamps * 1'000'000'000ULL; }
// Nanocoulombs as the model counts them, in attoampere-picoseconds.
constexpr Charge nC(std::uint64_t nanocoulombs) {
    return static_cast<Charge>(nanocoulombs) * 1'000'000'000ULL * 1'000'000'000'000ULL;
}

// Round figures, so every expected charge below is worked out by hand.
inline PowerProfile testProfile() {
    PowerProfile p;
    p.name = "test";
    p.supplyMillivolts = 3000;
    auto mode = [&](SmcMode m, ModeFigure f) { p.modes[static_cast<std::size_t>(m)] = f; };
    mode(SmcMode::Run, {uA(4000), 48'000'000, uA(50)});  // 2 mA at 8 MHz, 4 mA at 48 MHz
    mode(SmcMode::Wait, {uA(2000), 48'000'000, uA(25)});
    mode(SmcMode::Vlpr, {uA(200), 4'000'000, uA(25)});   // 150 uA at 2 MHz
    mode(SmcMode::Vlpw, {uA(100), 4'000'000, uA(10)});
    mode(SmcMode::Stop, {uA(100), 0, 0});
    mode(SmcMode::Vlps, {uA(4), 0, 0});
    mode(SmcMode::Lls, {uA(3), 0, 0});
    mode(SmcMode::Vlls3, {uA(2), 0, 0});
    auto source = [&](ClockSource s, Attoamps a) { p.sources[static_cast<std::size_t>(s)] = a; };
    source(ClockSource::Hirc, uA(500));
    source(ClockSource::Lirc8MHz, uA(100));
    source(ClockSource::Lirc2MHz, uA(40));
    source(ClockSource::Osc0, uA(3));
    source(ClockSource::RtcOscillator, uA(1));
    auto& lpuart0 = p.peripherals[static_cast<std::size_t>(Peripheral::Lpuart0)];
    lpuart0.clockGatePerMhz = uA(2);  // 8 uA at the reset bus clock of 4 MHz
    lpuart0.active = uA(100);
    auto& lcd = p.peripherals[static_cast<std::size_t>(Peripheral::Lcd)];
    lcd.enabled = uA(1);
    lcd.perFrameHz = nA(30);
    return p;
}

// A device and the bus writes the timelines are made of.
struct Bench {
    model::Board board;
    Device& device = board.device();

    // The watchdog off, as the firmware's start-up leaves it.
    Bench() { device.write(reg::SIM_COPC, 4, 0U); }

    void write(std::uint32_t address, unsigned width, std::uint32_t value) {
        const BusResult r = device.write(address, width, value);
        ASSERT_TRUE(r.ok()) << r.fault->describe();
    }
    std::uint32_t peek(std::uint32_t address, unsigned width = 4) { return device.peek(address, width).value_or(0); }
    void after(std::uint64_t ps) { device.advanceTo(device.nowPs() + ps); }

    void selectVlls3() {
        write(reg::SMC_PMPROT, 1, 0x2A);
        write(reg::SMC_PMCTRL, 1, 0x04);
        write(reg::SMC_STOPCTRL, 1, 0x03);
        write(reg::SCB_SCR, 4, 0x04);
    }
    // HIRC on and selected: core 48 MHz, bus 24 MHz.
    void run48MHz() {
        write(reg::MCG_MC, 1, 0x80);
        write(reg::MCG_C1, 1, 0x00);
    }
    // One wake cycle from reset: 0.5 s up at 8 MHz with the RTC's oscillator
    // starting (2.101 mA with testProfile()), then VLLS3 (3 uA) until the RTC
    // alarm wakes the device 1 s later.
    void wakeCycle() {
        write(reg::SIM_SCGC6, 4, peek(reg::SIM_SCGC6) | kGateRtc);
        write(reg::RTC_CR, 4, 0x100);
        after(kCrystalStartupPs);
        write(reg::RTC_TSR, 4, 1);
        write(reg::RTC_TAR, 4, 2);
        write(reg::RTC_SR, 4, 0x10);
        write(reg::LLWU_ME, 1, 0x20);
        selectVlls3();
        ASSERT_EQ(device.sleep(), PowerMode::Vlls3);
        after(kPsPerSecond);
        ASSERT_EQ(device.lastResetCause(), ResetKind::VllsWakeup);
    }
};

}  // namespace tdr71x::test
