// The flash image as the target build produced it: the vector table and the
// handlers it binds, the flash configuration field, the RAM layout, the
// initial data, and no trace of the machine that built it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "emu/firmware_image.h"

namespace tdr71x::test {
namespace {

// Loads the built ELF image afresh for each test and checks its flash words and symbols against
// fixed expectations, without running the firmware. The tests read flash through two helpers, one
// by vector index and one by halfword, and turn names into addresses through a third. A missing
// word or symbol is recorded as a failure rather than thrown. Symbol addresses are compared as
// even numbers, while vector words carry the Thumb bit, so the tests add or strip bit 0 when they
// compare the two.
class FlashImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::filesystem::exists(TDR71X_IMAGE))
            GTEST_FAIL() << TDR71X_IMAGE << " is missing: build the target preset first "
                         << "(cmake --preset target && cmake --build --preset target)";
    }

    void SetUp() override { loaded_.emplace(emu::FirmwareImage::load(TDR71X_IMAGE)); }

    // Vector words are four bytes each, so index 15 reads address 0x3C. A missing word fails the
    // test but still yields all ones, so the caller's own comparison also runs.
    std::uint32_t word(unsigned index) const {
        const auto w = image_.wordAt(4 * index);
        EXPECT_TRUE(w.has_value()) << "vector word " << index;
        return w.value_or(0xFFFFFFFFU);
    }

    std::uint32_t address(const char* name) const {
        const emu::Symbol* s = image_.symbol(name);
        EXPECT_NE(s, nullptr) << name << " is not in the image";
        return s ? s->address : 0xFFFFFFFFU;
    }

    // Picks one Thumb instruction out of a little-endian word: for 0x412 it reads the word at
    // 0x410 and, as bit 1 is set, returns the upper half.
    std::uint16_t halfword(std::uint32_t at) const {
        const auto w = image_.wordAt(at & ~3U);
        EXPECT_TRUE(w.has_value()) << std::hex << at;
        return static_cast<std::uint16_t>((at & 2U) ? (*w >> 16) : (*w & 0xFFFFU));
    }

    bool loaded(std::uint32_t at) const {
        // The subtraction is unsigned, so an address below the segment wraps to a huge offset and
        // fails the same single comparison as one past its end.
        for (const emu::Segment& s : image_.segments())
            if (at - s.address < s.bytes.size()) return true;
        return false;
    }

    // Where a handler ends up: the handler itself, or, for a stub that jumps
    // through a literal (ldr r0, [pc, #n]; bx r0), the jump's target.
    std::uint32_t endsAt(std::uint32_t handler) const {
        const std::uint16_t first = halfword(handler);
        if ((first & 0xFF00U) != 0x4800U || halfword(handler + 2) != 0x4700U) return handler;
        // The Thumb PC reads as the instruction's address plus 4, rounded down to a word, and the
        // low byte counts words. With 0x4801 at 0x412, that is 0x414 + 4, so the literal is at
        // 0x418.
        const std::uint32_t literal = ((handler + 4) & ~3U) + 4U * (first & 0xFFU);
        const auto target = image_.wordAt(literal);
        EXPECT_TRUE(target.has_value());
        EXPECT_EQ(*target & 1U, 1U) << "the stub's target keeps the Thumb bit";
        return *target & ~1U;
    }

    std::optional<emu::FirmwareImage> loaded_;
    const emu::FirmwareImage& image_ = *loaded_;
};

TEST_F(FlashImage, StartsWithTheStackTopAndTheResetHandler) {
    EXPECT_EQ(word(0), 0x20006000U);
    EXPECT_EQ(word(1), address("Reset_Handler") | 1U);
    EXPECT_EQ(image_.resetVector(), word(1));
}

TEST_F(FlashImage, ReservedWordsAreZeroAndCoreExceptionsHaveTheirOwnHandlers) {
    for (const unsigned w : {4U, 5U, 6U, 7U, 8U, 9U, 10U, 12U, 13U}) EXPECT_EQ(word(w), 0U) << "word " << w;
    const struct {
        unsigned word;
        const char* handler;
    } cases[] = {{2, "NMI_Handler"}, {3, "HardFault_Handler"}, {11, "SVC_Handler"},
                 {14, "PendSV_Handler"}, {15, "SysTick_Handler"}};
    for (const auto& c : cases) {
        EXPECT_EQ(word(c.word), address(c.handler) | 1U) << c.handler;
        // 0xE7FE is a branch by -4 bytes from a PC that reads 4 ahead, so it lands on itself.
        EXPECT_EQ(halfword(address(c.handler)), 0xE7FEU) << c.handler << " loops on itself";
    }
}

TEST_F(FlashImage, InterruptWordsReachTheHandlersTheyAreBoundTo) {
    const std::uint32_t defaultIsr = address("DefaultISR");
    EXPECT_EQ(halfword(defaultIsr), 0xE7FEU) << "DefaultISR loops on itself";

    // Lines with a handler of their own; every other line ends in DefaultISR.
    const struct {
        unsigned line;
        const char* handler;  // what the word names
        const char* endsIn;   // where it arrives
    } bound[] = {
        {7, "LLWU_IRQHandler", "LLWU_IRQHandler"},
        {20, "RTC_IRQHandler", "RTC_IRQHandler"},
        {12, "LPUART0_IRQHandler", "LPUART0_DriverIRQHandler"},
        {13, "LPUART1_IRQHandler", "LPUART1_DriverIRQHandler"},
    };
    for (const auto& b : bound) {
        const std::uint32_t w = word(16 + b.line);
        EXPECT_EQ(w, address(b.handler) | 1U) << "word " << 16 + b.line;
        EXPECT_EQ(endsAt(w & ~1U), address(b.endsIn)) << b.handler;
        EXPECT_NE(address(b.endsIn), defaultIsr) << b.endsIn << " must be the application's or driver's";
    }
    // The LPUART entries are plain jumps, not calls.
    EXPECT_NE(endsAt(address("LPUART0_IRQHandler")), address("LPUART0_IRQHandler"));

    for (unsigned line = 0; line < 32; ++line) {
        // Lines in the table above were checked against their own handlers and would fail the
        // DefaultISR check below.
        if (std::any_of(std::begin(bound), std::end(bound), [&](const auto& b) { return b.line == line; })) continue;
        const std::uint32_t w = word(16 + line);
        EXPECT_EQ(w & 1U, 1U) << "line " << line;
        EXPECT_EQ(endsAt(w & ~1U), defaultIsr) << "line " << line << " (" << image_.describe(w & ~1U) << ")";
    }
}

TEST_F(FlashImage, FlashConfigurationFieldFollowsAGapAndCodeFollowsIt) {
    const auto fopt = image_.wordAt(0x40C);
    ASSERT_TRUE(fopt.has_value());
    EXPECT_EQ((*fopt >> 8) & 0xFFU, 0x3FU) << "FOPT at 0x40D";
    // The 48 vector words end at 0xC0. The assertion stops at the first stray byte instead of
    // reporting up to 832 of them.
    for (std::uint32_t at = 0xC0; at < 0x400; ++at) ASSERT_FALSE(loaded(at)) << std::hex << at << " is part of the image";
    EXPECT_TRUE(loaded(0x400));
    EXPECT_TRUE(loaded(0x410));
    EXPECT_GE(address("Reset_Handler"), 0x410U);
}

TEST_F(FlashImage, RamHoldsDataThenBssFromItsStartAndTheStackInItsTopKilobyte) {
    EXPECT_EQ(address("__data_start"), 0x1FFFE000U);
    // Not an equality, so alignment padding between the two sections is allowed.
    EXPECT_GE(address("__bss_start"), address("__data_end"));
    EXPECT_LE(address("__bss_end"), 0x20005C00U);
    EXPECT_EQ(address("__StackLimit"), 0x20005C00U);
    EXPECT_EQ(address("__StackTop"), 0x20006000U);
    for (const char* heap : {"malloc", "_sbrk", "sbrk", "end"}) EXPECT_EQ(image_.symbol(heap), nullptr) << heap;
}

TEST_F(FlashImage, SystemCoreClockStartsAt8MHz) {
    const std::uint32_t inRam = address("SystemCoreClock");
    ASSERT_GE(inRam, address("__data_start"));
    ASSERT_LT(inRam, address("__data_end")) << "SystemCoreClock is initialised data";
    // The initial value lies in flash at the same offset from the load address as the variable has
    // from the start of data in RAM. The two assertions above keep that offset inside the section.
    const auto initial = image_.wordAt(address("__data_load_start") + (inRam - address("__data_start")));
    ASSERT_TRUE(initial.has_value());
    EXPECT_EQ(*initial, 8000000U);
}

TEST_F(FlashImage, NoPathOfTheBuildMachineAndCheckReportsNameRelativeFiles) {
    const std::filesystem::path elf = TDR71X_IMAGE;
    std::filesystem::path bin = elf;
    bin.replace_extension(".bin");
    for (const auto& name : {elf, bin, std::filesystem::path(elf).replace_extension(".hex")})
        EXPECT_TRUE(std::filesystem::exists(name)) << name;

    const std::string source = TDR71X_SOURCE_DIR;
    // The .hex file is left out because it spells bytes as hexadecimal digits, where a plain text
    // search would find nothing.
    for (const auto& file : {elf, bin}) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An unreadable file would give an empty string, and the search for the path would then
        // pass without having checked anything.
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(bytes.find(source), std::string::npos) << file << " names " << source;
        // The raw binary has no symbol or debug sections, so a match here is text that the flash
        // contents themselves carry.
        if (file == bin) {
            EXPECT_NE(bytes.find("application/slcd_low_power/main.cpp"), std::string::npos) << "check reports name files from the root";
            EXPECT_NE(bytes.find("ASSERT ERROR"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tdr71x::test
