// The power model: the supply current of device states against figures worked
// out by hand, its exact integration over timelines driven through the bus,
// every kind of change seen when it happens, cycles ended by wake-up resets,
// phases and what their RUN time would cost in WAIT or VLPR.
#include "model/power_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/device.h"
#include "power_fixture.h"
#include "device_registers.h"

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

using namespace test;

// Each expected figure is a plain sum of shares from the test profile, so a failing row points at
// one share. The rows imply RUN costs 1600 uA plus 50 uA per MHz of core clock: 48 MHz gives 1600
// + 2400 = 4000 uA, and 8 MHz gives 1600 + 400 plus 100 for the LIRC = 2100 uA. No device is
// involved; the states are filled in by hand.
TEST(PowerModelTest, SupplyCurrentOfStatesWorkedOutByHand) {
    const PowerProfile p = testProfile();
    const auto state = [](SmcMode mode, std::uint32_t core, std::uint32_t bus, std::vector<ClockSource> sources) {
        PowerState s;
        s.mode = mode;
        s.coreHz = core;
        s.busHz = bus;
        // The enumerator's value is the bit number in the sources mask, so the order of the list
        // does not matter and naming a source twice changes nothing.
        for (const ClockSource c : sources)
            s.sources = static_cast<std::uint8_t>(s.sources | (1U << static_cast<unsigned>(c)));
        return s;
    };
    // An open gate costs in proportion to the bus clock, here 2 uA per MHz x 24 MHz = 48 uA, and a
    // frame on the line adds a flat 100 uA. With RUN at 4000 uA and the HIRC at 500 uA the row
    // expects 4648 uA.
    PowerState lpuartBusy = state(SmcMode::Run, 48'000'000, 24'000'000, {ClockSource::Hirc});
    lpuartBusy.gates = 1U << static_cast<unsigned>(Peripheral::Lpuart0);
    lpuartBusy.lpuartActive = 1;
    // In VLLS3 the core and bus clocks are 0, so what remains is 2 uA for the mode, 1 uA for the
    // RTC oscillator, 1 uA fixed for the LCD and the part that follows the frame rate.
    PowerState glass = state(SmcMode::Vlls3, 0, 0, {ClockSource::RtcOscillator});
    glass.lcdOn = true;
    glass.lcdClockHz = 32768;
    glass.lcdFrameDivisor = 768;  // 42.67 Hz: 30 nA/Hz of it is 1.28 uA
    const struct {
        const char* what;
        PowerState state;
        // Currents are compared for equality, without a tolerance. That works because 30 nA/Hz x
        // 32768 / 768 is exactly 1280 nA although the frame rate itself is not a whole number.
        Attoamps expected;
    } cases[] = {
        {"RUN at the reference clock", state(SmcMode::Run, 48'000'000, 24'000'000, {}), uA(4000)},
        {"RUN at 8 MHz with the LIRC", state(SmcMode::Run, 8'000'000, 4'000'000, {ClockSource::Lirc8MHz}), uA(2100)},
        {"RUN at 0 MHz is the fixed part", state(SmcMode::Run, 0, 0, {}), uA(1600)},
        {"WAIT at 48 MHz with the HIRC", state(SmcMode::Wait, 48'000'000, 24'000'000, {ClockSource::Hirc}), uA(2500)},
        {"VLPR at 2 MHz", state(SmcMode::Vlpr, 2'000'000, 1'000'000, {ClockSource::Lirc2MHz}), uA(190)},
        {"VLLS3 with the RTC oscillator", state(SmcMode::Vlls3, 0, 0, {ClockSource::RtcOscillator}), uA(3)},
        {"every source", state(SmcMode::Stop, 0, 0, {ClockSource::Hirc, ClockSource::Lirc8MHz, ClockSource::Lirc2MHz,
                                                      ClockSource::Osc0, ClockSource::RtcOscillator}),
         uA(100 + 500 + 100 + 40 + 3 + 1)},
        {"an LPUART gate at 24 MHz and a frame", lpuartBusy, uA(4000 + 500 + 48 + 100)},
        {"the LCD at 42.67 Hz in VLLS3", glass, uA(2 + 1 + 1) + nA(1280)},
    };
    for (const auto& c : cases) EXPECT_EQ(supplyCurrent(p, c.state), c.expected) << c.what;
}

// Walks one device from reset through RUN at 48 MHz and VLPR into VLPS. A PowerState is a
// snapshot, so it has to be sampled again after the registers change.
TEST(PowerModelTest, SampledStatesFollowTheRegisters) {
    Bench b;
    PowerState s = samplePowerState(b.device);
    EXPECT_EQ(s.mode, SmcMode::Run);
    EXPECT_EQ(s.coreHz, 8'000'000U) << "out of reset the core runs from the LIRC";
    EXPECT_EQ(s.busHz, 4'000'000U);
    EXPECT_TRUE(s.has(ClockSource::Lirc8MHz));
    EXPECT_FALSE(s.has(ClockSource::Hirc));
    EXPECT_EQ(s.gates, 0U);

    b.run48MHz();
    // The gates are changed by reading the register with peek and writing it back with one more
    // bit, which leaves the gates opened earlier as they were.
    b.write(reg::SIM_SCGC5, 4, b.peek(reg::SIM_SCGC5) | kGateLcd);
    b.write(reg::SIM_SCGC6, 4, b.peek(reg::SIM_SCGC6) | kGateRtc);
    b.write(reg::RTC_CR, 4, 0x100);
    // The oscillator is given its start-up time before the LCD is switched on, so that the frame
    // rate checked below has a 32768 Hz clock to be derived from: 32768 / 768 = 42.67 Hz.
    b.after(kCrystalStartupPs);
    b.write(reg::LCD_GCR, 4, 0x08900293U);  // the demo's LCD set-up, LCDEN set
    s = samplePowerState(b.device);
    EXPECT_EQ(s.coreHz, 48'000'000U);
    EXPECT_TRUE(s.has(ClockSource::Hirc));
    EXPECT_FALSE(s.has(ClockSource::Lirc8MHz)) << "IRCLKEN is clear and the LIRC no longer clocks the core";
    EXPECT_TRUE(s.has(ClockSource::RtcOscillator));
    EXPECT_TRUE(s.gateOpen(Peripheral::Lcd));
    EXPECT_TRUE(s.gateOpen(Peripheral::Rtc));
    EXPECT_TRUE(s.lcdOn);
    EXPECT_DOUBLE_EQ(s.lcdFrameHz(), 32768.0 / (6 * 128)) << "LCLK 2: a frame of (4 + 2) x 128 clocks";

    // SMC PMCTRL tells the low-power modes apart.
    b.write(reg::SMC_PMPROT, 1, 0x2A);
    b.write(reg::SMC_PMCTRL, 1, 0x40);  // RUNM = VLPR
    EXPECT_EQ(samplePowerState(b.device).mode, SmcMode::Vlpr);
    // This write also takes RUNM back to 0, so the stop below is entered from RUN and not from
    // VLPR.
    b.write(reg::SMC_PMCTRL, 1, 0x02);  // STOPM = VLPS
    b.write(reg::SCB_SCR, 4, 0x04);
    // The device's own PowerMode reports a plain Stop here; that the stop is VLPS shows only in
    // the sampled SmcMode, which takes PMCTRL into account.
    ASSERT_EQ(b.device.sleep(), PowerMode::Stop);
    s = samplePowerState(b.device);
    EXPECT_EQ(s.mode, SmcMode::Vlps);
    EXPECT_EQ(s.coreHz, 0U) << "the stop modes stop the clocks";
    EXPECT_FALSE(s.has(ClockSource::Hirc));
    EXPECT_TRUE(s.lcdOn) << "LCDSTP is clear: the glass is driven in the stop";
}

// A timeline of device states driven through the bus, and what it costs.
struct Timeline {
    const char* what;
    // Gets a new bench with the power model already attached, so the charge includes whatever
    // happens from the first call on.
    std::function<void(Bench&)> drive;
    Charge charge;                 // over the whole run
    // The two add up to the whole run, because no timeline in the table spends time in another
    // mode.
    std::uint64_t runPs, vlls3Ps;  // time in RUN and in VLLS3
    // Empty for a timeline without a wake-up reset; the stretch after the last reset belongs to
    // the open cycle and is not listed here.
    std::vector<Charge> cycles;    // of each complete wake cycle
};

// Charge is current times time, summed over stretches of constant current, and is compared
// exactly. A change logged late, a stretch counted twice or a rounding error that builds up would
// all show as a difference.
TEST(PowerModelTest, ChargeOfTimelinesWorkedOutByHand) {
    const Timeline timelines[] = {
        {"constant: 1 s at 8 MHz with the LIRC (2.1 mA)",
         [](Bench& b) { b.after(kPsPerSecond); }, nC(2'100'000), kPsPerSecond, 0, {}},
        {"a step: the LPUART0 gate opens after 0.5 s (8 uA at a 4 MHz bus)",
         [](Bench& b) {
             b.after(kPsPerSecond / 2);
             // From here the current is 2108 uA instead of 2100 uA, and half a second of it is
             // 1054 uC, the second term of the expected charge.
             b.write(reg::SIM_SCGC5, 4, b.peek(reg::SIM_SCGC5) | kGateLpuart0);
             b.after(kPsPerSecond / 2);
         },
         nC(1'050'000 + 1'054'000), kPsPerSecond, 0, {}},
        {"many short states: the gate toggled every microsecond, 1000 times",
         [](Bench& b) {
             // The gate is closed for the first microsecond, open for the second and so on, which
             // makes 500 us open. That adds 8 uA x 500 us = 4 nC to the 2.1 mA x 1 ms = 2100 nC of
             // the rest.
             for (int i = 0; i < 1000; ++i) {
                 b.after(kPsPerUs);
                 b.write(reg::SIM_SCGC5, 4, b.peek(reg::SIM_SCGC5) ^ kGateLpuart0);
             }
         },
         nC(2'100 + 4), 1000 * kPsPerUs, 0, {}},
        {"a clock change: 1 s at 8 MHz, then 1 s at 48 MHz from the HIRC (4.5 mA)",
         [](Bench& b) {
             b.after(kPsPerSecond);
             // The switch takes no simulated time, as the expected 2 s in RUN show, so there is no
             // stretch at an intermediate current to account for.
             b.run48MHz();
             b.after(kPsPerSecond);
         },
         nC(2'100'000 + 4'500'000), 2 * kPsPerSecond, 0, {}},
        {"a wake-up reset: 0.5 s up with the RTC's oscillator, 1 s in VLLS3 (3 uA), 0.5 s up again",
         [](Bench& b) {
             // Up, the current is 2100 + 1 uA for the RTC oscillator, so half a second costs
             // 1050.5 uC, and 1 s in VLLS3 costs 3 uC. The reset closes the cycle at 1053.5 uC;
             // the half second that follows counts in the total but in no complete cycle.
             b.wakeCycle();
             b.after(kPsPerSecond / 2);
         },
         nC(1'050'500 + 3'000 + 1'050'500), kPsPerSecond, kPsPerSecond, {nC(1'050'500 + 3'000)}},
    };
    for (const Timeline& t : timelines) {
        Bench b;
        PowerModel power(b.device, testProfile());
        t.drive(b);
        const EnergyBreakdown e = power.run();
        EXPECT_TRUE(e.total.charge == t.charge) << t.what << ": " << coulombs(e.total.charge) * 1e6 << " uC, expected "
                                                << coulombs(t.charge) * 1e6;
        EXPECT_EQ(e.mode(SmcMode::Run).timePs, t.runPs) << t.what;
        EXPECT_EQ(e.mode(SmcMode::Vlls3).timePs, t.vlls3Ps) << t.what;
        // The model was attached before time moved, so its total has to cover the device's whole
        // time without gaps or overlaps.
        EXPECT_EQ(e.total.timePs, b.device.nowPs()) << t.what;
        // Stops the test on a wrong count, since the loop below indexes the model's cycles by the
        // expected number.
        ASSERT_EQ(power.cycles().size(), t.cycles.size()) << t.what;
        for (std::size_t i = 0; i < t.cycles.size(); ++i)
            EXPECT_TRUE(power.cycles()[i].energy.total.charge == t.cycles[i])
                << t.what << ": cycle " << i << " " << coulombs(power.cycles()[i].energy.total.charge) * 1e6 << " uC";
    }
}

// What changes the current, each seen at the moment it happens.
TEST(PowerModelTest, EveryKindOfChangeIsSeenWhenItHappens) {
    Bench b;
    PowerModel power(b.device, testProfile());
    // Compares the model's running figure with one worked out afresh from the registers, and the
    // time of the last logged change with the present. When two steps share one instant the time
    // alone cannot tell them apart, and the comparison of the currents does.
    const auto expectSeen = [&](const char* what) {
        EXPECT_EQ(power.current(), supplyCurrent(power.profile(), samplePowerState(b.device))) << what;
        EXPECT_EQ(power.changes().back().timePs, b.device.nowPs()) << what << ": the change is logged at its time";
    };

    // Moves time off zero, so that an entry logged when the model was built cannot pass for the
    // first change.
    b.after(kPsPerMs);
    b.write(reg::SIM_SCGC5, 4, b.peek(reg::SIM_SCGC5) | kGateLpuart0 | kGateLcd | (1U << 9));
    expectSeen("clock gates");
    b.write(reg::MCG_MC, 1, 0x80);
    expectSeen("the HIRC switched on");
    b.write(reg::MCG_C1, 1, 0x00);
    expectSeen("the core clock switched to the HIRC");
    b.after(kPsPerMs);
    b.write(reg::MCG_C2, 1, 0x05);  // EREFS0: OSC0 oscillates on its crystal
    b.write(reg::OSC0_CR, 1, 0x80);
    expectSeen("OSC0 started");
    const std::uint64_t oscillatorOn = b.device.nowPs();
    // This millisecond separates the two crystals: OSC0 will be ready 1 ms before the RTC's
    // oscillator, which is started below. The time of the change then tells which of them began to
    // clock the LCD.
    b.after(kPsPerMs);
    b.write(reg::LCD_GCR, 4, 0x08900293U);
    expectSeen("the LCD switched on");
    EXPECT_EQ(power.state().lcdClockHz, 0U) << "no 32 kHz clock yet";
    b.write(reg::SIM_SCGC6, 4, b.peek(reg::SIM_SCGC6) | kGateRtc);
    b.write(reg::RTC_CR, 4, 0x100);
    expectSeen("the RTC's oscillator started");
    b.after(kCrystalStartupPs);
    EXPECT_EQ(power.changes().back().timePs, oscillatorOn + kCrystalStartupPs) << "OSC0's crystal clocks the LCD from then";
    EXPECT_DOUBLE_EQ(power.state().lcdFrameHz(), 32768.0 / 768);
    const Attoamps slowFrames = power.current();
    b.write(reg::LCD_GCR, 4, 0x08900293U & ~(0x7U << 3));  // LCLK 0
    expectSeen("the LCD's frame rate");
    // The 128 / 3 is 42.67 Hz, multiplied before it is divided so that the difference is exact:
    // 1920 - 1280 = 640 nA.
    EXPECT_EQ(power.current() - slowFrames, nA(30) * 64 - nA(30) * 128 / 3) << "30 nA/Hz from 42.67 Hz to 64 Hz";

    // A frame out of LPUART0: active from the DATA write to the end of its stop bit.
    b.write(reg::SIM_SOPT2, 4, 1U << 26);
    // The divisors are 31 + 1 = 32 samples a bit and 13, so a bit lasts 416 clocks of the 48 MHz
    // source, about 115385 baud.
    b.write(reg::LPUART0_BAUD, 4, (31U << 24) | 13U);
    b.write(reg::LPUART0_CTRL, 4, 1U << 19);
    const Attoamps idle = power.current();
    const Attoamps active = power.profile().peripheral(Peripheral::Lpuart0).active;
    b.write(reg::LPUART0_DATA, 4, 0x55);
    expectSeen("a frame starts");
    EXPECT_EQ(power.current(), idle + active);
    const std::uint64_t started = b.device.nowPs();
    // Ten bits, start and stop included, are 4160 clocks or 86.67 us. The division drops the
    // fraction of a picosecond, and the checks 1 ps before the end and at the end rely on the
    // model rounding down in the same way.
    const std::uint64_t frame = 10 * 32 * 13 * kPsPerSecond / 48'000'000;
    b.device.advanceTo(started + frame - 1);
    EXPECT_EQ(power.current(), idle + active);
    b.device.advanceTo(started + frame);
    EXPECT_EQ(power.current(), idle) << "the frame has ended";
    EXPECT_EQ(power.changes().back().timePs, started + frame);

    // A frame into LPUART0 from the terminal, once the pins carry it.
    b.write(reg::PORTA_PCR(1), 4, 0x200U);
    b.write(reg::PORTA_PCR(2), 4, 0x200U);
    b.write(reg::LPUART0_CTRL, 4, (1U << 19) | (1U << 18));
    // Taken after the pins and the receiver are set up, so that the count below covers the
    // received frame alone.
    const std::size_t before = power.changes().size();
    b.board.terminal().type("x");
    b.after(kPsPerMs);
    ASSERT_EQ(power.changes().size(), before + 2) << "the receiver's frame starts and ends";
    EXPECT_EQ(power.changes()[before].current, idle + active);
    EXPECT_EQ(power.changes()[before + 1].current, idle);
    EXPECT_NEAR(static_cast<double>(power.changes()[before + 1].timePs - power.changes()[before].timePs),
                9.5 * 32 * 13 * 1e12 / 48e6, 1e12 / 115200.0) << "from the start bit to the stop bit's sample";
}

// The charge of a phase is also priced as if its RUN time had been spent in another mode:
// instead[0] is WAIT and instead[1] is VLPR.
TEST(PowerModelTest, PhasesSplitTheChargeAndTellWhatTheirRunTimeWouldCostElsewhere) {
    Bench b;
    PowerModel power(b.device, testProfile(), {"busy", "idle"});
    EXPECT_EQ(power.phase(), 0U);
    b.after(kPsPerSecond);  // 2.1 mA in RUN at 8 MHz with the LIRC
    // The phase changes before the sleep and no time passes in between, so the whole second in
    // WAIT falls into phase 1.
    power.setPhase(1);
    ASSERT_EQ(b.device.sleep(), PowerMode::Sleep);
    b.after(kPsPerSecond);  // WAIT at 8 MHz: 2 mA - 40 x 25 uA + 100 uA = 1.1 mA
    const EnergyBreakdown e = power.run();
    ASSERT_EQ(e.phases.size(), 2U);
    EXPECT_TRUE(e.phases[0].tally.charge == nC(2'100'000));
    EXPECT_TRUE(e.phases[1].tally.charge == nC(1'100'000));
    EXPECT_TRUE(e.mode(SmcMode::Wait).charge == nC(1'100'000));
    // The busy second in WAIT: 1.1 mA; in VLPR at its 4 MHz from the LIRC at
    // 8 MHz: 200 uA + 100 uA.
    EXPECT_TRUE(e.phases[0].instead[0] == nC(1'100'000)) << coulombs(e.phases[0].instead[0]) * 1e6;
    EXPECT_TRUE(e.phases[0].instead[1] == nC(300'000)) << coulombs(e.phases[0].instead[1]) * 1e6;
    EXPECT_TRUE(e.phases[1].instead[0] == e.phases[1].tally.charge) << "time not in RUN stays as it was";
    EXPECT_DOUBLE_EQ(e.phases[0].tally.averageAmps(), 2.1e-3);
    EXPECT_EQ(power.changes().back().phase, 1U) << "a change of phase is logged";
}

// The same facts reach a caller in two ways: by asking the model for current(), run() and
// openCycle(), or through the changed and cycleCompleted signals.
TEST(PowerModelTest, FrontEndsPollOrSubscribe) {
    Bench b;
    PowerModel power(b.device, testProfile());
    std::vector<Attoamps> currents;
    std::vector<std::uint64_t> cyclesEnded;
    power.changed.connect([&](const PowerChange& c) { currents.push_back(c.current); });
    power.cycleCompleted.connect([&](const WakeCycle& c) { cyclesEnded.push_back(c.endPs); });
    b.run48MHz();
    ASSERT_FALSE(currents.empty());
    EXPECT_EQ(currents.back(), uA(4500));
    EXPECT_EQ(power.current(), uA(4500));
    b.after(kPsPerSecond);
    // Nothing has changed since the clock switch, so this second is in no closed stretch yet;
    // run() has to add it at the moment of the call.
    EXPECT_TRUE(power.run().total.charge == nC(4'500'000)) << "the open stretch counts up to the present";
    EXPECT_TRUE(power.openCycle().energy.total.charge == nC(4'500'000));
    // The reset ends the open cycle and starts the next at the same instant, so the end reported
    // to the subscriber and the new startPs are both 1 s.
    b.device.reset(ResetKind::VllsWakeup);
    EXPECT_EQ(cyclesEnded, std::vector<std::uint64_t>{kPsPerSecond});
    ASSERT_EQ(power.cycles().size(), 1U);
    EXPECT_EQ(power.openCycle().startPs, kPsPerSecond);
}

// The first model is destroyed while the device lives on, and the events that follow must reach
// the second model alone. Its charge of 4.5 mA x 1 s and its single cycle show that it still works
// normally.
TEST(PowerModelTest, ADeviceOutlivesItsPowerModels) {
    Bench b;
    { PowerModel gone(b.device, testProfile()); }
    PowerModel power(b.device, testProfile());
    b.run48MHz();  // the first model's slots find it gone
    b.after(kPsPerSecond);
    b.device.reset(ResetKind::VllsWakeup);
    EXPECT_TRUE(power.run().total.charge == nC(4'500'000));
    EXPECT_EQ(power.cycles().size(), 1U);
}

}  // namespace
}  // namespace tdr71x::model
