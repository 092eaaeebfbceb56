// The S401M16KR driver: the controller set-up, the image it writes into the
// waveform bytes, and, through the glass model, what a viewer sees.
#include "LCD_S401M16KR.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "device_registers.h"
#include "host_fixture.h"
#include "model_printers.h"

namespace tdr71x::test {
namespace {

using model::Access;
using model::Dir;
using model::GlassImage;

// Runs the display driver on a modelled device and checks it from three sides: the register values
// it leaves, the order of its writes in the access log, and the segments the glass model shows
// lit. Waveform bytes are kept per pin, while the driver's table is laid out per phase, so image()
// turns one into the other. Tests of the image begin with initBlank, since slcd_init does not
// write the front pins' bytes. Tests that look at bus traffic note the log's size first and judge
// only what follows.
constexpr std::uint32_t wf(unsigned pin) { return reg::LCD_WF8B(0) + pin; }

// The order matters: the write-order test builds its expected list from this array. The first
// argument is the port, counted from PORTA as 0.
constexpr std::array<std::uint32_t, 12> kLcdPinControls{
    reg::PORT_PCR(4, 20), reg::PORT_PCR(4, 21),                                        // PORTE PCR20, PCR21
    reg::PORT_PCR(1, 18), reg::PORT_PCR(1, 19),                                        // PORTB PCR18, PCR19
    reg::PORT_PCR(2, 0), reg::PORT_PCR(2, 4), reg::PORT_PCR(2, 5), reg::PORT_PCR(2, 6),              // PORTC PCR0, 4, 5, 6
    reg::PORT_PCR(3, 0), reg::PORT_PCR(3, 2), reg::PORT_PCR(3, 3), reg::PORT_PCR(3, 4),              // PORTD PCR0, 2, 3, 4
};
// The index is the front pin, the value the LCD pin. Entries 2k and 2k+1 serve position k, so
// position 2 is on LCD pins 40 and 42.
constexpr std::array<unsigned, 8> kFrontPins{20, 24, 26, 27, 40, 42, 43, 44};

// Segments each symbol lights, as the glass's data sheet names them.
const char* const kSegmentsLit[12] = {"abcdef", "bc",      "abdeg",  "abcdg", "bcfg", "acdfg",
                                      "acdefg", "abc",     "abcdefg", "abcdfg", "",    "p"};

// Letters a to g become bits 0 to 6, so "bc" gives 0x06; 'p' is the point. An empty string gives
// 0, the blank symbol. Other letters are not handled.
std::uint8_t segmentsFrom(const std::string& names) {
    std::uint8_t bits = 0;
    for (const char c : names) bits |= static_cast<std::uint8_t>(c == 'p' ? model::segment::dp : 1U << (c - 'a'));
    return bits;
}

class SlcdTest : public HostFixture {
protected:
    // The image as the waveform bytes hold it: bit p of byte j is front pin p in phase j.
    std::array<std::uint8_t, 4> image() {
        std::array<std::uint8_t, 4> bytes{};
        // Example: phase bit 1 set in the byte of LCD pin 42, front pin 5, becomes 0x20 in byte 1.
        // The upper four bits of each waveform byte are not looked at.
        for (unsigned p = 0; p < 8; ++p)
            for (unsigned j = 0; j < 4; ++j)
                if ((peek(wf(kFrontPins[p]), 1) >> j) & 1U) bytes[j] |= static_cast<std::uint8_t>(1U << p);
        return bytes;
    }

    // slcd_init, then every position blank: the module's image is zero whatever ran before.
    void initBlank() {
        // slcd_init has to come first, because the controller's registers fault while its clock
        // gate is closed.
        runFirmware([] {
            slcd_init();
            for (uint8_t k = 0; k < 4; ++k) slcd_set_number(k, SLCD_SYMBOL_BLANK, false);
        });
        ASSERT_EQ(image(), (std::array<std::uint8_t, 4>{}));
    }
};

TEST_F(SlcdTest, InitProgramsTheControllerAndLeavesTheDisplayOff) {
    // Pin controls hold other settings before; the port gates are open so they can be set.
    poke(reg::SIM_SCGC5, 4, 0x00003D82U);
    for (const auto pcr : kLcdPinControls) poke(pcr, 4, 0x00000743U);
    // Closes the gates of ports B to E again (0x3C00), so that slcd_init has to open them itself.
    poke(reg::SIM_SCGC5, 4, 0x00000182U);

    runFirmware(slcd_init);

    // The bits set before, 0x182, must survive beside the port gates 0x3C00 and the LCD gate
    // 0x80000.
    EXPECT_EQ(peek(reg::SIM_SCGC5, 4), 0x00083D82U);
    for (const auto pcr : kLcdPinControls) EXPECT_EQ(peek(pcr, 4), 0U) << std::hex << pcr;
    // The whole LCD block, so a stray write shows up.
    EXPECT_EQ(peek(reg::LCD_GCR, 4), 0x08900213U);
    // Bits 14, 15, 20, 24, 26 and 27: four front pins and the back planes 14 and 15. Back planes
    // must be enabled here as well as in BPEN.
    EXPECT_EQ(peek(reg::LCD_PEN(0), 4), 0x0D10C000U);
    EXPECT_EQ(peek(reg::LCD_PEN(1), 4), 0x18001D00U);
    EXPECT_EQ(peek(reg::LCD_BPEN(0), 4), 0x0000C000U);
    EXPECT_EQ(peek(reg::LCD_BPEN(1), 4), 0x18000000U);
    for (unsigned pin = 0; pin < 64; ++pin) {
        // Each back plane is driven in a phase of its own: pin 59 in the first, then 60, 14 and
        // 15.
        const std::uint32_t expected = pin == 59 ? 0x01 : pin == 60 ? 0x02 : pin == 14 ? 0x04 : pin == 15 ? 0x08 : 0;
        EXPECT_EQ(peek(wf(pin), 1), expected) << "WF8B[" << pin << "]";
    }
    EXPECT_TRUE(board.glass().dark());
}

TEST_F(SlcdTest, InitWritesInTheOrderTheHardwareNeeds) {
    const std::size_t mark = device.accessLog().size();
    runFirmware(slcd_init);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const Access& a : device.accessLog().since(mark))
        if (a.dir == Dir::Write) writes.emplace_back(a.address, a.value);

    // Both gate writes lead, since a register behind a closed gate cannot be reached. Comparing
    // the whole list also catches an extra or repeated write, which final register values would
    // hide.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{reg::SIM_SCGC5, 0x00080182U}, {reg::SIM_SCGC5, 0x00083D82U}};
    for (const auto pcr : kLcdPinControls) expected.emplace_back(pcr, 0U);
    expected.insert(expected.end(), {{reg::LCD_GCR, 0x00000000U},
                                     {reg::LCD_GCR, 0x08900213U},
                                     {reg::LCD_BPEN(0), 0x0000C000U},
                                     {reg::LCD_BPEN(1), 0x18000000U},
                                     {reg::LCD_PEN(0), 0x0D10C000U},
                                     {reg::LCD_PEN(1), 0x18001D00U},
                                     {wf(59), 0x01U},
                                     {wf(60), 0x02U},
                                     {wf(14), 0x04U},
                                     {wf(15), 0x08U}});
    EXPECT_EQ(writes, expected);
}

TEST_F(SlcdTest, StartAndStopSwitchOnlyLcden) {
    initBlank();
    runFirmware([] { slcd_set_number(2, 4, false); });
    EXPECT_TRUE(board.glass().dark());

    runFirmware(slcd_start);
    // Differs from the value after slcd_init only in bit 7, LCDEN.
    EXPECT_EQ(peek(reg::LCD_GCR, 4), 0x08900293U);
    EXPECT_EQ(board.glass().text(), "  4 ");

    runFirmware(slcd_stop);
    EXPECT_EQ(peek(reg::LCD_GCR, 4), 0x08900213U);
    EXPECT_TRUE(board.glass().dark());
    EXPECT_EQ(image()[1], 0x20U) << "stopping keeps the waveforms";
}

TEST_F(SlcdTest, SetNumberWritesTheImageBytes) {
    initBlank();
    using Image = std::array<std::uint8_t, 4>;

    runFirmware([] { slcd_set_number(0, 8, false); });
    // Position 0 owns bits 0 and 1 of each byte. An 8 lights all but the point, which is bit 1 of
    // phase 0, as the next call shows.
    EXPECT_EQ(image(), (Image{0x01, 0x03, 0x03, 0x03}));

    runFirmware([] { slcd_set_number(0, 8, true); });
    EXPECT_EQ(image(), (Image{0x03, 0x03, 0x03, 0x03}));

    runFirmware([] { slcd_set_number(1, 1, false); });
    // Position 1 owns bits 2 and 3. Segments b and c add 0x08 in phases 1 and 2: 0x03 becomes
    // 0x0B.
    EXPECT_EQ(image(), (Image{0x03, 0x0B, 0x0B, 0x03}));

    runFirmware([] { slcd_set_number(0, 8, false); });
    EXPECT_EQ(image(), (Image{0x01, 0x0B, 0x0B, 0x03})) << "the next call without a point removes it";

    runFirmware([] { slcd_set_number(1, SLCD_SYMBOL_BLANK, false); });
    EXPECT_EQ(image(), (Image{0x01, 0x03, 0x03, 0x03})) << "blanking one position leaves the others";
}

TEST_F(SlcdTest, TheSameSymbolAtAllPositionsRepeatsItsRowInEveryPair) {
    for (uint8_t n = 0; n < 12; ++n) {
        initBlank();
        runFirmware([n] {
            for (uint8_t k = 0; k < 4; ++k) slcd_set_number(k, n, false);
        });
        // A table entry holds the two bits of one position. Times 0x55 it is repeated in all four
        // pairs: 2 gives 0xAA, 3 gives 0xFF.
        for (unsigned j = 0; j < 4; ++j) EXPECT_EQ(image()[j], SLCD_NUMBER_TABLE[n][j] * 0x55U) << "row " << int{n};
    }
}

TEST_F(SlcdTest, WaveformBitsOfUnusedPhasesAreKept) {
    initBlank();
    // With four phases in use only the low four bits belong to the driver. The pattern sits in the
    // high ones.
    for (const unsigned pin : kFrontPins) poke(wf(pin), 1, 0xA0U);
    runFirmware([] { slcd_set_number(3, 8, true); });
    for (const unsigned pin : kFrontPins) EXPECT_EQ(peek(wf(pin), 1) & 0xF0U, 0xA0U) << "WF8B[" << pin << "]";
}

TEST_F(SlcdTest, EverySymbolLightsExactlyItsSegmentsAtEveryPosition) {
    for (uint8_t n = 0; n < 12; ++n) {
        for (uint8_t k = 0; k < 4; ++k) {
            for (const bool dp : {false, true}) {
                initBlank();
                runFirmware([=] {
                    slcd_set_number(k, n, dp);
                    slcd_start();
                });
                // Starts out dark, so the comparison also proves that the other three positions
                // stay unlit.
                GlassImage expected;
                expected.digits[k] = segmentsFrom(kSegmentsLit[n]);
                if (dp) expected.digits[k] |= model::segment::dp;
                EXPECT_EQ(board.glass(), expected)
                    << "symbol " << int{n} << " at " << int{k} << (dp ? " with point" : "") << ":\n"
                    << board.glass().picture();
            }
        }
    }
}

TEST_F(SlcdTest, ArgumentsOutsideTheTableChangeNothing) {
    initBlank();
    runFirmware([] { slcd_set_number(1, 5, false); });
    const std::size_t mark = device.accessLog().size();
    runFirmware([] {
        // 4 and 12 are the first values past the four positions and the twelve symbols.
        slcd_set_number(4, 1, false);
        slcd_set_number(0, 12, false);
        slcd_set_number(255, 255, true);
    });
    // An unchanged log means not even a read took place: the arguments are checked before any
    // register is touched.
    EXPECT_EQ(device.accessLog().size(), mark);
    runFirmware(slcd_start);
    EXPECT_EQ(board.glass().text(), " 5  ");
}

TEST_F(SlcdTest, TouchingTheControllerBeforeInitIsABusFault) {
    const host::Stop stop = core.run(slcd_start);
    // Fatal on purpose, because the lines below dereference stop.fault.
    ASSERT_EQ(stop.reason, host::HaltReason::Fault);
    EXPECT_EQ(stop.fault->kind, model::FaultKind::ClockGated);
    EXPECT_EQ(stop.fault->block, "LCD");
    EXPECT_EQ(stop.fault->address, reg::LCD_GCR);
}

}  // namespace
}  // namespace tdr71x::test
