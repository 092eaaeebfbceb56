// The server's end of one TCP connection to the console: raw bytes, or
// Telnet with the Com Port Control option (RFC 2217), as the client speaks.
//
// A connection is raw until the client's first bytes are a Telnet command
// (IAC and a negotiation or a subnegotiation), as an RFC 2217 client such as
// pyserial's rfc2217:// sends at once; a raw client (socket://, nc) sends its
// data. From then on, in Telnet: options are negotiated (binary, suppress go
// ahead and the com port option are taken, echo is declined: the device
// echoes), 0xFF data bytes are doubled both ways, and the com port commands
// set and report the terminal's line settings (baud rate, data bits, parity,
// stop bits), send a break, report the modem lines and purge. A setting the
// terminal cannot have (mark or space parity, 1.5 stop bits, flow control)
// is answered with the one in effect, as the RFC asks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "model/terminal.h"

namespace tdr71x::cli {

class TelnetComPort {
public:
    enum class Mode : std::uint8_t { Undecided, Raw, Telnet };

    // What the client's commands do to the terminal, on the connection's thread.
    struct Terminal {
        std::function<void(const model::TerminalSettings&)> setSettings;
        std::function<void()> sendBreak;
    };
    // What one piece of the client's bytes comes to.
    struct FromClient {
        std::string data;   // for the device
        std::string reply;  // for the client: negotiation and com port answers
    };

    // `settings`: the terminal's line settings now (they outlast a connection).
    TelnetComPort(model::TerminalSettings settings, Terminal terminal);

    FromClient fromClient(std::string_view bytes);
    // The device's bytes as the client must get them.
    std::string toClient(std::string_view bytes) const;
    // A byte the terminal received damaged, as a line state notification (empty unless asked for).
    std::string lineState(const model::TerminalByte& byte) const;

    Mode mode() const { return mode_; }
    const model::TerminalSettings& settings() const { return settings_; }

    // Telnet's bytes, for tests and clients.
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
    static constexpr std::uint8_t kBinary = 0, kEcho = 1, kSuppressGoAhead = 3, kComPort = 44;
    // The com port option's commands from the client; the server answers with the code + 100.
    enum Command : std::uint8_t {
        kSignature = 0,
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kNotifyLineState = 6,
        kNotifyModemState = 7,
        kFlowControlSuspend = 8,
        kFlowControlResume = 9,
        kSetLineStateMask = 10,
        kSetModemStateMask = 11,
        kPurgeData = 12,
    };
    static constexpr std::uint8_t kServerOffset = 100;
    // What the board's terminal shows of the modem lines: CD, DSR and CTS on, as a cable with no handshake wires.
    static constexpr std::uint8_t kModemState = 0xB0;

private:
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };

    void telnetByte(std::uint8_t b, FromClient& out);
    void negotiate(std::uint8_t verb, std::uint8_t option, std::string& reply);
    void subnegotiation(std::string& reply);
    std::string answer(std::uint8_t command, std::string_view value) const;
    std::uint8_t control(std::uint8_t value);

    model::TerminalSettings settings_;
    Terminal terminal_;
    Mode mode_ = Mode::Undecided;
    bool pendingIac_ = false;  // Undecided: a first IAC, its meaning in the next byte
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    std::array<bool, 256> ours_{};    // options we do
    std::array<bool, 256> theirs_{};  // options the client does
    bool breakOn_ = false, dtrOn_ = true, rtsOn_ = true;
    std::uint8_t lineStateMask_ = 0, modemStateMask_ = 0xFF;
};

}  // namespace tdr71x::cli
