// The console's TCP connection: raw bytes, or Telnet with the com port
// option (RFC 2217) once the client speaks it: the negotiation, the line
// settings set and reported, 0xFF doubled, break, modem and line state.
#include "cli/telnet_com_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tdr71x::cli {
namespace {

using T = TelnetComPort;

// Values are ints so that bytes such as 0xFF and 0xB0 can be listed beside the protocol constants
// without narrowing errors. Building the string byte by byte keeps zeros in it, where a literal
// such as "\x00" would end at the first zero.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
}
// IAC SB COM-PORT command value... IAC SE, as either end sends it.
std::string sub(int command, const std::string& value) {
    std::string out = bytes({T::kIac, T::kSb, T::kComPort, command});
    for (const char c : value) {
        out += c;
        // The cast matters where char is signed: 0xFF would then compare as -1 and never equal
        // kIac. Only the value is doubled, so a mask of 0xFF goes out as two bytes while the
        // closing IAC SE stays single.
        if (static_cast<std::uint8_t>(c) == T::kIac) out += c;
    }
    return out + bytes({T::kIac, T::kSe});
}
// An answer has the client's command number plus kServerOffset, so a case can name the same
// constant for the request and its reply.
std::string server(int command, const std::string& value) { return sub(command + T::kServerOffset, value); }

// Records what the port passes to the terminal. The callbacks capture this, so a Port must stay
// where it was built: a copy would still write to the first object's set and breaks.
struct Port {
    std::vector<model::TerminalSettings> set;
    int breaks = 0;
    // Declared last so that set and breaks already exist when the port, which holds callbacks into
    // them, is constructed.
    TelnetComPort port{model::TerminalSettings{}, {[this](const model::TerminalSettings& s) { set.push_back(s); },
                                                   [this] { ++breaks; }}};
};

TEST(TelnetComPort, AClientThatSendsDataFirstIsRawBothWays) {
    // The middle case begins with 0xFF too, but 'A' is no Telnet command, so a leading IAC alone
    // does not choose Telnet.
    for (const std::string& first : {std::string("7"), bytes({0xFF, 'A'}), bytes({0x00})}) {
        Port p;
        // The three bytes appended are IAC WILL and the com port option. They would open a
        // negotiation at the start of a connection, but here they follow data and must come
        // through unchanged.
        const auto in = p.port.fromClient(first + bytes({0xFF, 0xFB, 0x2C}));
        EXPECT_EQ(p.port.mode(), T::Mode::Raw);
        EXPECT_EQ(in.data, first + bytes({0xFF, 0xFB, 0x2C})) << "every byte is data, a later IAC too";
        EXPECT_EQ(in.reply, "");
        EXPECT_EQ(p.port.toClient(bytes({'a', 0xFF, 'b'})), bytes({'a', 0xFF, 'b'}));
    }
    Port undecided;
    EXPECT_EQ(undecided.port.toClient(bytes({0xFF})), bytes({0xFF})) << "before the client says anything";
}

TEST(TelnetComPort, NegotiationTakesBinarySuppressGoAheadAndTheComPortAndDeclinesTheRest) {
    Port p;
    // All cases run in order on one port, so a reply depends on the rows above it: the second WILL
    // for the com port is silent because the first turned it on, and DONT for binary is answered
    // because a DO had enabled it.
    const struct {
        std::string in;
        std::string reply;
    } cases[] = {
        {bytes({T::kIac, T::kDo, T::kEcho}), bytes({T::kIac, T::kWont, T::kEcho})},  // the device echoes
        {bytes({T::kIac, T::kWill, T::kComPort}), bytes({T::kIac, T::kDo, T::kComPort})},
        {bytes({T::kIac, T::kWill, T::kComPort}), ""},  // already on: no answer, no loop
        {bytes({T::kIac, T::kDo, T::kComPort}), bytes({T::kIac, T::kWill, T::kComPort}) + server(T::kNotifyModemState, "\xB0")},
        {bytes({T::kIac, T::kDo, T::kSuppressGoAhead}), bytes({T::kIac, T::kWill, T::kSuppressGoAhead})},
        {bytes({T::kIac, T::kWill, T::kSuppressGoAhead}), bytes({T::kIac, T::kDo, T::kSuppressGoAhead})},
        {bytes({T::kIac, T::kDo, T::kBinary}), bytes({T::kIac, T::kWill, T::kBinary})},
        {bytes({T::kIac, T::kWill, 24}), bytes({T::kIac, T::kDont, 24})},  // terminal type: not ours
        {bytes({T::kIac, T::kDo, 31}), bytes({T::kIac, T::kWont, 31})},
        {bytes({T::kIac, T::kWont, 31}), ""},
        {bytes({T::kIac, T::kDont, T::kBinary}), bytes({T::kIac, T::kWont, T::kBinary})},
        {bytes({T::kIac, 241}), ""},  // NOP
    };
    for (const auto& c : cases) {
        const auto out = p.port.fromClient(c.in);
        EXPECT_EQ(out.reply, c.reply) << testing::PrintToString(c.in);
        EXPECT_EQ(out.data, "");
    }
    EXPECT_EQ(p.port.mode(), T::Mode::Telnet);
    // Data around commands, an IAC split from its command between two reads, 0xFF doubled both ways.
    EXPECT_EQ(p.port.fromClient("ab" + bytes({T::kIac})).data, "ab");
    // The first IAC here joins the one held from the previous read, and the pair becomes a single
    // 0xFF of data. The trailing IAC DO lacks its option byte, so it is held in turn and must not
    // show up as data.
    EXPECT_EQ(p.port.fromClient(bytes({T::kIac, 'c', T::kIac, T::kDo})).data, bytes({0xFF, 'c'}));
    // kEcho completes the DO held from the previous read, and parsing then goes back to plain data
    // for 'd'.
    const auto declined = p.port.fromClient(bytes({T::kEcho, 'd'}));
    EXPECT_EQ(declined.reply, bytes({T::kIac, T::kWont, T::kEcho})) << "asked again, declined again";
    EXPECT_EQ(declined.data, "d");
    // The same input went out unchanged in raw mode; in Telnet mode a lone 0xFF would be read by
    // the client as the start of a command.
    EXPECT_EQ(p.port.toClient(bytes({'a', 0xFF, 'b'})), bytes({'a', 0xFF, 0xFF, 'b'}));
}

TEST(TelnetComPort, ComPortCommandsSetTheTerminalAndAnswerWithTheSettingInEffect) {
    Port p;
    // Accepting the option first puts the port in Telnet mode; otherwise the subnegotiations below
    // would be taken as raw data.
    p.port.fromClient(bytes({T::kIac, T::kWill, T::kComPort}));
    // The rows share one port and build on each other. Baud rates are four bytes, high byte first:
    // 0x00002580 is 9600 and 0x0001C200 is 115200. A refused value is answered with the setting
    // left by an earlier row, and so is a query. The modem state reported as 0xB0 during
    // negotiation comes back as 0x30 here, because the mask set one row earlier is 0x30.
    const struct {
        std::string in;
        std::string reply;
    } cases[] = {
        {sub(T::kSetBaudRate, bytes({0, 0, 0x25, 0x80})), server(T::kSetBaudRate, bytes({0, 0, 0x25, 0x80}))},  // 9600
        {sub(T::kSetBaudRate, bytes({0, 0, 0, 0})), server(T::kSetBaudRate, bytes({0, 0, 0x25, 0x80}))},  // a query
        {sub(T::kSetBaudRate, bytes({0, 0, 0, 10})), server(T::kSetBaudRate, bytes({0, 0, 0x25, 0x80}))},  // too slow: kept
        {sub(T::kSetBaudRate, bytes({0, 1, 0xC2, 0})), server(T::kSetBaudRate, bytes({0, 1, 0xC2, 0}))},  // 115200
        {sub(T::kSetDataSize, "\x07"), server(T::kSetDataSize, "\x07")},
        {sub(T::kSetDataSize, "\x09"), server(T::kSetDataSize, "\x07")},
        {sub(T::kSetDataSize, bytes({0})), server(T::kSetDataSize, "\x07")},
        {sub(T::kSetParity, "\x03"), server(T::kSetParity, "\x03")},  // even
        {sub(T::kSetParity, "\x04"), server(T::kSetParity, "\x03")},  // mark: the terminal has none
        {sub(T::kSetStopSize, "\x02"), server(T::kSetStopSize, "\x02")},
        {sub(T::kSetStopSize, "\x03"), server(T::kSetStopSize, "\x02")},  // 1.5
        {sub(T::kSetControl, "\x03"), server(T::kSetControl, "\x01")},  // hardware flow control: none there is
        {sub(T::kSetControl, "\x09"), server(T::kSetControl, "\x09")},  // DTR off
        {sub(T::kSetControl, "\x07"), server(T::kSetControl, "\x09")},
        {sub(T::kSetControl, "\x05"), server(T::kSetControl, "\x05")},  // break on
        {sub(T::kSetControl, "\x05"), server(T::kSetControl, "\x05")},  // still on: one break
        {sub(T::kSetControl, "\x06"), server(T::kSetControl, "\x06")},
        {sub(T::kSetControl, "\x10"), server(T::kSetControl, "\x0E")},  // inbound flow control
        {sub(T::kSetModemStateMask, "\x30"), server(T::kSetModemStateMask, "\x30")},
        {sub(T::kNotifyModemState, ""), server(T::kNotifyModemState, "\x30")},
        {sub(T::kSetLineStateMask, "\xFF"), server(T::kSetLineStateMask, "\xFF")},  // doubled in the answer
        {sub(T::kPurgeData, "\x03"), server(T::kPurgeData, "\x03")},
        {sub(T::kPurgeData, "\x07"), ""},
        {sub(T::kFlowControlSuspend, ""), ""},
        {sub(T::kSignature, ""), server(T::kSignature, "tdr71x-sim: the virtual board's console")},
        {sub(T::kSignature, "a client"), ""},
        {bytes({T::kIac, T::kSb, 24, 1, T::kIac, T::kSe}), ""},  // another option's subnegotiation
    };
    for (const auto& c : cases) {
        const auto out = p.port.fromClient(c.in);
        EXPECT_EQ(out.reply, c.reply) << testing::PrintToString(c.in);
        EXPECT_EQ(out.data, "") << testing::PrintToString(c.in);
    }
    ASSERT_FALSE(p.set.empty());
    const model::TerminalSettings now = p.set.back();
    EXPECT_EQ(now.baud, 115200U);
    EXPECT_EQ(now.format.dataBits, 7U);
    EXPECT_EQ(now.format.parity, model::Parity::Even);
    EXPECT_EQ(now.format.stopBits, 2U);
    // The five are 9600, 115200, seven data bits, even parity and two stop bits. Queries and
    // refused values must not invoke the callback.
    EXPECT_EQ(p.set.size(), 5U) << "only the settings that changed reach the terminal";
    EXPECT_EQ(p.breaks, 1);
    EXPECT_EQ(p.port.settings(), now);
}

TEST(TelnetComPort, DamagedBytesAreToldAsLineStatesTheClientAskedFor) {
    Port p;
    model::TerminalByte framing;
    framing.value = 'x';
    framing.framingError = true;
    EXPECT_EQ(p.port.lineState(framing), "") << "raw: no Telnet to tell it in";
    p.port.fromClient(bytes({T::kIac, T::kDo, T::kComPort}));
    EXPECT_EQ(p.port.lineState(framing), "") << "the mask starts empty";
    // 0x1C is 0x04, 0x08 and 0x10 together, the three bits that the expectations below can
    // produce.
    p.port.fromClient(sub(T::kSetLineStateMask, "\x1C"));
    EXPECT_EQ(p.port.lineState(framing), server(T::kNotifyLineState, "\x08"));
    model::TerminalByte brk;
    brk.framingError = true;
    // The value is left at zero, which together with the framing error reads as a break: 0x10 plus
    // 0x08 gives 0x18. The framing case above holds 'x' and so reports 0x08 alone.
    EXPECT_EQ(p.port.lineState(brk), server(T::kNotifyLineState, "\x18")) << "a zero byte with a framing error";
    model::TerminalByte parity;
    parity.parityError = true;
    // This byte is zero as well, but without a framing error it is no break, so only the parity
    // bit is told.
    EXPECT_EQ(p.port.lineState(parity), server(T::kNotifyLineState, "\x04"));
    EXPECT_EQ(p.port.lineState(model::TerminalByte{}), "");
}

}  // namespace
}  // namespace tdr71x::cli
