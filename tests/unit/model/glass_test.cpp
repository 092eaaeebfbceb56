// The S401M16KR glass as the LCD controller drives it, set up here register
// by register so that each rule of the decoding shows on its own.
#include "model/glass.h"

#include <gtest/gtest.h>

#include "device_registers.h"
#include "model/board.h"

namespace tdr71x::model {
namespace {

namespace reg = tdr71x::test::reg;

constexpr std::uint32_t kPen0 = reg::LCD_PEN(0), kPen1 = reg::LCD_PEN(1);
constexpr std::uint32_t kBpen0 = reg::LCD_BPEN(0), kBpen1 = reg::LCD_BPEN(1);
constexpr std::uint32_t wf(unsigned pin) { return reg::LCD_WF8B(0) + pin; }

// Four back planes on pins 59, 60, 14, 15 in phases A to D, the eight front
// planes pin-enabled, the controller on at 1/4 duty; every front plane dark.
class GlassTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.write(reg::SIM_COPC, 4, 0U);  // the watchdog off, as the firmware's start-up leaves it
        put(reg::SIM_SCGC5, 4, 0x00080182U);
        put(reg::LCD_GCR, 4, 0x08900293U);
        put(kBpen0, 4, 0x0000C000U);
        put(kBpen1, 4, 0x18000000U);
        put(kPen0, 4, 0x0D10C000U);
        put(kPen1, 4, 0x18001D00U);
        put(wf(59), 1, 0x01);
        put(wf(60), 1, 0x02);
        put(wf(14), 1, 0x04);
        put(wf(15), 1, 0x08);
    }
    void put(std::uint32_t address, unsigned width, std::uint32_t value) {
        ASSERT_TRUE(device.write(address, width, value).ok());
    }

    Board board;

    Device& device = board.device();
};

TEST_F(GlassTest, EachCrossingOfAComAndAFrontLineIsOneSegment) {
    // COM index, phase bit, then the segment on each position's first and second line.
    const struct {
        unsigned phase;
        std::uint8_t first, second;
    } rows[] = {
        {0x01, segment::d, segment::dp},
        {0x02, segment::e, segment::c},
        {0x04, segment::g, segment::b},
        {0x08, segment::f, segment::a},
    };
    const unsigned pins[4][2] = {{20, 24}, {26, 27}, {40, 42}, {43, 44}};
    for (const auto& row : rows) {
        for (unsigned pos = 0; pos < 4; ++pos) {
            for (unsigned line = 0; line < 2; ++line) {
                put(wf(pins[pos][line]), 1, row.phase);
                GlassImage expected;
                expected.digits[pos] = line == 0 ? row.first : row.second;
                EXPECT_EQ(board.glass(), expected) << "phase " << row.phase << " pin " << pins[pos][line];
                put(wf(pins[pos][line]), 1, 0);
            }
        }
    }
    EXPECT_TRUE(board.glass().dark());
}

TEST_F(GlassTest, NothingIsLitWhileTheControllerIsOff) {
    put(wf(20), 1, 0x0F);
    EXPECT_FALSE(board.glass().dark());
    put(reg::LCD_GCR, 4, 0x08900213U);  // LCDEN clear
    EXPECT_TRUE(board.glass().dark());
}

TEST_F(GlassTest, AComWithoutBackPlaneEnableOrPinEnableDrivesNothing) {
    put(wf(20), 1, 0x0F);  // d, e, g, f of position 0
    put(kBpen1, 4, 0x08000000U);  // pin 60 (COM1) is no longer a back plane
    EXPECT_EQ(board.glass().digits[0], segment::d | segment::g | segment::f);
    put(kPen0, 4, 0x0D104000U);  // pin 15 (COM3) not pin-enabled
    EXPECT_EQ(board.glass().digits[0], segment::d | segment::g);
}

TEST_F(GlassTest, AFrontLineThatIsNotPinEnabledOrIsABackPlaneStaysDark) {
    put(wf(24), 1, 0x0F);  // dp, c, b, a of position 0
    put(kPen0, 4, 0x0C10C000U);  // pin 24 off
    EXPECT_TRUE(board.glass().dark());
    put(kPen0, 4, 0x0D10C000U);
    put(kBpen0, 4, 0x0100C000U);  // pin 24 made a back plane
    EXPECT_EQ(board.glass().digits[0], 0);
}

TEST_F(GlassTest, PhasesBeyondTheDutyAreIgnored) {
    put(wf(15), 1, 0x10);   // COM3 moved to phase E
    put(wf(44), 1, 0x10);   // and a front line driven in phase E
    EXPECT_TRUE(board.glass().dark()) << "phase E does not exist at 1/4 duty";
    put(reg::LCD_GCR, 4, 0x08900294U);  // 1/5 duty
    EXPECT_EQ(board.glass().digits[3], segment::a);
}

TEST_F(GlassTest, StopModesDarkenTheGlassOnlyWithLcdstp) {
    put(wf(20), 1, 0x01);
    device.setPowerMode(PowerMode::Vlls3);
    EXPECT_EQ(board.glass().digits[0], segment::d) << "LCDSTP clear: the LCD runs on in VLLS3";
    device.setPowerMode(PowerMode::Run);
    put(reg::LCD_GCR, 4, 0x08900393U);  // LCDSTP set
    device.setPowerMode(PowerMode::Stop);
    EXPECT_TRUE(board.glass().dark());
}

TEST_F(GlassTest, ChangesAreSignalledOncePerChange) {
    std::vector<std::string> seen;
    board.glassChanged.connect([&](const GlassImage& g) { seen.push_back(g.text()); });
    put(wf(20), 1, 0x01);
    put(wf(20), 1, 0x01);  // same image again: no signal
    put(wf(24), 1, 0x01);
    EXPECT_EQ(seen, (std::vector<std::string>{"?   ", "?.   "}));
}

TEST(GlassImage, TextNamesDigitsBlanksAndDecimalPoints) {
    GlassImage g;
    g.digits = {GlassImage::segmentsOf(1), 0, static_cast<std::uint8_t>(GlassImage::segmentsOf(8) | segment::dp),
                segment::dp};
    EXPECT_EQ(g.text(), "1 8. .");
    g.digits = {segment::a, GlassImage::segmentsOf(0), GlassImage::segmentsOf(7), GlassImage::segmentsOf(9)};
    EXPECT_EQ(g.text(), "?079");
}

TEST(GlassImage, PictureDrawsSevenSegmentsAndDecimalPoints) {
    GlassImage g;
    g.digits = {GlassImage::segmentsOf(8), static_cast<std::uint8_t>(GlassImage::segmentsOf(1) | segment::dp),
                GlassImage::segmentsOf(2), 0};
    EXPECT_EQ(g.picture(),
              " _       _      \n"
              "|_|   |  _|     \n"
              "|_|   |.|_      \n");
}

}  // namespace
}  // namespace tdr71x::model
