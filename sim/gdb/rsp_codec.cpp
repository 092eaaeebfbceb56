/*
 * Frames and unframes GDB remote protocol packets and converts between bytes and their hex or
 * escaped text. The decoder is a state machine whose position, collected payload and running sum
 * outlive a call, so a packet may be split between feeds at any byte. A packet's sum is checked on
 * the bytes as received, and only then is the payload unescaped. Encoding adds the frame but no
 * escapes, so binary data must go through escapeBinary() first. The hex parsers report malformed
 * text as an empty optional.
 */
#include "rsp_codec.h"

namespace tdr71x::gdb {

namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr char kEscape = '}';

// Gives -1 for a character that is no hex digit; callers test the sign before they combine digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, std::uint8_t byte) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xFU];
}

}  // namespace

// Appends to events without clearing it. Between packets, bytes other than '$', '+', '-' and 0x03
// are skipped; inside a payload those last three are plain data.
void PacketDecoder::feed(std::string_view bytes, std::vector<RspEvent>& events) {
    for (const char c : bytes) {
        switch (state_) {
            case State::Idle:
                if (c == '$') {
                    state_ = State::Payload;
                    raw_.clear();
                    overflow_ = false;
                    sum_ = 0;
                } else if (c == '+') {
                    events.push_back({RspEvent::Kind::Ack, {}});
                } else if (c == '-') {
                    events.push_back({RspEvent::Kind::Nak, {}});
                } else if (c == '\x03') {
                    events.push_back({RspEvent::Kind::Interrupt, {}});
                }
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::Checksum1;
                } else if (c == '$') {
                    // The client gave up on the packet in progress and starts again.
                    events.push_back({RspEvent::Kind::Truncated, {}});
                    raw_.clear();
                    overflow_ = false;
                    sum_ = 0;
                } else {
                    // Bytes past the limit still count in the sum, so an intact oversized packet
                    // ends as TooLong and not as BadChecksum.
                    sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
                    if (raw_.size() < maxPayload_) {
                        raw_ += c;
                    } else {
                        overflow_ = true;
                    }
                }
                break;
            case State::Checksum1:
                // A bad first digit is kept as -1 and judged with the second, so two characters
                // are consumed after '#' either way.
                digit_ = hexValue(c);
                state_ = State::Checksum2;
                break;
            case State::Checksum2: {
                state_ = State::Idle;
                const int low = hexValue(c);
                // For payload "OK" the sum is 0x4f + 0x4b = 0x9a, so the digits '9' and 'a' must
                // follow: (9 << 4) | 10 = 154.
                const bool good = digit_ >= 0 && low >= 0 && ((digit_ << 4) | low) == sum_;
                if (!good) {
                    events.push_back({RspEvent::Kind::BadChecksum, {}});
                } else if (overflow_) {
                    events.push_back({RspEvent::Kind::TooLong, {}});
                } else {
                    events.push_back({RspEvent::Kind::Packet, unescapeBinary(raw_)});
                }
                raw_.clear();
                break;
            }
        }
    }
}

std::string encodePacket(std::string_view payload) {
    std::string out;
    // The four extra bytes are '$', '#' and two checksum digits.
    out.reserve(payload.size() + 4);
    out += '$';
    std::uint8_t sum = 0;
    for (const char c : payload) {
        out += c;
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    }
    out += '#';
    appendHex(out, sum);
    return out;
}

std::string escapeBinary(std::span<const std::uint8_t> data) {
    std::string out;
    out.reserve(data.size());
    for (const std::uint8_t b : data) {
        // '*' is escaped too, as it marks run-length encoding in replies. '}' (0x7d) goes out as
        // '}' and then 0x5d.
        if (b == '$' || b == '#' || b == '}' || b == '*') {
            out += kEscape;
            out += static_cast<char>(b ^ 0x20U);
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

std::string unescapeBinary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        // An escape character at the very end has nothing to modify and is kept as it is.
        if (data[i] == kEscape && i + 1 < data.size()) {
            out += static_cast<char>(static_cast<std::uint8_t>(data[++i]) ^ 0x20U);
        } else {
            out += data[i];
        }
    }
    return out;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) appendHex(out, b);
    return out;
}

std::string toHex(std::string_view text) {
    std::string out;
    out.reserve(2 * text.size());
    for (const char c : text) appendHex(out, static_cast<std::uint8_t>(c));
    return out;
}

// Empty text gives an empty vector, not a failure; an odd length or one bad digit rejects the
// whole text.
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return out;
}

// Reads the most significant digit first, without a prefix: "1f4" gives 500. The limit of eight
// digits keeps the shift from losing bits.
std::optional<std::uint32_t> parseHex32(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexValue(c);
        if (digit < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Least significant byte first, unlike parseHex32(): 0x12345678 becomes "78563412".
std::string wordToHex(std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return toHex(bytes);
}

std::optional<std::uint32_t> wordFromHex(std::string_view text) {
    // Exactly eight digits make the four bytes indexed below.
    if (text.size() != 8) return std::nullopt;
    const auto bytes = fromHex(text);
    if (!bytes) return std::nullopt;
    const auto& b = *bytes;
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

}  // namespace tdr71x::gdb
