// A serial line at bit level: the wire between a UART transmitter and a
// receiver, with the frames that cross it and the receiver that samples it.
//
// A transmitter puts a whole frame on the wire when the frame starts, as the
// level changes it will make; a receiver finds the start bit's falling edge
// and samples each bit near its middle at its own bit time, so a receiver at
// another rate or frame format decodes what real hardware would: garbled
// bytes, framing errors, noise.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signal.h"
#include "virtual_clock.h"

namespace tdr71x::model {

class StateArchive;

// One level change of a line; the line idles high (mark).
struct LineEdge {
    std::uint64_t timePs;
    bool level;

    bool operator==(const LineEdge&) const = default;
};

enum class Parity : std::uint8_t { None, Even, Odd };

// What a frame carries after its start bit: data bits, an optional parity
// bit, then stop bits.
struct FrameFormat {
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    std::uint8_t stopBits = 1;
    bool msbFirst = false;

    // Start, data, parity and stop bits.
    unsigned bits() const { return 1U + dataBits + (parity != Parity::None ? 1U : 0U) + stopBits; }
    bool operator==(const FrameFormat&) const = default;
};

// A bit time as the exact fraction numerator / denominator picoseconds, so a
// frame of n bits lasts exactly n bit times whatever the rate.
struct BitTime {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;

    static BitTime ofBaud(std::uint32_t baud) { return {kPsPerSecond, baud}; }
    // `clocksPerBit` cycles of a clock of `hz`.
    static BitTime ofClock(std::uint64_t clocksPerBit, std::uint32_t hz) { return {clocksPerBit * kPsPerSecond, hz}; }

    // Time from the start of bit 0 to the start of bit `bits`.
    std::uint64_t span(unsigned bits) const { return bits * numerator / denominator; }
    // Time to a fraction of bits, for sample points.
    std::uint64_t span(double bits) const;
    double baud() const { return static_cast<double>(kPsPerSecond) * static_cast<double>(denominator) /
                                 static_cast<double>(numerator); }
};

// Faults a transmitter can put into a frame on purpose.
enum class FrameFault : std::uint8_t {
    None,
    Framing,  // the first stop bit is sent low
    Parity,   // the parity bit is inverted (a format without parity has none to invert)
    Noise,    // a short glitch near the middle of the first data bit
    Break,    // the line low for two whole frames: a receiver reads a zero byte with a framing error
    Overrun,  // the frame is clean; the terminal sends it twice, back to back (see Terminal::type)
};

std::string_view toString(FrameFault fault);

// The level changes of one frame starting at `startPs`; the last one returns
// the line to idle. A break holds the line low for two frames' time.
std::vector<LineEdge> encodeFrame(std::uint16_t data, const FrameFormat& format, const BitTime& bit,
                                  std::uint64_t startPs, FrameFault fault = FrameFault::None);

void archiveState(StateArchive& a, LineEdge& edge);
void archiveState(StateArchive& a, FrameFormat& format);
void archiveState(StateArchive& a, BitTime& bit);

// One wire. Edges are added in time order, never before the last one; a
// receiver can ask for the level at any time it has not released.
class SerialLine {
public:
    explicit SerialLine(std::string name) : name_(std::move(name)) {}
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const std::string& name() const { return name_; }

    // Puts level changes on the wire (times ascending, none before the last
    // edge); changes to the level the line already has are dropped.
    void drive(std::span<const LineEdge> edges);
    // The transmitter stopped at `timePs` (it was powered down mid-frame):
    // the edges it had put on the wire after that are withdrawn, and the line
    // keeps `level`, the level it had then, until it is driven again.
    void cut(std::uint64_t timePs, bool level);

    bool levelAt(std::uint64_t timePs) const;
    // When the last edge driven (or the cut) is, or will be.
    std::uint64_t lastEdgePs() const { return last_.timePs; }
    std::optional<std::uint64_t> fallingEdgeFrom(std::uint64_t timePs) const;

    // Readers that sample the line's past say how far back they still look;
    // history before every reader's horizon is dropped.
    using ReaderId = std::size_t;
    ReaderId addReader(std::uint64_t horizonPs);
    void setHorizon(ReaderId reader, std::uint64_t horizonPs);

    // Every level change, in time order. It is reported when the transmitter
    // starts the frame, so its time can lie ahead of the virtual clock.
    Signal<LineEdge> edgeDriven;
    // New edges are on the wire: receivers look for a start bit.
    Signal<> driven;
    // Edges after this time were withdrawn (cut); some may have been reported by edgeDriven.
    Signal<std::uint64_t> withdrawn;

    // Snapshots: the edges kept and the readers' horizons.
    void archiveState(StateArchive& a);

private:
    void forget();

    std::string name_;
    bool levelBefore_ = true;  // the level before the first edge kept
    LineEdge last_{0, true};   // the last edge driven
    std::deque<LineEdge> edges_;
    std::vector<std::uint64_t> horizons_;
};

// A frame as a receiver decoded it.
struct DecodedFrame {
    std::uint16_t data = 0;   // the data bits, bit 0 first on the wire unless msbFirst
    bool parityBit = false;   // the parity bit as received
    bool parityError = false;
    bool framingError = false;  // a stop bit read low
    bool noise = false;         // the samples of some bit disagreed
    std::uint64_t startPs = 0;  // the start bit's falling edge
    std::uint64_t endPs = 0;    // the last stop bit's sample point
};

// A receiver's settings, as they stand when it finds a start bit.
struct ReceiverSettings {
    FrameFormat format;
    BitTime bit;
    // Each bit is read by three samples this many bit times apart, centred on
    // the bit's middle, and decided by majority; disagreement is noise.
    double sampleSpacing = 1.0 / 16.0;
};

void archiveState(StateArchive& a, ReceiverSettings& settings);

// A receiver that follows one line: finds start bits, samples frames at its
// own settings and hands each decoded frame on.
class UartReceiver {
public:
    // Returns the settings, or nothing while the receiver cannot run (off, no clock).
    using SettingsFn = std::function<std::optional<ReceiverSettings>()>;
    using FrameFn = std::function<void(const DecodedFrame&)>;
    using ActiveFn = std::function<void(bool)>;

    // `name` names its events on the clock ("LPUART0 receiver").
    UartReceiver(VirtualClock& clock, std::string name, SettingsFn settings, FrameFn frame, ActiveFn active = {});
    ~UartReceiver();
    UartReceiver(const UartReceiver&) = delete;
    UartReceiver& operator=(const UartReceiver&) = delete;

    void attach(SerialLine& line);
    // Looks for a start bit from now on (the receiver was switched on or reconfigured).
    void restart();
    // Abandons a frame in progress and waits for restart().
    void stop();
    bool receiving() const { return receiving_; }

    // Snapshots: the search, the frame being sampled, the pending sample.
    void archiveState(StateArchive& a);

private:
    enum Event : std::uint32_t { CheckStart, Finish };
    void onEvent(std::uint32_t event);
    void look();
    void checkStart();
    // At the last sample of the last stop bit: decodes the frame and looks for the next.
    void finish();
    bool sample(std::uint64_t edgePs, unsigned bit, bool& noisy) const;
    void cancelPending();

    std::shared_ptr<UartReceiver*> self_;  // lets the line's slot outlive the receiver
    VirtualClock& clock_;
    SettingsFn settingsFn_;
    FrameFn frameFn_;
    ActiveFn activeFn_;
    SerialLine* line_ = nullptr;
    SerialLine::ReaderId reader_ = 0;
    bool running_ = false;
    bool receiving_ = false;
    std::uint64_t searchFromPs_ = 0;
    ReceiverSettings current_;
    std::optional<VirtualClock::EventId> pending_;
    std::uint64_t frameEdgePs_ = 0;  // the start bit of the frame being sampled
    bool frameNoisy_ = false;        // its start bit's samples disagreed
    EventSource events_;
};

}  // namespace tdr71x::model
