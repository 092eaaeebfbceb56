// A recorded session written as a scenario reads back as the same steps at
// the same times, whatever its length.
#include "run/scenario_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "run/script.h"
#include "text/numbers.h"

namespace tdr71x::run {
namespace {

using model::kPsPerSecond;

// The times of the steps, from the delays before them.
std::vector<std::uint64_t> stepTimes(const Script& s) {
    std::vector<std::uint64_t> times;
    std::uint64_t at = 0;
    for (const Step& step : s.steps) {
        if (const auto* d = std::get_if<Delay>(&step)) at += d->ps;
        else times.push_back(at);
    }
    times.push_back(at);  // the end
    return times;
}

TEST(ScenarioRecording, ReadsBackAsTheSameStepsAtTheSameTimes) {
    ScenarioRecording r;
    r.typed(1'005'342'124'999ULL, "2");
    r.resetPressed(42 * kPsPerSecond + 7);
    r.typed(56 * kPsPerSecond + 123'456, "x\r");
    const Script s = parseScenario(r.scenario("image.elf", 57 * kPsPerSecond), "recorded.yaml");
    EXPECT_EQ(stepTimes(s), (std::vector<std::uint64_t>{1'005'342'124'999ULL, 42 * kPsPerSecond + 7,
                                                        56 * kPsPerSecond + 123'456, 57 * kPsPerSecond}));
    EXPECT_EQ(std::get<TypeText>(s.steps[1]).bytes, "2");
    EXPECT_TRUE(std::holds_alternative<PressReset>(s.steps[3]));
    EXPECT_EQ(s.timeoutPs, 58 * kPsPerSecond) << "a second more than the session";
}

// A session as fast as possible that idled at a prompt can pass millions of
// seconds of virtual time after the last key: its replay ends at the longest
// timeout a scenario may have, its steps done by then.
TEST(ScenarioRecording, ASessionLongerThanAScenarioMayBeStillReadsBack) {
    ScenarioRecording r;
    const std::uint64_t typedAt = 500'000ULL * kPsPerSecond + 3 * model::kPsPerMs;
    r.typed(typedAt, "5");
    const std::string text = r.scenario("image.elf", 4'173'951ULL * kPsPerSecond);
    const Script s = parseScenario(text, "recorded.yaml");
    EXPECT_EQ(stepTimes(s), (std::vector<std::uint64_t>{typedAt, text::kMaxDurationPs - kPsPerSecond}))
        << "the steps end within the timeout";
    EXPECT_EQ(s.timeoutPs, text::kMaxDurationPs);
    EXPECT_NE(text.find("its replay ends at the longest timeout"), std::string::npos) << text;
}

}  // namespace
}  // namespace tdr71x::run
