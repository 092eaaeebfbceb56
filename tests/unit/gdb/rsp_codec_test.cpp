// The remote protocol's framing: packets, checksums, acknowledgements, the
// interrupt byte, escapes, and what a broken stream turns into.
#include "rsp_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tdr71x::gdb {
namespace {

using Kind = RspEvent::Kind;

// Byte strings go through a PacketDecoder and the RspEvents it appends are compared with expected
// lists; the encoders and hex helpers are checked against literal text and by a round trip. Each
// call of the helper builds a fresh decoder, so a half-received packet cannot leak from one case
// into the next. The test that feeds a packet in pieces holds one decoder itself, because the
// state kept between feeds is what it checks. The default limit of 64 payload bytes is the one the
// 65-byte case exceeds.
std::vector<RspEvent> decode(std::string_view bytes, std::size_t maxPayload = 64) {
    PacketDecoder decoder(maxPayload);
    std::vector<RspEvent> events;
    decoder.feed(bytes, events);
    return events;
}

// The checksum is the low byte of the sum of the payload as sent: for "m0,4" 0x6D + 0x30 + 0x2C +
// 0x34 = 0xFD, so "fe" fails. An escape is '}' followed by the byte XOR 0x20, so 0x03 after it
// stands for '#' (0x23).
TEST(RspCodec, TheDecoderTurnsTheStreamIntoEvents) {
    const struct {
        const char* name;
        std::string bytes;
        std::vector<RspEvent> events;
    } cases[] = {
        {"a packet", "$m0,4#fd", {{Kind::Packet, "m0,4"}}},
        {"upper-case checksum digits", "$qC#B4", {{Kind::Packet, "qC"}}},
        {"an empty packet", "$#00", {{Kind::Packet, ""}}},
        {"acks, naks and Ctrl-C between packets", "+-\x03$?#3f+",
         {{Kind::Ack, {}}, {Kind::Nak, {}}, {Kind::Interrupt, {}}, {Kind::Packet, "?"}, {Kind::Ack, {}}}},
        {"0x03, '+' and '-' inside a packet are payload", "$a\x03+-#" "bc", {{Kind::Packet, "a\x03+-"}}},
        {"noise between packets is ignored", "xyz\r\n$?#3f", {{Kind::Packet, "?"}}},
        {"a checksum that does not match", "$m0,4#fe", {{Kind::BadChecksum, {}}}},
        {"a checksum that is not hex", "$m0,4#g0", {{Kind::BadChecksum, {}}}},
        {"a packet restarted before its end", "$m0,$?#3f", {{Kind::Truncated, {}}, {Kind::Packet, "?"}}},
        {"escapes undone after the checksum", "$X0,2:}]}\x03#" "7a", {{Kind::Packet, "X0,2:}#"}}},
        {"a packet over the limit", "$" + std::string(65, 'a') + "#" + "a1", {{Kind::TooLong, {}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.events) << c.name;
}

TEST(RspCodec, APacketMayArriveInPieces) {
    PacketDecoder decoder(64);
    std::vector<RspEvent> events;
    // The view covers one loop variable that the next pass replaces, so the decoder has to keep
    // its own copy of what it has received.
    for (const char c : std::string("$m0,4#fd$g#67")) {
        decoder.feed(std::string_view(&c, 1), events);
        // 'd' occurs once in the stream, as the last checksum digit of the first packet.
        if (c == 'd') {
            EXPECT_FALSE(decoder.inPacket()) << "the first packet has ended";
        }
    }
    EXPECT_EQ(events, (std::vector<RspEvent>{{Kind::Packet, "m0,4"}, {Kind::Packet, "g"}}));
    decoder.feed("$m0", events);
    EXPECT_TRUE(decoder.inPacket());
}

TEST(RspCodec, EncodedPacketsAndEscapedDataDecodeToWhatWentIn) {
    // 'O' 0x4F + 'K' 0x4B = 0x9A.
    EXPECT_EQ(encodePacket("OK"), "$OK#9a");
    EXPECT_EQ(encodePacket(""), "$#00");

    std::vector<std::uint8_t> all(256);
    for (unsigned i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
    const std::string escaped = escapeBinary(all);
    EXPECT_EQ(escaped.find_first_of("$#*"), std::string::npos) << "nothing GDB would take for framing or a repeat";
    // Four values gain an escape byte: the three looked for above and '}' itself, so 256 bytes
    // become 260.
    EXPECT_EQ(escaped.size(), all.size() + 4);
    // The 'l' and the escaped bytes make 261 characters, far over the helper's default limit.
    const std::vector<RspEvent> events = decode(encodePacket("l" + escaped), 1024);
    ASSERT_EQ(events.size(), 1U);
    // Built from iterators, because the data starts with a zero byte that would end a C string.
    EXPECT_EQ(events[0].payload, "l" + std::string(all.begin(), all.end()));
}

TEST(RspCodec, HexFieldsParseStrictly) {
    EXPECT_EQ(toHex(std::string_view("OK\n")), "4f4b0a");
    EXPECT_EQ(fromHex("4f4B0a"), (std::vector<std::uint8_t>{0x4F, 0x4B, 0x0A}));
    EXPECT_EQ(fromHex("4f4"), std::nullopt) << "odd length";
    EXPECT_EQ(fromHex("4g"), std::nullopt);

    EXPECT_EQ(parseHex32("1FFFE000"), 0x1FFFE000U);
    EXPECT_EQ(parseHex32("0"), 0U);
    EXPECT_EQ(parseHex32(""), std::nullopt);
    // Nine digits: 2^32, one more than the largest value that fits.
    EXPECT_EQ(parseHex32("100000000"), std::nullopt) << "more than 32 bits";
    EXPECT_EQ(parseHex32("-1"), std::nullopt);

    // The least significant byte comes first: 00, 60, 00, 20.
    EXPECT_EQ(wordToHex(0x20006000U), "00600020") << "target byte order";
    EXPECT_EQ(wordFromHex("00600020"), 0x20006000U);
    EXPECT_EQ(wordFromHex("006000"), std::nullopt);
}

}  // namespace
}  // namespace tdr71x::gdb
