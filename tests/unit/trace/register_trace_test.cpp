// The register trace: one line per access with its time, address, block and
// register, width, direction, value, instruction and fault; a note after the
// first write that changes a field the model only stores; the block filter
// and its errors.
#include "device_registers.h"
#include "register_trace.h"

#include "emu/emu_core.h"
#include "model/board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tdr71x::trace {
namespace {

namespace reg = tdr71x::test::reg;

using model::Device;
using model::Dir;
using model::kPsPerUs;

struct Step {
    std::uint64_t atPs;
    Dir dir;
    std::uint32_t address;
    unsigned width;
    std::uint32_t value;  // written; reads show what the model returns
    const char* block;    // for the filter; nullptr where no block decodes the address
    const char* line;
    bool vlls3 = false;   // enter VLLS3 before the access
    const char* note = nullptr;  // the line after it
};

// Accesses of every kind, each with the line the trace must print.
const Step kSteps[] = {
    {0, Dir::Read, reg::SIM_SCGC5, 4, 0, "SIM",
     "    0.000000000 0x40048038 SIM SCGC5       32 R 0x00000182"},
    {1'500'000, Dir::Read, reg::LPUART0_STAT, 4, 0, "LPUART0",
     "    0.000001500 0x40054004 LPUART0 STAT    32 R -          fault: clock gate closed"},
    {2 * kPsPerUs, Dir::Write, reg::SIM_SCGC5, 4, 0x00100382U, "SIM",
     "    0.000002000 0x40048038 SIM SCGC5       32 W 0x00100382"},
    {2 * kPsPerUs + 41'667, Dir::Write, reg::PORTA_PCR(2), 4, 0x200U, "PORTA",
     "    0.000002041 0x40049008 PORTA PCR[2]    32 W 0x00000200"},
    {2 * kPsPerUs + 500'000, Dir::Write, reg::LPUART0_BAUD, 4, 0x0F080004U, "LPUART0",
     "    0.000002500 0x40054000 LPUART0 BAUD    32 W 0x0F080004", false,
     "    0.000002500 note: LPUART0 BAUD MATCFG set to 2: address matching is not modelled"},
    {2 * kPsPerUs + 600'000, Dir::Write, reg::LPUART0_BAUD, 4, 0x0F040004U, "LPUART0",
     "    0.000002600 0x40054000 LPUART0 BAUD    32 W 0x0F040004"},  // the first change only
    {3 * kPsPerUs, Dir::Read, reg::LPUART0_STAT, 4, 0, "LPUART0",
     "    0.000003000 0x40054004 LPUART0 STAT    32 R 0x00C00000"},
    {3 * kPsPerUs, Dir::Read, reg::MCG_C1, 1, 0, "MCG",
     "    0.000003000 0x40064000 MCG C1           8 R 0x40"},
    {4 * kPsPerUs, Dir::Write, reg::LPUART0_STAT, 1, 0x12U, "LPUART0",
     "    0.000004000 0x40054004 LPUART0 STAT     8 W 0x12       fault: width not supported"},
    {5 * kPsPerUs, Dir::Read, 0x40047004U, 4, 0, "SIM",
     "    0.000005000 0x40047004 SIM +0x004      32 R -          fault: no register there"},
    {6 * kPsPerUs, Dir::Write, 0x40000000U, 2, 0xBEEFU, nullptr,
     "    0.000006000 0x40000000 -               16 W 0xBEEF     fault: no register there"},
    {12'345'678'901'999ULL, Dir::Write, reg::NVIC_ISER, 4, 0x00100000U, "NVIC",
     "   12.345678901 0xE000E100 NVIC ISER       32 W 0x00100000"},
    {13'000'000'000'000ULL, Dir::Read, reg::RTC_SR, 4, 0, "RTC",
     "   13.000000000 0x4003D014 RTC SR          32 R -          fault: core powered down", true},
};

// Runs every step on a fresh device with a trace of `filter`, and returns the lines.
std::vector<std::string> traced(const std::optional<std::string>& filter) {
    Device device;
    std::ostringstream out;
    {
        RegisterTrace trace(device, out, filter ? BlockFilter::parse(*filter, device) : BlockFilter{});
        for (const Step& s : kSteps) {
            device.advanceTo(s.atPs);
            if (s.vlls3) device.setPowerMode(model::PowerMode::Vlls3);
            if (s.dir == Dir::Read)
                device.read(s.address, s.width);
            else
                device.write(s.address, s.width, s.value);
        }
    }
    // Without the trace an access prints nothing.
    device.setPowerMode(model::PowerMode::Run);
    device.read(reg::SIM_SCGC5, 4);

    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the steps of these blocks (all of them without a list).
std::vector<std::string> linesOf(const std::optional<std::vector<std::string>>& blocks) {
    std::vector<std::string> lines;
    for (const Step& s : kSteps) {
        if (blocks && std::find(blocks->begin(), blocks->end(), s.block ? s.block : "") == blocks->end()) continue;
        lines.push_back(s.line);
        if (s.note) lines.push_back(s.note);
    }
    return lines;
}

TEST(RegisterTrace, EveryAccessIsOneLine) { EXPECT_EQ(traced(std::nullopt), linesOf(std::nullopt)); }

TEST(RegisterTrace, FilterShowsTheNamedBlocksOnly) {
    const struct {
        const char* list;
        std::vector<std::string> blocks;
    } cases[] = {
        {"LPUART0", {"LPUART0"}},
        {"lpuart0,Porta", {"LPUART0", "PORTA"}},  // names in any case
        {"SIM,SIM", {"SIM"}},
        {"RTC,NVIC,MCG", {"RTC", "NVIC", "MCG"}},
        {"LPUART1", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(traced(c.list), linesOf(c.blocks)) << c.list;
}

// The instruction that made an access follows the value, in columns that line
// up whatever the value's width, with the function it is in; a refusal comes
// last. An access no instruction made (a debugger's) has none.
TEST(RegisterTrace, EachLineNamesTheInstructionOfItsAccess) {
    const struct {
        std::optional<std::uint32_t> pc;
        Dir dir;
        std::uint32_t address;
        unsigned width;
        const char* line;
    } cases[] = {
        {0x41E, Dir::Read, reg::SIM_SCGC5, 4,
         "    0.000000000 0x40048038 SIM SCGC5       32 R 0x00000182 pc 0x0000041E main+0x1e"},
        {0x400, Dir::Read, reg::MCG_C1, 1,
         "    0.000000000 0x40064000 MCG C1           8 R 0x40       pc 0x00000400 main"},
        {0x47E, Dir::Read, reg::LPUART0_STAT, 4,
         "    0.000000000 0x40054004 LPUART0 STAT    32 R -          pc 0x0000047E main+0x7e  fault: clock gate closed"},
        {0x480, Dir::Write, reg::SIM_SOPT1, 4,
         "    0.000000000 0x40047000 SIM SOPT1       32 W 0x00000000 pc 0x00000480"},  // in no function
        {std::nullopt, Dir::Write, reg::SIM_SOPT1, 4, "    0.000000000 0x40047000 SIM SOPT1       32 W 0x00000000"},
    };
    Device device;
    std::optional<std::uint32_t> pc;
    device.setAccessPc([&] { return pc; });
    const FunctionOf functionOf = [](std::uint32_t at) -> std::string {
        if (at < 0x400 || at >= 0x480) return "";
        return at == 0x400 ? "main" : "main+0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%x", at - 0x400);
            return std::string(text);
        }();
    };
    std::ostringstream out;
    RegisterTrace trace(device, out, BlockFilter{}, functionOf);
    std::string expected;
    for (const auto& c : cases) {
        pc = c.pc;
        if (c.dir == Dir::Read)
            device.read(c.address, c.width);
        else
            device.write(c.address, c.width, 0);
        expected += std::string(c.line) + "\n";
    }
    EXPECT_EQ(out.str(), expected);
}

// A skipped stretch of polling is one line: from when to when, how many
// passes, and the accesses of one pass (those of the blocks shown).
TEST(RegisterTrace, ASkippedWaitIsOneLine) {
    Device device;
    model::SkippedPolls stretch;
    stretch.pass = {{0, 0x40054004U, 4, Dir::Read, 0x00C00000U, 0x6D0U}, {3, 0xE000E010U, 4, Dir::Read, 0x5U, std::nullopt}};
    stretch.periodCycles = 8;
    stretch.passes = 125000;
    stretch.fromPs = 2 * kPsPerUs;
    stretch.hz = 8'000'000U;
    std::ostringstream out;
    {
        RegisterTrace trace(device, out, BlockFilter::parse("LPUART0", device));
        device.recordSkippedPolls(stretch);
        EXPECT_EQ(trace.lines(), 1U);
    }
    EXPECT_EQ(out.str(),
              "    0.000002000 idle until     0.125002000: 125000 passes skipped, each 0x40054004 LPUART0 STAT 32 R "
              "0x00C00000 pc 0x000006D0\n");
    EXPECT_EQ(formatSkipped(stretch, device, {}, [](std::uint32_t pc) { return pc == 0x6D0U ? "poll+0x4" : "?"; }),
              "    0.000002000 idle until     0.125002000: 125000 passes skipped, each 0x40054004 LPUART0 STAT 32 R "
              "0x00C00000 pc 0x000006D0 poll+0x4, 0xE000E010 SysTick CTRL 32 R 0x00000005");
    EXPECT_EQ(formatSkipped(stretch, device, BlockFilter::parse("RTC", device)), "") << "no access of the blocks shown";
    const std::string written = out.str();
    device.recordSkippedPolls(stretch);  // after the trace: nothing written, nothing broken
    EXPECT_EQ(out.str(), written);
}

// The demo waiting at its prompt: a few lines a second, not one per read.
TEST(RegisterTrace, TheDemoWaitingAtItsPromptIsAFewLinesASecond) {
    model::Board board;
    Device& device = board.device();
    emu::EmuCore core(device);
    core.load(emu::FirmwareImage::load(TDR71X_IMAGE));
    core.reset();
    std::ostringstream out;
    const emu::FirmwareImage* image = core.image();
    RegisterTrace trace(device, out, BlockFilter::parse("LPUART0", device),
                        [image](std::uint32_t pc) { return image->functionOffset(pc); });
    ASSERT_EQ(core.runUntil(1100 * model::kPsPerMs).reason, emu::HaltReason::TimeLimit);
    ASSERT_EQ(board.terminal().text(), "slcd low power example.\r\ninput a number to show in SLCD: \r\n");
    const std::uint64_t before = trace.lines();
    ASSERT_EQ(core.runUntil(5100 * model::kPsPerMs).reason, emu::HaltReason::TimeLimit);
    EXPECT_LT(trace.lines() - before, 4U * 20U) << "four seconds at the prompt";
    EXPECT_NE(out.str().find("passes skipped, each 0x40054004 LPUART0 STAT 32 R"), std::string::npos);

    // Every line names the instruction, which is in the function named: the
    // console's driver puts out the banner, main polls for the key.
    std::istringstream lines(out.str());
    std::uint64_t named = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find(" pc 0x");
        ASSERT_NE(at, std::string::npos) << line;
        const auto pc = static_cast<std::uint32_t>(std::stoul(line.substr(at + 6, 8), nullptr, 16));
        const emu::Symbol* function = image->functionAt(pc);
        ASSERT_NE(function, nullptr) << line;
        char expected[96];
        std::snprintf(expected, sizeof expected, " pc 0x%08X %s", pc, image->functionOffset(pc).c_str());
        EXPECT_EQ(line.compare(at, std::strlen(expected), expected), 0) << line;
        named += line.find("DbgConsole_SendDataReliable+0x") != std::string::npos;
    }
    EXPECT_GT(named, 20U) << "the banner, a byte at a time";
    EXPECT_NE(out.str().find("R 0x00C00000 pc 0x"), std::string::npos);
}

TEST(RegisterTrace, BadBlockListsAreRefusedByName) {
    const struct {
        const char* list;
        const char* message;
    } cases[] = {
        {"LPUART2", "trace: unknown block \"LPUART2\" (the blocks are "},
        {"RTC,LPUAR0", "trace: unknown block \"LPUAR0\""},
        {"RTC,", "trace: empty block name in \"RTC,\""},
        {",RTC", "trace: empty block name"},
        {"", "trace: empty block name"},
        {"RTC LCD", "trace: unknown block \"RTC LCD\""},
    };
    Device device;
    for (const auto& c : cases) {
        try {
            BlockFilter::parse(c.list, device);
            ADD_FAILURE() << c.list << " was accepted";
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(c.message, 0), 0U) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
    // The list of names helps the one who misspelt one.
    try {
        BlockFilter::parse("LPUART2", device);
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("LPUART0, LPUART1"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace tdr71x::trace
