// The terminal: typed bytes at its line rate, and its event streams.
#include "model/terminal.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tdr71x::model {
namespace {

TEST(Terminal, TypedBytesLeaveBackToBackAtTheTerminalsRate) {
    VirtualClock clock;
    Terminal terminal(clock);
    SerialLine deviceTx("device TX");
    terminal.listen(deviceTx);

    std::vector<TerminalByte> sent;
    terminal.byteSent.connect([&](const TerminalByte& b) { sent.push_back(b); });
    // A start other than 0 shows that the first byte begins at the time it is typed.
    clock.advanceTo(5000);
    terminal.type("ab");
    terminal.type('c', FrameFault::Framing);
    terminal.type("d");
    // Four bytes were typed, but the first is already on the line and no longer counts as waiting.
    EXPECT_EQ(terminal.typeAhead(), 3U);
    // The four bytes take 10 + 10 + 11 + 10 = 41 bit times, about 356 us, so 1 ms covers them all.
    clock.advanceTo(kPsPerMs);
    EXPECT_FALSE(terminal.sending());

    const BitTime bit = BitTime::ofBaud(115200);
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0].startPs, 5000U);
    EXPECT_EQ(sent[0].endPs - sent[0].startPs, bit.span(10U)) << "a byte takes 10 bit times at 8N1";
    EXPECT_EQ(sent[1].startPs, sent[0].endPs);
    EXPECT_EQ(sent[2].fault, FrameFault::Framing);
    // The spoiled stop bit is low, and the next start bit needs a high level to fall from, hence
    // the extra bit.
    EXPECT_EQ(sent[2].endPs - sent[2].startPs, bit.span(11U)) << "one idle bit after a framing fault";
    EXPECT_EQ(sent[3].startPs, sent[2].endPs);
    EXPECT_EQ(sent[3].value, 'd');
}

TEST(Terminal, ABreakHoldsTheLineLowForTwoFramesAndAnOverrunSendsTheByteTwice) {
    VirtualClock clock;
    Terminal terminal(clock);
    std::vector<TerminalByte> sent;
    terminal.byteSent.connect([&](const TerminalByte& b) { sent.push_back(b); });
    std::vector<LineEdge> edges;
    terminal.txLine().edgeDriven.connect([&](const LineEdge& e) { edges.push_back(e); });
    terminal.type(0, FrameFault::Break);
    // One call, two bytes on the line: with the break that makes three entries in the sent stream.
    terminal.type('7', FrameFault::Overrun);
    clock.advanceTo(kPsPerMs);

    const BitTime bit = BitTime::ofBaud(115200);
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[0].endPs - sent[0].startPs, bit.span(21U)) << "two frames low, then one idle bit";
    ASSERT_GE(edges.size(), 2U);
    EXPECT_EQ(edges[0], (LineEdge{0, false}));
    // Two 8N1 frames are 20 bits, so the line rises there, and the idle bit after it completes the
    // 21.
    EXPECT_EQ(edges[1], (LineEdge{bit.span(20U), true}));
    for (const std::size_t i : {1U, 2U}) {
        EXPECT_EQ(sent[i].value, '7');
        EXPECT_EQ(sent[i].endPs - sent[i].startPs, bit.span(10U));
    }
    EXPECT_EQ(sent[2].startPs, sent[1].endPs) << "no gap between the two";

    // On 8N1 frames there is no parity bit to spoil.
    EXPECT_THROW(terminal.type('x', FrameFault::Parity), std::invalid_argument);
    // The refused byte was not queued.
    EXPECT_EQ(terminal.typeAhead(), 0U);
    terminal.setSettings({115200, {8, Parity::Odd, 1, false}});
    EXPECT_NO_THROW(terminal.type('x', FrameFault::Parity));
}

TEST(Terminal, DecodesTheDeviceLineAtItsOwnSettingsAndReportsEachByte) {
    VirtualClock clock;
    Terminal terminal(clock);
    SerialLine deviceTx("device TX");
    terminal.listen(deviceTx);
    std::vector<TerminalByte> seen;
    terminal.byteReceived.connect([&](const TerminalByte& b) { seen.push_back(b); });

    // One start bit, 7 data bits, parity and two stop bits make 11 bits a frame, which is why the
    // second frame is driven at bit 11.
    const FrameFormat f7o2{7, Parity::Odd, 2, false};
    terminal.setSettings({19200, f7o2});
    const BitTime bit = BitTime::ofBaud(19200);
    deviceTx.drive(encodeFrame('x', f7o2, bit, 0));
    deviceTx.drive(encodeFrame('y', f7o2, bit, bit.span(11U)));
    // Both frames take 22 bits at 19200 baud, about 1.15 ms.
    clock.advanceTo(kPsPerMs * 2);

    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(terminal.text(), "xy");
    EXPECT_TRUE(seen[0].clean() && seen[1].clean());
    EXPECT_EQ(seen[1].startPs, bit.span(11U));
    // The second stop bit runs from bit 10 to bit 11; its middle is 10.5 and the last sample comes
    // 1/16 bit later, so a byte ends here before its frame does.
    EXPECT_EQ(seen[0].endPs, bit.span(10.5 + 1.0 / 16)) << "reported at the last stop bit's last sample";
    EXPECT_EQ(terminal.received(), seen);
    terminal.clearReceived();
    EXPECT_TRUE(terminal.received().empty());

    // A long run keeps nothing here and follows the event stream instead.
    terminal.setKeepReceived(false);
    // Driven from the present time, since the clock already stands at 2 ms.
    deviceTx.drive(encodeFrame('z', f7o2, bit, clock.now()));
    clock.advanceTo(kPsPerMs * 4);
    EXPECT_TRUE(terminal.received().empty());
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[2].value, 'z');
}

}  // namespace
}  // namespace tdr71x::model
