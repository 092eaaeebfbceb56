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

// Bytes lost in the session (typed into a sleep, say) are marked so in their
// steps, where they were among the bytes typed at that time: the replay loses
// them the same way and passes.
TEST(ScenarioRecording, BytesLostInTheSessionAreExpectedLostInTheReplay) {
    ScenarioRecording r;
    r.typed(2 * kPsPerSecond, "ab", 0);
    r.typed(2 * kPsPerSecond, "c", 2);  // at the same time: the same step
    r.typed(3 * kPsPerSecond, "d", 3);
    r.lost(1);
    r.lost(2);
    r.lost(7);  // a byte the recording never saw (typed in the browser and lost): nothing to mark
    const Script s = parseScenario(r.scenario("image.elf", 4 * kPsPerSecond), "recorded.yaml");
    std::vector<std::pair<std::string, bool>> typed;
    for (const Step& step : s.steps)
        if (const auto* t = std::get_if<TypeText>(&step)) typed.emplace_back(t->bytes, t->lossExpected);
    EXPECT_EQ(typed, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"bc", true}, {"d", false}}));
    EXPECT_EQ(stepTimes(s), (std::vector<std::uint64_t>{2 * kPsPerSecond, 2 * kPsPerSecond, 3 * kPsPerSecond,
                                                        4 * kPsPerSecond}));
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
