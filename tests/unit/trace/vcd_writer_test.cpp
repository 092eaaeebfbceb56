// The waveform dump: a parser for the subset written checks that the file is
// well formed (definitions, initial values, timestamps in order, a clean end);
// the line edges come out in time order at the model's exact times, the
// power mode, LCDEN and TAF follow events and resets; and on the demo's flash
// image the first byte sent has the bit timing of the firmware's divider.
#include "vcd_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "device_registers.h"
#include "emu_core.h"
#include "model/board.h"
#include "model/power_model.h"
#include "power_fixture.h"

namespace tdr71x::trace {
namespace {

namespace reg = tdr71x::test::reg;

using model::kPsPerMs;
using model::kPsPerSecond;
using model::kPsPerUs;

// ---- A parser for the dump's subset of VCD.

struct Vcd {
    struct Var {
        std::string type;
        unsigned size;
        std::string name;
    };
    struct Change {
        std::uint64_t timePs;
        std::string name;
        std::string value;
    };
    std::string timescale;
    std::vector<std::string> scopes;
    std::map<std::string, Var> vars;  // by name
    std::map<std::string, std::string> initial;
    std::uint64_t startPs = 0;
    std::uint64_t endPs = 0;  // the last timestamp
    std::vector<Change> changes;

    // The value at the start, then every change of one variable.
    std::vector<std::pair<std::uint64_t, std::string>> of(const std::string& name) const {
        std::vector<std::pair<std::uint64_t, std::string>> v{{startPs, initial.at(name)}};
        for (const Change& c : changes)
            if (c.name == name) v.emplace_back(c.timePs, c.value);
        return v;
    }
};

// Throws std::runtime_error saying what is wrong.
Vcd parseVcd(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string t; in >> t;) tokens.push_back(t);
    std::size_t i = 0;
    const auto fail = [&](const std::string& what) {
        throw std::runtime_error(what + " at token " + std::to_string(i) +
                                 (i < tokens.size() ? " \"" + tokens[i] + "\"" : " (end of file)"));
    };
    const auto next = [&]() -> const std::string& {
        if (i >= tokens.size()) fail("unexpected end");
        return tokens[i++];
    };
    // The words up to $end.
    const auto section = [&] {
        std::vector<std::string> words;
        for (std::string w = next(); w != "$end"; w = next()) {
            if (w[0] == '$') fail("a keyword inside a section");
            words.push_back(w);
        }
        return words;
    };

    Vcd vcd;
    std::map<std::string, std::string> names;  // id -> name
    std::uint64_t psPerUnit = 0;
    int depth = 0;
    bool definitions = false;
    while (!definitions) {
        const std::string keyword = next();
        if (keyword == "$version" || keyword == "$comment" || keyword == "$date") {
            section();
        } else if (keyword == "$timescale") {
            std::string ts;
            for (const std::string& w : section()) ts += w;
            vcd.timescale = ts;
            if (ts == "1ps") psPerUnit = 1;
            else if (ts == "1ns") psPerUnit = 1000;
            else fail("a timescale other than 1 ps or 1 ns");
        } else if (keyword == "$scope") {
            const auto w = section();
            if (w.size() != 2 || w[0] != "module") fail("a scope is a module with a name");
            vcd.scopes.push_back(w[1]);
            ++depth;
        } else if (keyword == "$upscope") {
            if (!section().empty() || --depth < 0) fail("$upscope without a scope");
        } else if (keyword == "$var") {
            const auto w = section();
            if (depth == 0) fail("a variable outside any scope");
            if (w.size() != 4) fail("$var type size id name");
            if (names.contains(w[2])) fail("identifier used twice");
            if (vcd.vars.contains(w[3])) fail("name used twice");
            names[w[2]] = w[3];
            vcd.vars[w[3]] = Vcd::Var{w[0], static_cast<unsigned>(std::stoul(w[1])), w[3]};
        } else if (keyword == "$enddefinitions") {
            if (!section().empty() || depth != 0) fail("definitions end inside a scope");
            definitions = true;
        } else {
            fail("not a header keyword");
        }
    }
    if (vcd.timescale.empty()) fail("no $timescale");

    const auto value = [&](const std::string& token) -> std::pair<std::string, std::string> {
        if (token[0] == 's' || token[0] == 'b' || token[0] == 'r') {
            const std::string& id = next();
            if (!names.contains(id)) fail("unknown identifier");
            const Vcd::Var& var = vcd.vars.at(names.at(id));
            if ((token[0] == 's') != (var.type == "string") || (token[0] == 'r') != (var.type == "real"))
                fail("a value of the wrong kind");
            if (token[0] == 'r') {
                std::size_t used = 0;
                try {
                    std::stod(token.substr(1), &used);
                } catch (const std::exception&) {
                }
                if (used == 0 || used + 1 != token.size()) fail("not a real number");
            }
            return {names.at(id), token.substr(1)};
        }
        const std::string id = token.substr(1);
        if (std::string("01xz").find(token[0]) == std::string::npos || !names.contains(id)) fail("not a value change");
        if (vcd.vars.at(names.at(id)).type != "wire") fail("a scalar value for a string or a real");
        return {names.at(id), token.substr(0, 1)};
    };
    const auto stamp = [&](const std::string& token) {
        if (token.size() < 2 || token[0] != '#' || token.find_first_not_of("0123456789", 1) != std::string::npos)
            fail("not a timestamp");
        return std::stoull(token.substr(1)) * psPerUnit;
    };

    vcd.startPs = vcd.endPs = stamp(next());
    if (next() != "$dumpvars") fail("no $dumpvars after the first timestamp");
    for (std::string t = next(); t != "$end"; t = next()) {
        const auto [name, v] = value(t);
        if (!vcd.initial.emplace(name, v).second) fail("an initial value given twice");
    }
    if (vcd.initial.size() != vcd.vars.size()) fail("a variable without an initial value");
    while (i < tokens.size()) {
        const std::string& t = next();
        if (t[0] == '#') {
            const std::uint64_t time = stamp(t);
            if (time <= vcd.endPs) fail("a timestamp not after the one before");
            vcd.endPs = time;
        } else {
            auto [name, v] = value(t);
            vcd.changes.push_back({vcd.endPs, std::move(name), std::move(v)});
        }
    }
    return vcd;
}

// The dump's own header: what a viewer is told about each variable; the
// supply current is there when the writer was given a power model.
void expectHeader(const Vcd& vcd, bool withCurrent = false) {
    EXPECT_EQ(vcd.timescale, "1ns");
    EXPECT_EQ(vcd.scopes, (std::vector<std::string>{"tdr71x", "glass"}));
    const struct {
        const char* name;
        const char* type;
    } vars[] = {{"lpuart0_tx", "wire"}, {"lpuart0_rx", "wire"}, {"power_mode", "string"}, {"lcden", "wire"},
                {"rtc_taf", "wire"},    {"com0_p59", "wire"},   {"com1_p60", "wire"},     {"com2_p14", "wire"},
                {"com3_p15", "wire"},   {"digit1_p20", "wire"}, {"digit1_p24", "wire"},   {"digit2_p26", "wire"},
                {"digit2_p27", "wire"}, {"digit3_p40", "wire"}, {"digit3_p42", "wire"},   {"digit4_p43", "wire"},
                {"digit4_p44", "wire"}, {"supply_current", "real"}};
    ASSERT_EQ(vcd.vars.size(), std::size(vars) - (withCurrent ? 0 : 1));
    for (const auto& v : vars) {
        const bool real = v.type == std::string("real");
        if (real && !withCurrent) continue;
        ASSERT_TRUE(vcd.vars.contains(v.name)) << v.name;
        EXPECT_EQ(vcd.vars.at(v.name).type, v.type) << v.name;
        EXPECT_EQ(vcd.vars.at(v.name).size, real ? 64U : 1U) << v.name;
    }
}

// ---- Frames read back from the dump.

// The level of a 1-bit variable at a time.
char levelAt(const std::vector<std::pair<std::uint64_t, std::string>>& trace, double timePs) {
    char level = trace.front().second[0];
    for (const auto& [t, v] : trace)
        if (static_cast<double>(t) <= timePs) level = v[0];
    return level;
}

// Checks that the frame starting at the first falling edge at or after
// `fromPs` is 8N1 with every edge on a bit boundary (within 1 ns of
// k * bitPs), and returns its byte.
int frameAt(const std::vector<std::pair<std::uint64_t, std::string>>& line, std::uint64_t fromPs, double bitPs) {
    std::size_t k = 1;
    while (k < line.size() && !(line[k].first >= fromPs && line[k].second == "0")) ++k;
    if (k == line.size()) {
        ADD_FAILURE() << "no start bit";
        return -1;
    }
    const std::uint64_t start = line[k].first;
    for (; k < line.size() && static_cast<double>(line[k].first) < static_cast<double>(start) + 10 * bitPs; ++k) {
        const double bits = static_cast<double>(line[k].first - start) / bitPs;
        const double boundary = static_cast<double>(static_cast<long long>(bits + 0.5));
        EXPECT_NEAR(static_cast<double>(line[k].first - start), boundary * bitPs, 1000.0)
            << "edge " << k << " is not on a bit boundary";
    }
    const auto sample = [&](unsigned bit) { return levelAt(line, static_cast<double>(start) + (bit + 0.5) * bitPs); };
    EXPECT_EQ(sample(0), '0') << "start bit";
    EXPECT_EQ(sample(9), '1') << "stop bit";
    int byte = 0;
    for (unsigned b = 0; b < 8; ++b)
        if (sample(1 + b) == '1') byte |= 1 << b;  // least significant bit first
    return byte;
}

// ---- The model's LPUART0 and terminal, without firmware.


// 48 MHz / (32 * 13): the firmware's divider for 115200 baud.
constexpr double kDeviceBitPs = 32.0 * 13.0 * 1e12 / 48e6;
constexpr double kTerminalBitPs = 1e12 / 115200.0;

class VcdWriterModel : public ::testing::Test {
protected:
    model::Board board;
    model::Device& device = board.device();

    // The watchdog off, as the firmware's start-up leaves it.
    VcdWriterModel() { device.write(reg::SIM_COPC, 4, 0U); }

    void write(std::uint32_t address, std::uint32_t value, unsigned width = 4) {
        const model::BusResult r = device.write(address, width, value);
        ASSERT_TRUE(r.ok()) << r.fault->describe();
    }

    // The board set-up: PORTA, LPUART0 gates, PTA1 and PTA2 in their LPUART
    // alternative, LPUART0 on IRC48M, 32 x 13, with CTRL's enables.
    void openConsole(std::uint32_t ctrl) {
        write(reg::SIM_SCGC5, 0x00100382U);
        write(reg::PORTA_PCR(1), 0x200U);
        write(reg::PORTA_PCR(2), 0x200U);
        write(reg::MCG_MC, 0x80U, 1);
        write(reg::SIM_SOPT2, 1U << 26);
        write(reg::LPUART0_BAUD, (31U << 24) | 13U);
        write(reg::LPUART0_CTRL, ctrl);
    }

    Vcd parsed(const std::string& text) {
        try {
            return parseVcd(text);
        } catch (const std::runtime_error& e) {
            ADD_FAILURE() << "malformed dump: " << e.what() << "\n" << text;
            return {};
        }
    }
};

TEST_F(VcdWriterModel, LineEdgesComeOutInTimeOrderAtTheModelsTimes) {
    openConsole((1U << 19) | (1U << 18));  // transmitter and receiver on

    std::ostringstream out;
    VcdWriter writer(board, out);
    // The device's frame is reported whole when it starts; the terminal's
    // starts in its middle, so their edges reach the writer out of time order.
    device.advanceTo(10 * kPsPerUs);
    write(reg::LPUART0_DATA, 0x55U);
    device.clock().at(40 * kPsPerUs, [&] { board.terminal().type("A"); });
    device.advanceTo(200 * kPsPerUs);
    writer.finish();

    const Vcd vcd = parsed(out.str());
    expectHeader(vcd);
    EXPECT_EQ(vcd.startPs, 0U);
    EXPECT_EQ(vcd.endPs, 200 * kPsPerUs);
    for (const char* name : {"lpuart0_tx", "lpuart0_rx", "lcden", "rtc_taf"})
        EXPECT_EQ(vcd.initial.at(name), std::string(name).starts_with("lpuart") ? "1" : "0") << name;
    EXPECT_EQ(vcd.initial.at("power_mode"), "RUN");

    const auto tx = vcd.of("lpuart0_tx");
    const auto rx = vcd.of("lpuart0_rx");
    EXPECT_EQ(frameAt(tx, 0, kDeviceBitPs), 0x55);
    EXPECT_EQ(frameAt(rx, 0, kTerminalBitPs), 'A');
    // 0x55 toggles every bit: ten edges, the first at the write, the last
    // at the stop bit's start; the model's times to the nearest nanosecond.
    ASSERT_EQ(tx.size(), 11U);
    for (unsigned k = 0; k < 10; ++k) {
        EXPECT_NEAR(static_cast<double>(tx[1 + k].first), 10.0 * kPsPerUs + k * kDeviceBitPs, 500.0) << "edge " << k;
        EXPECT_EQ(tx[1 + k].second, k % 2 ? "1" : "0") << "edge " << k;
    }
    EXPECT_EQ(rx[1].first, 40 * kPsPerUs);
    // Nothing else moved.
    EXPECT_EQ(vcd.changes.size(), tx.size() + rx.size() - 2);
}

TEST_F(VcdWriterModel, AFrameCutByVlls3EndsWhereTheLineStopped) {
    openConsole(1U << 19);  // the transmitter on

    std::ostringstream out;
    VcdWriter writer(board, out);
    write(reg::LPUART0_DATA, 0x55U);
    const auto cutAt = static_cast<std::uint64_t>(3.5 * kDeviceBitPs);  // in data bit 2, a 1
    device.advanceTo(cutAt);
    device.setPowerMode(model::PowerMode::Vlls3);
    device.advanceTo(200 * kPsPerUs);
    writer.finish();

    const auto tx = parsed(out.str()).of("lpuart0_tx");
    ASSERT_EQ(tx.size(), 5U) << "the initial 1, then the edges of the start bit and data bits 0 to 2 only";
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_LE(tx[1 + k].first, cutAt);
        EXPECT_EQ(tx[1 + k].second, k % 2 ? "1" : "0");
    }
}

TEST_F(VcdWriterModel, PowerModeLcdenAndTafFollowEventsAndResets) {
    write(reg::SIM_SCGC5, 0x00080182U);  // LCD gate
    write(reg::SIM_SCGC6, 1U << 29);     // RTC gate
    device.advanceTo(1 * kPsPerUs);
    write(reg::LCD_GCR, 0x80U);  // LCDEN before the dump starts: its initial value

    std::ostringstream out;
    device.advanceTo(2 * kPsPerUs);
    VcdWriter writer(board, out);

    // The RTC counts from 1 once its oscillator runs, 500 ms after OSCE; the
    // alarm at 2 raises TAF one second later, as an event.
    device.advanceTo(3 * kPsPerUs);
    write(reg::RTC_TSR, 1U);
    write(reg::RTC_TAR, 2U);
    write(reg::RTC_CR, 0x100U);
    write(reg::RTC_SR, 0x10U);
    device.advanceTo(1600 * kPsPerMs);
    write(reg::RTC_TAR, 3U);  // clears TAF; the next alarm a second after the first
    device.advanceTo(3 * kPsPerSecond);
    device.setPowerMode(model::PowerMode::Sleep);
    device.advanceTo(3500 * kPsPerMs);
    device.setPowerMode(model::PowerMode::Run);
    device.advanceTo(3700 * kPsPerMs);
    device.setPowerMode(model::PowerMode::Vlls3);
    device.advanceTo(4 * kPsPerSecond);
    device.reset(model::ResetKind::PowerOn);  // clears TAF and LCDEN, back to RUN
    device.advanceTo(4500 * kPsPerMs);
    writer.finish();
    // Nothing is written after the end.
    write(reg::SIM_SCGC5, 0x00080182U);
    write(reg::LCD_GCR, 0x80U);

    const Vcd vcd = parsed(out.str());
    expectHeader(vcd);
    EXPECT_EQ(vcd.startPs, 2 * kPsPerUs);
    EXPECT_EQ(vcd.initial.at("lcden"), "1");
    const std::uint64_t alarm = 3 * kPsPerUs + 1500 * kPsPerMs;
    const std::vector<Vcd::Change> expected = {
        {alarm, "rtc_taf", "1"},
        {1600 * kPsPerMs, "rtc_taf", "0"},
        {alarm + kPsPerSecond, "rtc_taf", "1"},
        {3 * kPsPerSecond, "power_mode", "SLEEP"},
        {3500 * kPsPerMs, "power_mode", "RUN"},
        {3700 * kPsPerMs, "power_mode", "VLLS3"},
        // One time, in the order the reset makes them.
        {4 * kPsPerSecond, "rtc_taf", "0"},
        {4 * kPsPerSecond, "lcden", "0"},
        {4 * kPsPerSecond, "power_mode", "RUN"},
    };
    ASSERT_EQ(vcd.changes.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(vcd.changes[k].timePs, expected[k].timePs) << k;
        EXPECT_EQ(vcd.changes[k].name, expected[k].name) << k;
        EXPECT_EQ(vcd.changes[k].value, expected[k].value) << k;
    }
    EXPECT_EQ(vcd.endPs, 4500 * kPsPerMs);
}

TEST_F(VcdWriterModel, EdgesAheadOfTheEndAreNotWritten) {
    write(reg::SIM_SCGC5, 0x00100382U);
    write(reg::PORTA_PCR(1), 0x200U);
    write(reg::PORTA_PCR(2), 0x200U);
    std::ostringstream out;
    VcdWriter writer(board, out);
    board.terminal().type("U");  // 0x55: an edge every bit
    device.advanceTo(static_cast<std::uint64_t>(4.5 * kTerminalBitPs));
    writer.finish();

    const Vcd vcd = parsed(out.str());
    const auto rx = vcd.of("lpuart0_rx");
    // The start bit and data bits 0 to 3 began before the end; the rest did not.
    EXPECT_EQ(rx.size(), 1U + 5U);
    EXPECT_NEAR(static_cast<double>(vcd.endPs), 4.5 * kTerminalBitPs, 500.0);
    EXPECT_LT(rx.back().first, vcd.endPs);
}

TEST(VcdWriterFile, AFileThatCannotBeCreatedIsNamed) {
    model::Board board;
    const std::filesystem::path dir = ::testing::TempDir();
    for (const std::filesystem::path& path : {dir / "no such directory" / "run.vcd", dir}) {
        try {
            VcdWriter writer(board, path);
            ADD_FAILURE() << path << " was accepted";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("vcd: cannot create " + path.string(), 0), 0U) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// ---- The demo's flash image on the emulator, through a whole cycle with '9'.

class VcdWriterImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(TDR71X_IMAGE))
            GTEST_FAIL() << TDR71X_IMAGE << " is missing: build the target preset first "
                         << "(cmake --preset target && cmake --build --preset target)";
    }
};

TEST_F(VcdWriterImage, DemoCycleWithNine) {
    const std::string banner = "slcd low power example.\r\n";
    const std::string prompt = "input a number to show in SLCD: \r\n";
    const emu::FirmwareImage image = emu::FirmwareImage::load(TDR71X_IMAGE);
    model::Board board;
    model::Device& device = board.device();
    device.accessLog().setEnabled(false);
    emu::EmuCore core(device);
    core.load(image);
    core.reset();

    const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "vcd_writer_demo.vcd";
    model::PowerModel supply(device, test::testProfile());
    VcdWriter writer(board, path, &supply);
    model::Terminal& terminal = board.terminal();
    bool typed = false;
    terminal.byteReceived.connect([&](const model::TerminalByte&) {
        const std::string text = terminal.text();
        if (!typed && text == banner + prompt) {
            typed = true;
            device.clock().after(2 * kPsPerMs, [&] { terminal.type("9"); });
        }
        if (text == banner + prompt + "9\r\n" + banner + prompt) core.requestStop();
    });
    const emu::Halt halt = core.runUntil(30 * kPsPerSecond);
    ASSERT_EQ(halt.reason, emu::HaltReason::StopRequested) << halt.describe() << "; the terminal shows "
                                                           << terminal.text();
    writer.finish();

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    Vcd vcd;
    try {
        vcd = parseVcd(text.str());
    } catch (const std::runtime_error& e) {
        FAIL() << path << " is malformed: " << e.what();
    }
    expectHeader(vcd, true);
    EXPECT_NEAR(static_cast<double>(vcd.endPs), static_cast<double>(device.nowPs()), 500.0);

    // The supply current changes when the power model's current does, to its
    // value in amperes, at its time to the nearest nanosecond.
    std::vector<std::pair<std::uint64_t, double>> expected;
    for (const model::PowerChange& c : supply.changes()) {
        const double amps = static_cast<double>(c.current) * 1e-18;
        if (expected.empty() || expected.back().second != amps) expected.emplace_back(c.timePs, amps);
    }
    const auto current = vcd.of("supply_current");
    ASSERT_EQ(current.size(), expected.size());
    for (std::size_t k = 0; k < current.size(); ++k) {
        EXPECT_NEAR(static_cast<double>(current[k].first), static_cast<double>(k == 0 ? vcd.startPs : expected[k].first),
                    500.0) << k;
        EXPECT_NEAR(std::stod(current[k].second), expected[k].second, expected[k].second * 1e-8) << k;
    }

    // The banner's 's' at the firmware's 115384.6 baud: 8.667 us a bit.
    EXPECT_EQ(frameAt(vcd.of("lpuart0_tx"), 0, kDeviceBitPs), 's');
    // The digit typed, at the terminal's 115200 baud.
    EXPECT_EQ(frameAt(vcd.of("lpuart0_rx"), 0, kTerminalBitPs), '9');

    // RUN to VLLS3 once, for the nine seconds of the alarm (the counter's
    // phase takes up to one of them), and back to RUN by the wake-up reset.
    const auto power = vcd.of("power_mode");
    std::vector<std::pair<std::uint64_t, std::string>> stops;
    for (std::size_t k = 1; k < power.size(); ++k)
        if (power[k].second == "VLLS3" || power[k - 1].second == "VLLS3") stops.push_back(power[k]);
    ASSERT_EQ(stops.size(), 2U);
    ASSERT_EQ(stops[0].second, "VLLS3");
    ASSERT_EQ(stops[1].second, "RUN");
    const std::uint64_t enter = stops[0].first;
    const std::uint64_t wake = stops[1].first;
    const auto amps = [&](std::uint64_t t) {
        double a = 0;
        for (const auto& [when, v] : current)
            if (when <= t) a = std::stod(v);
        return a;
    };
    EXPECT_NEAR(amps(enter), 5.28e-6, 1e-12) << "VLLS3, the RTC's oscillator, the LCD at 42.67 Hz";
    EXPECT_GT(amps(enter - 1), 1e-3) << "RUN";
    EXPECT_GT(wake - enter, 8 * kPsPerSecond);
    EXPECT_LE(wake - enter, 9 * kPsPerSecond);

    // LCDEN rises once, before the stop, and stays set through the wake-up.
    const auto lcden = vcd.of("lcden");
    ASSERT_EQ(lcden.size(), 2U);
    EXPECT_EQ(lcden[0].second, "0");
    EXPECT_EQ(lcden[1].second, "1");
    EXPECT_LT(lcden[1].first, enter);
    // TAF rises with the alarm that wakes the device, and the firmware's
    // handler clears it after the wake-up.
    const auto taf = vcd.of("rtc_taf");
    ASSERT_EQ(taf.size(), 3U);
    EXPECT_EQ(taf[1], std::make_pair(wake, std::string("1")));
    EXPECT_EQ(taf[2].second, "0");
    EXPECT_GT(taf[2].first, wake);

    // The glass's pins through the sleep: in each phase one back plane is
    // driven, and position 1's front-plane lines light the segments of '9'
    // at its crossings (COM0 d/dp, COM1 e/c, COM2 g/b, COM3 f/a).
    const char* coms[] = {"com0_p59", "com1_p60", "com2_p14", "com3_p15"};
    const std::string lit[4][2] = {{"1", "0"}, {"0", "1"}, {"1", "1"}, {"1", "1"}};
    unsigned phasesSeen = 0;
    for (unsigned c = 0; c < 4; ++c) {
        for (const auto& [t, v] : vcd.of(coms[c])) {
            if (v != "1" || t <= enter || t >= wake) continue;
            const double at = static_cast<double>(t) + 1e6;
            for (unsigned other = 0; other < 4; ++other)
                EXPECT_EQ(levelAt(vcd.of(coms[other]), at), other == c ? '1' : '0') << "one back plane at a time";
            EXPECT_EQ(std::string(1, levelAt(vcd.of("digit1_p20"), at)), lit[c][0]) << coms[c];
            EXPECT_EQ(std::string(1, levelAt(vcd.of("digit1_p24"), at)), lit[c][1]) << coms[c];
            ++phasesSeen;
        }
    }
    EXPECT_GT(phasesSeen, 4U * 8U) << "the phases go on through the nine seconds";
    for (const char* com : coms) EXPECT_EQ(vcd.initial.at(com), "0") << "nothing is driven before LCDEN";

    std::filesystem::remove(path);
}

}  // namespace
}  // namespace tdr71x::trace
