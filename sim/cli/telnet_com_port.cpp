/*
 * Speaks the server's side of Telnet with its serial port option (RFC 2217), and falls back to a
 * plain byte stream for clients that do not. fromClient() takes the mode from the first bytes,
 * then runs them through a state machine that splits them into data for the board and replies for
 * the client. Option requests go to negotiate(), serial settings to subnegotiation(), which passes
 * changes to the terminal's callbacks. toClient() and lineState() cover the other direction and
 * depend on the mode and options settled by then.
 */
#include "telnet_com_port.h"

namespace tdr71x::cli {

namespace {

// SET-PARITY's codes.
constexpr std::uint8_t kParityNone = 1, kParityOdd = 2, kParityEven = 3;
// SET-STOPSIZE's codes.
constexpr std::uint8_t kStopOne = 1, kStopTwo = 2;
// SET-CONTROL's values.
enum Control : std::uint8_t {
    kFlowQuery = 0,
    kFlowNone = 1,
    kBreakQuery = 4,
    kBreakOn = 5,
    kBreakOff = 6,
    kDtrQuery = 7,
    kDtrOn = 8,
    kDtrOff = 9,
    kRtsQuery = 10,
    kRtsOn = 11,
    kRtsOff = 12,
    kInboundFlowQuery = 13,
    kInboundFlowNone = 14,
    kInboundFlowLast = 19,
};
// NOTIFY-LINESTATE's bits.
constexpr std::uint8_t kLineBreak = 0x10, kLineFraming = 0x08, kLineParity = 0x04;

// The rates a terminal program offers, and more: a UART's rate is the device's business.
constexpr std::uint32_t kMinBaud = 50, kMaxBaud = 6'000'000;

std::uint8_t parityCode(model::Parity parity) {
    switch (parity) {
        case model::Parity::None: return kParityNone;
        case model::Parity::Odd: return kParityOdd;
        case model::Parity::Even: return kParityEven;
    }
    return kParityNone;
}

// Network byte order, as the option sends a baud rate: 115200 is 0x0001C200 and goes out as 00 01
// C2 00.
std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

}  // namespace

TelnetComPort::TelnetComPort(model::TerminalSettings settings, Terminal terminal)
    : settings_(settings), terminal_(std::move(terminal)) {}

// Mode, state and a half-read command are kept in members, so a command may be split over several
// calls. A first byte other than 0xFF settles on raw; 0xFF has to wait for the next byte.
TelnetComPort::FromClient TelnetComPort::fromClient(std::string_view bytes) {
    FromClient out;
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // Raw is final: no path leads back, and 0xFF is plain data from here on.
        if (mode_ == Mode::Raw) {
            out.data += c;
            continue;
        }
        if (mode_ == Mode::Undecided) {
            if (!pendingIac_) {
                if (b == kIac) {
                    pendingIac_ = true;
                    continue;
                }
                mode_ = Mode::Raw;
                out.data += c;
                continue;
            }
            pendingIac_ = false;
            if (b < kSb) {
                mode_ = Mode::Raw;  // 0xFF and a byte that no Telnet command starts with: data
                out.data += static_cast<char>(kIac);
                out.data += c;
                continue;
            }
            mode_ = Mode::Telnet;
            // The 0xFF was taken in an earlier step, so the machine starts as if it had just read
            // it, and `b` below is the command byte.
            state_ = State::Iac;
        }
        telnetByte(b, out);
    }
    return out;
}

// Takes one byte through the state machine. Data bytes go to out.data; answers to commands collect
// in out.reply for the caller to send back.
void TelnetComPort::telnetByte(std::uint8_t b, FromClient& out) {
    switch (state_) {
        case State::Data:
            if (b == kIac) state_ = State::Iac;
            else out.data += static_cast<char>(b);
            return;
        case State::Iac:
            // Back to data unless a branch below chooses otherwise, so a command without an
            // argument ends here.
            state_ = State::Data;
            if (b == kIac) {
                // A doubled 0xFF is how Telnet sends one 0xFF as data.
                out.data += static_cast<char>(kIac);
            } else if (b >= kWill && b <= kDont) {
                // The option byte may come in a later call, so the verb is kept.
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                sub_.clear();
                state_ = State::Sub;
            }
            // Other commands (NOP, AYT, break, go ahead, a stray SE) mean nothing to a serial line.
            return;
        case State::Option:
            negotiate(verb_, b, out.reply);
            state_ = State::Data;
            return;
        case State::Sub:
            if (b == kIac) state_ = State::SubIac;
            else if (sub_.size() < 64) sub_ += static_cast<char>(b);  // no command is longer
            return;
        case State::SubIac:
            if (b == kIac) {
                // Bytes past 64 are dropped, but the state still follows the input, so the end of
                // an overlong command is found.
                if (sub_.size() < 64) sub_ += static_cast<char>(kIac);
                state_ = State::Sub;
                return;
            }
            state_ = State::Data;
            // Only SE completes the command. Another byte after the 0xFF drops what was collected
            // and returns to data.
            if (b == kSe) subnegotiation(out.reply);
            return;
    }
}

// ours_ holds the options this side has agreed to use, theirs_ those the client uses. DO and DONT
// act on the first, WILL and WONT on the second.
void TelnetComPort::negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply) {
    const auto send = [&](std::uint8_t answer) {
        reply += static_cast<char>(kIac);
        reply += static_cast<char>(answer);
        reply += static_cast<char>(option);
    };
    const bool taken = option == kBinary || option == kSuppressGoAhead || option == kComPort;
    // Each side answers a request only when it changes the option, so no two ends loop.
    switch (verb) {
        case kDo:
            if (!taken) {
                // A refusal changes no state, so it is sent again each time the client asks.
                send(kWont);
            } else if (!ours_[option]) {
                // Noted before the answer, so a second DO for the same option gets silence.
                ours_[option] = true;
                send(kWill);
                // The client learns the modem lines as soon as the option is on, limited to the
                // bits its mask lets through.
                if (option == kComPort) reply += answer(kNotifyModemState, std::string(1, static_cast<char>(kModemState & modemStateMask_)));
            }
            return;
        case kDont:
            if (ours_[option]) {
                ours_[option] = false;
                send(kWont);
            }
            return;
        case kWill:
            if (!taken) {
                send(kDont);
            } else if (!theirs_[option]) {
                theirs_[option] = true;
                send(kDo);
            }
            return;
        case kWont:
            if (theirs_[option]) {
                theirs_[option] = false;
                send(kDont);
            }
            return;
        default: return;
    }
}

// Frames one serial port answer: the client's command code moved up by the server's offset, then
// the value, then the end mark. A 0xFF inside the value is doubled, or the client would take it
// for the start of a command.
std::string TelnetComPort::answer(std::uint8_t command, std::string_view value) const {
    std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                       static_cast<char>(command + kServerOffset)};
    for (const char c : value) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kIac) out += c;
    }
    out += static_cast<char>(kIac);
    out += static_cast<char>(kSe);
    return out;
}

void TelnetComPort::subnegotiation(std::string& reply) {
    // The first byte names the option and the second the command; anything shorter or for another
    // option gets no answer.
    if (sub_.size() < 2 || static_cast<std::uint8_t>(sub_[0]) != kComPort) return;
    const auto command = static_cast<std::uint8_t>(sub_[1]);
    const std::string_view value = std::string_view(sub_).substr(2);
    const auto byte = [&]() -> std::uint8_t { return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]); };
    // The setting commands change this copy. It is compared with settings_ and applied in one
    // place below, before the answer is made.
    model::TerminalSettings wanted = settings_;
    switch (command) {
        case kSignature:
            // An empty signature is a question; one with text is the client naming itself and
            // needs no answer.
            if (value.empty()) reply += answer(kSignature, "tdr71x-sim: the virtual board's console");
            return;
        case kSetBaudRate:
            if (value.size() == 4) {
                const std::uint32_t baud = static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[0])) << 24 |
                                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[1])) << 16 |
                                           static_cast<std::uint32_t>(static_cast<std::uint8_t>(value[2])) << 8 |
                                           static_cast<std::uint8_t>(value[3]);
                // A value outside the range, 0 included, changes nothing, so the answer reports
                // the rate in effect. That is also how a client asks for it.
                if (baud >= kMinBaud && baud <= kMaxBaud) wanted.baud = baud;
            }
            break;
        case kSetDataSize:
            if (byte() >= 5 && byte() <= 8) wanted.format.dataBits = byte();
            break;
        case kSetParity:
            // Other codes leave the parity as it is, and the answer tells the client so.
            if (byte() == kParityNone) wanted.format.parity = model::Parity::None;
            if (byte() == kParityOdd) wanted.format.parity = model::Parity::Odd;
            if (byte() == kParityEven) wanted.format.parity = model::Parity::Even;
            break;
        case kSetStopSize:
            if (byte() == kStopOne || byte() == kStopTwo) wanted.format.stopBits = byte();
            break;
        case kSetControl: reply += answer(kSetControl, std::string(1, static_cast<char>(control(byte())))); return;
        case kNotifyModemState:
            reply += answer(kNotifyModemState, std::string(1, static_cast<char>(kModemState & modemStateMask_)));
            return;
        case kSetLineStateMask:
            lineStateMask_ = byte();
            reply += answer(kSetLineStateMask, std::string(1, static_cast<char>(lineStateMask_)));
            return;
        case kSetModemStateMask:
            modemStateMask_ = byte();
            reply += answer(kSetModemStateMask, std::string(1, static_cast<char>(modemStateMask_)));
            return;
        case kPurgeData:
            // Nothing waits in the server: bytes go on as they come, both ways.
            if (byte() >= 1 && byte() <= 3) reply += answer(kPurgeData, std::string(1, static_cast<char>(byte())));
            return;
        default: return;  // line state notifications and flow control are the server's to send
    }
    // A query or a repeated value does not reach the terminal, so its settings are set only when
    // something differs.
    if (wanted != settings_) {
        settings_ = wanted;
        if (terminal_.setSettings) terminal_.setSettings(settings_);
    }
    // Answers from settings_ and not from the request, so a refused value comes back as the one
    // that still holds.
    switch (command) {
        case kSetBaudRate: reply += answer(command, bigEndian(settings_.baud)); return;
        case kSetDataSize: reply += answer(command, std::string(1, static_cast<char>(settings_.format.dataBits))); return;
        case kSetParity: reply += answer(command, std::string(1, static_cast<char>(parityCode(settings_.format.parity)))); return;
        case kSetStopSize: reply += answer(command, std::string(1, static_cast<char>(settings_.format.stopBits))); return;
        default: return;
    }
}

// The state in effect after a SET-CONTROL value, as its answer reports it.
std::uint8_t TelnetComPort::control(std::uint8_t value) {
    switch (value) {
        // A flow control query gets "none", whatever was asked for before.
        case kFlowQuery: return kFlowNone;
        case kBreakQuery: return breakOn_ ? kBreakOn : kBreakOff;
        case kBreakOn:
            // Only the change from off to on sends a break; a repeated "on" is confirmed without a
            // second one.
            if (!breakOn_ && terminal_.sendBreak) terminal_.sendBreak();
            breakOn_ = true;
            return kBreakOn;
        case kBreakOff: breakOn_ = false; return kBreakOff;
        case kDtrQuery: return dtrOn_ ? kDtrOn : kDtrOff;
        case kDtrOn:
        // The line's level is just remembered here, for the query to read back.
        case kDtrOff: dtrOn_ = value == kDtrOn; return value;
        case kRtsQuery: return rtsOn_ ? kRtsOn : kRtsOff;
        case kRtsOn:
        case kRtsOff: rtsOn_ = value == kRtsOn; return value;
        // Values 13 to 19 belong to the inbound direction and get 14; the rest get 1. So a request
        // for 15 is answered with 14, which says it was not taken.
        default:
            // Flow control of either direction: the console's line has no wires for it.
            return value >= kInboundFlowQuery && value <= kInboundFlowLast ? kInboundFlowNone : kFlowNone;
    }
}

// Doubles 0xFF for a Telnet client. While the mode is raw or still undecided the bytes go out
// unchanged.
std::string TelnetComPort::toClient(std::string_view bytes) const {
    if (mode_ != Mode::Telnet) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        out += c;
        if (static_cast<std::uint8_t>(c) == kIac) out += c;
    }
    return out;
}

std::string TelnetComPort::lineState(const model::TerminalByte& byte) const {
    // A client that has not agreed to the serial port option could not read the notice.
    if (mode_ != Mode::Telnet || !ours_[kComPort]) return "";
    std::uint8_t state = 0;
    // A zero byte with a framing error is what a break looks like, so it reports both bits, 0x18;
    // another value reports 0x08 alone.
    if (byte.framingError) state |= byte.value == 0 ? kLineBreak | kLineFraming : kLineFraming;
    if (byte.parityError) state |= kLineParity;
    // The client's mask decides what it hears of: with a mask of 0x10 a break gives 0x10, and a
    // parity error gives 0 and so no notice.
    state &= lineStateMask_;
    return state == 0 ? "" : answer(kNotifyLineState, std::string(1, static_cast<char>(state)));
}

}  // namespace tdr71x::cli
