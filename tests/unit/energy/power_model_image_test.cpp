// The power model on the demo's flash image, through a whole cycle with '9':
// at every bus access the model's state is the device's (no change goes
// unseen between its notifications), the phases follow the dialogue, and the
// cycle's charge is its phases' and its modes'.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "emu/emu_core.h"
#include "model/board.h"
#include "model/power_model.h"
#include "run/cycle_phases.h"
#include "run/power_profile_file.h"

namespace tdr71x::run {
namespace {

using model::kPsPerMs;
using model::kPsPerSecond;

// The run is driven by callbacks: the terminal's text decides when '9' is typed and when the core
// stops, while two observers record what the power model does. The checks come after the run.
TEST(PowerModelImage, FollowsTheDeviceThroughACycleWithNine) {
    if (!std::filesystem::exists(TDR71X_IMAGE))
        GTEST_FAIL() << TDR71X_IMAGE << " is missing: build the target preset first";
    // Both texts are compared whole and by length, so they must match the firmware's output to the
    // byte; otherwise nothing is typed and the run ends at its time limit.
    const std::string banner = "slcd low power example.\r\n";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    const emu::FirmwareImage image = emu::FirmwareImage::load(TDR71X_IMAGE);
    model::Board board;
    model::Device& device = board.device();
    device.accessLog().setEnabled(false);
    model::PowerModel power(device, defaultPowerProfile(), CyclePhases::names());
    CyclePhases phases(board, power);
    emu::EmuCore core(device);
    core.load(image);
    core.reset();

    // Mismatches are counted, not asserted one by one, so a model that falls behind gives a single
    // failure with the total.
    std::uint64_t accesses = 0, behind = 0;
    device.addAccessObserver([&](const model::ObservedAccess&) {
        ++accesses;
        if (!(power.state() == model::samplePowerState(device))) ++behind;
    });
    std::vector<std::pair<std::uint64_t, std::size_t>> phaseSeen;
    power.changed.connect([&](const model::PowerChange& c) {
        // Changes within one phase are folded together, so each entry holds the time of the first
        // change seen in that phase.
        if (phaseSeen.empty() || phaseSeen.back().second != c.phase) phaseSeen.emplace_back(c.timePs, c.phase);
    });
    model::Terminal& terminal = board.terminal();
    // 0 means not yet seen; it keeps each step below to its first occurrence.
    std::uint64_t promptStart = 0, typedAt = 0;
    terminal.byteReceived.connect([&](const model::TerminalByte& b) {
        const std::string text = terminal.text();
        // One byte more than the banner is the first byte of the prompt.
        if (text.size() == banner.size() + 1 && !promptStart) promptStart = b.endPs;
        if (text == banner + prompt && !typedAt) {
            typedAt = device.nowPs() + 2 * kPsPerMs;
            // Typing is put on the device's clock 2 ms ahead, so it does not happen inside this
            // callback.
            device.clock().at(typedAt, [&] { terminal.type("9"); });
        }
        // The second banner and prompt appear only after the wake-up, so the stop comes with one
        // full cycle behind it.
        if (text == banner + prompt + "9\r\n" + banner + prompt) core.requestStop();
    });
    const emu::Halt halt = core.runUntil(30 * kPsPerSecond);
    ASSERT_EQ(halt.reason, emu::HaltReason::StopRequested) << halt.describe() << "; " << terminal.text();

    // Without accesses the next check would pass having compared nothing.
    EXPECT_GT(accesses, 1000U);
    EXPECT_EQ(behind, 0U) << "accesses at which the model's state was not the device's";

    // Boot, prompt, display, sleep, then boot again after the wake-up.
    std::vector<std::size_t> order;
    for (const auto& [t, p] : phaseSeen) order.push_back(p);
    // Must hold before phaseSeen is indexed up to 4 below.
    ASSERT_EQ(order, (std::vector<std::size_t>{CyclePhases::Boot, CyclePhases::Prompt, CyclePhases::Display,
                                               CyclePhases::Sleep, CyclePhases::Boot, CyclePhases::Prompt}));
    EXPECT_EQ(phaseSeen[1].first, promptStart) << "the prompt's first byte";
    EXPECT_GT(phaseSeen[2].first, typedAt) << "the firmware reads the character after it arrives";
    EXPECT_LT(phaseSeen[2].first, typedAt + kPsPerMs);

    ASSERT_EQ(power.cycles().size(), 1U);
    const model::WakeCycle& cycle = power.cycles()[0];
    EXPECT_EQ(cycle.endPs, phaseSeen[4].first) << "the cycle ends with the wake-up reset";
    // Phases and modes are two ways to split the same cycle, so each sum must equal the total
    // exactly, with no tolerance.
    model::Charge phaseSum = 0, modeSum = 0;
    std::uint64_t phaseTime = 0;
    for (const model::PhaseTally& p : cycle.energy.phases) {
        phaseSum += p.tally.charge;
        phaseTime += p.tally.timePs;
    }
    for (const model::Tally& m : cycle.energy.modes) modeSum += m.charge;
    EXPECT_TRUE(phaseSum == cycle.energy.total.charge);
    EXPECT_TRUE(modeSum == cycle.energy.total.charge);
    EXPECT_EQ(phaseTime, cycle.endPs - cycle.startPs);
    // The Sleep phase has to begin and end with VLLS3; a phase switched early or late would make
    // the two times differ.
    EXPECT_EQ(cycle.energy.phases[CyclePhases::Sleep].tally.timePs, cycle.energy.mode(model::SmcMode::Vlls3).timePs);
    EXPECT_EQ(cycle.energy.mode(model::SmcMode::Run).timePs + cycle.energy.mode(model::SmcMode::Vlls3).timePs,
              cycle.endPs - cycle.startPs)
        << "the demo polls: it never waits in WAIT or STOP";
}

}  // namespace
}  // namespace tdr71x::run
