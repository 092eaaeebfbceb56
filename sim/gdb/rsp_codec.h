// The framing of GDB's remote serial protocol: packets "$payload#cs" with a
// two-digit modulo-256 checksum, the acknowledgements '+' and '-', the
// interrupt byte 0x03 between packets, and the '}' escape of binary data.
// Plus the hex and little-endian helpers the commands are written in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tdr71x::gdb {

struct RspEvent {
    enum class Kind : std::uint8_t {
        Packet,       // a whole packet with a good checksum; payload unescaped
        BadChecksum,  // a whole packet whose checksum does not match (or is not hex): answer '-'
        Truncated,    // a '$' before the '#' of the packet in progress: that one is lost, answer '-'
        TooLong,      // a packet over the size limit, dropped whole
        Ack,          // '+'
        Nak,          // '-'
        Interrupt,    // 0x03 between packets
    };
    Kind kind;
    std::string payload;  // Packet only

    bool operator==(const RspEvent&) const = default;
};

// Turns the byte stream of a client into events. Bytes between packets other
// than '+', '-' and 0x03 are line noise and ignored.
class PacketDecoder {
public:
    explicit PacketDecoder(std::size_t maxPayload) : maxPayload_(maxPayload) {}

    // Appends the events the bytes complete to `events`.
    void feed(std::string_view bytes, std::vector<RspEvent>& events);
    // True while a packet has started and not ended.
    bool inPacket() const { return state_ != State::Idle; }

private:
    enum class State : std::uint8_t { Idle, Payload, Checksum1, Checksum2 };

    std::size_t maxPayload_;
    State state_ = State::Idle;
    std::string raw_;
    bool overflow_ = false;
    std::uint8_t sum_ = 0;
    int digit_ = -1;  // the first checksum digit, -1 if it was not hex
};

// "$payload#cs". The payload goes as it is: only binary data needs escaping
// (escapeBinary), and it has been escaped by the caller.
std::string encodePacket(std::string_view payload);
// '$', '#', '}' and '*' as '}' followed by the byte XOR 0x20.
std::string escapeBinary(std::span<const std::uint8_t> data);
std::string unescapeBinary(std::string_view data);

std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view text);
// Pairs of hex digits; nullopt on an odd length or a non-hex digit.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text);
// A hex number of at most eight digits; nullopt if empty, too long or not hex.
std::optional<std::uint32_t> parseHex32(std::string_view text);
// A 32-bit register as GDB wants it: the bytes in target (little-endian) order.
std::string wordToHex(std::uint32_t value);
std::optional<std::uint32_t> wordFromHex(std::string_view text);

}  // namespace tdr71x::gdb
