// The terminal at the other end of the console's serial link: a UART of its
// own line settings (115200 8N1 unless told otherwise) that decodes what the
// device sends and sends what is typed at it, both at its own line rate.
//
// A device that sends at another rate or frame format shows up here as
// garbled bytes and framing errors, as it would at a real terminal.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial_line.h"
#include "signal.h"
#include "virtual_clock.h"

namespace tdr71x::model {

class StateArchive;

struct TerminalSettings {
    std::uint32_t baud = 115200;
    FrameFormat format;  // 8 data bits, no parity, one stop bit

    bool operator==(const TerminalSettings&) const = default;
};

// One byte on the link, with the virtual times of its frame.
struct TerminalByte {
    std::uint16_t value = 0;
    std::uint64_t startPs = 0;  // the start bit's falling edge
    std::uint64_t endPs = 0;    // received: the last stop bit's sample point; sent: the frame's end
    bool framingError = false;
    bool parityError = false;
    bool noise = false;
    FrameFault fault = FrameFault::None;  // sent: the fault put into the frame on purpose

    bool clean() const { return !framingError && !parityError && !noise; }
    bool operator==(const TerminalByte&) const = default;
};

class Terminal {
public:
    explicit Terminal(VirtualClock& clock);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    const TerminalSettings& settings() const { return settings_; }
    // Takes effect with the next frame in either direction.
    void setSettings(const TerminalSettings& settings);

    // The line the terminal sends on (the device's receive line).
    SerialLine& txLine() { return txLine_; }
    // Follows the device's transmit line.
    void listen(SerialLine& deviceTx);

    // Typing: frames leave back to back at the terminal's rate, from now or
    // after what is still being sent. A frame with a framing fault or a break
    // is followed by one idle bit, so the next start bit can be told apart.
    // An overrun sends the byte twice; a parity fault on frames without a
    // parity bit is a std::invalid_argument.
    void type(std::string_view text);
    void type(std::uint16_t value, FrameFault fault = FrameFault::None);
    // Bytes typed that have not started yet.
    std::size_t typeAhead() const { return queue_.size(); }
    bool sending() const { return sending_; }

    // What arrived from the device since the last clearReceived(), unless
    // keeping it is off (a long run that follows byteReceived instead).
    const std::vector<TerminalByte>& received() const { return received_; }
    void setKeepReceived(bool keep) {
        keepReceived_ = keep;
        if (!keep) received_.clear();
    }
    // The received values as text (low 8 bits of each).
    std::string text() const;
    void clearReceived() { received_.clear(); }

    // A byte decoded from the device's line, when its last stop bit is sampled.
    Signal<TerminalByte> byteReceived;
    // A byte the terminal sends, when its frame starts.
    Signal<TerminalByte> byteSent;

    // Snapshots: its settings, its line, what it is typing and what it received.
    void archiveState(StateArchive& a);

private:
    struct Typed {
        std::uint16_t value = 0;
        FrameFault fault = FrameFault::None;
        void archiveState(StateArchive& a);
    };
    void sendNext();

    VirtualClock& clock_;
    TerminalSettings settings_;
    SerialLine txLine_{"terminal TX"};
    UartReceiver receiver_;
    std::deque<Typed> queue_;
    bool sending_ = false;
    std::optional<VirtualClock::EventId> frameEnd_;
    std::vector<TerminalByte> received_;
    bool keepReceived_ = true;
    EventSource events_;
};

void archiveState(StateArchive& a, TerminalByte& byte);

}  // namespace tdr71x::model
