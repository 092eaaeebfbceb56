/*
 * Sends typed bytes as frames on the terminal's own line and gathers the frames decoded from the
 * device's. Typing appends to queue_; sendNext takes one entry, drives its whole frame and books
 * an event at the frame's end, whose handler calls sendNext again. The chain stops when that call
 * finds the queue empty and clears sending_, so typing starts it only while sending_ is false.
 */
#include "terminal.h"

#include <stdexcept>

#include "snapshot.h"

namespace tdr71x::model {

namespace {

// A PC UART oversamples 16 times and takes three samples around the middle of each bit.
constexpr double kTerminalSampleSpacing = 1.0 / 16.0;

}  // namespace

Terminal::Terminal(VirtualClock& clock)
    : clock_(clock),
      receiver_(
          clock, "terminal receiver",
          [this] {
              return std::optional<ReceiverSettings>(
                  ReceiverSettings{settings_.format, BitTime::ofBaud(settings_.baud), kTerminalSampleSpacing});
          },
          [this](const DecodedFrame& frame) {
              TerminalByte byte;
              byte.value = frame.data;
              byte.startPs = frame.startPs;
              byte.endPs = frame.endPs;
              byte.framingError = frame.framingError;
              byte.parityError = frame.parityError;
              byte.noise = frame.noise;
              if (keepReceived_) received_.push_back(byte);
              byteReceived.emit(byte);
          }),
      events_(clock, "terminal", [this](std::uint32_t) {
          // The id belongs to the event now running, so it is dropped before sendNext, which may
          // store the id of the next frame's end.
          frameEnd_.reset();
          sendNext();
      }) {}

void archiveState(StateArchive& a, TerminalByte& b) {
    a.fields(b.value, b.startPs, b.endPs, b.framingError, b.parityError, b.noise, b.fault);
}

void Terminal::Typed::archiveState(StateArchive& a) { a.fields(value, fault); }

// frameEnd_ is saved as a bare id; the event behind it travels in the clock's state, which keeps
// its ids, so the two must be restored together.
void Terminal::archiveState(StateArchive& a) {
    a.fields(settings_.baud, settings_.format, txLine_, receiver_, queue_, sending_, frameEnd_, received_,
             keepReceived_);
}

Terminal::~Terminal() {
    if (frameEnd_) clock_.cancel(*frameEnd_);
}

void Terminal::setSettings(const TerminalSettings& settings) { settings_ = settings; }

void Terminal::listen(SerialLine& deviceTx) {
    receiver_.attach(deviceTx);
    receiver_.restart();
}

void Terminal::type(std::string_view text) {
    // The cast keeps bytes from 0x80 up from being sign-extended where char is signed: 0xE9 is
    // queued as 0x00E9, not 0xFFE9.
    for (const char c : text) queue_.push_back({static_cast<std::uint8_t>(c), FrameFault::None});
    if (!sending_) sendNext();
}

void Terminal::type(std::uint16_t value, FrameFault fault) {
    if (fault == FrameFault::Parity && settings_.format.parity == Parity::None)
        throw std::invalid_argument("a parity fault needs a parity bit, and the terminal's frames have none");
    queue_.push_back({value, fault});
    // The second frame follows the first without a gap: a receiver that has
    // not taken the first by the time the second ends overruns.
    if (fault == FrameFault::Overrun) queue_.push_back({value, fault});
    if (!sending_) sendNext();
}

void Terminal::sendNext() {
    if (queue_.empty()) {
        sending_ = false;
        return;
    }
    const Typed next = queue_.front();
    queue_.pop_front();
    // Set before byteSent goes out, so that a slot that types in reply only queues its bytes and
    // starts no second frame over this one.
    sending_ = true;

    const BitTime bit = BitTime::ofBaud(settings_.baud);
    const std::uint64_t now = clock_.now();
    const unsigned frame = settings_.format.bits();
    // With a frame of 10 bits, a framing fault occupies the line for 11 bit times and a break for
    // 21.
    const unsigned bits = next.fault == FrameFault::Framing ? frame + 1U : next.fault == FrameFault::Break ? 2U * frame + 1U : frame;
    txLine_.drive(encodeFrame(next.value, settings_.format, bit, now, next.fault));

    TerminalByte sent;
    sent.value = next.value;
    sent.startPs = now;
    sent.endPs = now + bit.span(bits);
    sent.fault = next.fault;
    byteSent.emit(sent);

    frameEnd_ = events_.at(sent.endPs, 0);
}

std::string Terminal::text() const {
    std::string s;
    for (const TerminalByte& b : received_) s.push_back(static_cast<char>(b.value & 0xFFU));
    return s;
}

}  // namespace tdr71x::model
