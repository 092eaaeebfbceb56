// The real flash image on the virtual board, through the tdr71x-sim command
// line: whole sleep cycles with their timing, a rejected character, a receive
// error, the one-liners, the report, and every kind of bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tdr71x::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kSim = TDR71X_SIM;
const fs::path kImage = TDR71X_IMAGE;
const fs::path kScenarios = TDR71X_SCENARIOS;
const fs::path kPrograms = TDR71X_EMU_PROGRAMS;

const std::string kBanner = "slcd low power example.\r\n";
const std::string kPrompt = "input a number to show in SLCD: \r\n";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string quote(const std::string& arg) {
    std::string q = "'";
    for (const char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct SimRun {
    int exit = -1;
    std::string out, err;
    json report;
};

// The time of the nth event whose `key` is `value`.
double eventTime(const json& events, const std::string& key, const std::string& value, int nth = 0) {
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
        dir_ = fs::temp_directory_path() / ("tdr71x-system-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs tdr71x-sim with `args` and a report; standard input is not a terminal.
    SimRun sim(const std::vector<std::string>& args, bool withReport = true) {
        const fs::path report = dir_ / "report.json", out = dir_ / "out", err = dir_ / "err";
        fs::remove(report);
        std::string cmd = quote(kSim.string());
        for (const auto& a : args) cmd += " " + quote(a);
        if (withReport) cmd += " --report " + quote(report.string());
        cmd += " < /dev/null > " + quote(out.string()) + " 2> " + quote(err.string());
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
    const double n = digit - '0';
    const double sleptMs = eventTime(report["power_events"], "mode", "VLLS3", cycle);
    const double wokeMs = eventTime(report["resets"], "cause", "wake-up from VLLS", cycle);
    EXPECT_NEAR(wokeMs - sleptMs, n * 1000.0, n * 10.0) << "digit " << digit;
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
    EXPECT_EQ(r.report["resets"].size(), 3U);
}

TEST_F(VirtualBoard, ARejectedCharacterOrAReceiveErrorEndsTheDialogue) {
    const struct {
        const char* scenario;
        std::string echo;
    } cases[] = {{"rejected_character.yaml", "0"}, {"receive_error.yaml", std::string(1, '\0')}};
    for (const auto& c : cases) {
        const SimRun r = scenario(c.scenario);
        ASSERT_EQ(r.exit, 0) << c.scenario << ": " << r.err;
        EXPECT_EQ(r.report["console"], kBanner + kPrompt + c.echo + "\r\nunavailable option.\r\n") << c.scenario;
        EXPECT_TRUE(r.report["power_events"].empty()) << "no sleep: " << r.report["power_events"].dump();
        EXPECT_TRUE(r.report["glass_events"].empty()) << "the LCD is never set up";
        EXPECT_EQ(r.report["resets"].size(), 1U);
    }
}

TEST_F(VirtualBoard, OneLinersTypeWhenAskedAndCheckTheConsole) {
    const SimRun pass = sim({"--input", "5", "--expect-text", kPrompt, "--expect-text", "5\\r\\n", kImage.string()});
    ASSERT_EQ(pass.exit, 0) << pass.err;
    EXPECT_EQ(pass.out, kBanner + kPrompt + "5\r\n") << "the console on standard output";
    EXPECT_EQ(pass.report["glass"], "5555");

    const SimRun failText = sim({"--input", "x", "--fail-text", "unavailable", kImage.string()});
    EXPECT_EQ(failText.exit, 1);
    EXPECT_NE(failText.err.find("unavailable"), std::string::npos) << failText.err;

    const SimRun timeout = sim({"--input", "x", "--expect-text", "rtc_alarm_done", "--timeout", "3000", kImage.string()});
    EXPECT_EQ(timeout.exit, 4);
    EXPECT_EQ(timeout.report["halt"]["reason"], "timeout");
    EXPECT_NEAR(timeout.report["virtual_time_ms"].get<double>(), 3000.0, 1.0);

    // With a delay the bytes go regardless of the firmware: the first arrives during the oscillator wait.
    const SimRun delayed = sim({"--input", "2", "--input-delay", "500", "--expect-text", "2\\r\\n", kImage.string()});
    EXPECT_EQ(delayed.exit, 0) << delayed.err;
}

TEST_F(VirtualBoard, SameImageAndScenarioGiveTheSameReport) {
    const SimRun a = scenario("two_cycles.yaml");
    const SimRun b = scenario("two_cycles.yaml");
    ASSERT_EQ(a.exit, 0);
    EXPECT_EQ(a.report.dump(), b.report.dump());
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
    const SimRun bitten = sim({"--timeout", "2500", (kPrograms / "debuggee.elf").string()});
    EXPECT_EQ(bitten.exit, 0) << bitten.err;
    const json& resets = bitten.report["resets"];
    ASSERT_EQ(resets.size(), 3U) << resets.dump();
    EXPECT_EQ(resets[0]["cause"], "power-on");
    for (const int i : {1, 2}) {
        EXPECT_EQ(resets[i]["cause"], "COP watchdog");
        EXPECT_NEAR(resets[i]["time_ms"].get<double>(), 1024.0 * i, 0.01);
    }
    EXPECT_NE(bitten.err.find("reset (COP watchdog)"), std::string::npos) << bitten.err;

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
    // The first program header: its file offset and physical address.
    const std::uint32_t phoff = word(image, 0x1C);
    const std::uint32_t firstSegment = word(image, phoff + 4);

    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"a missing file", {"no/such/image.elf"}, "no such file"},
        {"a file that is not an ELF", {(kScenarios / "two_cycles.yaml").string()}, "not an ELF"},
        {"a 64-bit ELF", {kSim.string()}, "64-bit"},
        {"a big-endian ELF", {patched("big.elf", [](std::string& b) { b[5] = 2; })}, "big-endian"},
        {"a non-Arm ELF", {patched("x86.elf", [](std::string& b) { b[18] = 3; b[19] = 0; })}, "not for Arm"},
        {"no vector table", {patched("novectors.elf", [&](std::string& b) { putWord(b, firstSegment, 0); })}, "vector table"},
        {"a segment outside flash and RAM", {patched("outside.elf", [&](std::string& b) { putWord(b, phoff + 12, 0x30000000U); })}, "outside"},
        {"an unknown option", {"--frobnicate", kImage.string()}, "--frobnicate"},
        {"a bad speed", {"--speed", "warp", kImage.string()}, "warp"},
        {"a bad escape", {"--input", "\\q", kImage.string()}, "\\q"},
        {"a GDB port out of range", {"--gdb", "70000", kImage.string()}, "70000"},
        {"--gdb-wait without --gdb", {"--gdb-wait", kImage.string()}, "requires --gdb"},
        {"a misspelt trace block", {"--trace=LPUART0,LPUAR1", kImage.string()}, "unknown block \"LPUAR1\""},
        {"a dump that cannot be created", {"--vcd", (dir_ / "no" / "run.vcd").string(), kImage.string()}, "cannot create"},
    };
    for (const auto& c : cases) {
        const SimRun r = sim(c.args, false);
        EXPECT_EQ(r.exit, 2) << c.what << ": " << r.err;
        EXPECT_EQ(r.err.rfind("tdr71x-sim: ", 0), 0U) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line, not " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    }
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
    for (std::string line; std::getline(err, line);)
        if (line.rfind("tdr71x-sim:", 0) != 0) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) ASSERT_NE(line.find(" 0x4005400"), std::string::npos) << line;
    const auto firstByte = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("LPUART0 DATA    32 W") != std::string::npos;
    });
    ASSERT_NE(firstByte, lines.end());
    EXPECT_NE(firstByte->find("0x00000073"), std::string::npos) << *firstByte;  // the banner's 's'
    const std::string vcd = slurp(dump);
    EXPECT_EQ(vcd.rfind("$version", 0), 0U);
    EXPECT_NE(vcd.find("sVLLS3 p"), std::string::npos);
    EXPECT_EQ(vcd.substr(vcd.size() - 16), "\n#2000000000000\n") << "the dump ends at the run's end";

    const SimRun all = sim({"--quiet", "--timeout", "1", "--trace", kImage.string()});
    ASSERT_EQ(all.exit, 0) << all.err;
    EXPECT_EQ(all.err.find("    0.000000750 0xE000ED08 SCB VTOR        32 W 0x00000000\n"), 0U) << all.err;
    EXPECT_NE(all.err.find("SIM SCGC5"), std::string::npos);
}

TEST_F(VirtualBoard, ABadScenarioNamesItsFileAndLine) {
    const struct {
        const char* text;
        const char* says;
    } cases[] = {
        {"steps:\n  - wait-serial: \"x\"\n  - fly: now\n", ":3:"},
        {"steps:\n  - delay: soon\n", "not a duration"},
        {"steps:\n  - expect-power: NAP\n", "unknown power mode"},
        {"steps: [unclosed\n", "scenario.yaml:"},
        {"name: nothing to do\n", "no steps"},
    };
    for (const auto& c : cases) {
        const fs::path file = dir_ / "scenario.yaml";
        std::ofstream(file) << c.text;
        const SimRun r = sim({"--scenario", file.string(), kImage.string()}, false);
        EXPECT_EQ(r.exit, 2) << c.text;
        EXPECT_NE(r.err.find(file.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.text << " -> " << r.err;
    }
}

}  // namespace
}  // namespace tdr71x::test
