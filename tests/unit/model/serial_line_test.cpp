// The serial line at bit level: frame encoding, and a receiver that samples a
// line at its own rate and format.
#include "model/serial_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tdr71x::model {
namespace {

// Checks the serial line in simulated time, counted in picoseconds. encodeFrame turns a data word
// into timed level changes, SerialLine carries them, and UartReceiver samples the line as the
// clock advances and hands over decoded frames. Link joins these parts and can send at a rate
// other than the receiver's. Nothing is received until the clock moves, so a test drives the line,
// advances past the frame and then looks at the frames.
TEST(SerialLine, FrameEdgesFallOnBitBoundariesAndEndInIdle) {
    const BitTime bit = BitTime::ofBaud(100'000);  // 10 us a bit
    const FrameFormat f8n1;
    // 0x0F: start 0, data 1111 0000, stop 1
    EXPECT_EQ(encodeFrame(0x0F, f8n1, bit, 1000, FrameFault::None),
              (std::vector<LineEdge>{{1000, false}, {1000 + 10'000'000, true}, {1000 + 50'000'000, false},
                                     {1000 + 90'000'000, true}}));
    FrameFormat msb = f8n1;
    msb.msbFirst = true;
    // The zeros go first, so the line rises once, after five bit times; the last data bits and the
    // stop bit are already high and add no edge.
    EXPECT_EQ(encodeFrame(0x0F, msb, bit, 0, FrameFault::None),
              (std::vector<LineEdge>{{0, false}, {50'000'000, true}}));
    FrameFormat even = f8n1;
    even.parity = Parity::Even;
    // The parity bit is the tenth bit sent, so it starts at 90 us; it is 1, and the stop bit after
    // it needs no edge.
    EXPECT_EQ(encodeFrame(0x01, even, bit, 0, FrameFault::None),
              (std::vector<LineEdge>{{0, false}, {10'000'000, true}, {20'000'000, false}, {90'000'000, true}}))
        << "one 1 in the data: even parity sends a 1";
    EXPECT_EQ(encodeFrame(0xFF, f8n1, bit, 0, FrameFault::Framing),
              (std::vector<LineEdge>{{0, false}, {10'000'000, true}, {90'000'000, false}, {100'000'000, true}}))
        << "the stop bit sent low";
}

// A line, a receiver on it at `rxBaud`, and frames sent at `txBaud`.
struct Link {
    VirtualClock clock;
    SerialLine line{"test"};
    std::vector<DecodedFrame> frames;
    ReceiverSettings settings;
    // The receiver gets its settings through this callback, so a test can change the spacing or
    // format after construction. Both callbacks hold this, so a Link must stay where it was built.
    UartReceiver receiver{clock, "test receiver", [this] { return std::optional<ReceiverSettings>(settings); },
                          [this](const DecodedFrame& f) { frames.push_back(f); }};

    explicit Link(double rxBaud) {
        // The bit time is a fraction, picoseconds over baud, with both sides scaled by 1000 so
        // that rates keep three decimals.
        settings.bit = BitTime{static_cast<std::uint64_t>(1e12 * 1000), static_cast<std::uint64_t>(rxBaud * 1000)};
        receiver.attach(line);
        receiver.restart();
    }

    void send(std::span<const std::uint16_t> data, double txBaud, FrameFault fault = FrameFault::None) {
        const BitTime bit{static_cast<std::uint64_t>(1e12 * 1000), static_cast<std::uint64_t>(txBaud * 1000)};
        std::uint64_t t = clock.now() + 1000;
        for (const std::uint16_t d : data) {
            clock.advanceTo(t);
            line.drive(encodeFrame(d, settings.format, bit, t, fault));
            t += bit.span(settings.format.bits());
        }
        // Runs 40 bit times past the last frame, so that a receiver slower than the sender also
        // finishes it.
        clock.advanceTo(t + bit.span(40U));
    }
};

TEST(SerialLine, ReceiverToleratesAFewPercentAndNotMore) {
    const std::uint16_t text[] = {'H', 'e', 'l', 'l', 'o', 0x00, 0xFF, 0x55};
    struct Case {
        double offPercent;
        bool clean;
    };
    // Timing starts afresh at a start edge, and the stop bit's middle lies 9.5 bits later. An
    // error of 4 % shifts that sample by 0.38 bit, still inside the stop bit; 6 % shifts it by
    // 0.57 bit, into a neighbouring bit.
    for (const Case c : {Case{0, true}, Case{3, true}, Case{-3, true}, Case{4, true}, Case{-4, true},
                         Case{6, false}, Case{-6, false}, Case{20, false}}) {
        Link link(115200);
        link.send(text, 115200 * (1 + c.offPercent / 100));
        bool clean = link.frames.size() == std::size(text);
        for (std::size_t i = 0; clean && i < link.frames.size(); ++i)
            clean = link.frames[i].data == text[i] && !link.frames[i].framingError;
        EXPECT_EQ(clean, c.clean) << c.offPercent << " %";
    }
}

TEST(SerialLine, NoiseGlitchIsOutvotedButReported) {
    for (const double spacing : {1.0 / 16, 1.0 / 32, 1.0 / 64, 1.0 / 8}) {
        Link link(115200);
        link.settings.sampleSpacing = spacing;
        const std::uint16_t data[] = {0xA5, 0xA4};
        link.send(data, 115200, FrameFault::Noise);
        ASSERT_EQ(link.frames.size(), 2U);
        for (const DecodedFrame& f : link.frames) EXPECT_TRUE(f.noise) << spacing;
        EXPECT_EQ(link.frames[0].data, 0xA5);
        EXPECT_EQ(link.frames[1].data, 0xA4);
    }
}

TEST(SerialLine, ParityIsCheckedAndAGlitchIsNoStartBit) {
    Link link(115200);
    link.settings.format.parity = Parity::Odd;
    // Odd parity bits for these are 1, 0 and 0, so both parity levels are checked.
    const std::uint16_t data[] = {0x00, 0x01, 0x7F};
    link.send(data, 115200);
    link.send(data, 115200, FrameFault::Parity);
    ASSERT_EQ(link.frames.size(), 6U);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(link.frames[i].parityError, i >= 3) << i;

    // A pulse shorter than half a bit ends before the start bit is sampled.
    const std::uint64_t t = link.clock.now();
    // The pulse is low for just under 2 us, while half a bit at 115200 baud is about 4.3 us.
    const LineEdge pulse[] = {{t + 1000, false}, {t + 2'000'000, true}};
    link.line.drive(pulse);
    link.clock.advanceTo(t + 1'000'000'000);
    EXPECT_EQ(link.frames.size(), 6U);
}

TEST(SerialLine, ACutFrameKeepsItsLevelAndArrivesCut) {
    Link link(115200);
    const BitTime bit = BitTime::ofBaud(115200);
    std::vector<std::uint64_t> withdrawn;
    link.line.withdrawn.connect([&](std::uint64_t t) { withdrawn.push_back(t); });
    link.line.drive(encodeFrame('U', link.settings.format, bit, 0));  // 0 1010 1010 1
    link.clock.advanceTo(bit.span(2U) + bit.span(0.5));
    link.line.cut(link.clock.now(), false);  // stopped in data bit 1, a 0
    EXPECT_EQ(withdrawn, std::vector<std::uint64_t>{link.clock.now()});
    // Uncut, the frame would have left the line high from bit time 9 on.
    EXPECT_FALSE(link.line.levelAt(bit.span(30U))) << "held low";
    EXPECT_EQ(link.line.lastEdgePs(), link.clock.now());
    link.clock.advanceTo(bit.span(20U));
    ASSERT_EQ(link.frames.size(), 1U);
    EXPECT_TRUE(link.frames[0].framingError);
    EXPECT_EQ(link.frames[0].data, 0x01U) << "data bit 0, then the held 0s";

    // A cut after the last edge withdraws nothing.
    link.line.cut(link.clock.now(), false);
    EXPECT_EQ(withdrawn.size(), 1U);
}

TEST(SerialLine, AReceiverStoppedMidFrameDeliversNothing) {
    Link link(115200);
    const std::uint16_t data[] = {'s'};
    const BitTime bit = BitTime::ofBaud(115200);
    link.line.drive(encodeFrame('s', link.settings.format, bit, 0));
    link.clock.advanceTo(bit.span(4U));
    link.receiver.stop();
    // The frame's remaining edges still pass on the line, which is idle again before the restart.
    link.clock.advanceTo(bit.span(20U));
    EXPECT_TRUE(link.frames.empty());
    link.receiver.restart();
    link.send(data, 115200);
    ASSERT_EQ(link.frames.size(), 1U);
    EXPECT_EQ(link.frames[0].data, 's');
}

}  // namespace
}  // namespace tdr71x::model
