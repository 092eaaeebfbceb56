// The real flash image on the virtual board, through the tdr71x-sim command
// line: whole sleep cycles with their timing, a rejected character, a receive
// error, the one-liners, the report, and every kind of bad input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tdr71x::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSim = TDR71X_SIM;
const fs::path kImage = TDR71X_IMAGE;
const fs::path kScenarios = TDR71X_SCENARIOS;
const fs::path kPrograms = TDR71X_EMU_PROGRAMS;
const fs::path kPowerProfile = TDR71X_POWER_PROFILE;
const fs::path kFirmwarePrograms = TDR71X_FIRMWARE_PROGRAMS;  // built
const fs::path kProgramSources = TDR71X_PROGRAM_SOURCES;      // their sources and scenarios

const std::string kBanner = "slcd low power example.\r\n";
const std::string kPrompt = "input a number to show in SLCD: \r\n";

// Binary mode keeps the console's CR LF as it is. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inside single quotes the shell leaves everything alone but the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'. Backslash sequences such as \r therefore reach the
// simulator undecoded.
std::string quote(const std::string& arg) {
    std::string q = "'";
    for (const char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The exit code stays -1 when the shell did not end by exiting. The report stays null when none
// was asked for or none was written, which several tests check.
struct SimRun {
    int exit = -1;
    std::string out, err;
    json report;
};

// The time of the nth event whose `key` is `value`.
double eventTime(const json& events, const std::string& key, const std::string& value, int nth = 0) {
    // The && lowers nth only on a match. With nth = 1 the first match makes it 0 and the second
    // one is returned.
    for (const auto& e : events)
        if (e[key] == value && nth-- == 0) return e["time_ms"].get<double>();
    ADD_FAILURE() << "no " << key << " " << value << " in " << events.dump();
    return -1;
}

class VirtualBoard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!fs::exists(kImage)) GTEST_FAIL() << kImage << " is missing: build the target preset first";
    }

    void SetUp() override {
        // The process number and the test's name keep test processes that run side by side out of
        // each other's files.
        dir_ = fs::temp_directory_path() / ("tdr71x-system-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A parameterised test's name holds a slash, as in GiveTheSameReport/one_cycle, so more
        // than one directory level may have to be made.
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs tdr71x-sim with `args` and a report; standard input is not a terminal,
    // and with `piped` a pipe that carries those bytes. `shell` goes before the
    // command (a ulimit, say).
    SimRun sim(const std::vector<std::string>& args, bool withReport = true,
               const std::optional<std::string>& piped = std::nullopt, const std::string& shell = "") {
        const fs::path report = dir_ / "report.json", out = dir_ / "out", err = dir_ / "err";
        // Without this a run that writes no report would be judged by the report of the run
        // before. With a shell prefix the old file is kept, because the test of a failed write
        // checks that it survives; the report returned may then be the old one.
        if (shell.empty()) fs::remove(report);
        std::string cmd = shell + quote(kSim.string());
        for (const auto& a : args) cmd += " " + quote(a);
        if (withReport) cmd += " --report " + quote(report.string());
        if (piped) {
            const fs::path in = dir_ / "in";
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the shell starts cat.
            std::ofstream(in, std::ios::binary) << *piped;
            // A pipeline's exit status is that of its last command, so the simulator's own exit
            // code comes through and not that of cat.
            cmd = "cat " + quote(in.string()) + " | " + cmd + " > ";
        } else {
            cmd += " < /dev/null > ";
        }
        cmd += quote(out.string()) + " 2> " + quote(err.string());
        const int status = std::system(cmd.c_str());
        SimRun r;
        r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        if (withReport && fs::exists(report)) r.report = json::parse(slurp(report));
        return r;
    }

    SimRun scenario(const std::string& name) {
        return sim({"--quiet", "--scenario", (kScenarios / name).string(), kImage.string()});
    }

    fs::path dir_;
};

// The wake-up comes n seconds after the stop, the glass shows the digit
// throughout, and the next run greets the user again.
void expectCycle(const json& report, char digit, int cycle) {
    // The digit is the number of seconds to sleep, and the tolerance below grows with it, at 1
    // percent: 10 ms for '1', 90 ms for '9'.
    const double n = digit - '0';
    // The cycle counts from 0 and picks the same occurrence in both lists, so the stop is paired
    // with its own wake-up.
    const double sleptMs = eventTime(report["power_events"], "mode", "VLLS3", cycle);
    const double wokeMs = eventTime(report["resets"], "cause", "wakeup", cycle);
    EXPECT_NEAR(wokeMs - sleptMs, n * 1000.0, n * 10.0) << "digit " << digit;
    // This takes the first time the digit was on the glass, whatever the cycle, so the digits of
    // one scenario must differ for the comparison with the stop to mean anything.
    const double shownMs = eventTime(report["glass_events"], "glass", std::string(4, digit));
    EXPECT_LT(shownMs, sleptMs);
}

TEST_F(VirtualBoard, DigitOneAndNineSleepTheirSecondsWhileTheGlassShowsThem) {
    for (const char digit : {'1', '9'}) {
        const SimRun r = scenario(std::string("digit_") + digit + "_cycle.yaml");
        ASSERT_EQ(r.exit, 0) << r.err;
        const json& rep = r.report;
        EXPECT_EQ(rep["result"], "passed");
        EXPECT_EQ(rep["halt"], nullptr);
        expectCycle(rep, digit, 0);
        // One glass change only: the digit, kept through VLLS3 and the wake-up reset.
        ASSERT_EQ(rep["glass_events"].size(), 1U) << rep["glass_events"].dump();
        EXPECT_EQ(rep["glass"], std::string(4, digit));
        // Banner, prompt, echo; after the wake-up, banner and prompt again.
        const std::string console = rep["console"];
        // Only the expected length is compared; what the console holds after the second prompt
        // does not matter here.
        EXPECT_EQ(console.substr(0, (kBanner + kPrompt + digit + "\r\n" + kBanner + kPrompt).size()),
                  kBanner + kPrompt + digit + "\r\n" + kBanner + kPrompt);
        // The prompt comes a second after the banner: the RTC oscillator wait.
        const auto& lines = rep["console_events"];
        ASSERT_GE(lines.size(), 2U);
        EXPECT_NEAR(lines[1]["time_ms"].get<double>() - lines[0]["time_ms"].get<double>(), 1000.0, 10.0);
        EXPECT_EQ(rep["resets"][0]["cause"], "power-on");
    }
}

TEST_F(VirtualBoard, TwoCyclesInARowShowEachDigitInTurn) {
    const SimRun r = scenario("two_cycles.yaml");
    ASSERT_EQ(r.exit, 0) << r.err;
    expectCycle(r.report, '3', 0);
    expectCycle(r.report, '7', 1);
    std::vector<std::string> glass;
    for (const auto& g : r.report["glass_events"]) glass.push_back(g["glass"]);
    // The second run's slcd_init stops the display while it sets the controller up again.
    EXPECT_EQ(glass, (std::vector<std::string>{"3333", "    ", "7777"}));
    // The power-on reset and one wake-up for each of the two digits.
    EXPECT_EQ(r.report["resets"].size(), 3U);
}

TEST_F(VirtualBoard, ARejectedCharacterOrAReceiveErrorEndsTheDialogue) {
    const struct {
        const char* scenario;
        std::string echo;
    } cases[] = {{"rejected_character.yaml", "0"}, {"receive_error.yaml", "\\x00"}};  // the report's escape of 0x00
    for (const auto& c : cases) {
        const SimRun r = scenario(c.scenario);
        ASSERT_EQ(r.exit, 0) << c.scenario << ": " << r.err;
        EXPECT_EQ(r.report["console"], kBanner + kPrompt + c.echo + "\r\nunavailable option.\r\n") << c.scenario;
        EXPECT_TRUE(r.report["power_events"].empty()) << "no sleep: " << r.report["power_events"].dump();
        EXPECT_TRUE(r.report["glass_events"].empty()) << "the LCD is never set up";
        EXPECT_EQ(r.report["resets"].size(), 1U);
    }
}

// The reset step restarts the board at its time, as the reset key does in an
// interactive session (whose recording replays as such a scenario): the boot
// that follows takes as long as the first, to the picosecond, whenever the
// reset comes in the prompt's wait.
TEST_F(VirtualBoard, AResetStepRestartsTheBoardAtItsTime) {
    // Fifteen runs, from 0 to 98 us after the prompt, so that the reset meets the core at
    // different points of its polling.
    for (int us = 0; us < 100; us += 7) {
        const fs::path file = dir_ / "reset.yaml";
        // The doubled backslashes put \r\n into the file as an escape, which the YAML double
        // quotes turn into CR LF.
        std::ofstream(file) << "timeout: 4s\nsteps:\n  - wait-serial: \"" << "input a number to show in SLCD: \\r\\n"
                            << "\"\n  - delay: " << us << "us\n  - reset: power-on\n  - wait-serial: \"SLCD: \"\n";
        const SimRun r = sim({"--quiet", "--scenario", file.string(), kImage.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        ASSERT_EQ(r.report["resets"].size(), 2U);
        const double resetMs = r.report["resets"][1]["time_ms"];
        const double firstBanner = r.report["console_events"][0]["time_ms"];
        const double secondBanner = eventTime(r.report["console_events"], "text", "slcd low power example.", 1);
        // The first banner's time counts from power-on at 0, so it is the boot time the second
        // banner must repeat after the reset. The times are in milliseconds, and 1e-9 ms is one
        // picosecond.
        EXPECT_NEAR(secondBanner - resetMs, firstBanner, 1e-9) << us << " us into the prompt's wait";
    }
}

// A delay starts when the step before it was due, not when the core looked
// (the first instruction boundary after it): delays chain to the picosecond,
// so a recorded session replays at its own times. Here while the firmware
// boots, runs and types back, the core busy between the steps (the bytes come
// while the receiver is still off: lost, as the scenario says).
TEST_F(VirtualBoard, DelaysChainExactlyWhateverTheCoreIsDoing) {
    const std::string two = "write-serial: {text: \"2\", lost: expected}", x = "write-serial: {text: \"x\", lost: expected}";
    const std::vector<std::pair<std::string, std::uint64_t>> steps = {
        {"delay: 37.000003us", 37'000'003}, {two, 0},    {"delay: 0.000001us", 1},
        {"delay: 250.000007us", 250'000'007}, {"reset: power-on", 0},        {"delay: 3.333333us", 3'333'333},
        {"delay: 1000.000011us", 1'000'000'011}, {x, 0}, {"delay: 87.000013us", 87'000'013},
    };
    std::ofstream file(dir_ / "chain.yaml");
    file << "timeout: 4s\nsteps:\n";
    for (int round = 0; round < 3; ++round)
        for (const auto& [step, ps] : steps) file << "  - " << step << "\n";
    file.close();
    const SimRun r = sim({"--quiet", "--scenario", (dir_ / "chain.yaml").string(), kImage.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json& outcomes = r.report["steps"];
    ASSERT_EQ(outcomes.size(), 3 * steps.size());
    std::uint64_t due = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::uint64_t ps = steps[i % steps.size()].second;
        due += ps;
        const auto at = static_cast<std::uint64_t>(std::llround(outcomes[i]["time_ms"].get<double>() * 1e9));
        if (ps != 0) EXPECT_EQ(at, due) << "step " << i << ": " << outcomes[i]["step"];
        else EXPECT_GE(at, due) << "step " << i << ": " << outcomes[i]["step"];
    }
}

// The break's zero byte and its framing error come up together; the driver
// reads RDRF and the error flags in two reads, so which of the two it sees
// depends on the microsecond. The demo gets 0 either way.
TEST_F(VirtualBoard, ABreakAtThePromptIsRejectedWhateverTheMicrosecondItArrives) {
    // Fifteen runs spread the break over 1.4 ms, and the console must read the same in each of
    // them.
    for (int us = 0; us < 1500; us += 100) {
        const fs::path file = dir_ / "break.yaml";
        std::ofstream(file) << "timeout: 3s\nsteps:\n  - wait-serial: \"" << "input a number to show in SLCD: \\r\\n"
                            << "\"\n  - delay: " << us << "us\n  - write-serial-fault: break\n  - delay: 1s\n";
        const SimRun r = sim({"--quiet", "--scenario", file.string(), kImage.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.report["console"], kBanner + kPrompt + "\\x00\r\nunavailable option.\r\n")
            << us << " us after the prompt";
    }
}

// Both sleep cycles must run as after clean input: the glass goes from 3333 over blank to 7777,
// and each prompt has a single echo without the rejection message.
TEST_F(VirtualBoard, DamagedBytesWaitingInDataAreTakenWithoutALookAtTheirFlags) {
    const SimRun r = scenario("faults_before_the_prompt.yaml");
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> glass;
    for (const auto& g : r.report["glass_events"]) glass.push_back(g["glass"]);
    EXPECT_EQ(glass, (std::vector<std::string>{"3333", "    ", "7777"}));
    EXPECT_EQ(r.report["console"], kBanner + kPrompt + "3\r\n" + kBanner + kPrompt + "7\r\n") << "one 7: the other was lost";
}

TEST_F(VirtualBoard, OneLinersTypeWhenAskedAndCheckTheConsole) {
    // The simulator decodes the escapes in its text options, so "5\\r\\n" here is the digit
    // followed by CR LF on the console.
    const SimRun pass = sim({"--input", "5", "--expect-text", kPrompt, "--expect-text", "5\\r\\n", kImage.string()});
    ASSERT_EQ(pass.exit, 0) << pass.err;
    // The output stops right after the echo: the run ends once its last expected text has come,
    // before the firmware sleeps and prints its banner again.
    EXPECT_EQ(pass.out, kBanner + kPrompt + "5\r\n") << "the console on standard output";
    EXPECT_EQ(pass.report["glass"], "5555");

    const SimRun failText = sim({"--input", "x", "--fail-text", "unavailable", kImage.string()});
    EXPECT_EQ(failText.exit, 1);
    EXPECT_NE(failText.err.find("unavailable"), std::string::npos) << failText.err;

    // A text still missing at the time limit gives exit code 4, while a run without expectations
    // may reach its limit and exit with 0, as the watchdog run further down does. The text that
    // must not come, above, gives 1. A plain number is in milliseconds.
    const SimRun timeout = sim({"--input", "x", "--expect-text", "rtc_alarm_done", "--timeout", "3000", kImage.string()});
    EXPECT_EQ(timeout.exit, 4);
    EXPECT_EQ(timeout.report["halt"]["reason"], "timeout");
    EXPECT_NEAR(timeout.report["virtual_time_ms"].get<double>(), 3000.0, 1.0);

    // With a delay the bytes go regardless of the firmware: the first arrives during the oscillator wait.
    const SimRun delayed = sim({"--input", "2", "--input-delay", "500", "--expect-text", "2\\r\\n", kImage.string()});
    EXPECT_EQ(delayed.exit, 0) << delayed.err;
}

// Texts and regular expressions are waited for in the order given, and a
// scenario waits for a match as well as for a text.
TEST_F(VirtualBoard, RegularExpressionsAreWaitedForInOrderWithTexts) {
    const SimRun inOrder = sim({"--quiet", "--input", "7", "--expect-regex", "^slcd .* example\\.\\r$", "--expect-text",
                                kPrompt, "--expect-regex", "^[1-9]\\r\\n", kImage.string()});
    ASSERT_EQ(inOrder.exit, 0) << inOrder.err;
    ASSERT_EQ(inOrder.report["steps"].size(), 3U);
    EXPECT_EQ(inOrder.report["steps"][0]["step"], "wait for the console to match \"^slcd .* example\\\\.\\\\r$\"");
    EXPECT_EQ(inOrder.report["steps"][1]["step"], "wait for the console to show \"input a number to show in SLCD: \\r\\n\"");
    const double banner = inOrder.report["steps"][0]["time_ms"], digit = inOrder.report["steps"][2]["time_ms"];
    EXPECT_LT(banner, inOrder.report["steps"][1]["time_ms"].get<double>());
    EXPECT_LT(inOrder.report["steps"][1]["time_ms"].get<double>(), digit);
    EXPECT_EQ(inOrder.report["glass"], "7777");
    // The echo comes after the prompt: a pattern matched from the last match on does not find it earlier.
    const SimRun notYet = sim({"--quiet", "--expect-regex", "SLCD", "--expect-regex", "^slcd", "--timeout", "3s", kImage.string()});
    EXPECT_EQ(notYet.exit, 4) << "the banner came before the prompt, and no second banner by 3 s";

    const fs::path file = dir_ / "regex.yaml";
    std::ofstream(file) << "name: a digit by pattern\ntimeout: 5s\nsteps:\n"
                           "  - wait-serial: {regex: \"SLCD: \\\\r$\"}\n  - write-serial: \"4\"\n"
                           "  - wait-serial: {text: \"4\\r\\n\"}\n  - expect-glass: \"4444\"\n";
    const SimRun scenarioRun = sim({"--quiet", "--scenario", file.string(), kImage.string()});
    EXPECT_EQ(scenarioRun.exit, 0) << scenarioRun.err;
}

// Several scenarios (files and directories) on one board, one after another:
// each report is the one its scenario gives in a process of its own, the JUnit
// result holds a suite each, and the exit code is the first that is not 0.
TEST_F(VirtualBoard, SeveralScenariosRunOneAfterAnotherOnOneBoard) {
    const fs::path reports = dir_ / "reports", junit = dir_ / "all.xml";
    const SimRun all = sim({"--quiet", "--scenario", kScenarios.string(), "--report", reports.string(), "--junit",
                            junit.string(), kImage.string()},
                           false);
    ASSERT_EQ(all.exit, 0) << all.err;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kScenarios))
        if (e.path().extension() == ".yaml") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 3U);
    std::size_t lines = 0;
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        const SimRun alone = sim({"--quiet", "--scenario", f.string(), kImage.string()});
        EXPECT_EQ(slurp(reports / (f.stem().string() + ".json")), alone.report.dump(2) + "\n")
            << "the same report as in a process of its own";
        lines += all.err.find("tdr71x-sim: " + f.string() + ": passed at ") != std::string::npos;
    }
    EXPECT_EQ(lines, files.size()) << all.err;
    EXPECT_NE(all.err.find("tdr71x-sim: " + std::to_string(files.size()) + " scenarios: " + std::to_string(files.size()) +
                           " passed\n"),
              std::string::npos)
        << all.err;
    const std::string xml = slurp(junit);
    std::size_t suites = 0;
    for (std::size_t at = xml.find("<testsuite "); at != std::string::npos; at = xml.find("<testsuite ", at + 1)) ++suites;
    EXPECT_EQ(suites, files.size()) << xml;
    const std::string check = "xmllint --noout --schema " + quote((kScenarios.parent_path() / "junit.xsd").string()) +
                              " " + quote(junit.string()) + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0);

    // A failing scenario between passing ones: its code, and the others still run.
    const fs::path failing = dir_ / "b_wrong_glass.yaml";
    std::ofstream(failing) << "timeout: 5s\nsteps:\n  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"1\"\n"
                              "  - expect-glass: {text: \"2222\", within: 2s}\n";
    fs::copy_file(kScenarios / "digit_1_cycle.yaml", dir_ / "a.yaml");
    fs::copy_file(kScenarios / "digit_1_cycle.yaml", dir_ / "c.yaml");
    const SimRun mixed = sim({"--quiet", "--scenario", dir_.string(), "--report", "-", kImage.string()}, false);
    EXPECT_EQ(mixed.exit, 1) << mixed.err;
    EXPECT_NE(mixed.err.find("3 scenarios: 2 passed, 1 failed"), std::string::npos) << mixed.err;
    // One JSON document per scenario on standard output, in the order run.
    std::istringstream out(mixed.out);
    std::vector<std::string> results;
    for (std::string doc, line; std::getline(out, line);) {
        doc += line + "\n";
        if (line == "}") {
            results.push_back(json::parse(doc)["result"]);
            doc.clear();
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{"passed", "failed", "passed"}));
}

// --report - puts the report on standard output, and the console's echo on standard error.
TEST_F(VirtualBoard, AReportOnStandardOutput) {
    const SimRun r = sim({"--input", "3", "--expect-text", "3\r\n", "--report", "-", kImage.string()}, false);
    ASSERT_EQ(r.exit, 0) << r.err;
    const json report = json::parse(r.out);  // all of standard output, or it throws
    EXPECT_EQ(report["glass"], "3333");
    EXPECT_NE(r.err.find(kBanner + kPrompt), std::string::npos) << "the echo on standard error: " << r.err;
}

TEST_F(VirtualBoard, SameImageAndScenarioGiveTheSameReport) {
    const SimRun a = scenario("two_cycles.yaml");
    // Written piece by piece, byte for byte as nlohmann::json prints the whole.
    EXPECT_EQ(slurp(dir_ / "report.json"), a.report.dump(2) + "\n");
    // This run replaces report.json, so the file had to be compared with the first report before
    // it.
    const SimRun b = scenario("two_cycles.yaml");
    ASSERT_EQ(a.exit, 0);
    EXPECT_EQ(a.report.dump(), b.report.dump());
}

// The fast engine and the reference engine give the same report, byte for byte.
class BothEngines : public VirtualBoard, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(BothEngines, GiveTheSameReport) {
    std::vector<std::string> args = GetParam();
    // The parameters name scenarios without their directory; option words and numbers pass through
    // unchanged.
    for (std::string& a : args)
        if (a.ends_with(".yaml")) a = (kScenarios / a).string();
    args.push_back(kImage.string());
    std::string reports[2];
    int exits[2] = {};
    for (const int i : {0, 1}) {
        std::vector<std::string> run = args;
        // The engine goes in front of the other options, so the two runs differ in that one word
        // only.
        run.insert(run.begin(), {"--quiet", "--engine", i == 0 ? "fast" : "reference"});
        const SimRun r = sim(run);
        exits[i] = r.exit;
        reports[i] = r.report.dump(2);
        // Two runs without a report would both dump as "null" and compare equal, so each one must
        // have a report of its own.
        EXPECT_FALSE(r.report.is_null()) << r.err;
    }
    EXPECT_EQ(exits[0], exits[1]);
    EXPECT_EQ(reports[0], reports[1]);
}

const std::vector<std::string> kBothEnginesRuns[] = {
    {"--scenario", "digit_1_cycle.yaml"},
    {"--scenario", "two_cycles.yaml"},
    {"--input", "x", "--timeout", "1500"},
    {"--scenario", "receive_error.yaml", "--timeout", "1800"},
    {"--input", "1", "--input-delay", "1300", "--timeout", "3000"},
    {"--input", "11", "--timeout", "4500"},
};
const char* const kBothEnginesNames[] = {"one_cycle", "two_cycles", "rejection", "receive_error", "typing_after_a_delay",
                                         "typing_at_each_prompt"};
static_assert(std::size(kBothEnginesRuns) == std::size(kBothEnginesNames));

INSTANTIATE_TEST_SUITE_P(Scenarios, BothEngines, ::testing::ValuesIn(kBothEnginesRuns),
                         [](const auto& info) { return std::string(kBothEnginesNames[info.index]); });

// A program of the tests' own on the firmware's drivers, which the demo does
// not use: the console served from the LPUART's interrupts alone, the core
// asleep in between, through the vector table, the driver's IRQ handler and
// its handle. Both engines give the same report.
TEST_F(VirtualBoard, TheLpuartsInterruptsServeAnInterruptDrivenEcho) {
    const fs::path program = kFirmwarePrograms / "lpuart_echo.elf";
    const fs::path scenario = kProgramSources / "lpuart_echo.yaml";
    std::string reports[2];
    for (const int i : {0, 1}) {
        const SimRun r = sim({"--engine", i == 0 ? "fast" : "reference", "--scenario", scenario.string(),
                              program.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.err.find(": RUN"), std::string::npos) << "the naps between interrupts get no board line:\n" << r.err;
        EXPECT_EQ(r.report["console"], "lpuart echo\r\n> abc\r\n> <framing>\r\n> <noise>\r\n> <framing>\r\n> xyz\r\n> ");
        EXPECT_TRUE(r.report["halt"].is_null()) << r.report["halt"].dump();
        reports[i] = r.report.dump(2);
    }
    EXPECT_EQ(reports[0], reports[1]);
}

// The build writes the image as Intel HEX and as a raw binary beside the ELF
// file: each runs the same, and the two without symbols say what that costs.
TEST_F(VirtualBoard, TheBuildsHexAndBinaryRunAsItsElfImageDoes) {
    std::string reports[3];
    int i = 0;
    for (const char* extension : {".elf", ".hex", ".bin"}) {
        const fs::path image = fs::path(kImage).replace_extension(extension);
        const SimRun r = sim({"--scenario", (kScenarios / "two_cycles.yaml").string(), image.string()});
        EXPECT_EQ(r.exit, 0) << extension << ": " << r.err;
        json report = r.report;
        EXPECT_EQ(report["image"], image.string());
        report.erase("image");
        // The charge by function and by line needs the symbols and the line table: without them, no name.
        if (i > 0) {
            for (const json& f : report["energy"]["functions"])
                EXPECT_EQ(f["function"].get<std::string>().rfind('(', 0), 0U) << extension << ": " << f.dump();
            EXPECT_TRUE(report["energy"]["lines"].empty()) << extension;
        }
        report["energy"].erase("functions");
        report["energy"].erase("lines");
        reports[i++] = report.dump(2);
        const std::string note = image.string() + " is " + (i == 2 ? "Intel HEX" : "raw binary") + ": no symbols";
        EXPECT_EQ(r.err.find(note) != std::string::npos, i > 1) << extension << ": " << r.err;
        EXPECT_EQ(r.err.find("no symbols"), r.err.rfind("no symbols")) << "said once";
    }
    EXPECT_EQ(reports[1], reports[0]);
    EXPECT_EQ(reports[2], reports[0]);

    // An ELF file named as Intel HEX is read as what its name says.
    const fs::path misnamed = dir_ / "image.hex";
    fs::copy_file(kImage, misnamed);
    const SimRun broken = sim({misnamed.string()}, false);
    EXPECT_EQ(broken.exit, 2);
    EXPECT_EQ(broken.err, "tdr71x-sim: " + misnamed.string() + ":1: not an Intel HEX record: it does not start with ':'\n");
}

// --speed paces virtual time against the wall clock: never ahead of it, and
// (with room for a loaded machine) not far behind.
TEST_F(VirtualBoard, ASpeedFactorRunsVirtualTimeThatManyTimesAsFastAsTheWallClock) {
    const struct {
        const char* speed;
        const char* timeout;  // virtual
        double virtualMs;
        double wallSeconds;
    } cases[] = {
        {"0.5x", "400ms", 400, 0.8},
        {"realtime", "600ms", 600, 0.6},
        {"4x", "3s", 3000, 0.75},
        {"100x", "60s", 60000, 0.6},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const SimRun r = sim({"--quiet", "--speed", c.speed, "--timeout", c.timeout, kImage.string()});
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit, 0) << c.speed << ": " << r.err;
        EXPECT_NEAR(r.report["virtual_time_ms"].get<double>(), c.virtualMs, 0.01) << c.speed;
        EXPECT_GE(wall, c.wallSeconds * 0.98) << c.speed << ": virtual time ran ahead of the wall clock";
        EXPECT_LT(wall, c.wallSeconds * 2 + 1.0) << c.speed << ": far behind";
    }
}

// Standard output and standard error on one screen, as a user sees a
// scripted run: the board's lines never inside a console line, one glass
// line per time stamp (the second cycle blanks and redraws the glass within
// a microsecond), the energy table within a hundred columns.
TEST_F(VirtualBoard, TheBoardsLinesStayOutOfTheConsolesAndTheGlassIsDrawnOncePerTime) {
    const fs::path both = dir_ / "both";
    const std::string cmd = quote(kSim.string()) + " --scenario " + quote((kScenarios / "two_cycles.yaml").string()) +
                            " " + quote(kImage.string()) + " < /dev/null > " + quote(both.string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string screen = slurp(both);
    std::set<std::string> stamps;
    std::size_t glassLines = 0;
    bool inEnergyTable = false;
    for (std::size_t at = 0, end; at < screen.size(); at = end + 1) {
        end = std::min(screen.find('\n', at), screen.size());
        const std::string line = screen.substr(at, end - at);
        if (const std::size_t board = line.find("[board]"); board != std::string::npos) {
            EXPECT_EQ(board, 0U) << "a board line inside a console line: " << line;
        }
        if (const std::size_t glass = line.find("glass at "); glass != std::string::npos) {
            ++glassLines;
            const std::string stamp = line.substr(glass, line.find(':', glass) - glass);
            EXPECT_TRUE(stamps.insert(stamp).second) << "drawn twice: " << stamp << "\n" << screen;
        }
        if (line.rfind("energy, from the power profile", 0) == 0) inEnergyTable = true;
        if (line.rfind("tdr71x-sim: ", 0) == 0) inEnergyTable = false;
        std::size_t shown = 0;
        for (const char c : line) shown += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
        if (inEnergyTable) {
            EXPECT_LE(shown, 100U) << line;
        }
    }
    EXPECT_EQ(glassLines, 2U) << "3333, then 7777: " << screen;
    EXPECT_NE(screen.find("[board] glass at 5.008 s: \"7777\""), std::string::npos) << screen;
    EXPECT_NE(screen.find("\r\n3\r\n[board] 1.006 s: "), std::string::npos)
        << "the board's lines after the echo's line end: " << screen;
}

TEST_F(VirtualBoard, FirmwareHaltsAreReportedWithTheirRegisters) {
    const SimRun fault = sim({"--timeout", "100", (kPrograms / "fault_at_reset.elf").string()});
    EXPECT_EQ(fault.exit, 3) << fault.err;
    EXPECT_EQ(fault.report["halt"]["reason"], "fault");
    EXPECT_NE(fault.report["halt"]["detail"].get<std::string>().find("0x4003D014"), std::string::npos)
        << fault.report["halt"].dump();
    EXPECT_TRUE(fault.report["halt"]["registers"].contains("pc"));

    const SimRun bkpt = sim({"--timeout", "100", (kPrograms / "lockup.elf").string()});
    EXPECT_EQ(bkpt.exit, 3) << bkpt.err;
    EXPECT_EQ(bkpt.report["halt"]["reason"], "breakpoint");

    // A program that never stops the watchdog is reset by it every 1.024 s.
    const SimRun bitten = sim({"--timeout", "2500", (kPrograms / "watchdog_bites.elf").string()});
    EXPECT_EQ(bitten.exit, 0) << bitten.err;
    const json& resets = bitten.report["resets"];
    ASSERT_EQ(resets.size(), 3U) << resets.dump();
    EXPECT_EQ(resets[0]["cause"], "power-on");
    for (const int i : {1, 2}) {
        EXPECT_EQ(resets[i]["cause"], "watchdog");
        EXPECT_NEAR(resets[i]["time_ms"].get<double>(), 1024.0 * i, 0.01);
    }
    EXPECT_NE(bitten.err.find("reset (watchdog)"), std::string::npos) << bitten.err;

    // A program that asks for three software resets (SCB AIRCR SYSRESETREQ), then stops at a bkpt.
    const fs::path program = kPrograms / "software_reset.elf";
    const SimRun requested = sim({"--timeout", "100", program.string()});
    EXPECT_EQ(requested.exit, 3) << requested.err;
    const json& causes = requested.report["resets"];
    ASSERT_EQ(causes.size(), 4U) << causes.dump();
    for (const int i : {1, 2, 3}) EXPECT_EQ(causes[i]["cause"], "software");
    EXPECT_NE(requested.err.find("reset (software)"), std::string::npos) << requested.err;
    const fs::path expecting = dir_ / "software_reset.yaml";
    std::ofstream(expecting) << "timeout: 100ms\nsteps:\n  - expect-reset: {cause: software, within: 1ms}\n";
    const SimRun expected = sim({"--quiet", "--scenario", expecting.string(), program.string()});
    EXPECT_EQ(expected.exit, 0) << expected.err;
    // Expected but another came: the failure names it.
    const fs::path other = dir_ / "other_reset.yaml";
    std::ofstream(other) << "steps:\n  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"2\"\n"
                            "  - expect-reset: {cause: software, within: 5s}\n";
    const SimRun woken = sim({"--quiet", "--scenario", other.string(), kImage.string()});
    EXPECT_EQ(woken.exit, 1) << woken.err;
    EXPECT_NE(woken.report["failure"].get<std::string>().find("expect a software reset within 5000.000 ms: none came "
                                                                "(other resets: wakeup)"),
              std::string::npos)
        << woken.report["failure"];

    // A check recognised by its call of __aeabi_assert, with nothing on the console.
    const SimRun check = sim({"--timeout", "100", (kPrograms / "failed_check.elf").string()});
    EXPECT_EQ(check.exit, 3) << check.err;
    EXPECT_EQ(check.report["console"], "");
    const json& halt = check.report["halt"];
    EXPECT_EQ(halt["reason"], "failed check") << halt.dump();
    EXPECT_EQ(halt["check"]["expression"], "(ticks - 1UL) <= (0xFFFFFFUL )");
    EXPECT_EQ(halt["check"]["file"], "application/slcd_low_power/main.cpp");
    EXPECT_EQ(halt["check"]["line"], 43);
    EXPECT_EQ(halt["detail"], "\"(ticks - 1UL) <= (0xFFFFFFUL )\" at application/slcd_low_power/main.cpp:43");
    EXPECT_NE(check.err.find("failed check: \"(ticks - 1UL)"), std::string::npos) << check.err;
}

TEST_F(VirtualBoard, BadInputIsOneClearLineAndExitCode2) {
    const std::string image = slurp(kImage);
    // Files no image or scenario can be: none may block, fill the memory or go unnamed.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // An Arm image's header, then nothing on the disk to 20 GiB.
    const fs::path sparse = dir_ / "sparse.elf";
    std::ofstream(sparse, std::ios::binary) << image.substr(0, 52);
    fs::resize_file(sparse, 20ULL << 30);
    // A host's program given as the image, larger than an image may be: named for what it is.
    const fs::path host = dir_ / "host-program";
    fs::copy_file(kSim, host);
    fs::resize_file(host, 81ULL << 20);
    auto patched = [&](const char* name, auto change) {
        std::string bytes = image;
        change(bytes);
        const fs::path file = dir_ / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    };
    auto putWord = [](std::string& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    auto word = [](const std::string& b, std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
        return v;
    };
    // Notes, not a tracefile, to add coverage to.
    const fs::path notes = dir_ / "notes.txt";
    std::ofstream(notes) << "some notes\n";
    // The first program header: its file offset and physical address.
    const std::uint32_t phoff = word(image, 0x1C);
    const std::uint32_t firstSegment = word(image, phoff + 4);

    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {"a missing file", {"no/such/image.elf"}, "no such file"},
        {"a file that is not an ELF", {(kScenarios / "two_cycles.yaml").string()}, "not an ELF"},
        {"a 64-bit ELF", {patched("elf64.elf", [](std::string& b) { b[4] = 2; })}, "64-bit"},
        {"a big-endian ELF", {patched("big.elf", [](std::string& b) { b[5] = 2; })}, "big-endian"},
        {"a non-Arm ELF", {patched("x86.elf", [](std::string& b) { b[18] = 3; b[19] = 0; })}, "not for Arm"},
        {"no vector table", {patched("novectors.elf", [&](std::string& b) { putWord(b, firstSegment, 0); })}, "vector table"},
        {"a segment outside flash and RAM", {patched("outside.elf", [&](std::string& b) { putWord(b, phoff + 12, 0x30000000U); })}, "outside"},
        {"an unknown option", {"--frobnicate", kImage.string()}, "unknown option --frobnicate (see --help)"},
        {"a misspelt option", {"--expct-text", "x", kImage.string()}, "unknown option --expct-text: did you mean --expect-text?"},
        {"a misspelt option with its value", {"--tmeout=5", kImage.string()}, "did you mean --timeout?"},
        {"a word too many", {kImage.string(), "extra"}, "\"extra\" is an argument too many"},
        {"a malformed regular expression", {"--expect-regex", "[0-9", kImage.string()},
         "the regular expression \"[0-9\" is malformed"},
        {"several scenarios and a power plot",
         {"--scenario", kScenarios.string(), "--power-plot", (dir_ / "p.svg").string(), kImage.string()},
         "--power-plot is for one run: several scenarios run one after another, scripted"},
        {"several scenarios and a debugger", {"--scenario", kScenarios.string(), "--gdb", "0", kImage.string()},
         "--gdb is for one run"},
        {"two scenarios, one report name",
         {"--scenario", kScenarios.string(), "--scenario", (kScenarios / "two_cycles.yaml").string(), "--report",
          (dir_ / "reports").string(), kImage.string()},
         "two_cycles.yaml would both write two_cycles.json"},
        {"several scenarios' reports into a file",
         {"--scenario", kScenarios.string(), "--report", (dir_ / "fifo").string(), kImage.string()},
         "several scenarios write a report each into a directory, and this is not one"},
        {"a bad speed", {"--speed", "warp", kImage.string()}, "warp"},
        {"a bad escape", {"--input", "\\q", kImage.string()}, "\\q"},
        {"a GDB port out of range", {"--gdb", "70000", kImage.string()}, "70000"},
        {"--gdb-wait without --gdb", {"--gdb-wait", kImage.string()}, "requires --gdb"},
        {"a misspelt trace block", {"--trace=LPUART0,LPUAR1", kImage.string()}, "unknown block \"LPUAR1\""},
        {"a dump that cannot be created", {"--vcd", (dir_ / "no" / "run.vcd").string(), kImage.string()},
         "--vcd " + (dir_ / "no" / "run.vcd").string() + ": no directory"},
        {"an endless device as the image", {"/dev/zero"}, "/dev/zero: a character device, not a regular file"},
        {"a FIFO as the image", {fifo.string()}, ": a FIFO, not a regular file"},
        {"a directory as the image", {dir_.string()}, ": a directory, not a regular file"},
        {"/proc/self/mem as the image", {"/proc/self/mem"}, "/proc/self/mem: cannot read: Input/output error"},
        {"a 20 GiB sparse image", {sparse.string()}, "sparse.elf: 20 GiB, more than the 64 MiB"},
        {"a host's program of 81 MiB", {host.string()}, "host-program: an ELF file for x86-64, not for Arm"},
        {"a header cut short", {patched("cut.elf", [](std::string& b) { b.resize(30); })}, "truncated: 30 bytes"},
        {"an unknown ELF version", {patched("v7.elf", [](std::string& b) { b[6] = 7; })}, "unknown version 7"},
        {"a FIFO as the scenario", {"--scenario", fifo.string(), kImage.string()}, ": a FIFO, not a regular file"},
        {"a directory with no scenario in it", {"--scenario", dir_.string(), kImage.string()},
         ": a directory with no scenario (*.yaml) in it"},
        {"/dev/zero as the scenario", {"--scenario", "/dev/zero", kImage.string()}, "a character device"},
        {"a full device as the report", {"--report", "/dev/full", kImage.string()},
         "--report /dev/full: a character device, not a regular file"},
        {"a directory as the report", {"--report", dir_.string(), kImage.string()}, "a directory, not a regular file"},
        {"a report without its directory", {"--report", (dir_ / "no" / "r.json").string(), kImage.string()},
         "no directory"},
        {"a timeout of 106 days", {"--timeout", "1e300", kImage.string()},
         "--timeout \"1e300\" is out of range: more than 0 and at most 1000000 s"},
        {"a timeout that is not a number", {"--timeout", "nan", kImage.string()}, "--timeout \"nan\" is not a finite"},
        {"a negative timeout", {"--timeout", "-1", kImage.string()}, "--timeout \"-1\" is out of range"},
        {"an input delay that is not a number", {"--input", "5", "--input-delay", "nan", kImage.string()},
         "--input-delay \"nan\" is not a finite"},
        {"an input delay for ever", {"--input", "5", "--input-delay", "1e300", kImage.string()},
         "--input-delay \"1e300\" is out of range"},
        {"a port that is not a whole number", {"--gdb", "1e3", kImage.string()}, "--gdb \"1e3\" is not a port"},
        {"a port in hex", {"--gdb", "0x50", kImage.string()}, "--gdb \"0x50\" is not a port: a whole number from 0 to 65535, in decimal"},
        {"a browser's port in hex", {"--web", "0x1F90", kImage.string()}, "--web \"0x1F90\" is not a port"},
        {"a very long bad value", {"--timeout", std::string(100'000, '9'), kImage.string()}, "(100000 bytes)"},
        {"a misspelt trace block after a space", {"--trace", "RTCX", kImage.string()}, "unknown block \"RTCX\""},
        {"--serial-wait without --serial", {"--serial-wait", kImage.string()},
         "--serial-wait needs --serial pty or --serial tcp:PORT"},
        {"a console of no kind", {"--serial", "usb", kImage.string()}, "--serial: \"usb\" is neither pty nor tcp:PORT"},
        {"a console port out of range", {"--serial", "tcp:65536", kImage.string()}, "--serial tcp: \"65536\" is out of range"},
        {"a speed of no kind", {"--speed", "warp", kImage.string()}, "--speed: the speed \"warp\" is none of fast, realtime"},
        {"the MCP server beside a debugger", {"--mcp", "--gdb", "0", kImage.string()},
         "--mcp drives the board through its tools: --gdb has no place beside it"},
        {"the MCP server with a scripted option", {"--mcp", "--input", "5"}, "--input has no place beside it"},
        {"no image", {"--quiet"}, "image is required"},
        {"a speed factor out of range", {"--speed", "200x", kImage.string()}, "is not a factor from 0.1x to 100x"},
        {"--record in a scripted run", {"--record", (dir_ / "r.yaml").string(), kImage.string()}, "--record needs"},
        {"an empty text to expect", {"--expect-text", "", kImage.string()},
         "--expect-text: an empty text is found before anything is shown"},
        {"an empty failure text", {"--input", "5", "--fail-text", "", kImage.string()},
         "--fail-text: an empty text is no failure anything could show"},
        {"a snapshot's time that is not one", {"--snapshot-at", "soon", (dir_ / "s.snap").string(), kImage.string()},
         "--snapshot-at \"soon\""},
        {"a snapshot without its directory",
         {"--snapshot-at", "1s", (dir_ / "no" / "s.snap").string(), kImage.string()}, "--snapshot-at "},
        {"a snapshot on failure into a device", {"--snapshot-on-failure", "/dev/full", kImage.string()},
         "--snapshot-on-failure /dev/full: a character device"},
        {"a scenario beside the snapshot to go on with",
         {"--from-snapshot", (dir_ / "s.snap").string(), "--scenario", (kScenarios / "two_cycles.yaml").string(),
          kImage.string()},
         "--from-snapshot goes on with the script the snapshot holds: --scenario cannot be given with it"},
        {"typing beside the snapshot to go on with",
         {"--from-snapshot", (dir_ / "s.snap").string(), "--input", "5", kImage.string()}, "--input cannot be given"},
        {"several scenarios and a snapshot",
         {"--scenario", kScenarios.string(), "--snapshot-at", "1s", (dir_ / "s.snap").string(), kImage.string()},
         "--snapshot-at is for one run"},
        {"a scenario as the snapshot", {"--from-snapshot", (kScenarios / "two_cycles.yaml").string(), kImage.string()},
         "two_cycles.yaml: not a snapshot of the virtual board"},
        {"a missing snapshot", {"--from-snapshot", (dir_ / "none.snap").string(), kImage.string()}, "none.snap: no such file"},
        {"coverage to add to a file that is no tracefile",
         {"--coverage", notes.string(), "--coverage-add", kImage.string()},
         "--coverage-add " + notes.string() + ":1: \"some notes\" is no LCOV record: not a tracefile"},
    };
    for (const auto& c : cases) {
        const SimRun r = sim(c.args, false);
        EXPECT_EQ(r.exit, 2) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tdr71x-sim: ", 0), 0U) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line, not " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_LT(r.err.size(), 300U) << c.what << ": a message does not grow with the input";
    }
    EXPECT_EQ(slurp(notes), "some notes\n") << "the tracefile refused is kept";
}

// Snapshots written as a run passes given times, and runs that go on from
// them: the reports are the run's that never stopped; a snapshot damaged,
// of another image, or that cannot be written is refused by name.
TEST_F(VirtualBoard, SnapshotsOfARunAndRunsThatGoOnFromThem) {
    const fs::path early = dir_ / "early.snap", late = dir_ / "late.snap";
    const SimRun whole = sim({"--quiet", "--scenario", (kScenarios / "two_cycles.yaml").string(), "--snapshot-at", "3.7s",
                              late.string(), "--snapshot-at", "1005.6ms", early.string(), kImage.string()});
    ASSERT_EQ(whole.exit, 0) << whole.err;
    ASSERT_TRUE(fs::exists(early) && fs::exists(late));
    for (const fs::path& snapshot : {early, late}) {
        const SimRun on = sim({"--quiet", "--from-snapshot", snapshot.string(), kImage.string()});
        EXPECT_EQ(on.exit, 0) << snapshot << ": " << on.err;
        EXPECT_EQ(on.report, whole.report) << snapshot;
        EXPECT_EQ(on.err, whole.err) << "the same summary line";
    }

    // A scripted run that fails leaves the board as it failed, named in its JUnit result.
    const fs::path failed = dir_ / "failed.snap", junit = dir_ / "run.xml";
    const SimRun failing = sim({"--quiet", "--input", "5", "--expect-text", "never", "--timeout", "2s",
                                "--snapshot-on-failure", failed.string(), "--junit", junit.string(), kImage.string()});
    EXPECT_EQ(failing.exit, 4) << failing.err;
    EXPECT_NE(slurp(junit).find("<property name=\"snapshot\" value=\"" + failed.string() + "\"/>"), std::string::npos);
    const SimRun opened = sim({"--quiet", "--from-snapshot", failed.string(), kImage.string()});
    EXPECT_EQ(opened.exit, 4) << "it goes on to the time limit it had, and times out as it did: " << opened.err;
    EXPECT_EQ(opened.report["virtual_time_ms"], failing.report["virtual_time_ms"]);

    // Refused by name, in one line: damaged, from another image.
    std::string bytes = slurp(late);
    bytes[bytes.size() / 2] ^= 0x20;
    const fs::path damaged = dir_ / "damaged.snap";
    std::ofstream(damaged, std::ios::binary) << bytes;
    const fs::path other = kPrograms / "debuggee.elf";
    const struct {
        const char* what;
        fs::path snapshot;
        fs::path image;
        std::string says;
    } refusals[] = {
        {"a damaged snapshot", damaged, kImage,
         damaged.string() + ": the snapshot is damaged (its checksum does not match its contents)"},
        {"another image", late, other, late.string() + ": saved from another image (slcd_low_power.elf); this run's is debuggee.elf"},
    };
    for (const auto& r : refusals) {
        const SimRun run = sim({"--quiet", "--from-snapshot", r.snapshot.string(), r.image.string()});
        EXPECT_EQ(run.exit, 2) << r.what << ": " << run.err;
        EXPECT_EQ(run.err, "tdr71x-sim: " + r.says + "\n") << r.what;
    }
}

// A full file system, as a file size limit makes it: the run's report cannot
// be written whole, which is exit code 2 with the reason. The file is never
// half written, nor does the report of the run before stay, looking like this
// run's: it says that this run's result was not written.
TEST_F(VirtualBoard, AReportThatCannotBeWrittenWholeIsExitCode2AndLeavesNoResult) {
    const fs::path report = dir_ / "report.json";
    const SimRun good = sim({"--quiet", "--input", "1", "--timeout", "100", kImage.string()});
    ASSERT_EQ(good.exit, 0) << good.err;
    const std::string before = slurp(report);
    ASSERT_FALSE(before.empty());

    // A whole cycle makes a report of more than a KiB; sh counts ulimit -f in blocks of 512 bytes.
    const SimRun full = sim({"--quiet", "--input", "1", "--timeout", "2100", kImage.string()}, true, std::nullopt, "ulimit -f 1; ");
    EXPECT_EQ(full.exit, 2) << full.err;
    EXPECT_NE(full.err.find("tdr71x-sim: the report: " + report.string() + ": cannot write: File too large"),
              std::string::npos) << full.err;
    EXPECT_NE(full.err.find("tdr71x-sim: passed at 2.100 s"), std::string::npos) << "the summary still comes";
    const json left = json::parse(slurp(report));
    EXPECT_EQ(left["result"], "running") << left.dump();
    EXPECT_EQ(left["exit_code"], nullptr);
    EXPECT_EQ(left["image"], kImage.string());
    std::vector<std::string> temporaries;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().front() == '.') temporaries.push_back(e.path().filename().string());
    EXPECT_TRUE(temporaries.empty()) << "a temporary file was left: " << temporaries.front();
}

TEST_F(VirtualBoard, ALongTextIsShortenedInTheSummaryAndTheReport) {
    const std::string text(100'000, 'x');
    const SimRun r = sim({"--quiet", "--expect-text", text, "--timeout", "10", kImage.string()});
    // The text cannot come within 10 ms, so the run ends at its time limit. The output is cut in
    // the failure messages, so that a failing test does not print the long text either.
    EXPECT_EQ(r.exit, 4) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 400U) << r.err.substr(0, 400);
    // The first 64 characters, an ellipsis and the full length in bytes stand for the whole text.
    EXPECT_NE(r.err.find("\"" + std::string(64, 'x') + "...\" (100000 bytes)"), std::string::npos) << r.err.substr(0, 400);
    EXPECT_LT(r.report["steps"][0]["step"].get<std::string>().size(), 200U);
}

// The register trace on standard error, of every block or of those named, and
// the waveform dump of the run (tests/unit/trace checks both in depth).
TEST_F(VirtualBoard, TraceAndDumpOfARun) {
    const fs::path dump = dir_ / "run.vcd";
    const SimRun run = sim({"--quiet", "--input", "9", "--timeout", "2000", "--trace=lpuart0", "--vcd", dump.string(),
                            kImage.string()});
    ASSERT_EQ(run.exit, 0) << run.err;
    std::istringstream err(run.err);
    std::vector<std::string> lines;
    // The simulator's own messages share standard error with the trace and are left out here by
    // their prefix.
    for (std::string line; std::getline(err, line);)
        if (line.rfind("tdr71x-sim:", 0) != 0) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    // Seven of the eight address digits are fixed, so only accesses from 0x40054000 to 0x4005400F
    // pass. A line from another block would show that the filter let it through.
    for (const std::string& line : lines) ASSERT_NE(line.find(" 0x4005400"), std::string::npos) << line;
    const auto firstByte = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("LPUART0 DATA    32 W") != std::string::npos;
    });
    ASSERT_NE(firstByte, lines.end());
    EXPECT_NE(firstByte->find("0x00000073"), std::string::npos) << *firstByte;  // the banner's 's'
    const std::string vcd = slurp(dump);
    EXPECT_EQ(vcd.rfind("$version", 0), 0U);
    EXPECT_NE(vcd.find("sVLLS3 p"), std::string::npos);
    // The run of 2000 ms ends at 2,000,000,000 ns. The expected tail has 13 characters: two line
    // feeds, the # and ten digits.
    EXPECT_EQ(vcd.substr(vcd.size() - 13), "\n#2000000000\n") << "the dump ends at the run's end (in ns)";
    EXPECT_TRUE(fs::exists(dir_ / "run.gtkw")) << "the save file beside the dump";

    // Here --trace has no list and the image path follows it directly: the path must be taken as
    // the image and not as a block's name, and all blocks are traced.
    const SimRun all = sim({"--quiet", "--timeout", "1", "--trace", kImage.string()});
    ASSERT_EQ(all.exit, 0) << all.err;
    // The match must be at position 0, so this write is the first access of the whole run, 750 ns
    // after the start.
    EXPECT_EQ(all.err.find("    0.000000750 0xE000ED08 SCB VTOR        32 W 0x00000000 pc 0x"), 0U) << all.err;
    EXPECT_NE(all.err.find(" Reset_Handler+0x"), std::string::npos) << "the vector table's write names its function";
    EXPECT_NE(all.err.find("SIM SCGC5"), std::string::npos);
}

// ---- Energy.

// A figure of the power profile in SI units ("1.5 uA" is 1.5e-6, "100 uA/MHz"
// 1e-10 A per Hz, "48 MHz" 48e6): the test's own reading, not the simulator's.
double si(const std::string& text) {
    // stod reports where the number ended: for "1.5 uA" it returns 1.5 and sets used to 3, which
    // leaves " uA" for the unit.
    std::size_t used = 0;
    const double number = std::stod(text, &used);
    std::string unit = text.substr(used);
    unit.erase(0, unit.find_first_not_of(' '));
    double per = 1.0;
    // A figure per MHz is divided by 1e6 to make it a figure per Hz, so the callers can multiply
    // by the report's frequencies, which are in Hz. Another divisor counts as 1.
    if (const std::size_t slash = unit.find('/'); slash != std::string::npos) {
        per = unit.substr(slash + 1) == "MHz" ? 1e6 : 1.0;
        unit = unit.substr(0, slash);
    }
    // An unknown unit makes at() throw, which fails the test instead of passing as a wrong scale.
    // The micro sign and the letter u are both accepted.
    static const std::map<std::string, double> kScale = {
        {"A", 1.0}, {"mA", 1e-3}, {"uA", 1e-6}, {"\u00B5A", 1e-6}, {"nA", 1e-9}, {"pA", 1e-12},
        {"Hz", 1.0}, {"kHz", 1e3}, {"MHz", 1e6}, {"V", 1.0}, {"mV", 1e-3}};
    return number * kScale.at(unit) / per;
}

// The current the profile gives a state of the report's energy.state_changes, in amperes.
double currentOf(const YAML::Node& profile, const json& state) {
    std::string mode = state["mode"];
    // The report writes the modes in capitals and the profile has them in lower case as keys:
    // VLLS3 is looked up as vlls3.
    std::transform(mode.begin(), mode.end(), mode.begin(), [](unsigned char c) { return std::tolower(c); });
    const YAML::Node figure = profile["modes"][mode];
    double amps = si(figure["current"].as<std::string>());
    // The mode's current holds at the frequency given by "at", and the slope corrects it for the
    // actual core clock. A slower core gives a negative term: at 8 MHz, with 48 MHz as the
    // reference and 100 uA/MHz, 4 mA would come off.
    if (figure["per_mhz"])
        amps += si(figure["per_mhz"].as<std::string>()) *
                (state["core_hz"].get<double>() - si(figure["at"].as<std::string>()));
    for (const auto& source : state["clock_sources"])
        amps += si(profile["clock_sources"][source.get<std::string>()].as<std::string>());
    // A clock gate costs a current per Hz of the bus clock, unlike the clock sources above and the
    // active LPUARTs below, which add fixed currents.
    for (const auto& gate : state["clock_gates"])
        amps += si(profile["peripherals"][gate.get<std::string>()]["clock_gate"].as<std::string>()) *
                state["bus_hz"].get<double>();
    for (const auto& lpuart : state["lpuart_active"])
        amps += si(profile["peripherals"][lpuart.get<std::string>()]["active"].as<std::string>());
    // The display adds a fixed part and one that grows with its frame rate; switched off, it adds
    // nothing.
    if (state["lcd_on"].get<bool>()) {
        const YAML::Node lcd = profile["peripherals"]["lcd"];
        amps += si(lcd["enabled"].as<std::string>()) +
                si(lcd["per_frame_hz"].as<std::string>()) * state["lcd_frame_hz"].get<double>();
    }
    return amps;
}

// A '9' cycle: the report's charge per power mode is the sum, over its state
// changes, of the profile's current for each state times how long it lasted;
// and the cycle spends in VLLS3 the time from the stop to the wake-up.
TEST_F(VirtualBoard, ANineCycleCostsWhatTheProfileAndThePowerEventsSay) {
    const SimRun r = scenario("digit_9_cycle.yaml");
    ASSERT_EQ(r.exit, 0) << r.err;
    const json& energy = r.report["energy"];
    const YAML::Node profile = YAML::LoadFile(kPowerProfile.string());
    EXPECT_EQ(energy["profile"]["source"], "sim/power_profiles/tdr71x_evb.yaml");
    EXPECT_EQ(energy["profile"]["name"], profile["name"].as<std::string>());

    const json& changes = energy["state_changes"];
    // Guards the sums below against passing on a report with hardly any states in it.
    ASSERT_GT(changes.size(), 10U);
    // A dropped change would stretch the state before it over the gap, and the charges summed here
    // would no longer be the run's.
    EXPECT_EQ(energy["state_changes_dropped"], 0);
    std::map<std::string, double> charge, seconds;  // by mode
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const double amps = currentOf(profile, changes[i]);
        // The tolerance is in microamperes while amps is in amperes, so amps * 1e-3 is one part in
        // 1e9. The small constant covers currents near zero. At 1 mA the two figures may differ by
        // about 1e-6 uA.
        EXPECT_NEAR(changes[i]["current_ua"].get<double>(), amps * 1e6, amps * 1e-3 + 1e-9) << changes[i].dump();
        // A state lasts until the next change, and the last one until the end of the run.
        const std::uint64_t end = i + 1 < changes.size() ? changes[i + 1]["time_ps"].get<std::uint64_t>()
                                                         : energy["end_ps"].get<std::uint64_t>();
        const double s = static_cast<double>(end - changes[i]["time_ps"].get<std::uint64_t>()) * 1e-12;
        charge[changes[i]["mode"]] += amps * s;
        seconds[changes[i]["mode"]] += s;
    }
    // The sizes are compared first because charge[mode] in the loop would quietly add a mode that
    // the state changes do not have.
    ASSERT_EQ(energy["modes"].size(), charge.size());
    for (const auto& m : energy["modes"]) {
        const std::string mode = m["mode"];
        // Amperes times seconds are coulombs, and the report counts in microcoulombs; the
        // tolerance is again one part in 1e9.
        EXPECT_NEAR(m["charge_uc"].get<double>(), charge[mode] * 1e6, charge[mode] * 1e-3) << mode;
        EXPECT_NEAR(m["time_ms"].get<double>(), seconds[mode] * 1e3, 1e-6) << mode;
    }
    EXPECT_EQ(std::set<std::string>({"RUN", "VLLS3"}), [&] {
        std::set<std::string> modes;
        for (const auto& [mode, c] : charge) modes.insert(mode);
        return modes;
    }()) << "the demo polls in RUN and sleeps in VLLS3";

    // The one complete cycle: from the power-on reset to the wake-up.
    ASSERT_EQ(energy["cycles"].size(), 1U);
    const json& cycle = energy["cycles"][0];
    // Zero means not found yet. The stop is the first change into VLLS3 and the wake-up the first
    // change to RUN after it, so later changes within the sleep move neither.
    std::uint64_t stopPs = 0, wakePs = 0;
    for (const auto& c : changes) {
        if (c["mode"] == "VLLS3" && !stopPs) stopPs = c["time_ps"];
        if (c["mode"] == "RUN" && stopPs && !wakePs) wakePs = c["time_ps"];
    }
    EXPECT_EQ(cycle["start_ps"], 0U);
    EXPECT_EQ(cycle["end_ps"], wakePs);
    EXPECT_NEAR(r.report["resets"][1]["time_ms"].get<double>(), static_cast<double>(wakePs) * 1e-9, 1e-6);
    const json* vlls3 = nullptr;
    for (const auto& m : cycle["modes"])
        if (m["mode"] == "VLLS3") vlls3 = &m;
    ASSERT_NE(vlls3, nullptr);
    EXPECT_NEAR((*vlls3)["time_ms"].get<double>(), static_cast<double>(wakePs - stopPs) * 1e-9, 1e-6);
    // The cycle starts at 0, so the time of the wake-up is also its length, and the share is the
    // sleep divided by it.
    EXPECT_NEAR((*vlls3)["time_share"].get<double>(), static_cast<double>(wakePs - stopPs) / static_cast<double>(wakePs),
                1e-12);
    // The alarm comes nine seconds after the RTC started counting, which was
    // just before the prompt: the sleep is those nine seconds less the
    // prompt, the key and the display.
    const double promptMs = r.report["console_events"][1]["time_ms"];
    const double stopMs = static_cast<double>(stopPs) * 1e-9;
    // If the stop came 6 ms after the prompt, the sleep would have to be 8994 ms, give or take 4.
    EXPECT_NEAR((*vlls3)["time_ms"].get<double>(), 9000.0 - (stopMs - promptMs), 4.0);

    // The phases split the cycle; the battery lasts as long as the cycle's average current says.
    double phaseCharge = 0;
    for (const auto& p : cycle["phases"]) phaseCharge += p["charge_uc"].get<double>();
    EXPECT_NEAR(phaseCharge, cycle["charge_uc"].get<double>(), 1e-6);
    // One mAh is 3.6 coulombs, so the cell holds 225 * 3.6 = 810 C. Divided by the current in
    // amperes that gives seconds, and by 3600 hours: at an average of 10 uA the life would be
    // 22,500 hours.
    EXPECT_NEAR(energy["battery"]["life_hours"].get<double>(),
                225.0 * 3.6 / (cycle["average_current_ua"].get<double>() * 1e-6) / 3600.0, 1e-6);
    // The power events carry the current after each change of mode.
    const json& events = r.report["power_events"];
    // One event for going into VLLS3 and one for the return to RUN.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0]["mode"], "VLLS3");
    // The current at the moment of entry equals the average over the sleep, so nothing that draws
    // current may change while the board is in VLLS3.
    EXPECT_NEAR(events[0]["current_ua"].get<double>(), (*vlls3)["average_current_ua"].get<double>(), 1e-9);
    EXPECT_GT(events[1]["current_ua"].get<double>(), 1000.0) << "RUN again after the wake-up";
}

TEST_F(VirtualBoard, EnergyOptionsProfileBatteryAndPlot) {
    // The table comes at the end of a scripted run, unless quiet.
    const SimRun shown = sim({"--input", "1", "--timeout", "2500", kImage.string()});
    ASSERT_EQ(shown.exit, 0) << shown.err;
    EXPECT_NE(shown.err.find("energy, from the power profile sim/power_profiles/tdr71x_evb.yaml (built in)"),
              std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("a CR2032 cell (225 mAh) lasts"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out.find("energy"), std::string::npos) << "the console alone on standard output";
    const SimRun quiet = sim({"--quiet", "--input", "1", "--timeout", "2500", kImage.string()});
    EXPECT_EQ(quiet.err.find("energy"), std::string::npos) << quiet.err;

    // Another profile: every current doubled doubles every charge.
    const std::string text = slurp(kPowerProfile);
    std::string doubled;
    // Copies the profile character by character and replaces only the numbers that carry a unit of
    // current, so names, comments, frequencies and layout stay as they are.
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '#') {  // the rest of the line is a comment
            const std::size_t eol = text.find('\n', i);
            doubled += text.substr(i, eol + 1 - i);
            i = eol + 1;
            continue;
        }
        // A number must follow a space, which leaves out digits inside a name, such as the 3 of
        // vlls3.
        const bool starts = (text[i] >= '0' && text[i] <= '9') && i > 0 && (text[i - 1] == ' ');
        std::size_t used = 0;
        const double number = starts ? std::stod(text.substr(i, 32), &used) : 0;
        const std::string unit = starts ? text.substr(i + used, 3) : std::string();
        // Only the space and the first two letters of the unit are compared, so rates such as "100
        // uA/MHz" are doubled as well, while "48 MHz" is not. Only the number is skipped and its
        // unit is copied by the next rounds: "1.5 uA" becomes "3.000000 uA".
        if (starts && (unit == " mA" || unit == " uA" || unit == " nA")) {
            doubled += std::to_string(2 * number);
            i += used;
        } else {
            doubled += text[i++];
        }
    }
    const fs::path file = dir_ / "doubled.yaml";
    std::ofstream(file) << doubled;
    const fs::path plot = dir_ / "cycle.svg";
    const SimRun base = sim({"--quiet", "--input", "1", "--timeout", "2500", kImage.string()});
    const SimRun other = sim({"--quiet", "--input", "1", "--timeout", "2500", "--power-profile", file.string(),
                              "--battery-mah", "450", "--power-plot", plot.string(), kImage.string()});
    ASSERT_EQ(other.exit, 0) << other.err;
    const json& a = base.report["energy"];
    const json& b = other.report["energy"];
    EXPECT_EQ(b["profile"]["source"], file.string());
    EXPECT_EQ(b["profile"]["built_in"], false);
    EXPECT_NEAR(b["charge_uc"].get<double>(), 2 * a["charge_uc"].get<double>(), 1e-6 * a["charge_uc"].get<double>());
    // Twice the cell at twice the current lasts as long.
    EXPECT_EQ(b["battery"]["capacity_mah"], 450.0);
    // Life is capacity over current, and 450 / (2 * I) is the same as 225 / I.
    EXPECT_NEAR(b["battery"]["life_hours"].get<double>(), a["battery"]["life_hours"].get<double>(), 1e-6);

    const std::string svg = slurp(plot);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
    EXPECT_NE(svg.find(">wake-up<"), std::string::npos);
    EXPECT_NE(svg.find("VLLS3: "), std::string::npos);

    // A bad profile or cell is refused before anything runs.
    const int vlls3Line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + text.find("  vlls3:"), '\n'));
    std::string negative = text;
    // 24 is the length of the text that is replaced. If the built-in profile no longer has this
    // exact line, find() returns npos and replace() throws, so the test fails instead of running
    // with an unchanged profile.
    negative.replace(negative.find("vlls3: {current: 1.5 uA}"), 24, "vlls3: {current: -1.5 uA}");
    std::ofstream(dir_ / "negative.yaml") << negative;
    // The negative figure must be reported with the file and its line, which was counted above as
    // the line feeds before the entry plus one.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string says;
    } bad[] = {
        {"a negative figure", {"--power-profile", (dir_ / "negative.yaml").string()},
         (dir_ / "negative.yaml").string() + ":" + std::to_string(vlls3Line) + ":"},
        {"no such profile", {"--power-profile", (dir_ / "none.yaml").string()}, "none.yaml: no such file"},
        {"an empty cell", {"--battery-mah", "0"}, "--battery-mah"},
        {"a cell that is no number", {"--battery-mah", "lots"}, "--battery-mah"},
        {"a plot that cannot be created", {"--power-plot", (dir_ / "no" / "plot.svg").string()}, "plot.svg: no directory"},
        {"a plot on a device", {"--power-plot", "/dev/full"}, "--power-plot /dev/full: a character device, not a regular file"},
        {"a cell of no size", {"--battery-mah", "nan"}, "--battery-mah \"nan\" is not a finite number"},
    };
    for (const auto& c : bad) {
        std::vector<std::string> args = c.args;
        // With an input and the image given, each of these command lines lacks nothing else, so
        // the refusal can only be due to the option under test.
        args.insert(args.begin(), {"--input", "1"});
        args.push_back(kImage.string());
        const SimRun r = sim(args);
        EXPECT_EQ(r.exit, 2) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line, not " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what << ": nothing ran";
        // sim() removed the old report before the run, so null here means that this run wrote
        // none.
        EXPECT_TRUE(r.report.is_null()) << c.what << ": no report";
    }
}

TEST_F(VirtualBoard, PipedInputIsTypedAsTheFirmwareReadsIt) {
    // Eight seconds leave room for the second's wait before the first prompt, the five of sleep
    // and another second before the second prompt.
    const SimRun digit = sim({"--timeout", "8000", kImage.string()}, true, "5");
    ASSERT_EQ(digit.exit, 0) << digit.err;
    EXPECT_EQ(digit.report["console"], kBanner + kPrompt + "5\r\n" + kBanner + kPrompt);
    EXPECT_EQ(digit.report["glass"], "5555");
    // A line feed is Enter, which a terminal sends as CR: typed once the digit
    // is read, it is lost in the sleep, as the Enter after a digit on a terminal is.
    const SimRun line = sim({"--timeout", "8000", kImage.string()}, true, "5\n");
    ASSERT_EQ(line.exit, 0) << line.err;
    EXPECT_EQ(line.report["console"], digit.report["console"]);
    // Two digits: the second answers the second prompt.
    const SimRun two = sim({"--timeout", "14000", kImage.string()}, true, "5\n2");
    ASSERT_EQ(two.exit, 0) << two.err;
    // The glass at the end of the run: the 2 has replaced the 5, so it was held back until the
    // firmware asked again.
    EXPECT_EQ(two.report["glass"], "2222") << two.report["console"];
}

TEST_F(VirtualBoard, VersionAndATraceListAfterASpace) {
    const SimRun version = sim({"--version"}, false);
    EXPECT_EQ(version.exit, 0);
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    // Four conversions mean three numbers and the character right after them, which must be the
    // line feed: a suffix such as "-rc" would leave '-' in end.
    EXPECT_EQ(std::sscanf(version.out.c_str(), "tdr71x-sim %u.%u.%u%c", &major, &minor, &patch, &end), 4) << version.out;
    EXPECT_EQ(end, '\n') << version.out;

    const SimRun rtc = sim({"--quiet", "--timeout", "1500", "--trace", "rtc", kImage.string()});
    ASSERT_EQ(rtc.exit, 0) << rtc.err;
    std::istringstream err(rtc.err);
    unsigned traced = 0, alarms = 0;
    // Who wrote the alarm: every line names the instruction ("pc 0x" and eight
    // hexadecimal digits) and the function it is in.
    const auto namesItsInstruction = [](const std::string& line) {
        const std::size_t at = line.find(" pc 0x");
        // The marker takes 6 characters and the digits 8, so a space must stand at offset 14 and
        // the function's name start at 15. The length is tested first, so that both positions
        // exist.
        if (at == std::string::npos || line.size() < at + 16 || line[at + 14] != ' ') return false;
        const std::string digits = line.substr(at + 6, 8);
        const char first = line[at + 15];
        return digits.find_first_not_of("0123456789ABCDEF") == std::string::npos && (std::isalpha(static_cast<unsigned char>(first)) || first == '_');
    };
    for (std::string line; std::getline(err, line);) {
        if (line.rfind("tdr71x-sim:", 0) == 0) continue;
        EXPECT_NE(line.find(" RTC "), std::string::npos) << line;
        EXPECT_TRUE(namesItsInstruction(line)) << line;
        // The comparison counts as 0 or 1. No digit is typed in this run, so the writes to the
        // alarm register that are counted come from the firmware's start.
        alarms += line.find("RTC TAR         32 W") != std::string::npos;
        ++traced;
    }
    EXPECT_GT(traced, 10U);
    EXPECT_GT(alarms, 0U);
}

TEST_F(VirtualBoard, EveryConsoleByteStaysDistinctInTheReport) {
    // The demo echoes what it reads: bytes that are not text, and the escape's own backslash.
    const struct {
        const char* input;
        const char* shows;
    } cases[] = {{"\\x80", "\\x80\r\n"}, {"\\xFF", "\\xFF\r\n"}, {"\\x01", "\\x01\r\n"}, {"\\\\", "\\\\\r\n"}};
    // The escape in the input is decoded to one byte, echoed by the firmware and escaped again in
    // the report. A typed backslash shows as two, so it cannot be taken for the start of an escape
    // such as \x80.
    for (const auto& c : cases) {
        const SimRun r = sim({"--input", c.input, "--timeout", "2000", kImage.string()});
        ASSERT_EQ(r.exit, 0) << r.err;
        const std::string console = r.report["console"];
        EXPECT_EQ(console, kBanner + kPrompt + c.shows + "unavailable option.\r\n") << c.input;
    }
}

TEST_F(VirtualBoard, TheVlls3LineTellsWhenTheAlarmComes) {
    const SimRun r = sim({"--input", "3", "--timeout", "6000", kImage.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    // "[board] 1.006 s: VLLS3, the alarm in 2.997 s" and "[board] 4.002 s: reset (wakeup)"
    double stopAt = -1, alarmIn = -1, wokeAt = -1;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        double a = 0, b = 0;
        // Both numbers must be read for the line to count, so another message that only begins
        // with a time leaves the two variables at -1.
        if (std::sscanf(line.c_str(), "[board] %lf s: VLLS3, the alarm in %lf s", &a, &b) == 2) stopAt = a, alarmIn = b;
        if (line.find("reset (wakeup)") != std::string::npos && std::sscanf(line.c_str(), "[board] %lf s", &a) == 1)
            wokeAt = a;
    }
    ASSERT_GE(stopAt, 0) << r.err;
    ASSERT_GE(wokeAt, 0) << r.err;
    // Each of the three printed times may be off by half a millisecond from rounding, which adds
    // up to 1.5 ms: 1.006 + 2.997 is 4.003, against 4.002 printed.
    EXPECT_NEAR(wokeAt, stopAt + alarmIn, 0.0015) << "a line of three decimals each";
    EXPECT_LT(alarmIn, 3.0) << "the first second is already partly gone";
}

// The demo changes a few fields the model only stores: each is a board line
// the first time, and not again when the firmware writes it anew after the
// wake-up reset.
TEST_F(VirtualBoard, TheBoardTellsOnceOfEachStoredOnlyFieldTheFirmwareChanges) {
    const SimRun r = sim({"--input", "1", "--timeout", "4000", kImage.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> notes;
    unsigned wakeups = 0;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) {
        wakeups += line.find("reset (wakeup)") != std::string::npos;
        if (line.find(" set: ") != std::string::npos || line.find(" cleared: ") != std::string::npos ||
            line.find(" set to ") != std::string::npos)
            notes.push_back(line.substr(line.find(" s: ") + 4));
    }
    ASSERT_EQ(wakeups, 1U) << r.err;
    const std::vector<std::string> expected = {
        "PMC LVDSC1 LVDRE cleared: the supply voltage is not modelled, so nothing detects a low one",
        "LCD GCR LCDDOZE set: the LCD runs on in SLEEP",
        "LCD GCR LADJ set to 1, CPSEL set, RVTRIM set to 8: the glass is decoded from the waveforms, not from voltages",
    };
    EXPECT_EQ(notes, expected) << r.err;
}

// The JUnit result of scenario runs, checked against the common format's schema.
TEST_F(VirtualBoard, JunitResultsHoldOneCasePerExpectation) {
    const fs::path schema = kScenarios.parent_path() / "junit.xsd";
    const auto junit = [&](const std::vector<std::string>& args, const std::string& name) {
        const fs::path xml = dir_ / (name + ".xml");
        std::vector<std::string> all = args;
        all.insert(all.begin(), {"--quiet", "--junit", xml.string()});
        const SimRun r = sim(all, false);
        const std::string check = "xmllint --noout --schema " + quote(schema.string()) + " " + quote(xml.string()) +
                                  " > " + quote((dir_ / "xmllint").string()) + " 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << name << ": " << slurp(dir_ / "xmllint");
        return std::make_pair(r.exit, slurp(xml));
    };
    const auto count = [](const std::string& xml, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
        return n;
    };

    const auto [passedExit, passed] = junit({"--scenario", (kScenarios / "digit_1_cycle.yaml").string(), kImage.string()}, "passed");
    EXPECT_EQ(passedExit, 0);
    // Ten expectations, the byte it types, and the run itself.
    EXPECT_EQ(count(passed, "<testcase "), 12U) << passed;
    EXPECT_NE(passed.find("<testsuite name=\"digit 1, one sleep cycle\" tests=\"12\" failures=\"0\" errors=\"0\""),
              std::string::npos) << passed;
    EXPECT_NE(passed.find("<testcase name=\"every byte the script types reaches the firmware\""), std::string::npos);
    EXPECT_NE(passed.find("<system-out>slcd low power example.&#13;\ninput a number"), std::string::npos) << passed;

    const fs::path wrong = dir_ / "wrong.yaml";
    std::ofstream(wrong) << "name: the wrong glass\ntimeout: 5s\nfail-text: \"ASSERT\"\nsteps:\n"
                            "  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"1\"\n"
                            "  - expect-glass: {text: \"2222\", within: 2s}\n  - expect-power: VLLS3\n";
    const auto [failedExit, failed] = junit({"--scenario", wrong.string(), kImage.string()}, "failed");
    EXPECT_EQ(failedExit, 1);
    EXPECT_EQ(count(failed, "<testcase "), 6U) << failed;
    EXPECT_EQ(count(failed, "<failure "), 1U) << failed;
    EXPECT_EQ(count(failed, "<skipped "), 1U) << "the step after the failure: " << failed;
    EXPECT_NE(failed.find("expect the glass to show &quot;2222&quot;"), std::string::npos) << failed;
    // The step that failed says where it is written.
    EXPECT_NE(failed.find("file=\"" + wrong.string() + "\" line=\"7\">\n      <failure message=\"" + wrong.string() + ":7: "),
              std::string::npos) << failed;

    // A scenario that waits for the same text three times: three cases of three names.
    const auto [twiceExit, twice] = junit({"--scenario", (kScenarios / "two_cycles.yaml").string(), kImage.string()}, "twice");
    EXPECT_EQ(twiceExit, 0);
    std::set<std::string> names;
    for (std::size_t at = twice.find("<testcase name=\""); at != std::string::npos; at = twice.find("<testcase name=\"", at + 1)) {
        const std::size_t start = at + 16;
        EXPECT_TRUE(names.insert(twice.substr(start, twice.find('"', start) - start)).second) << twice;
    }
    EXPECT_EQ(names.size(), 14U) << twice;  // 12 expectations, the bytes it types, the run
    EXPECT_TRUE(names.contains("every byte the script types reaches the firmware")) << twice;
    EXPECT_TRUE(names.contains("wait for the console to show &quot;input a number to show in SLCD: \\\\r\\\\n&quot; (3)")) << twice;

    const auto [haltedExit, halted] = junit({"--timeout", "100", (kPrograms / "fault_at_reset.elf").string()}, "halted");
    EXPECT_EQ(haltedExit, 3);
    EXPECT_EQ(count(halted, "<error "), 1U) << halted;
}

// Budgets: each figure of the '9' cycle within its bound passes, each one
// past it fails the run with its figure, and the JUnit result carries them.
TEST_F(VirtualBoard, BudgetsPassWithinTheirBoundsAndFailPastThemWithTheFigure) {
    const auto run = [&](const std::string& budget) {
        const fs::path file = dir_ / "budget.yaml";
        std::ofstream(file) << "name: budget\ntimeout: 12s\nsteps:\n"
                               "  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"9\"\n"
                               "  - expect-reset: {cause: wakeup, within: 10s}\n  - " << budget << "\n";
        return sim({"--quiet", "--scenario", file.string(), "--junit", (dir_ / "budget.xml").string(), kImage.string()});
    };
    const struct {
        std::string within, past, says;
    } cases[] = {
        {"expect-charge: {cycle: 1, max: 6 mC}", "expect-charge: {cycle: 1, max: 5 mC}",
         "expect the charge of wake cycle 1 at most 5 mC: it drew 5.557 mC"},
        {"expect-charge: {max: 6 mC}", "expect-charge: {max: 5500 uC}", "expect the run's charge at most 5500 uC: it drew"},
        {"expect-average-current: {phase: sleep, max: 5 uA}", "expect-average-current: {phase: sleep, max: 3 uA}",
         "expect the average current in phase sleep at most 3 uA: it was 3.780 µA"},
        {"expect-average-current: {mode: VLLS3, cycle: 1, max: 4 uA}",
         "expect-average-current: {mode: RUN, cycle: 1, max: 5 mA}",
         "expect the average current in RUN of wake cycle 1 at most 5 mA: it was 5.49"},
        {"expect-battery-life: {min: 15 days}", "expect-battery-life: {min: 1 years}",
         "expect the battery to last at least 1 years: it lasts 16.9 days"},
        {"expect-cycles: {function: main, max: 100000000}", "expect-cycles: {function: main, max: 1000}",
         "expect the cycles of main (with its calls) at most 1000: it took"},
        {"expect-cycles: {function: DbgConsole_Printf, self: true, max: 10000}",
         "expect-cycles: {function: DbgConsole_Printf, self: true, max: 10}",
         "expect the cycles of DbgConsole_Printf itself at most 10: it took"},
        {"expect-charge: {function: DbgConsole_Printf, max: 100 uC}", "expect-charge: {function: nosuch, max: 100 uC}",
         "expect the charge of nosuch (with its calls) at most 100 uC: the image has no such function"},
        {"expect-average-current: {phase: sleep, max: 5 uA}", "expect-average-current: {phase: slep, max: 5 uA}",
         "expect the average current in phase slep at most 5 uA: no such phase: did you mean \"sleep\"? (boot and "
         "oscillator wait, prompt, display, sleep)"},
        {"expect-cycles: {function: main, max: 100000000}", "expect-cycles: {function: mian, max: 100000000}",
         "expect the cycles of mian (with its calls) at most 100000000: the image has no such function: did you mean "
         "\"main\"?"},
    };
    for (const auto& c : cases) {
        const SimRun good = run(c.within);
        EXPECT_EQ(good.exit, 0) << c.within << ": " << good.err;
        const SimRun bad = run(c.past);
        EXPECT_EQ(bad.exit, 1) << c.past;
        EXPECT_NE(bad.report["failure"].get<std::string>().find(c.says), std::string::npos)
            << c.past << ": " << bad.report["failure"];
    }
    const std::string junit = slurp(dir_ / "budget.xml");
    for (const char* property : {"charge_uc", "average_current_ua", "cycle_1_charge_uc", "battery_life_days",
                                 "core_cycles", "function.main.charge_uc"})
        EXPECT_NE(junit.find("<property name=\"" + std::string(property) + "\" value=\""), std::string::npos)
            << property << " in " << junit;
}

// A run against its own earlier report passes; with a board that draws 4 %
// more in RUN it fails past a 2 % tolerance, naming what grew.
TEST_F(VirtualBoard, ABaselineCatchesAnEnergyRegression) {
    const std::string scenario = (kScenarios / "digit_9_cycle.yaml").string();
    const SimRun base = sim({"--quiet", "--scenario", scenario, kImage.string()});
    ASSERT_EQ(base.exit, 0) << base.err;
    const fs::path earlier = dir_ / "earlier.json";
    std::ofstream(earlier) << base.report.dump();
    const SimRun same = sim({"--quiet", "--scenario", scenario, "--baseline", earlier.string(), kImage.string()}, false);
    EXPECT_EQ(same.exit, 0) << same.err;
    EXPECT_NE(same.err.find("baseline: " + earlier.string() + ": the run drew 11.08 mC against 11.08 mC (+0.00 %)"),
              std::string::npos) << same.err;

    std::string profile = slurp(kPowerProfile);
    const std::string run = "run:   {current: 5 mA";
    ASSERT_NE(profile.find(run), std::string::npos);
    profile.replace(profile.find(run), run.size(), "run:   {current: 5.2 mA");
    const fs::path hot = dir_ / "hot.yaml";
    std::ofstream(hot) << profile;
    const auto against = [&](const std::string& tolerance) {
        return sim({"--quiet", "--scenario", scenario, "--power-profile", hot.string(), "--baseline", earlier.string(),
                    "--baseline-tolerance", tolerance, kImage.string()}, false);
    };
    const SimRun grew = against("2%");
    EXPECT_EQ(grew.exit, 1) << grew.err;
    EXPECT_NE(grew.err.find("baseline: the run drew 11.48 mC against 11.08 mC (+3.63 %), more than 2.00 %"),
              std::string::npos) << grew.err;
    EXPECT_NE(grew.err.find("baseline: the functions that grew, the most first:\ntdr71x-sim: baseline:   main: "),
              std::string::npos) << grew.err;
    EXPECT_EQ(against("5").exit, 0);
    const SimRun bad = sim({"--quiet", "--scenario", scenario, "--baseline", scenario, kImage.string()}, false);
    EXPECT_EQ(bad.exit, 2);
    EXPECT_EQ(bad.err, "tdr71x-sim: --baseline " + scenario + ": not a JSON report\n");
}

TEST_F(VirtualBoard, ABadScenarioNamesItsFileAndLine) {
    const struct {
        std::string text;
        const char* says;
    } cases[] = {
        {"steps:\n  - wait-serial: \"x\"\n  - fly: now\n", ":3:"},
        {"steps:\n  - delay: soon\n", "not a duration"},
        {"steps:\n  - expect-power: NAP\n", "unknown power mode"},
        {"steps: [unclosed\n", "scenario.yaml:"},
        {"name: nothing to do\n", "no steps"},
        {"name: \"open\nsteps:\n  - delay: 1\n", "scenario.yaml:1:7: a quote (\") that is never closed"},
        {"steps:\n  - delay: 1\nsteps:\n  - delay: 2\n", "scenario.yaml:3:1: the key \"steps\" a second time"},
        {"steps: " + std::string(5000, '[') + std::string(5000, ']') + "\n", "scenario.yaml:1:23: nested deeper than 16"},
        {"? {a: 1}\n: x\n", "scenario.yaml:1:3: a key must be a text, not a map"},
        {"", "scenario.yaml:1:1: the file is empty"},
        {"steps:\n  - delay: 1e7s\n", "scenario.yaml:2:12: delay \"1e7s\" is out of range"},
        {"steps:\n  - write-serial-fault: parity\n", "scenario.yaml:2:25: a parity fault needs a parity bit"},
        {"steps:\n  - expect-reset: wake-up\n",
         "unknown reset cause \"wake-up\": did you mean \"wakeup\"? (power-on, wakeup, watchdog, software)"},
        {"steps:\n  - wait-serial: {regex: \"(input\"}\n", "scenario.yaml:2:26: the regular expression \"(input\" is malformed"},
        {"steps:\n  - reset: wakeup\n", "only power-on"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir_ / "scenario.yaml";
        std::ofstream(file) << c.text;
        const SimRun r = sim({"--scenario", file.string(), kImage.string()}, false);
        EXPECT_EQ(r.exit, 2) << c.text;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.text << " -> " << r.err;
    }
}


// Outputs that would write over what the run reads, or over one another, are
// refused by name before the run, and every file stays as it was.
TEST_F(VirtualBoard, AnOutputThatNamesAnInputOrAnotherOutputIsRefusedBeforeTheRun) {
    const fs::path image = dir_ / "slcd.elf", scenario = dir_ / "run.yaml", profile = dir_ / "board.yaml";
    fs::copy_file(kImage, image);
    fs::copy_file(kScenarios / "digit_1_cycle.yaml", scenario);
    fs::copy_file(kPowerProfile, profile);
    const fs::path link = dir_ / "link.elf";
    fs::create_symlink(image, link);
    const fs::path dangling = dir_ / "dangling.json";
    fs::create_symlink(dir_ / "nowhere" / "r.json", dangling);
    const std::map<fs::path, std::string> before = {
        {image, slurp(image)}, {scenario, slurp(scenario)}, {profile, slurp(profile)}};
    const std::vector<std::string> inputs = {"--scenario", scenario.string(), "--power-profile", profile.string()};
    const struct {
        std::vector<std::string> outputs;
        std::string says;
    } cases[] = {
        {{"--report", image.string()}, "--report " + image.string() + ": the same file as the image " + image.string()},
        {{"--junit", link.string()}, "--junit " + link.string() + ": the same file as the image"},
        {{"--vcd", scenario.string()}, "--vcd " + scenario.string() + ": the same file as --scenario"},
        {{"--power-plot", profile.string()}, "--power-plot " + profile.string() + ": the same file as --power-profile"},
        {{"--vcd", (dir_ / "x.gtkw").string()},
         "--vcd's GTKWave save file " + (dir_ / "x.gtkw").string() + ": the same file as --vcd"},
        {{"--report", (dir_ / "r.json").string(), "--junit", (dir_ / "." / "r.json").string()},
         "--junit " + (dir_ / "." / "r.json").string() + ": the same file as --report"},
        {{"--report", dangling.string()}, "--report " + dangling.string() + ": a symbolic link to"},
        {{"--snapshot-at", "1s", scenario.string()}, "--snapshot-at " + scenario.string() + ": the same file as --scenario"},
        {{"--snapshot-on-failure", (dir_ / "r.json").string(), "--report", (dir_ / "r.json").string()},
         "--snapshot-on-failure " + (dir_ / "r.json").string() + ": the same file as --report"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = inputs;
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        args.push_back(image.string());
        const SimRun r = sim(args, false);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("tdr71x-sim: " + c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << "nothing ran: " << r.out;
        for (const auto& [file, content] : before) EXPECT_EQ(slurp(file), content) << file << " after " << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "x.gtkw") || fs::exists(dir_ / "r.json")) << r.err;
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dangling)));
    }
}


// A signal ends a run as an interrupted run, with its files: the report, the
// JUnit result with an error case that names the signal, the dump with its
// save file, the plot; no temporary file stays, and the exit code is the
// shell's 128 and the signal. SIGPIPE is a reader of standard output that goes.
TEST_F(VirtualBoard, ASignalEndsTheRunAsAnInterruptedRunWithItsFiles) {
    const struct {
        const char* name;
        int exit;
    } signals[] = {{"INT", 130}, {"TERM", 143}, {"HUP", 129}, {"PIPE", 141}};
    for (const auto& sig : signals) {
        const fs::path work = dir_ / sig.name;
        fs::create_directories(work);
        const auto in = [&](const char* name) { return quote((work / name).string()); };
        std::ofstream(work / "report.json") << R"({"result": "passed", "exit_code": 0})";
        std::string sim = quote(kSim.string()) + " --speed realtime --input 1 --expect-text never --timeout 100s" +
                          " --report " + in("report.json") + " --junit " + in("run.xml") + " --vcd " + in("run.vcd") +
                          " --power-plot " + in("run.svg") + " " + quote(kImage.string());
        std::string cmd;
        if (std::string(sig.name) == "PIPE") {
            cmd = "(" + sim + " 2> " + in("err") + "; echo $? > " + in("code") + ") | head -c 10 > " + in("out");
        } else {
            // Once the firmware has printed its prompt.
            cmd = sim + " > " + in("out") + " 2> " + in("err") + " < /dev/null & pid=$!; until grep -q SLCD " +
                  in("out") + "; do sleep 0.02; done; kill -" + sig.name + " $pid; wait $pid; echo $? > " + in("code");
        }
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        EXPECT_EQ(std::stoi(slurp(work / "code")), sig.exit) << sig.name << ": " << slurp(work / "err");
        const json report = json::parse(slurp(work / "report.json"));
        const std::string by = std::string("by SIG") + sig.name;
        EXPECT_EQ(report["result"], "interrupted") << sig.name;
        EXPECT_EQ(report["exit_code"], sig.exit) << sig.name;
        EXPECT_EQ(report["halt"]["detail"], by) << report["halt"].dump();
        EXPECT_NE(slurp(work / "err").find("tdr71x-sim: interrupted " + by + " at "), std::string::npos) << slurp(work / "err");
        const std::string junit = slurp(work / "run.xml");
        EXPECT_NE(junit.find("<testcase name=\"the run ends by itself\""), std::string::npos) << junit;
        EXPECT_NE(junit.find("<error message=\"interrupted " + by + " at "), std::string::npos) << junit;
        for (const char* file : {"run.vcd", "run.gtkw", "run.svg"})
            EXPECT_GT(fs::file_size(work / file), 100U) << sig.name << ": " << file;
        for (const auto& e : fs::directory_iterator(work))
            EXPECT_NE(e.path().filename().string().front(), '.') << sig.name << ": a temporary stayed: " << e.path();
    }
}

// A run killed outright (SIGKILL) cannot write its result: the report and the
// JUnit result of the run before are gone all the same, replaced when the run
// began by a result that says it has not ended.
TEST_F(VirtualBoard, ARunKilledOutrightLeavesNoEarlierResultLookingLikeItsOwn) {
    const fs::path report = dir_ / "report.json", junit = dir_ / "run.xml", out = dir_ / "out";
    std::ofstream(report) << R"({"result": "passed", "exit_code": 0})";
    std::ofstream(junit) << "<testsuites/>";
    const std::string cmd = quote(kSim.string()) + " --speed realtime --input 1 --timeout 100s --report " +
                            quote(report.string()) + " --junit " + quote(junit.string()) + " " + quote(kImage.string()) +
                            " > " + quote(out.string()) + " 2>/dev/null < /dev/null & pid=$!; until grep -q SLCD " +
                            quote(out.string()) + "; do sleep 0.02; done; kill -KILL $pid; wait $pid; true";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const json left = json::parse(slurp(report));
    EXPECT_EQ(left["result"], "running");
    EXPECT_EQ(left["exit_code"], nullptr);
    const std::string xml = slurp(junit);
    EXPECT_NE(xml.find("errors=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("has not written this run's result"), std::string::npos) << xml;
}


// The runs that have no time limit of their own, at full speed and with
// nothing to type: each ends at the longest a run may last, a million
// seconds, with one line that says so, well before the clock's end (once the
// RTC's counter and the virtual clock ran over, with a storm of resets).
TEST_F(VirtualBoard, EveryRunWithoutATimeoutEndsAtTheLongestARunMayLast) {
    const std::vector<std::string> paths[] = {{"--web", "0"}, {"--gdb", "0", "--batch"}, {"--serial", "pty"}};
    for (const auto& path : paths) {
        std::vector<std::string> args = path;
        args.insert(args.end(), {"--speed", "fast", "--quiet", kImage.string()});
        const SimRun r = sim(args);
        EXPECT_EQ(r.exit, 0) << path[0] << ": " << r.err;
        EXPECT_NE(r.err.find("tdr71x-sim: passed at 1000000.000 s of virtual time, the longest a run may last"),
                  std::string::npos) << path[0] << ": " << r.err;
        EXPECT_NEAR(r.report["virtual_time_ms"].get<double>(), 1e9, 1e-3) << path[0];
        EXPECT_EQ(r.report["resets"].size(), 1U) << path[0] << ": " << r.report["resets"].dump().substr(0, 300);
    }
}

// Under a debugger that lets the core run, the end of the longest run is a
// stop the debugger sees: the program exits (W00) with a line on its console.
TEST_F(VirtualBoard, UnderADebuggerTheLongestRunEndsAsAnExitItSees) {
    const fs::path err = dir_ / "err", code = dir_ / "code";
    const std::string cmd = "(" + quote(kSim.string()) + " --gdb 0 --gdb-wait --batch --speed fast --quiet " +
                            quote(kImage.string()) + " < /dev/null > /dev/null 2> " + quote(err.string()) +
                            "; echo $? > " + quote(code.string()) + ") &";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        const std::string text = slurp(err);
        if (const std::size_t at = text.find("listening on 127.0.0.1:"); at != std::string::npos)
            port = std::atoi(text.c_str() + at + 23);
        else
            ::usleep(20'000);
    }
    ASSERT_GT(port, 0) << slurp(err);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string resume = "$c#63";
    ASSERT_EQ(::send(fd, resume.data(), resume.size(), MSG_NOSIGNAL), static_cast<ssize_t>(resume.size()));
    std::string replies;
    char buffer[4096];
    for (ssize_t n; replies.find("$W00") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        replies.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_NE(replies.find("$W00"), std::string::npos) << replies.substr(0, 500);
    // The console packet before it: "the run ends: time limit ... at 1000000000.000000 ms", hex-encoded.
    std::string said;
    for (std::size_t at = replies.find("$O"); at != std::string::npos; at = replies.find("$O", at + 1))
        for (std::size_t i = at + 2; i + 1 < replies.size() && std::isxdigit(static_cast<unsigned char>(replies[i])) &&
                                         std::isxdigit(static_cast<unsigned char>(replies[i + 1]));
             i += 2)
            said += static_cast<char>(std::stoi(replies.substr(i, 2), nullptr, 16));
    EXPECT_NE(said.find("the run ends: time limit"), std::string::npos) << said;
    EXPECT_NE(said.find("at 1000000000.0"), std::string::npos) << said;
    for (int i = 0; i < 1000 && slurp(code).empty(); ++i) ::usleep(20'000);
    EXPECT_EQ(slurp(code), "0\n") << slurp(err);
    EXPECT_NE(slurp(err).find("passed at 1000000.000 s of virtual time, the longest a run may last"),
              std::string::npos) << slurp(err);
}


// Scripted input is typed when the firmware reads it, at the next prompt, not
// the moment the byte before was read (it would be lost while the device goes
// to sleep): each digit, given or piped, is a cycle of its own.
TEST_F(VirtualBoard, EachDigitTypedIsACycleOfItsOwn) {
    const auto glasses = [](const json& report) {
        std::vector<std::string> shown;
        for (const auto& g : report["glass_events"])
            if (g["glass"] != "    ") shown.push_back(g["glass"]);
        return shown;
    };
    const std::vector<std::string> threeCycles = {"1111", "2222", "3333"};
    const SimRun given = sim({"--quiet", "--input", "123", "--timeout", "20s", kImage.string()});
    ASSERT_EQ(given.exit, 0) << given.err;
    EXPECT_EQ(glasses(given.report), threeCycles);
    EXPECT_EQ(given.report["energy"]["cycles"].size(), 3U);
    EXPECT_FALSE(given.report.contains("lost_input")) << given.report["lost_input"].dump();
    const SimRun piped = sim({"--quiet", "--timeout", "20s", kImage.string()}, true, "123");
    ASSERT_EQ(piped.exit, 0) << piped.err;
    EXPECT_EQ(glasses(piped.report), threeCycles);
    // Lines: each Enter follows its digit at once, as a terminal sends it, and may be lost in the sleep.
    const SimRun lines = sim({"--quiet", "--timeout", "20s", kImage.string()}, true, "1\n2\n3\n");
    ASSERT_EQ(lines.exit, 0) << lines.err;
    EXPECT_EQ(glasses(lines.report), threeCycles);
    for (const auto& l : lines.report["lost_input"]) EXPECT_EQ(l["loss"], "allowed") << l.dump();
}

// A byte typed that the firmware never reads is a board line and an entry in
// the report, and fails a scripted run, unless the scenario expects it lost.
TEST_F(VirtualBoard, AByteTypedThatTheFirmwareNeverReadsIsToldAndFailsTheScript) {
    const auto run = [&](const std::string& name, const std::string& steps) {
        const fs::path file = dir_ / (name + ".yaml");
        std::ofstream(file) << "timeout: 8s\nsteps:\n" << steps;
        return sim({"--scenario", file.string(), kImage.string()});
    };
    // Right after the wake-up reset the receiver is not on yet.
    const std::string woken = "  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"1\"\n"
                              "  - expect-reset: {cause: wakeup, within: 2s}\n";
    const SimRun lost = run("lost", woken + "  - write-serial: \"5\"\n  - delay: 2s\n");
    EXPECT_EQ(lost.exit, 1) << lost.err;
    EXPECT_NE(lost.err.find("the byte '5' typed at 2.00"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("was lost: the receiver is off"), std::string::npos) << lost.err;
    EXPECT_NE(lost.err.find("[board] 2.00"), std::string::npos) << "a board line: " << lost.err;
    EXPECT_NE(lost.err.find("'5' typed at 2.00"), std::string::npos) << lost.err;
    ASSERT_EQ(lost.report["lost_input_count"], 1) << lost.report.dump().substr(0, 400);
    EXPECT_EQ(lost.report["lost_input"][0]["byte"], "5");
    EXPECT_EQ(lost.report["lost_input"][0]["loss"], "fails the run");
    EXPECT_EQ(lost.report["lost_input"][0]["why"], "the receiver is off");

    const SimRun expected = run("expected", woken + "  - write-serial: {text: \"5\", lost: expected}\n  - delay: 2s\n");
    EXPECT_EQ(expected.exit, 0) << expected.err;
    EXPECT_EQ(expected.report["lost_input"][0]["loss"], "expected");

    // Expected lost, but the firmware waits for it and reads it.
    const SimRun read = run("read", "  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: {text: \"1\", lost: expected}\n"
                                    "  - delay: 100ms\n");
    EXPECT_EQ(read.exit, 1) << read.err;
    EXPECT_NE(read.err.find("the byte '1' typed at 1.00"), std::string::npos) << read.err;
    EXPECT_NE(read.err.find("was read, though the scenario expects it lost"), std::string::npos) << read.err;

    // Two bytes at once at the prompt: the second overruns the first, which waits unread.
    const SimRun overrun = run("overrun", "  - wait-serial: \"SLCD: \\r\\n\"\n  - write-serial: \"12\"\n  - delay: 100ms\n");
    EXPECT_EQ(overrun.exit, 1) << overrun.err;
    EXPECT_NE(overrun.err.find("the byte '2' typed at 1.00"), std::string::npos) << overrun.err;
}

}  // namespace
}  // namespace tdr71x::test
