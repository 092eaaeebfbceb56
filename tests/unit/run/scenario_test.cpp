// Scenario files: what they may say, and every way YAML can be malformed or
// ambiguous refused with file:line:column, never read in some other sense.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "refusal.h"
#include "run/script.h"

namespace tdr71x::run {
namespace {

// The lambda drops the parsed Script, so what comes back to the tests is the refusal's text alone.
// "s.yaml" is a label here, not a file that is opened, and the expected messages below begin with
// it.
std::string refusal(const std::string& text) {
    return test::refusal<ScenarioError>([&] { parseScenario(text, "s.yaml"); });
}

TEST(Scenario, StepsAndTheirFaults) {
    // The steps cover both ways of writing a fault, a bare name and a map with a byte. The quoting
    // is doubled up: C++ takes off one layer of backslashes, and YAML then reads '' inside single
    // quotes as one apostrophe and \" inside double quotes as one quote.
    const Script s = parseScenario(
        "name: 'it''s \"all\" here'\n"
        "timeout: 20s\n"
        "fail-text: [ASSERT, \"oops\"]\n"
        "steps:\n"
        "  - wait-serial: \"a \\\"quoted\\\" prompt\"\n"
        "  - write-serial-fault: break\n"
        "  - write-serial-fault: {fault: overrun, byte: 0x37}\n"
        "  - write-serial-fault: framing\n"
        "  - delay: 1.5s\n"
        "  - expect-glass: {text: \"7777\", within: 2s}\n",
        "s.yaml");
    EXPECT_EQ(s.name, "it's \"all\" here");
    EXPECT_EQ(s.timeoutPs, 20 * model::kPsPerSecond);
    EXPECT_EQ(s.failTexts, (std::vector<std::string>{"ASSERT", "oops"}));
    // Fatal, unlike the checks around it: the lines below index into the steps, which a shorter
    // list would not allow.
    ASSERT_EQ(s.steps.size(), 6U);
    EXPECT_EQ(s.file, "s.yaml");
    EXPECT_EQ(s.stepLines, (std::vector<int>{5, 6, 7, 8, 9, 10})) << "each step's line, for the reports";
    EXPECT_EQ(std::get<WaitText>(s.steps[0]).text, "a \"quoted\" prompt");
    // Indices count from 0 over the whole list of steps, so fault(1) is the second step. std::get
    // throws if the step there is of another kind, which fails the test instead of reading a wrong
    // value.
    const auto fault = [&](std::size_t i) { return std::get<TypeFault>(s.steps[i]); };
    EXPECT_EQ(fault(1).fault, model::FrameFault::Break);
    EXPECT_EQ(fault(2).fault, model::FrameFault::Overrun);
    EXPECT_EQ(fault(2).byte, 0x37);
    EXPECT_EQ(fault(3).byte, 0) << "a framing fault sends a zero byte unless told otherwise";
    EXPECT_EQ(describe(s.steps[1]), "send a break");
    // The byte is described as the character it stands for: 0x37 is "7" in ASCII. The break in the
    // step before it is described with no byte.
    EXPECT_EQ(describe(s.steps[2]), "type \"7\" with overrun");
}

// Columns count from 1 and point at the offending token: in the first case "name: " fills columns
// 1 to 6, so the open quote is at 7. A repeated key is reported at its second appearance, with the
// line of the first. The unclosed list is the exception: it is reported at 2:1, where the input
// ran out, not at its bracket.
TEST(Scenario, MalformedOrAmbiguousYamlIsRefusedWhereItIs) {
    const struct {
        // A std::string and not a char pointer, because the nesting case builds its text at run
        // time. There the root map is the first level and the brackets start at column 8, so the
        // one at column 23 is the sixteenth bracket and the seventeenth level, one more than
        // allowed.
        std::string text;
        std::string says;
    } cases[] = {
        // yaml-cpp reads an open quote on to the end of the file.
        {"name: \"abc\nsteps:\n  - delay: 1\n", "s.yaml:1:7: a quote (\") that is never closed"},
        {"steps:\n  - wait-serial: 'it''s\n  - delay: 1\n", "s.yaml:2:18: a quote (') that is never closed"},
        {"steps:\n  - wait-serial: \"ends in \\\"\n", "s.yaml:2:18: a quote (\") that is never closed"},
        // yaml-cpp joins or keeps the last of repeated keys.
        {"steps:\n  - delay: 1\nsteps:\n  - delay: 2\n", "s.yaml:3:1: the key \"steps\" a second time (first on line 1)"},
        {"steps:\n  - expect-glass: {text: \"1111\", text: \"2222\"}\n",
         "s.yaml:2:34: the key \"text\" a second time (first on line 2)"},
        {"steps: " + std::string(5000, '[') + std::string(5000, ']') + "\n", "s.yaml:1:23: nested deeper than 16 levels"},
        {"? {a: 1}\n: x\nsteps:\n  - delay: 1\n", "s.yaml:1:3: a key must be a text, not a map"},
        {"? [a]\n: x\n", "s.yaml:1:3: a key must be a text, not a list"},
        {": x\n", "s.yaml:1:1: a key must be a text, not nothing"},
        {"", "s.yaml:1:1: the file is empty: a scenario is a map with name, timeout and steps"},
        {"# only a comment\n", "s.yaml:1:1: the file is empty: a scenario is a map with name, timeout and steps"},
        {"steps:\n  - delay: 1\n---\nsteps:\n  - delay: 2\n", "s.yaml:3:1: a second document: a scenario is one document"},
        {"name: &n x\nsteps:\n  - wait-serial: *n\n", "s.yaml:1:7: an anchor: scenarios use no anchors and aliases"},
        {"name: !!str 5\n", "s.yaml:1:7: the tag \"tag:yaml.org,2002:str\": scenarios use no tags"},
        {"steps: [unclosed\n", "s.yaml:2:1: end of sequence flow not found"},
        {"- a\n- b\n", "s.yaml:1:1: a scenario is a map with name, timeout and steps"},
        {"name: x\n", "s.yaml:1:1: the scenario has no steps"},
        {"name: [x]\nsteps:\n  - delay: 1\n", "s.yaml:1:7: name must be a text, not a list"},
    };
    // Compares the whole message, so a change of wording fails here as much as a wrong position. A
    // failed case prints its YAML and the loop goes on to the next.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.text), c.says) << c.text;
}

// A misspelling near a known name gets a suggestion and the list of choices, while a distant one
// such as "fly" or "NAP" gets the list alone. The lists are spelled out in full, so a new step
// kind in them changes the messages expected for both "fly" and "dealy". The two steps that take a
// power mode accept different names: SLEEP is listed for expect-power, WAIT for
// expect-average-current.
TEST(Scenario, ValuesAreCheckedAsNumbersAndNamesWithTheirChoices) {
    const struct {
        std::string step;
        // A backslash in a quoted value is shown doubled, hence four in the C++ text where the
        // back-reference is refused. The repeat limit counts nested repeats multiplied together:
        // (a{50}){50} makes 50 * 50 = 2500, over 1000, though neither count is.
        std::string says;
    } cases[] = {
        {"delay: 1e7s", "s.yaml:2:12: delay \"1e7s\" is out of range: from 0 to 1000000 s"},
        {"delay: nan", "s.yaml:2:12: delay \"nan\" is not a finite duration"},
        {"delay: -5ms", "s.yaml:2:12: delay \"-5ms\" is out of range: from 0 to 1000000 s"},
        {"delay: soon", "s.yaml:2:12: delay \"soon\" is not a duration (for example 250, 250ms, 9s)"},
        {"delay:", "s.yaml:2:5: delay must be a duration (for example 250, 250ms, 9s)"},
        {"expect-power: {mode: RUN, within: 1e300}",
         "s.yaml:2:39: within \"1e300\" is out of range: from 0 to 1000000 s"},
        {"expect-power: NAP", "s.yaml:2:19: unknown power mode \"NAP\" (RUN, SLEEP, STOP, VLLS3)"},
        {"write-serial-fault: parity",
         "s.yaml:2:25: a parity fault needs a parity bit, and the console's line is 8N1 (framing, noise, break, overrun)"},
        {"write-serial-fault: glitch", "s.yaml:2:25: unknown fault \"glitch\" (framing, noise, break, overrun)"},
        {"write-serial-fault: {fault: noise, byte: 256}", "s.yaml:2:46: byte \"256\" is out of range: from 0 to 255"},
        {"write-serial-fault: {fault: noise, byte: '5'}", "s.yaml:2:46: byte \"5\" is in quotes: a byte is a number, 0 to 255 (0x35 for '5')"},
        {"write-serial-fault: {fault: break, byte: 0}", "s.yaml:2:46: a break carries no byte"},
        {"write-serial-fault: {fault: noise, bite: 1}",
         "s.yaml:2:40: unknown key \"bite\": did you mean \"byte\"? (fault, byte)"},
        {"fly: now", "s.yaml:2:5: unknown step \"fly\" (wait-serial, write-serial, write-serial-fault, delay, "
                     "expect-glass, expect-power, expect-reset, reset, expect-charge, expect-average-current, "
                     "expect-battery-life, expect-cycles)"},
        // Found at once, before the firmware prints anything.
        {"wait-serial: \"\"", "s.yaml:2:18: wait-serial: an empty text is on the console before anything is shown: "
                                "give the text"},
        // A misspelling near enough to a name is answered with it.
        {"dealy: 1s", "s.yaml:2:5: unknown step \"dealy\": did you mean \"delay\"? (wait-serial, write-serial, "
                      "write-serial-fault, delay, expect-glass, expect-power, expect-reset, reset, expect-charge, "
                      "expect-average-current, expect-battery-life, expect-cycles)"},
        {"expect-power: VLS3", "s.yaml:2:19: unknown power mode \"VLS3\": did you mean \"VLLS3\"? (RUN, SLEEP, STOP, VLLS3)"},
        {"expect-reset: wake-up", "s.yaml:2:19: unknown reset cause \"wake-up\": did you mean \"wakeup\"? (power-on, "
                                  "wakeup, watchdog, software)"},
        {"write-serial-fault: frameing", "s.yaml:2:25: unknown fault \"frameing\": did you mean \"framing\"? (framing, "
                                         "noise, break, overrun)"},
        // A regular expression: one of text or regex, POSIX extended, nothing that could run away.
        {"wait-serial: {text: a, regex: b}", "s.yaml:2:18: wait-serial takes one of \"text\" or \"regex\""},
        {"wait-serial: {}", "s.yaml:2:18: wait-serial takes one of \"text\" or \"regex\""},
        {"wait-serial: {regx: a}", "s.yaml:2:19: unknown key \"regx\": did you mean \"regex\"? (text, regex)"},
        {"wait-serial: {regex: \"(ab\"}",
         "s.yaml:2:26: the regular expression \"(ab\" is malformed: unmatched ( or \\("},
        {"wait-serial: {regex: \"(a)\\\\1\"}",
         "s.yaml:2:26: the regular expression \"(a)\\\\1\" has a back-reference (\\1), which is not allowed"},
        {"wait-serial: {regex: \"(a{50}){50}\"}",
         "s.yaml:2:26: the regular expression \"(a{50}){50}\" repeats more than 1000 times over"},
        {"expect-charge: 6 mC", "s.yaml:2:20: expect-charge takes a map, for example {max: 6 mC}"},
        {"expect-charge: {max: 6 mA}", "s.yaml:2:26: a charge \"6 mA\": a number of 0 or more and its unit (C, mC, uC, µC, nC)"},
        {"expect-charge: {max: -1 mC}", "s.yaml:2:26: a charge \"-1 mC\": a number of 0 or more and its unit (C, mC, uC, µC, nC)"},
        {"expect-charge: {cycle: 0, max: 1 mC}", "s.yaml:2:28: cycle \"0\" is out of range: from 1 to 1000000"},
        {"expect-charge: {cycle: 1, function: main, max: 1 mC}", "s.yaml:2:20: expect-charge: a cycle or a function, not both"},
        {"expect-charge: {cycle: 1}", "s.yaml:2:20: missing \"max\""},
        {"expect-average-current: {mode: NAP, max: 1 uA}",
         "s.yaml:2:36: unknown power mode \"NAP\" (RUN, WAIT, VLPR, VLPW, STOP, VLPS, LLS, VLLS3)"},
        {"expect-average-current: {phase: sleep, mode: RUN, max: 1 uA}",
         "s.yaml:2:29: expect-average-current: a phase or a mode, not both"},
        {"expect-battery-life: {min: 2 weeks}",
         "s.yaml:2:32: a time \"2 weeks\": a number of 0 or more and its unit (s, hours, days, years)"},
        {"expect-cycles: {self: true, max: 5}", "s.yaml:2:27: self needs a function"},
        {"expect-cycles: {function: main, self: yes, max: 5}", "s.yaml:2:43: self is true or false"},
        {"expect-cycles: {max: many}", "s.yaml:2:26: max \"many\" is not a whole number"},
        {"expect-cycles: {max: 5, limit: 3}", "s.yaml:2:29: unknown key \"limit\" (function, self, max)"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal("steps:\n  - " + c.step + "\n"), c.says) << c.step;
    // Never seen, as a text that shows a failure.
    const std::string never = "fail-text: an empty text is on the console before anything is shown: give the text";
    EXPECT_EQ(refusal("fail-text: ''\nsteps:\n  - delay: 1\n"), "s.yaml:1:12: " + never);
    // The position is that of the empty item, column 23, not of the list, which opens at column
    // 12.
    EXPECT_EQ(refusal("fail-text: [\"ASSERT\", \"\"]\nsteps:\n  - delay: 1\n"), "s.yaml:1:23: " + never);
    // Zero is refused for the timeout, though a delay's range includes it.
    EXPECT_EQ(refusal("timeout: 0\nsteps:\n  - delay: 1\n"),
              "s.yaml:1:10: timeout \"0\" is out of range: more than 0 and at most 1000000 s");
}

TEST(Scenario, BudgetsAndTheirFigures) {
    const Script s = parseScenario(
        "steps:\n"
        "  - expect-charge: {cycle: 2, max: 6 mC}\n"
        "  - expect-charge: {function: main, max: 1.5 uC}\n"
        "  - expect-average-current: {phase: sleep, cycle: 1, max: 5 uA}\n"
        "  - expect-battery-life: {min: 15 days}\n"
        "  - expect-cycles: {function: LPUART_WriteBlocking, self: true, max: 1200}\n"
        "  - expect-cycles: {max: 96000000}\n",
        "s.yaml");
    ASSERT_EQ(s.steps.size(), 6U);
    const auto& cycle = std::get<ExpectCharge>(s.steps[0]);
    EXPECT_EQ(cycle.cycle, 2U);
    // One mC is 10^27 units, so a unit is 10^-30 C. The cast has to come first: the product is
    // then worked out from left to right in model::Charge, whereas 10^18 * 10^9 in 64 bits would
    // wrap.
    EXPECT_EQ(cycle.max, static_cast<model::Charge>(6) * 1'000'000'000'000'000'000ULL * 1'000'000'000ULL);
    EXPECT_EQ(std::get<ExpectCharge>(s.steps[1]).function, "main");
    const auto& current = std::get<ExpectAverageCurrent>(s.steps[2]);
    EXPECT_EQ(current.phase, "sleep");
    // Currents and times are kept as floating point in amperes and seconds, so they are compared
    // with a tolerance of a few units in the last place. Charges and cycles are compared exactly.
    EXPECT_DOUBLE_EQ(current.maxAmps, 5e-6);
    // Days are turned into seconds: 15 * 86400 = 1296000.
    EXPECT_DOUBLE_EQ(std::get<ExpectBatteryLife>(s.steps[3]).minSeconds, 15 * 86400.0);
    EXPECT_TRUE(std::get<ExpectCycles>(s.steps[4]).self);
    // This step names no function, and its limit is still read as a plain whole number.
    EXPECT_EQ(std::get<ExpectCycles>(s.steps[5]).max, 96000000U);
    // Some step here needs the profile, though this check does not tell which. The last check of
    // the test gives the contrast: a charge budget with neither a cycle nor a function does
    // without it.
    EXPECT_TRUE(s.needsProfile());
    // Descriptions give the limit in the unit the scenario was written in, 6 mC, and not in the
    // units it is stored in.
    EXPECT_EQ(describe(s.steps[0]), "expect the charge of wake cycle 2 at most 6 mC");
    EXPECT_EQ(describe(s.steps[2]), "expect the average current in phase sleep of wake cycle 1 at most 5 uA");
    EXPECT_EQ(describe(s.steps[4]), "expect the cycles of LPUART_WriteBlocking itself at most 1200");
    EXPECT_FALSE(parseScenario("steps:\n  - expect-charge: {max: 1 C}\n", "s.yaml").needsProfile());
}

TEST(Scenario, LongTextsAreShortenedInMessagesAndDescriptions) {
    const std::string huge(100'000, 'x');
    const Script s = parseScenario("steps:\n  - wait-serial: \"" + huge + "\"\n", "s.yaml");
    const std::string d = describe(s.steps[0]);
    // The first 64 characters are kept, and the size in brackets is that of the full text, so a
    // reader can tell how much was cut.
    EXPECT_EQ(d, "wait for the console to show \"" + std::string(64, 'x') + "...\" (100000 bytes)");
    const std::string refused = refusal("steps:\n  - expect-power: " + huge + "\n");
    // A bound and not an exact text: a message that repeated the value whole would be over 100000
    // bytes long.
    EXPECT_LT(refused.size(), 200U) << refused;
    EXPECT_NE(refused.find("(100000 bytes)"), std::string::npos) << refused;

    // Nothing grows without bound: a file of many small values is refused, not kept.
    std::string many = "steps:\n";
    // Each line is a valid step by itself, a small map of one key and one value, so it is the
    // number of them that gets the file refused.
    for (int i = 0; i < 100'001; ++i) many += "  - delay: 1\n";
    // Looks for a part of the message, which leaves the position and the limit's figure free to
    // change.
    EXPECT_NE(refusal(many).find("values: not a scenario"), std::string::npos);
}

}  // namespace
}  // namespace tdr71x::run
